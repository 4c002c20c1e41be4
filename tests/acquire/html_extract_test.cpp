// Extraction of title, text, links and description from HTML, the block
// check, and hostile markup.
#include "acquire/html_extract.h"

#include <gtest/gtest.h>

#include "acquire/html_document.h"
#include "base/errors.h"

namespace moorlet {
namespace {

const char* PAGE = "https://example.com/";

std::vector<std::string> link_urls(const FetchedPage& page) {
  std::vector<std::string> out;
  for (const auto& link : page.links) out.push_back(link.url);
  return out;
}

TEST(ExtractPage, KeepsSameSiteContentLinksOnce) {
  FetchedPage page = extract_page(R"html(
    <a href="/about">About</a> <a href="about#team">Team</a>
    <a href="https://example.com/about">Again</a>
    <a href="https://www.example.com/x">www</a> <a href="https://EXAMPLE.com/x">case</a>
    <a href="https://example.com:443/x">port</a> <a href="//other.org/x">other</a>
    <a href="/logo.PNG">logo</a> <a href="/feed.Json">feed</a> <a href="/search?q=x">search</a>
    <a href="/w/index.php?action=edit">edit</a> <a href="/w/action=edit">edit2</a>
    <a href="/wiki/Special:Random">random</a> <a href="/wiki/Category:X">cat</a>
    <a href="mailto:me@example.com">mail</a> <a href="javascript:void(0)">js</a>
    <a href="#top">top</a> <a href="">empty</a> <a href="/">home</a> <a>no href</a>
    <a href="http://example.com/plain">plain</a>
    <a href="/a/../b/./c">dots</a> <a href=" /spaced ">spaced</a> <a href="/x?">bare query mark</a>
    <svg><a xlink:href="/svg-xlink">x</a><a href="/svg-plain">svg</a></svg>
  )html", PAGE);
  EXPECT_EQ(link_urls(page), (std::vector<std::string>{
                                 "https://example.com/about", "http://example.com/plain",
                                 "https://example.com/b/c", "https://example.com/spaced",
                                 "https://example.com/x?", "https://example.com/svg-plain"}));
  EXPECT_EQ(page.links[0].label, "About");
}

TEST(ExtractPage, LabelsLinksWithTheirOwnTextOrTheirUrl) {
  std::string long_label;
  for (int i = 0; i < 150; ++i) long_label += "\xC3\xA9z";  // 300 characters, 450 bytes
  FetchedPage page = extract_page(
      "<a href=/img><img src=x.png></a>"
      "<a href=/mixed>  Hello <b> world </b>\n<span>!</span> </a>"
      "<a href=/long>" + long_label + "</a>"
      "<a href=/entity>Fish &amp; Chips</a>",
      "https://example.com/dir/page");
  ASSERT_EQ(page.links.size(), 4u);
  EXPECT_EQ(page.links[0].label, "https://example.com/img");
  EXPECT_EQ(page.links[1].label, "Helloworld!");
  EXPECT_EQ(page.links[2].label, long_label.substr(0, 300));  // 200 characters
  EXPECT_EQ(page.links[3].label, "Fish & Chips");
}

TEST(ExtractPage, TitleIsTheFirstTitlesOnlyTextOrTheUrl) {
  struct {
    const char* html;
    const char* title;
  } cases[] = {
      {"<title>  Hello &amp; welcome </title><title>Second</title>", "Hello & welcome"},
      {"<p>no title here</p>", PAGE},
      {"<title></title>", PAGE},
      {"<title>   </title>", ""},
      {"<title>a<b>c</b></title>", "a<b>c</b>"},  // title content is plain text
      {"<svg><title>a<tspan>b</tspan></title></svg>", PAGE},
      {"<svg><title><tspan>only</tspan></title></svg>", "only"},
      {"<body><header><title>In header</title></header><title>Kept</title>", "Kept"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_page(c.html, PAGE).title, c.title) << c.html;
  }
}

TEST(ExtractPage, BodyIsVisibleTextOutsideRemovedElements) {
  FetchedPage page = extract_page(R"html(<!DOCTYPE html><html><head><title>T</title>
      <style>p { color: red }</style><script>var x = "<p>no</p>";</script></head>
      <body><!-- a comment --><header>Site header <a href="/h">Home</a></header>
      <nav><a href="/n">Nav link</a></nav>
      <p>First   paragraph</p><p>  second&nbsp;</p>
      <aside>aside</aside><noscript>Enable JS</noscript>
      <div>un<b>bro</b>ken</div><footer>footer <a href="/f">F</a></footer>
      <template><p>template text</p></template></body></html>)html",
                                  PAGE);
  EXPECT_EQ(page.body, "T First   paragraph second un bro ken template text");
  EXPECT_EQ(link_urls(page), (std::vector<std::string>{"https://example.com/h",
                                                       "https://example.com/n",
                                                       "https://example.com/f"}));
}

TEST(ExtractPage, DescriptionPrefersTheLongestPlainDescription) {
  std::string og100 = std::string(100, 'o'), d50 = std::string(50, 'd');
  struct {
    std::string html, description;
  } cases[] = {
      {"<meta property=og:description content=" + og100 + "><meta name=description content=" + d50 + ">",
       og100},
      {"<meta name=description content=" + d50 + "><meta property=og:description content=" + og100 + ">",
       d50},
      {"<meta name=description content=short><meta name=DESCRIPTION content='a longer one'>"
       "<meta name=description content=mid>",
       "a longer one"},
      {"<meta property=OG:Description content='  og text  '>", "og text"},
      {"<meta property=og:description content=first><meta property=og:description content=second-longer>",
       "first"},
      {"<meta name=description content='   '><meta name=description>", ""},
      {"<meta name=keywords content=x><meta charset=utf-8>", ""},
      {"<meta name=description content='\xC3\xA9\xC3\xA9'><meta name=description content='abc'>", "abc"},
      {"<header><meta name=description content='inside header'></header>", "inside header"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_page(c.html, PAGE).description, c.description) << c.html;
  }
}

TEST(BlockCheck, RecognisesChallengeAndRefusalPages) {
  struct {
    const char* html;
    int status;
    bool blocked;
  } cases[] = {
      {"<p>Welcome</p>", 403, true},
      {"", 403, true},
      {"<title>Just a moment...</title>", 200, true},
      {"Performance &amp; security by CLOUDFLARE", 200, true},
      {"Please Enable JavaScript and Cookies to continue", 503, true},
      {"Request Rejected", 200, true},
      {"ACCESS DENIED", 404, true},
      {"<p>An ordinary page</p>", 200, false},
      {"<p>Not found</p>", 404, false},
      {"just a  moment", 200, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_blocked_response(c.html, c.status), c.blocked) << c.status << " " << c.html;
  }
}

TEST(HostileMarkup, DeepNestingAndHugeAttributesDoNotBreakExtraction) {
  // 100,000 levels: the extractor walks without recursion and the document
  // is freed without gumbo's recursive clean-up.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<span>";
  deep += "<a href=/deep>deep</a>bottom";
  FetchedPage page = extract_page(deep, PAGE);
  EXPECT_EQ(page.body, "deep bottom");
  EXPECT_EQ(link_urls(page), std::vector<std::string>{"https://example.com/deep"});

  std::string big_attr = "<p title=\"" + std::string(8 << 20, 'x') + "\">text</p><a href=\"/" +
                         std::string(1 << 20, 'y') + "\">long</a>";
  page = extract_page(big_attr, PAGE);
  EXPECT_EQ(page.body, "text long");
  ASSERT_EQ(page.links.size(), 1u);
  EXPECT_EQ(page.links[0].url.size(), std::string(PAGE).size() + (1 << 20));

  for (const char* broken : {"<", "</", "<!--", "<a href", "<table><tr><td><table></p></b></i>",
                             "<svg><math><mi><svg><foreignObject><title>x", "\xFF\xFE<\x00>"}) {
    EXPECT_NO_THROW(extract_page(broken, PAGE)) << broken;
  }
}

TEST(HostileMarkup, ParsesThatOutrunTheirBudgetAreRefused) {
  // Nested <div> elements and distinct attributes both make gumbo's work grow
  // with the square of the input.
  std::string divs;
  for (int i = 0; i < 40000; ++i) divs += "<div>";
  std::string attrs = "<p";
  for (int i = 0; i < 40000; ++i) attrs += " a" + std::to_string(i);
  attrs += ">";
  for (const std::string& html : {divs, attrs}) {
    try {
      HtmlDocument document(html, std::chrono::milliseconds(100));
      ADD_FAILURE() << "parse finished within its budget";
    } catch (const InvalidValue& e) {
      EXPECT_NE(std::string(e.what()).find("too complex"), std::string::npos);
    }
  }
  // The same budget is plenty for ordinary markup.
  std::string ordinary;
  for (int i = 0; i < 2000; ++i) ordinary += "<div class=c><p>text <a href=/x>link</a></p></div>";
  EXPECT_NO_THROW(HtmlDocument(ordinary, std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace moorlet
