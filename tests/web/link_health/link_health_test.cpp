// Link health through the routes: the link check job and what it records,
// the library's markers and filters, the search results' gone mark, refresh
// (one page, selected pages, old pages), following a move, and the weekly
// schedule. Requests go to stand-in sites (a table of answers per address);
// nothing leaves the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "acquire/indexer.h"
#include "acquire/link_check.h"
#include "base/errors.h"
#include "base/timestamp.h"
#include "storage/job_store.h"
#include "storage/page_checks.h"
#include "storage/settings.h"
#include "web/jobs/job_runner.h"
#include "web/kit/page_ids.h"
#include "web/library_fixture.h"
#include "web/link_health/link_check_job.h"
#include "web/link_health/link_check_schedule.h"
#include "web/link_health/link_health.h"

namespace moorlet::testing {
namespace {

// Answers by canonical URL, for checks and fetches alike. An address not
// listed answers 404. Safe from the workers' threads.
class FakeWeb {
 public:
  // Lists an address that answers 200 to a probe and gives this title and body to a fetch. A
  // second call for the same address replaces the first. A status() or refuse() set for the
  // address still wins, because probe() and fetch() look at those before the pages.
  void page(const std::string& url, const std::string& title, const std::string& body = "text") {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[url] = {title, body, {}, ""};
  }
  // Only one step is followed: the target is looked up among the statuses and pages, not among the
  // moves again. The target therefore needs its own page() or status(), or else the moved address
  // answers 404.
  void moved(const std::string& url, const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    moves_[url] = to;
  }
  // Outranks a page listed under the same address. It holds for the address reached after a move,
  // so a status set on a move's target also shows through the old address. fetch() throws for a
  // code set here even when it is 200, so a 200 entry suits probes only.
  void status(const std::string& url, int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_[url] = code;
  }
  // Looked at before moves and against the address as requested. Refusing a move's target does not
  // refuse the old address that leads to it.
  void refuse(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_[url] = true;
  }
  // Probes and fetches count together, under the address that was asked for and not the one it
  // moved to. An address never requested gives 0; the zero entry this leaves in the map does not
  // change all_requests().
  int requests(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_[url];
  }
  // Sums over the addresses, so that a test can show that no request went out at all, whatever the
  // address.
  int all_requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& [url, count] : requests_) n += count;
    return n;
  }

  // Decides in a fixed order: refused, moved, status, then page. With "/old" moved to "/new" and
  // "/new" listed as a page, a probe of "/old" gives the address "/new" with 200. The returned
  // address differing from the one asked for is what shows the move; a bad status is returned
  // here, not thrown.
  LinkAnswer probe(std::string_view raw) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string url(raw);
    // Counted before the refusal can throw, so a refused address still shows up as asked.
    ++requests_[url];
    if (refused_.contains(url)) throw InvalidValue("URL resolves to blocked address: 10.0.0.1");
    if (auto it = moves_.find(url); it != moves_.end()) url = it->second;
    if (auto it = statuses_.find(url); it != statuses_.end()) return {url, it->second, false};
    return {url, pages_.contains(url) ? 200 : 404, false};
  }

  // Goes through the same order as probe(), but an answer without a page becomes an HttpError
  // carrying the code: 404 for an unlisted address, the set code for one with a status. After a
  // move it gives the page listed at the target.
  FetchedPage fetch(std::string_view raw) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string url(raw);
    ++requests_[url];
    if (refused_.contains(url)) throw InvalidValue("URL resolves to blocked address: 10.0.0.1");
    if (auto it = moves_.find(url); it != moves_.end()) url = it->second;
    if (auto it = statuses_.find(url); it != statuses_.end()) {
      throw HttpError(it->second, std::to_string(it->second) + " Server Error for url: " + url);
    }
    auto it = pages_.find(url);
    if (it == pages_.end()) throw HttpError(404, "404 Client Error: Not Found for url: " + url);
    return it->second;
  }

 private:
  // Guards the five maps below. Each public method takes it once and none calls another public
  // method, which matters because this mutex cannot be locked twice by one thread.
  std::mutex mutex_;
  std::map<std::string, FetchedPage> pages_;
  std::map<std::string, std::string> moves_;
  std::map<std::string, int> statuses_;
  std::map<std::string, bool> refused_;
  std::map<std::string, int> requests_;
};

