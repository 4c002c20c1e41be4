// The shared head lines (see page_head.h). They are sent with every page, so
// they are kept small: the style only adds what the browser's own light and
// dark defaults lack, and the script does its work in event handlers.
#include "web/kit/page_head.h"

#include <string>

namespace moorlet {

namespace {

// A page that names its own colour scheme (a custom template) comes first in
// the head, so its own line wins over this one.
constexpr std::string_view COLOR_SCHEME_LINE = "<meta name=\"color-scheme\" content=\"light dark\">\n";

// The page's background is the scheme's own (Canvas), set on the root so
// that it is stated, not only painted: contrast checkers read it from there.
// Browsers keep their light-scheme link colours on a dark page, too dark to
// read there; light-dark() gives links the light ones or lighter ones by the
// scheme the page is shown in (a template that names "light" keeps them).
// Marks keep black on yellow in both schemes (the browser's own mark colours
// are not the same everywhere); the selected result and the key list take
// the scheme's text colour.
constexpr std::string_view STYLE_LINE =
    "<style>:where(html){background:Canvas}"
    "a:link{color:light-dark(#00e,#9e9eff)}a:visited{color:light-dark(#551a8b,#d0adf0)}"
    "mark{background:#ff0;color:#000}"
    ".key-selected{outline:2px solid;outline-offset:3px}"
    "#key-help{position:fixed;top:1em;right:1em;padding:.5em 1em;border:1px solid;"
    "background:Canvas;color:CanvasText}</style>\n";

// A search page reached by "/" from another page focuses its box on
// arrival: the wish travels in sessionStorage (which a browser may refuse;
// then the box just is not focused). Enter is left to the browser when it
// has the focus on something of its own (the selected result's link has).
constexpr std::string_view SCRIPT_LINE =
    "<script>(function(){var F='moorlet-focus-search',at=-1;"
    "function box(){return document.querySelector('form[action=\"/\"] input[name=q]')}"
    "function results(){return document.querySelectorAll('div.result')}"
    "function pick(n){var r=results();if(!r.length)return false;at=Math.max(0,Math.min(r.length-1,n));"
    "for(var i=0;i<r.length;i++)r[i].classList.toggle('key-selected',i==at);"
    "r[at].querySelector('a').focus();return true}"
    "function help(){var h=document.getElementById('key-help');if(h){h.remove();return}"
    "h=document.createElement('div');h.id='key-help';h.setAttribute('role','dialog');"
    "h.setAttribute('aria-label','keys');h.innerHTML='<b>keys</b><br><kbd>/</kbd> search<br>"
    "<kbd>j</kbd> <kbd>k</kbd> next, previous result<br><kbd>Enter</kbd> open it<br>"
    "<kbd>c</kbd> its cached copy<br><kbd>?</kbd> or <kbd>Esc</kbd> hide these keys';"
    "document.body.appendChild(h)}"
    "try{if(sessionStorage.getItem(F)){sessionStorage.removeItem(F);"
    "addEventListener('DOMContentLoaded',function(){var b=box();if(b)b.focus()})}}catch(e){}"
    "addEventListener('keydown',function(e){var t=e.target,k=e.key,b;"
    "if(e.ctrlKey||e.altKey||e.metaKey||e.defaultPrevented||t.isContentEditable||"
    "/^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))return;"
    "if(k=='/'){b=box();if(b){b.focus();b.select()}else{try{sessionStorage.setItem(F,'1')}catch(x){}"
    "location.href='/'}}"
    "else if(k=='j'||k=='k'){if(!pick(at<0?0:at+(k=='j'?1:-1)))return}"
    "else if(k=='Enter'&&at>=0&&(t==document.body||t==document.documentElement))"
    "results()[at].querySelector('a').click();"
    "else if(k=='c'&&at>=0)results()[at].querySelector('a.cached').click();"
    "else if(k=='?'||(k=='Escape'&&document.getElementById('key-help')))help();"
    "else return;e.preventDefault()})})()</script>\n";

}  // namespace

std::string_view page_head_lines() {
  static const std::string lines =
      std::string(COLOR_SCHEME_LINE) + std::string(STYLE_LINE) + std::string(SCRIPT_LINE);
  return lines;
}

}  // namespace moorlet
