// Escaping and page layout: what every page of the interface is wrapped in.
#include <gtest/gtest.h>

#include "base/escape.h"
#include "storage/settings.h"
#include "support/temp_database.h"
#include "web/kit/favicon.h"
#include "web/kit/page_head.h"
#include "web/kit/templates.h"
#include "web/site/dispatcher.h"

namespace moorlet {
namespace {

// Covers the way from stored settings to a finished page: escaping, the choice between built-in
// and custom layout, and what wrap_page adds to either. Expected pages are assembled from
// NAV_TEMPLATE, a separate copy of the layout, by layout_with, head_of and page_with, so a change
// to the built-in markup has to be made here as well. Tests that read or write settings use the
// LayoutSettings fixture with its temporary database; the others work on constants and plain
// functions.
TEST(Esc, EscapesTheFiveCharactersOnce) {
  // Text that already looks escaped is escaped again: "&amp;" becomes "&amp;amp;". Callers must
  // therefore escape a value exactly once.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a & b", "a &amp; b"},
      {"&amp;", "&amp;amp;"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt;"},
      {"\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},
      {"caf\u00e9", "caf\u00e9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(esc(in), out) << in;
  EXPECT_EQ(esc(-42), "-42");
  EXPECT_EQ(esc(size_t{7}), "7");
}

// The built-in layout; ICON stands for the icon's data: address, NAME for
// the site name.
const char* const NAV_TEMPLATE =
    "<html>\n<head>\n<meta name=\"referrer\" content=\"no-referrer\">\n"
    "<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\">\n"
    "<link rel=\"icon\" href=\"ICON\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<link rel=\"search\" type=\"application/opensearchdescription+xml\" title=\"NAME\" href=\"/opensearch.xml\">\n"
    "</head>\n<body>\n"
    "<p><b><a href=\"/\">NAME</a></b> | <a href=\"/\">search</a> | <a href=\"/pages\">browse</a>"
    " | <a href=\"/tags\">tags</a> | <a href=\"/subscriptions\">subscriptions</a>"
    " | <a href=\"/style\">customize</a> | <a href=\"/about\">about</a></p>\n<hr>\n"
    "{{content}}\n</body>\n</html>";

// Fills the copy of the layout. The name goes in as given, so callers pass it already escaped.
// Passing "{{content}}" as content leaves the marker in place, which gives the unexpanded
// template.
std::string layout_with(std::string_view name, std::string_view content) {
  std::string page = NAV_TEMPLATE;
  page.replace(page.find("ICON"), 4, favicon_data_url());
  // Each call replaces the first NAME still present: first the search link's title, then the site
  // link. Content goes in last, so the same word inside a body would stay untouched.
  page.replace(page.find("NAME"), 4, name);
  page.replace(page.find("NAME"), 4, name);
  page.replace(page.find("{{content}}"), 11, content);
  return page;
}

// What wrap_page puts into every layout's head: the title line and the
// shared head lines.
std::string head_of(std::string_view title) {
  return "<title>" + std::string(title) + "</title>\n" + std::string(page_head_lines());
}

// A page in the built-in layout, as wrap_page gives it.
std::string page_with(std::string_view name, std::string_view title, std::string_view content) {
  // Mirrors the two additions wrap_page makes to the built-in layout: the lang attribute and the
  // head lines. The first </head> is the layout's own, because the content comes after it.
  std::string page = layout_with(name, content);
  page.replace(page.find("<html>"), 6, "<html lang=\"en\">");
  page.insert(page.find("</head>"), head_of(title));
  return page;
}

class LayoutSettings : public ::testing::Test {
 protected:
  testing::TempDatabase db_;
};

// This constant is the bare page without navigation. It is not what default_template() returns,
// which is the layout with the site name and links.
TEST(Layout, DefaultTemplateIsThePlainPage) {
  EXPECT_EQ(DEFAULT_TEMPLATE,
            "<html>\n<head>\n<meta name=\"referrer\" content=\"no-referrer\">\n"
            "<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\">\n</head>\n<body>\n"
            "{{content}}\n</body>\n</html>");
}

TEST_F(LayoutSettings, BuiltInLayoutCarriesTheEscapedSiteName) {
  // No site name is stored yet, so this also fixes the fallback name "moorlet".
  EXPECT_EQ(wrap_page("greeting", "<p>hi</p>"), page_with("moorlet", "greeting \u00B7 moorlet", "<p>hi</p>"));
  set_setting("site_name", "Tom & <Jerry>");
  EXPECT_EQ(default_template(), layout_with("Tom &amp; &lt;Jerry&gt;", "{{content}}"));
}

// The title is the page's part and the site name, escaped as a whole; a
// marker in it is text, not a place for the body.
TEST_F(LayoutSettings, TitleIsEscapedAndNeverExpanded) {
  set_setting("site_name", "</title><script>x()</script>");
  const std::string page = wrap_page("a & \"b\" {{content}}", "BODY");
  const std::string line =
      "<title>a &amp; &quot;b&quot; {{content}} \u00B7 &lt;/title&gt;&lt;script&gt;x()&lt;/script&gt;</title>\n";
  EXPECT_NE(page.find(line), std::string::npos) << page;
  // Equal first and last positions mean the body was not put in a second time at the marker inside
  // the title.
  EXPECT_EQ(page.find("BODY"), page.rfind("BODY")) << page;
  // The site name also appears in the navigation, so the whole page is searched, not just the
  // title.
  EXPECT_EQ(page.find("<script>x()"), std::string::npos) << page;
  // An empty page title leaves the site name alone, without the separating dot.
  EXPECT_NE(wrap_page("", "x").find("<title>&lt;/title&gt;&lt;script&gt;x()&lt;/script&gt;</title>\n"),
            std::string::npos);
}

// The icon sits inside a double-quoted attribute of every built-in page, so
// nothing in its address may end the attribute or start an entity or a
// fragment; decoded, it is the picture served at /favicon.ico.
TEST(Layout, IconAddressIsTheServedPicture) {
  const std::string& url = favicon_data_url();
  // Fatal, because the decoding loop starts right after this prefix.
  ASSERT_TRUE(url.starts_with("data:image/svg+xml,")) << url;
  EXPECT_EQ(url.find_first_of("\"'<>&# "), std::string::npos) << url;
  std::string decoded;
  for (size_t i = std::string_view("data:image/svg+xml,").size(); i < url.size(); ++i) {
    if (url[i] == '%') {
      decoded += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      // Skips the two hex digits; the loop's own step passes the percent sign. "%3C" is thus
      // consumed as three characters and adds one "<".
      i += 2;
    } else {
      decoded += url[i];
    }
  }
  EXPECT_EQ(decoded, FAVICON_SVG);
  EXPECT_TRUE(FAVICON_SVG.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""));

  Request request;
  request.path = "/favicon.ico";
  // Goes through the real dispatcher, so the route to the icon is checked along with its bytes.
  const Response icon = dispatch_request(WebContext{}, request);
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.content_type, "image/svg+xml");
  EXPECT_EQ(icon.body, FAVICON_SVG);
}

TEST_F(LayoutSettings, CustomTemplateRules) {
  const std::string head = head_of("t \u00B7 moorlet");
  struct Case {
    const char* name;
    const char* custom;
    bool use_default;
    const char* body;
    std::string expected;
  };
  // The head lines go before </head>; without a head they go after the doctype, or else at the
  // very start. Tags are recognised in any letter case. A title or lang of the template's own
  // suppresses the added one, but data-lang and xml:lang don't count as lang. A template lacking
  // the complete marker is passed over, as otherwise the page would have no place for its body.
  const Case cases[] = {
      {"kept as written, the head lines before its </head>, lang on <html>",
       "<html><head></head><body>{{content}}</body></html>", false, "x",
       "<html lang=\"en\"><head>" + head + "</head><body>x</body></html>"},
      {"a title of its own stays the only one", "<html><head><Title>mine</title></head>{{content}}</html>",
       false, "x",
       "<html lang=\"en\"><head><Title>mine</title>" + std::string(page_head_lines()) + "</head>x</html>"},
      {"its own language is kept, tags in any case", "<HTML Lang=fr><HEAD></HEAD>{{content}}</HTML>", false, "x",
       "<HTML Lang=fr><HEAD>" + head + "</HEAD>x</HTML>"},
      {"an attribute that only ends in lang is no language",
       "<html data-lang=\"de\" xml:lang=\"de\">\n<head></head>{{content}}", false, "x",
       "<html lang=\"en\" data-lang=\"de\" xml:lang=\"de\">\n<head>" + head + "</head>x"},
      {"without a head the lines come first", "<main>{{content}}</main>", false, "x",
       head + "<main>x</main>"},
      {"but after a doctype", "<!DOCTYPE html>\n<main>{{content}}</main>", false, "x",
       "<!DOCTYPE html>" + head + "\n<main>x</main>"},
      {"marker twice shows the body twice", "{{content}}|{{content}}", false, "x", head + "x|x"},
      {"marker inside the body is not expanded again", "[{{content}}]", false, "a{{content}}b",
       head + "[a{{content}}b]"},
      {"without the marker the built-in layout is used", "<main></main>", false, "x",
       page_with("moorlet", "t \u00B7 moorlet", "x")},
      {"empty means the built-in layout", "", false, "x", page_with("moorlet", "t \u00B7 moorlet", "x")},
      {"use_default ignores the custom template", "<main>{{content}}</main>", true, "x",
       page_with("moorlet", "t \u00B7 moorlet", "x")},
      {"broken marker is no marker", "{{content}", false, "x", page_with("moorlet", "t \u00B7 moorlet", "x")},
  };
  for (const Case& c : cases) {
    // Every round overwrites the setting, with empty text too, so no case inherits the template of
    // the one before.
    set_setting("custom_template", c.custom);
    EXPECT_EQ(wrap_page("t", c.body, c.use_default), c.expected) << c.name;
  }
}

TEST_F(LayoutSettings, LanguageComesFromTheSetting) {
  // The same setting has to reach both layouts, so it is checked on the built-in one first and
  // then on a custom template.
  set_setting("page_language", "pt-BR");
  EXPECT_TRUE(wrap_page("t", "x").starts_with("<html lang=\"pt-BR\">\n<head>\n")) << wrap_page("t", "x");
  set_setting("custom_template", "<html><head></head><body>{{content}}</body></html>");
  EXPECT_TRUE(wrap_page("t", "x").starts_with("<html lang=\"pt-BR\"><head>")) << wrap_page("t", "x");
  // A value stored by other means still cannot leave the attribute.
  set_setting("page_language", "\"><script>");
  // The quote and angle brackets arrive as entities, so the value stays inside the attribute and
  // the tag closes where the layout closes it.
  EXPECT_TRUE(wrap_page("t", "x").starts_with("<html lang=\"&quot;&gt;&lt;script&gt;\"><head>"));
}

}  // namespace
}  // namespace moorlet