// Puts the table of answers behind the context's probe and fetch, so that routes, jobs and the
// schedule all ask it. Tests save pages, set answers, send a request or run a job, and then read
// the stored rows and the recorded checks.
class LinkHealth : public LibraryTest {
 protected:
  void SetUp() override { set_setting("semantic_search", "0"); }
  // The body runs after the member initialisers below, so probe_ and fetch_ already hold their
  // functions when the context is given them.
  LinkHealth() {
    context_.link_probe = probe_;
    context_.page_fetch = fetch_;
  }
  // The members of this class are destroyed before those of the base. A job still running then
  // would call through the captured pointer into a web_ that no longer exists, so jobs must end
  // first.
  ~LinkHealth() override { wait_for_jobs(); }

  // Saves a page with a fixed old time, as if stored long ago.
  int64_t saved(const std::string& url, const std::string& title, const std::string& note = "",
                const std::string& tags = "", const std::string& when = "2020-01-01T00:00:00") {
    // The row is added by the fixture's usual helper and then given its time by hand. The 2020
    // default makes it older than the age limit used below, and gives a known text by which a row
    // that was not stored again can be told.
    const int64_t id = add_page(url, title, note, tags);
    PooledConnection db = get_db();
    db->prepare("UPDATE pages SET last_modified = ? WHERE id = ?").bind_all(when, id).run();
    db->commit();
    return id;
  }

  // Starts a job through `path`, waits for it, and gives its id.
  int64_t run_job(const std::string& path, const std::string& body = "") {
    // Starting a job answers with a redirect to its progress page, and the id is read from there:
    // the six characters of "/jobs/" are skipped, so "/jobs/12" gives 12. When the redirect goes
    // elsewhere the expectation fails and 0 comes back, since std::stoll would throw on text that
    // is not a number.
    const Response r = post(path, body);
    const std::string where = location(r);
    EXPECT_TRUE(where.starts_with("/jobs/")) << where << " " << r.body;
    wait_for_jobs();
    return where.starts_with("/jobs/") ? std::stoll(where.substr(6)) : 0;
  }

  // Entries that are still waiting are added under "pending" only when there are some. A finished
  // job then compares equal to a map of its real outcomes, while one that stopped early fails the
  // comparison.
  static std::map<std::string, int64_t> outcomes(int64_t job_id) {
    PooledConnection db = get_db();
    JobCounts counts = count_job_entries(*db, job_id);
    if (counts.pending > 0) counts.outcomes["pending"] = counts.pending;
    return counts.outcomes;
  }

  // Empty when no check is recorded for the page. Tests that read through it with -> do so only
  // after a check or a refresh that must have recorded one.
  static std::optional<PageCheck> check_of(int64_t page_id) {
    PooledConnection db = get_db();
    return load_page_check(*db, page_id);
  }

  // title | body | note | last_modified | tags of page `id`, or "-".
  static std::string row(int64_t id) {
    PooledConnection db = get_db();
    Statement select = db->prepare("SELECT title, body, note, last_modified FROM pages WHERE id = ?");
    // Parameters count from 1, the columns read below from 0.
    select.bind(1, id);
    if (!select.step()) return "-";
    std::string tags;
    // The comma goes before each tag but the first, so the tags "one" and "two" give "one,two" and
    // a page without tags ends in an empty field.
    for (const std::string& tag : get_page_tags(id, *db)) tags += (tags.empty() ? "" : ",") + tag;
    return select.text(0) + " | " + select.text(1) + " | " + select.text(2) + " | " + select.text(3) + " | " + tags;
  }

  // Declared before the two functions that use it. They reach it through the captured pointer at
  // the time of each call, so a test may change the answers between requests.
  FakeWeb web_;
  LinkProbe probe_{[this](std::string_view url) { return web_.probe(url); }};
  PageFetch fetch_{[this](std::string_view url) { return web_.fetch(url); }};
};

