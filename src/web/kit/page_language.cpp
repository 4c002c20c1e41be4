// Language tags (see page_language.h). The check is about shape only: it
// keeps out what could not be a tag (spaces, quotes, markup, empty parts),
// which is all a page needs, since the value stands in an attribute.
#include "web/kit/page_language.h"

#include "base/escape.h"
#include "base/text.h"
#include "storage/settings.h"
#include "web/kit/settings_mesh.h"

namespace moorlet {

namespace {

constexpr size_t MAX_SUBTAG = 8;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_language_tag(std::string_view tag) {
  if (tag.empty() || tag.size() > MAX_LANGUAGE_TAG) return false;
  bool first = true;
  while (true) {
    const size_t end = tag.find('-');
    const std::string_view subtag = tag.substr(0, end);
    if (subtag.empty() || subtag.size() > MAX_SUBTAG) return false;
    for (char c : subtag) {
      if (!is_letter(c) && (first || !is_digit(c))) return false;
    }
    if (end == std::string_view::npos) return true;
    tag.remove_prefix(end + 1);
    first = false;
  }
}

std::string language_settings_html(const FormValues* typed) {
  const std::string tag = shown_setting(typed, PAGE_LANGUAGE_KEY, DEFAULT_PAGE_LANGUAGE);
  return "<h2>language</h2><label>language of the pages <input name=\"" + std::string(PAGE_LANGUAGE_KEY) +
         "\" value=\"" + esc(tag) + "\" placeholder=\"" + std::string(DEFAULT_PAGE_LANGUAGE) +
         "\" size=\"10\"></label><br><small>A language tag such as en, de or pt-BR: browsers and screen "
         "readers read the pages in that language.</small><br><br>";
}

std::string language_settings_refusal(const FormValues& body) {
  const std::string tag(trim_white_space(body.first_or(PAGE_LANGUAGE_KEY)));
  if (tag.empty() || is_language_tag(tag)) return "";
  return "Nothing saved: the language of the pages must be a language tag such as en, de or pt-BR, not '" +
         esc(tag) + "'.";
}

void save_language_settings(const FormValues& body) {
  const std::string tag(trim_white_space(body.first_or(PAGE_LANGUAGE_KEY)));
  set_setting(PAGE_LANGUAGE_KEY, tag.empty() ? DEFAULT_PAGE_LANGUAGE : tag);
}

}  // namespace moorlet
