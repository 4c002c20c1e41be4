// Stored addresses that are not web addresses (a file from an older
// version, an import, a friend) are shown as text on every page that lists
// saved pages, never as links a click would run; web addresses stay links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/escape.h"
#include "web/kit/address_link.h"
#include "web/library_fixture.h"

namespace moorlet::testing {
namespace {

TEST(AddressLink, OnlyWebAddressesBecomeLinks) {
  struct Case {
    std::string url;
    bool web, mesh;  // linked with Linked::WEB, with Linked::WEB_AND_MESH
  };
  const Case cases[] = {
      {"https://example.com/a?b=1&c=2", true, true},
      {"http://example.com/", true, true},
      {"HTTPS://Example.com/", true, true},
      {"reticulum:0123456789abcdef0123456789abcdef", false, true},
      {"javascript:alert(document.domain)//x", false, false},
      {"JavaScript:alert(1)", false, false},
      {" javascript:alert(1)", false, false},
      {"data:text/html,<script>alert(1)</script>", false, false},
      {"vbscript:msgbox(1)", false, false},
      {"/style/reset", false, false},
      {"//example.com/x", false, false},
      {"example.com/x", false, false},
      {"https:", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    const std::string link = "<a href=\"" + esc(c.url) + "\" rel=\"noreferrer noopener\">a &lt;b&gt;</a>";
    EXPECT_EQ(is_web_address(c.url), c.web) << c.url;
    EXPECT_EQ(address_link(c.url, "a <b>"), c.web ? link : "a &lt;b&gt;") << c.url;
    EXPECT_EQ(address_link(c.url, "a <b>", Linked::WEB_AND_MESH), c.mesh ? link : "a &lt;b&gt;") << c.url;
  }
}

class StoredAddresses : public LibraryTest {
 protected:
  // Saved straight into the database, as an older file holds it; every page
  // has the same text, so they also form one group of duplicates.
  int64_t save(const std::string& url, const std::string& title) {
    PooledConnection db = get_db();
    db->prepare("INSERT INTO pages (url, title, body, note) VALUES (?, ?, ?, 'a note')")
        .bind_all(url, title, "the same saved words in every copy")
        .run();
    const int64_t id = db->last_insert_rowid();
    set_page_tags(id, "kept", *db);
    db->commit();
    return id;
  }
};

TEST_F(StoredAddresses, ScriptAddressesAreTextOnEveryList) {
  const std::vector<std::string> script_urls = {"javascript:alert(document.domain)//x",
                                                "data:text/html,<script>alert(1)</script>",
                                                "vbscript:msgbox(1)", "/style/reset"};
  std::vector<int64_t> ids;
  for (const std::string& url : script_urls) ids.push_back(save(url, "title of " + url));
  const std::string web_url = "https://example.com/fine";
  const int64_t web_id = save(web_url, "fine");

  struct Page {
    std::string path, query;
  };
  std::vector<Page> pages = {{"/", "q=saved+words"}, {"/pages", ""}, {"/tags/kept", ""}, {"/duplicates", ""},
                             {"/page/" + std::to_string(web_id), ""}};
  for (int64_t id : ids) pages.push_back({"/page/" + std::to_string(id), ""});

  for (const Page& page : pages) {
    SCOPED_TRACE(page.path + "?" + page.query);
    const Response r = get(page.path, page.query);
    ASSERT_EQ(r.status, 200);
    const std::string html = content(r);
    for (const std::string& url : script_urls) {
      EXPECT_EQ(html.find("href=\"" + esc(url) + "\""), std::string::npos) << html;
    }
    EXPECT_EQ(html.find("href=\"javascript:"), std::string::npos) << html;
    EXPECT_EQ(html.find("href=\"data:"), std::string::npos) << html;
  }
  // The lists still name each address, as text, and link the web one.
  for (const std::string& path : {"/pages", "/tags/kept", "/duplicates"}) {
    const std::string html = content(get(path));
    for (const std::string& url : script_urls) {
      EXPECT_TRUE(contains(html, "<small>(" + esc(url) + ")</small>")) << path << " " << url;
    }
    EXPECT_TRUE(contains(html, "<a href=\"" + web_url + "\" rel=\"noreferrer noopener\">")) << path;
  }
  EXPECT_TRUE(contains(content(get("/page/" + std::to_string(ids[0]))),
                       "cached copy of " + esc(script_urls[0]) + ", saved"));
  const std::string results = content(get("/", "q=saved+words"));
  EXPECT_TRUE(contains(results, "<div class=\"result\">" + esc("title of " + script_urls[1]) + "<br>")) << results;
  EXPECT_TRUE(contains(results, "<div class=\"result\"><a href=\"" + web_url + "\"")) << results;
}

}  // namespace
}  // namespace moorlet::testing