// Five pages bring out the five outcomes: one answers at its own address, one answers from another
// address, one is not listed (404), one has status 500 and one makes the probe throw.
TEST_F(LinkHealth, CheckRecordsEveryOutcomeAndTouchesNothingElse) {
  const int64_t fine = saved("https://a.example/fine", "Fine");
  const int64_t moved = saved("https://a.example/old", "Old");
  const int64_t gone = saved("https://a.example/gone", "Gone");
  const int64_t failing = saved("https://b.example/broken", "Broken");
  const int64_t unreachable = saved("https://c.example/", "Private");
  web_.page("https://a.example/fine", "Fine");
  web_.page("https://a.example/new", "New");
  web_.moved("https://a.example/old", "https://a.example/new");
  web_.status("https://b.example/broken", 500);
  web_.refuse("https://c.example/");
  // Turned on before the snapshots are taken, so that the shared list is compared with sharing at
  // work. The snapshots must come before the job, or a change made by the check would be in both
  // sides.
  set_setting("sharing_enabled", "1");
  const std::string export_before = get("/export").body;
  const std::string sites_before = get("/api/sites").body;
  const std::string rows_before = row(fine) + row(moved) + row(gone);

  // Returns once the job has ended, so the counts below are final. No "pending" key is expected,
  // which also shows that the five entries were finished.
  const int64_t job = run_job("/pages/check");
  EXPECT_EQ(outcomes(job), (std::map<std::string, int64_t>{
                               {"fine", 1}, {"moved", 1}, {"gone", 1}, {"failing", 1}, {"unreachable", 1}}));
  EXPECT_EQ(check_of(fine)->outcome, "fine");
  EXPECT_EQ(check_of(fine)->status, 200);
  EXPECT_EQ(check_of(moved)->moved_to, "https://a.example/new");
  EXPECT_EQ(check_of(gone)->status, 404);
  EXPECT_EQ(check_of(failing)->outcome, "failing");
  EXPECT_EQ(check_of(failing)->status, 500);
  // A probe that throws gives no status to judge by; the message of the exception becomes the
  // reason kept with the check.
  EXPECT_EQ(check_of(unreachable)->reason, "URL resolves to blocked address: 10.0.0.1");
  EXPECT_FALSE(check_of(fine)->checked.empty());

  // The pages themselves, their time (which subscribers sync by), the export
  // and the shared list are exactly as before.
  EXPECT_EQ(row(fine) + row(moved) + row(gone), rows_before);
  EXPECT_EQ(get("/export").body, export_before);
  EXPECT_EQ(get("/api/sites").body, sites_before);

  // The progress page lists what needs a look, and retry asks again only for
  // the broken ones.
  const std::string page = content(get("/jobs/" + std::to_string(job)));
  EXPECT_TRUE(contains(page, "<h1>link check</h1>"));
  EXPECT_TRUE(contains(page, "Moved to https://a.example/new"));
  // Three of the five can be retried: gone, failing and unreachable. The fine page and the moved
  // one gave an answer that needs no second try.
  EXPECT_TRUE(contains(page, "retry 3 entries"));
  EXPECT_TRUE(contains(page, "<small>Checks again the pages that could not be checked.</small>"));
  EXPECT_TRUE(contains(page, "<p><a href=\"/pages\">browse</a> | <a href=\"/\">back</a></p>"));
  web_.page("https://b.example/broken", "Mended");
  // Listing the page is not enough, because the 500 set earlier is looked at first. Overwriting it
  // with 200 is what makes the next probe succeed.
  web_.status("https://b.example/broken", 200);
  // The retry continues the same job: the redirect names the id it had before, not a new one.
  EXPECT_EQ(location(post("/jobs/retry/" + std::to_string(job))), "/jobs/" + std::to_string(job));
  wait_for_jobs();
  EXPECT_EQ(check_of(failing)->outcome, "fine");
  // One request from the first run and none from the retry.
  EXPECT_EQ(web_.requests("https://a.example/fine"), 1);
}

