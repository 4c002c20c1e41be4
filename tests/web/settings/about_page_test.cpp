// The about page, driven through the dispatcher.
#include "web/settings/about_page.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/settings.h"
#include "web/settings_fixture.h"

namespace moorlet::testing {
namespace {

using AboutPage = SettingsTest;

// The three amounts are all different (3 pages, 2 tags, 4 subscriptions), so a count put under the
// wrong label fails. "tech" is on two pages and counts once.
TEST_F(AboutPage, CountsWhatIsStored) {
  add_page("https://example.com/1", "one", "", "news, tech");
  add_page("https://example.com/2", "two", "", "tech");
  add_page("https://example.com/3", "three");
  {
    // Committed and handed back before the request, so the result does not depend on which
    // connection the page reads with.
    PooledConnection db = get_db();
    db->exec("INSERT INTO subscriptions (dest_hash) VALUES ('aa'), ('bb'), ('cc'), ('dd')");
    db->commit();
  }
  const std::string page = content(get("/about"));
  EXPECT_NE(page.find("<ul><li><b>3</b> page(s) indexed</li><li><b>2</b> tag(s)</li><li><b>4</b> "
                      "subscription(s)</li></ul>"),
            std::string::npos)
      << page;
}

TEST_F(AboutPage, ShowsTheFirstBuildOfTheIndexForEveryScript) {
  add_page("https://example.com/1", "one");
  add_page("https://example.com/2", "two");
  EXPECT_EQ(content(get("/about")).find("words-build"), std::string::npos);
  {
    PooledConnection db = get_db();
    // The total of 2 is written by hand. Taking page 1 off the queue leaves one page waiting,
    // hence 1 of 2 done.
    db->exec("INSERT INTO search_words_build (total) VALUES (2); DELETE FROM pages_words_queue WHERE id = 1");
    db->commit();
  }
  EXPECT_NE(content(get("/about")).find("Building the index for every script: <b>1</b> of <b>2</b> pages"),
            std::string::npos);
}

TEST_F(AboutPage, SharingStateAndDestinationHash) {
  const std::string HASH = "0123456789abcdef0123456789abcdef";
  // Most of the expected fragments run on into the next heading, which proves that no subscribe
  // section stands between when the hash is empty. The second row shows that a private instance
  // with a hash still offers it.
  struct {
    const char* sharing;  // nullptr: never set
    std::string dest_hash;
    std::string expected;
  } cases[] = {
      {nullptr, "", "<p>This instance is private.</p><h2>what is the slow web?</h2>"},
      {"0", HASH,
       "<p>This instance is private.</p><h2>subscribe</h2><p>To subscribe to this instance, add "
       "this destination hash in your Moorlet:</p><pre>" + HASH + "</pre><h2>what is"},
      {"1", "",
       "<p>This instance shares its index publicly. Subscribe to join the network.</p><h2>what"},
      {"1", "<b>&",
       "<p>This instance shares its index publicly. Subscribe to join the network.</p>"
       "<h2>subscribe</h2><p>To subscribe to this instance, add this destination hash in your "
       "Moorlet:</p><pre>&lt;b&gt;&amp;</pre>"},
  };
  // The rows share one database and nothing unsets sharing_enabled, so the nullptr row must stay
  // first. The hash is written in each round, even when empty, or the one before would remain.
  for (const auto& c : cases) {
    if (c.sharing) set_setting("sharing_enabled", c.sharing);
    set_setting("dest_hash", c.dest_hash);
    const std::string page = content(get("/about"));
    EXPECT_NE(page.find(c.expected), std::string::npos) << c.expected << "\n" << page;
  }
}

TEST_F(AboutPage, HeadingAndFooter) {
  // The apostrophe and the angle brackets must reach the heading as entities.
  set_setting("site_name", "Ann's <links>");
  const std::string page = content(get("/about"));
  EXPECT_TRUE(page.starts_with("<h1>Ann&#x27;s &lt;links&gt;</h1><p>A personal search engine, "
                               "built for the slow web.</p><p>Moorlet "))
      << page;
  EXPECT_TRUE(page.ends_with("<p><a href=\"/\">search</a> | <a href=\"/pages\">browse</a> | <a "
                             "href=\"/tags\">tags</a></p>"))
      << page;
}

}  // namespace
}  // namespace moorlet::testing
