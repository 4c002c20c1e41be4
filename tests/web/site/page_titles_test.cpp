// Every page's title, driven through the dispatcher: the page's own part,
// most specific first, then the site name.
#include <gtest/gtest.h>

#include <string>

#include "storage/database.h"
#include "storage/job_store.h"
#include "storage/settings.h"
#include "web/library_fixture.h"
#include "web/transfer/bookmark_job.h"

namespace moorlet::testing {
namespace {

class PageTitles : public LibraryTest {
 protected:
  // The text of the page's one title element ("" when there is not exactly one).
  static std::string title_of(const Response& response) {
    const std::string& page = response.body;
    const size_t open = page.find("<title>");
    if (open == std::string::npos || page.find("<title>", open + 1) != std::string::npos) return "";
    const size_t begin = open + std::string_view("<title>").size();
    return page.substr(begin, page.find("</title>", begin) - begin);
  }

  // A bookmark import of 50 entries, `done` of them finished, in `state`.
  static int64_t bookmark_job(int done, std::string_view state) {
    PooledConnection db = get_db();
    const int64_t id = create_job(*db, BOOKMARK_JOB_KIND, "");
    {
      JobEntryWriter writer(*db, id);
      for (int i = 0; i < 50; ++i) writer.add({0, "https://example.org/" + std::to_string(i)});
      writer.commit();
    }
    for (int seq = 1; seq <= done; ++seq) finish_job_entry(*db, id, seq, "saved", "");
    set_job_state(*db, id, state);
    db->commit();
    return id;
  }
};

TEST_F(PageTitles, EveryPageIsTitledMostSpecificFirst) {
  const std::string id = std::to_string(add_page("https://a.example/", "Policies", "", "law"));
  const std::string running = std::to_string(bookmark_job(21, JOB_RUNNING));
  const std::string reading = std::to_string(bookmark_job(0, JOB_READING));
  const std::string done = std::to_string(bookmark_job(50, JOB_DONE));
  const std::string cancelled = std::to_string(bookmark_job(3, JOB_CANCELLED));
  struct {
    std::string path, query, title;
  } cases[] = {
      {"/", "", "search \u00B7 moorlet"},
      {"/", "q=json", "json \u00B7 search \u00B7 moorlet"},
      {"/", "q=++", "search \u00B7 moorlet"},  // nothing to search for, once trimmed
      {"/add", "", "add url \u00B7 moorlet"},
      {"/add", "type=subscribe", "subscribe \u00B7 moorlet"},
      {"/pages", "", "indexed pages \u00B7 moorlet"},
      {"/pages", "filter=broken", "broken pages \u00B7 moorlet"},
      {"/edit/" + id, "", "edit: Policies \u00B7 moorlet"},
      {"/delete/" + id, "", "delete: Policies \u00B7 moorlet"},
      {"/page/" + id, "q=policies", "Policies \u00B7 cached copy \u00B7 moorlet"},
      {"/tags", "", "tags \u00B7 moorlet"},
      {"/tags/law", "", "law \u00B7 tags \u00B7 moorlet"},
      {"/style", "", "customize \u00B7 moorlet"},
      {"/import", "", "import \u00B7 moorlet"},
      {"/about", "", "about \u00B7 moorlet"},
      {"/subscriptions", "", "subscriptions \u00B7 moorlet"},
      {"/duplicates", "", "duplicates \u00B7 moorlet"},
      {"/reindex", "", "semantic search index \u00B7 moorlet"},
      // A job's title tells how far it is, for a tab in the background.
      {"/jobs/" + running, "", "bookmark import 42 % \u00B7 jobs \u00B7 moorlet"},
      {"/jobs/" + reading, "", "bookmark import reading \u00B7 jobs \u00B7 moorlet"},
      {"/jobs/" + done, "", "bookmark import done \u00B7 jobs \u00B7 moorlet"},
      {"/jobs/" + cancelled, "", "bookmark import cancelled \u00B7 jobs \u00B7 moorlet"},
      {"/nowhere", "", "404 \u00B7 moorlet"},
      {"/edit/x", "", "400 \u00B7 moorlet"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(title_of(get(c.path, c.query)), c.title) << c.path << "?" << c.query;
  }
  EXPECT_EQ(title_of(post("/nowhere")), "404 \u00B7 moorlet");
  Request forged;
  forged.method = "POST";
  forged.path = "/style";
  EXPECT_EQ(title_of(dispatch_request(context_, forged)), "403 Forbidden \u00B7 moorlet");

  set_setting("site_name", "fenland");
  EXPECT_EQ(title_of(get("/tags/law")), "law \u00B7 tags \u00B7 fenland");
}

// Names, titles and queries come from the person, a saved page or a peer:
// in a title they are text, never markup.
TEST_F(PageTitles, ValuesInTitlesAreEscaped) {
  set_setting("site_name", "</title><script>alert(1)</script>");
  const std::string id = std::to_string(add_page("https://a.example/", "Q&A <b>\"it's\"</b>"));
  const std::string name = "&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;";
  EXPECT_EQ(title_of(get("/edit/" + id)),
            "edit: Q&amp;A &lt;b&gt;&quot;it&#x27;s&quot;&lt;/b&gt; \u00B7 " + name);
  EXPECT_EQ(title_of(get("/", "q=</title>")), "&lt;/title&gt; \u00B7 search \u00B7 " + name);
  EXPECT_EQ(title_of(get("/about")), "about \u00B7 " + name);
}

}  // namespace
}  // namespace moorlet::testing