// Checks are kept in their own table, page_checks, so recording one needs no write to the page's
// row. The test counts updates of that row directly and then searches for the page by its title.
TEST_F(LinkHealth, RecordingAChecksLeavesTheFullTextEntryAlone) {
  const int64_t id = saved("https://a.example/x", "Unusualword");
  web_.page("https://a.example/x", "x");
  // A trigger that counts updates of the page row: a check must cause none.
  {
    // Temporary tables and triggers belong to the connection that made them. The check must be
    // recorded through this same connection, or the trigger would not see an update and the count
    // would stay 0 for the wrong reason.
    PooledConnection db = get_db();
    db->exec("CREATE TEMP TABLE updates (n INTEGER); INSERT INTO updates VALUES (0);"
             "CREATE TEMP TRIGGER count_updates AFTER UPDATE ON main.pages BEGIN "
             "UPDATE updates SET n = n + 1; END;");
    record_page_check(*db, id, PageCheck{"2024-01-01T00:00:00", "gone", 404, "", "x"});
    db->commit();
    // The counter starts at 0 and the trigger adds one for each updated row, so a single write to
    // the page would show as 1.
    EXPECT_EQ(db->query_integer("SELECT n FROM temp.updates"), 0);
  }
  EXPECT_TRUE(contains(content(get("/", "q=unusualword")), "Unusualword"));
}

// The checks are recorded by hand instead of by a job, which fixes their times and reasons and
// lets the markup be compared word for word.
TEST_F(LinkHealth, LibraryMarksAndFiltersBrokenAndMovedPages) {
  const int64_t fine = saved("https://a.example/fine", "Fine page");
  const int64_t moved = saved("https://a.example/old", "Old page");
  const int64_t gone = saved("https://a.example/gone", "Gone page");
  const int64_t down = saved("https://b.example/down", "Down page");
  // Before any check the library has no filter line and no markers.
  EXPECT_FALSE(contains(content(get("/pages")), "class=\"filters\""));
  {
    PooledConnection db = get_db();
    // The values are the time, the outcome, the status, the new address and the reason. The time
    // is shown as it is stored, so "t" appears in the marker as "checked t".
    record_page_check(*db, fine, {"t", "fine", 200, "", ""});
    record_page_check(*db, moved, {"t", "moved", 200, "https://a.example/new", "Moved to https://a.example/new"});
    // The angle brackets in the reason are there to be escaped: the marker's title must show them
    // as &lt;404&gt;.
    record_page_check(*db, gone, {"t", "gone", 404, "", "The site answered <404>."});
    // Status 0 goes with an address that gave no answer. Such a page counts as broken just like
    // one that is gone.
    record_page_check(*db, down, {"t", "unreachable", 0, "", "timed out"});
    db->commit();
  }
  const std::string all = content(get("/pages"));
  // Broken counts the gone and the unreachable page, which makes 2, and moved counts 1. The fine
  // page is in neither number.
  EXPECT_TRUE(contains(all, "<p class=\"filters\">show: <a href=\"/pages\">all</a> | "
                            "<a href=\"/pages?filter=broken\">broken (2)</a> | "
                            "<a href=\"/pages?filter=moved\">moved (1)</a></p>"));
  // The page saved third in a fresh library has id 3. The marker links to the cached copy, where
  // the refresh is offered.
  EXPECT_TRUE(contains(all, "<a href=\"/page/3\" class=\"check gone\" "
                            "title=\"gone (404), checked t: The site answered &lt;404&gt;.\">[gone]</a>"));
  EXPECT_TRUE(contains(all, "class=\"check moved\""));
  // A page whose link works gets no marker, although a check is recorded for it.
  EXPECT_FALSE(contains(all, "class=\"check fine\""));

  const std::string broken = content(get("/pages", "filter=broken"));
  EXPECT_TRUE(contains(broken, "<h1>broken pages (2)</h1>"));
  EXPECT_TRUE(contains(broken, "Gone page"));
  EXPECT_TRUE(contains(broken, "Down page"));
  EXPECT_FALSE(contains(broken, "Fine page"));
  EXPECT_FALSE(contains(broken, "Old page"));
  const std::string moves = content(get("/pages", "filter=moved"));
  EXPECT_TRUE(contains(moves, "<h1>moved pages (1)</h1>"));
  EXPECT_TRUE(contains(moves, "Old page"));
  EXPECT_FALSE(contains(moves, "Gone page"));

  // The search results mark the gone page beside its cached copy only.
  const std::string results = content(get("/", "q=page"));
  // The word "page" is in all four titles, so the broken, moved and fine pages could each appear
  // here; only page 3 may carry the mark.
  EXPECT_TRUE(contains(results, "href=\"/page/3?q=page\" class=\"cached\">cached</a> <span class=\"gone\""));
  // The first and the last place found are the same, so the mark occurs exactly once.
  EXPECT_EQ(results.find("class=\"gone\""), results.rfind("class=\"gone\""));

  // Removing a page removes its check with it.
  post("/delete/" + std::to_string(gone));
  EXPECT_EQ(count("SELECT count(*) FROM page_checks WHERE page_id = " + std::to_string(gone)), 0);
  // The count falls from 2 to 1: the unreachable page is left.
  EXPECT_TRUE(contains(content(get("/pages")), "broken (1)"));
}

// A refresh of one page starts from a page recorded as gone, so that the test also sees the old
// check replaced by the result of the fetch.
TEST_F(LinkHealth, RefreshStoresThePageAgainKeepingTagsAndNote) {
  const int64_t id = saved("https://a.example/p", "Old title", "my note", "keep");
  web_.page("https://a.example/p", "New title", "new text");
  {
    PooledConnection db = get_db();
    record_page_check(*db, id, {"t", "gone", 404, "", "x"});
    db->commit();
  }
  // The redirect leads to the page and not to a job. The new text is stored by the time the answer
  // comes, so the row is read without waiting.
  EXPECT_EQ(location(post("/refresh/" + std::to_string(id))), "/page/" + std::to_string(id));
  const std::string after = row(id);
  EXPECT_TRUE(after.starts_with("New title | new text | my note | ")) << after;
  EXPECT_TRUE(after.ends_with(" | keep")) << after;
  EXPECT_FALSE(contains(after, "2020-01-01")) << after;  // last_modified moved on
  EXPECT_EQ(check_of(id)->outcome, "fine");
  // The search finds the new title, so the full-text entry followed the stored row.
  EXPECT_TRUE(contains(content(get("/", "q=new")), "New title"));
}

TEST_F(LinkHealth, FailedRefreshLeavesThePageExactlyAsItWas) {
  const int64_t id = saved("https://a.example/p", "Title", "note", "t");
  {
    PooledConnection db = get_db();
    // Semantic search is off here, so the chunk is inserted by hand. Only its presence matters: a
    // refresh that cleared the chunks before fetching would lose it.
    db->prepare("INSERT INTO chunks (page_id, chunk_index, chunk_text, embedding) VALUES (?, 0, 'c', x'00')")
        .bind(1, id)
        .run();
    db->commit();
  }
  const std::string before = row(id);
  web_.status("https://a.example/p", 503);
  // A fetch that fails still redirects to the page, like one that succeeds. The failure is told by
  // the recorded check and not by the response.
  EXPECT_EQ(location(post("/refresh/" + std::to_string(id))), "/page/" + std::to_string(id));
  EXPECT_EQ(row(id), before);
  EXPECT_EQ(count("SELECT count(*) FROM chunks WHERE page_id = " + std::to_string(id)), 1);
  EXPECT_EQ(check_of(id)->outcome, "failing");
  EXPECT_EQ(check_of(id)->status, 503);
  // The cached copy says so and offers the refresh again.
  const std::string cached = content(get("/page/" + std::to_string(id)));
  EXPECT_TRUE(contains(cached, "Link failing (503), checked "));
  EXPECT_TRUE(contains(cached, "<form method=\"post\" action=\"/refresh/" + std::to_string(id) + "\">"));
  // Following is offered for a recorded move only; a failing address has no new one to go to.
  EXPECT_FALSE(contains(cached, "follow the move"));
  EXPECT_EQ(post("/refresh/999").status, 404);
}

TEST_F(LinkHealth, BulkAndAgeRefreshRunAsJobs) {
  const int64_t a = saved("https://a.example/1", "One");
  const int64_t b = saved("https://a.example/2", "Two");
  // Stored with the present time, so it falls outside a limit of one day. The second page is never
  // listed in the web, so it will answer 404.
  const int64_t recent = saved("https://a.example/3", "Three", "", "", local_timestamp());
  web_.page("https://a.example/1", "One again");
  web_.page("https://a.example/3", "Three again");

  // Older than a day: the two old pages, not the one stored just now.
  int64_t job = run_job("/pages/refresh", "older_than_days=1");
  // One old page is stored again and the other is gone. A page that cannot be fetched is an
  // outcome of its entry and does not stop the job.
  EXPECT_EQ(outcomes(job), (std::map<std::string, int64_t>{{"refreshed", 1}, {"gone", 1}}));
  EXPECT_TRUE(row(a).starts_with("One again"));
  EXPECT_TRUE(row(b).starts_with("Two | body of Two"));
  // No request at all, so the age limit is applied before fetching and not when storing.
  EXPECT_EQ(web_.requests("https://a.example/3"), 0);
  EXPECT_TRUE(row(recent).starts_with("Three | "));

  // The selected pages, whatever their age.
  job = run_job("/pages/bulk", "action=refresh&ids=" + std::to_string(b) + "&ids=" + std::to_string(recent));
  EXPECT_EQ(outcomes(job), (std::map<std::string, int64_t>{{"refreshed", 1}, {"gone", 1}}));
  EXPECT_TRUE(row(recent).starts_with("Three again"));
  // Still the one request of the first job: a page that was not selected is not fetched.
  EXPECT_EQ(web_.requests("https://a.example/1"), 1);

  // An age that is not a number starts no job; the redirect returns to the library with a message.
  EXPECT_TRUE(location(post("/pages/refresh", "older_than_days=x")).starts_with("/pages?msg="));
}

// The page keeps its id, note and tags while its address, title and text are replaced by those of
// the new address.
TEST_F(LinkHealth, FollowTheMoveReplacesTheOldRow) {
  const int64_t id = saved("https://a.example/old", "Old", "why", "one, two");
  web_.page("https://a.example/new", "New home", "moved text");
  web_.moved("https://a.example/old", "https://a.example/new");
  // Not moved as far as anyone knows yet: nothing happens.
  Response r = post("/follow/" + std::to_string(id));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(contains(r.body, "Nothing was changed"));

  run_job("/pages/check");
  const std::string cached = content(get("/page/" + std::to_string(id)));
  EXPECT_TRUE(contains(cached, "Moved to <a href=\"https://a.example/new\""));
  EXPECT_TRUE(contains(cached, "follow the move"));

  r = post("/follow/" + std::to_string(id));
  EXPECT_EQ(location(r), "/page/" + std::to_string(id));
  // One row with the new address: the old row was changed in place and no second page was added.
  EXPECT_EQ(column("SELECT url FROM pages"), std::vector<std::string>{"https://a.example/new"});
  EXPECT_TRUE(row(id).starts_with("New home | moved text | why | ")) << row(id);
  EXPECT_TRUE(row(id).ends_with(" | one,two"));
  // The recorded move was about the old address, so it is dropped and the page counts as not
  // checked.
  EXPECT_FALSE(check_of(id).has_value());
}

// When the new address is already a saved page, that page's row stays and the old one goes. The
// kept note comes first, giving "new note; old note", and a tag that both pages have appears once.
TEST_F(LinkHealth, FollowingIntoASavedAddressUnitesTheTwo) {
  const int64_t old_id = saved("https://a.example/old", "Old", "old note", "a, shared");
  const int64_t new_id = saved("https://a.example/new", "New", "new note", "b, shared");
  web_.page("https://a.example/new", "New home", "text");
  web_.moved("https://a.example/old", "https://a.example/new");
  run_job("/pages/check");
  // The redirect leads to the row that stays, because the old id no longer exists.
  EXPECT_EQ(location(post("/follow/" + std::to_string(old_id))), "/page/" + std::to_string(new_id));
  EXPECT_EQ(row(old_id), "-");
  EXPECT_TRUE(row(new_id).starts_with("New home | text | new note; old note | ")) << row(new_id);
  EXPECT_TRUE(row(new_id).ends_with(" | a,b,shared")) << row(new_id);
}

TEST_F(LinkHealth, AFailedFollowChangesNothing) {
  const int64_t id = saved("https://a.example/old", "Old", "why", "t");
  web_.moved("https://a.example/old", "https://a.example/new");
  web_.page("https://a.example/new", "New");
  run_job("/pages/check");
  // Set only after the check. A probe of the old address reports the status of its target, so with
  // 500 set earlier the check would record a failure and there would be no move to follow.
  web_.status("https://a.example/new", 500);
  const std::string before = row(id);
  const Response r = post("/follow/" + std::to_string(id));
  EXPECT_TRUE(contains(r.body, "The new address could not be fetched; nothing was changed."));
  EXPECT_EQ(row(id), before);
  // The address is compared as well, since row() does not include it.
  EXPECT_EQ(column("SELECT url FROM pages"), std::vector<std::string>{"https://a.example/old"});
}

// What another request does while a refresh or a follow fetches: the store
// that follows works on the page as it is then, and never brings back one
// that was removed.
void change_during_fetch(const std::string& change, int64_t id, const PageFetch& fetch) {
  // Runs a complete second follow while the first is waiting for its fetch. It returns before a
  // connection is taken here, as there is nothing left to commit.
  if (change == "followed by another request") {
    follow_move(fetch, id);
    return;
  }
  PooledConnection db = get_db();
  if (change == "note edited") {
    db->prepare("UPDATE pages SET note = 'edited' WHERE id = ?").bind(1, id).run();
  } else if (change == "removed") {
    delete_page_rows(id, *db);
  } else if (change == "moved elsewhere") {
    // The id stays but the address differs from the one being fetched, so the fetched text no
    // longer belongs to this row.
    db->prepare("UPDATE pages SET url = url || '-elsewhere' WHERE id = ?").bind(1, id).run();
  }
  // Without the commit the refresh or follow under test would not see the change through its own
  // connection.
  db->commit();
}

// A note edited meanwhile is kept beside the new text. A removed page stays removed, and a page
// whose address changed keeps its old text; both of these end as REMOVED.
TEST_F(LinkHealth, RefreshStoresThePageAsItIsAfterTheFetch) {
  const struct {
    std::string change;
    RefreshEnd end;
    std::string row;  // its start
  } cases[] = {
      {"note edited", RefreshEnd::STORED, "New title | new text | edited | "},
      {"removed", RefreshEnd::REMOVED, "-"},
      {"moved elsewhere", RefreshEnd::REMOVED, "Old title | body of Old title | my note | 2020-01-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    // The position in the table, 0 to 2, gives each case its own address, because the cases share
    // one library.
    const std::string url = "https://a.example/" + std::to_string(&c - cases);
    const int64_t id = saved(url, "Old title", "my note");
    web_.page(url, "New title", "new text");
    // The change is made inside the fetch, after the target was loaded and before the answer is
    // returned, which is just the gap the test is about.
    const PageFetch fetch = [&](std::string_view wanted) {
      change_during_fetch(c.change, id, fetch_);
      return fetch_(wanted);
    };
    // The target is loaded as the argument, before the refresh begins, so it holds the page as it
    // was before the change.
    EXPECT_EQ(refresh_page(fetch, *load_refresh_target(id)).end, c.end);
    EXPECT_TRUE(row(id).starts_with(c.row)) << row(id);
    // The comparison gives 1 for a stored page and 0 otherwise: a removed row must not come back,
    // and a row that moved elsewhere must not get its old address again.
    EXPECT_EQ(count("SELECT count(*) FROM pages WHERE url = '" + url + "'"), c.end == RefreshEnd::STORED);
  }
}

TEST_F(LinkHealth, FollowTheMoveStoresThePageAsItIsAfterTheFetch) {
  const struct {
    std::string change;
    std::string row;  // "-" when the follow says nothing was changed
  } cases[] = {
      {"note edited", "New home | moved text | edited | "},
      // The other follow moved the row first; this one must not unite the
      // row with itself, which would remove it.
      {"followed by another request", "New home | moved text | why | "},
      {"removed", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    const std::string old_url = "https://a.example/old" + std::to_string(&c - cases);
    const std::string new_url = "https://a.example/new" + std::to_string(&c - cases);
    web_.page(new_url, "New home", "moved text");
    web_.moved(old_url, new_url);
    const int64_t id = saved(old_url, "Old", "why", "one");
    // Each case needs its own recorded move before it can be followed, and the job can record that
    // only once the page is saved and the answers are set.
    run_job("/pages/check");
    bool changed = false;
    const PageFetch fetch = [&](std::string_view wanted) {
      // The change happens on the first call only, even if the follow fetches more than once. The
      // second follow is given fetch_ itself, so it does not come through here.
      if (!std::exchange(changed, true)) change_during_fetch(c.change, id, fetch_);
      return fetch_(wanted);
    };
    // With the row gone there is nothing to move, so the follow throws instead of returning an id.
    if (c.row == "-") {
      EXPECT_THROW(follow_move(fetch, id), InvalidValue);
    } else {
      EXPECT_EQ(follow_move(fetch, id), id);
      EXPECT_TRUE(row(id).starts_with(c.row)) << row(id);
      EXPECT_TRUE(row(id).ends_with(" | one")) << row(id);
    }
    EXPECT_EQ(count("SELECT count(*) FROM pages WHERE url = '" + new_url + "'"), c.row != "-");
    // The old address is gone in each case, either replaced by the new one or removed with its
    // row.
    EXPECT_EQ(count("SELECT count(*) FROM pages WHERE url = '" + old_url + "'"), 0);
  }
}

TEST_F(LinkHealth, WeeklyScheduleStartsTheCheckWhenDue) {
  saved("https://a.example/p", "P");
  web_.page("https://a.example/p", "P");
  // Taken once, so that the later times are exact distances from the first due check and the test
  // need not wait.
  const auto now = std::chrono::system_clock::now();
  // Off by default: nothing is asked of any site.
  EXPECT_FALSE(start_link_check_if_due(context_, now));
  // Shows that the refusal above started nothing in the background either.
  EXPECT_EQ(web_.all_requests(), 0);
  EXPECT_TRUE(contains(content(get("/style")), "<option value=\"off\" selected>off</option>"));

  post("/style/checks", "link_check_schedule=weekly");
  EXPECT_EQ(get_setting(LINK_CHECK_SCHEDULE_KEY), "weekly");
  EXPECT_TRUE(contains(get("/style").body, "<option value=\"weekly\" selected>weekly</option>"));
  // Due at once, because no earlier scheduled check is on record.
  EXPECT_TRUE(start_link_check_if_due(context_, now));
  wait_for_jobs();
  EXPECT_EQ(web_.requests("https://a.example/p"), 1);
  // Not again within the week; again once it has passed.
  EXPECT_FALSE(start_link_check_if_due(context_, now + std::chrono::hours(24 * 6)));
  // Seven days and one hour is clearly past the week, so small differences in when the first start
  // was recorded do not matter.
  EXPECT_TRUE(start_link_check_if_due(context_, now + std::chrono::hours(24 * 7 + 1)));
  wait_for_jobs();
  EXPECT_EQ(web_.requests("https://a.example/p"), 2);

  post("/style/checks", "link_check_schedule=hourly");
  // A value that is not offered is stored as "off", so a bad form turns the schedule off instead
  // of leaving the weekly one running.
  EXPECT_EQ(get_setting(LINK_CHECK_SCHEDULE_KEY), "off");
  EXPECT_FALSE(start_link_check_if_due(context_, now + std::chrono::hours(24 * 30)));
}

TEST_F(LinkHealth, FormsNeedTheCsrfTokenAndAnEmptyLibraryStartsNothing) {
  for (const char* path : {"/pages/check", "/pages/refresh", "/refresh/1", "/follow/1", "/style/checks"}) {
    // Built by hand so that no token is sent. The library is empty, and still "/refresh/1" answers
    // 403 and not 404: the token is checked before the page is looked up.
    Request request;
    request.method = "POST";
    request.path = path;
    EXPECT_EQ(dispatch_request(context_, request).status, 403) << path;
  }
  // With no pages there is no job to show, so the redirect returns to the library with the message
  // percent-encoded in its address.
  EXPECT_EQ(location(post("/pages/check")), "/pages?msg=There%20are%20no%20saved%20pages%20to%20check.");
  EXPECT_TRUE(contains(content(get("/pages")), "<button type=\"submit\">check links</button>"));
}

}  // namespace
}  // namespace moorlet::testing
