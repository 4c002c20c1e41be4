// The bookmark import from the import page to the saved pages, through the
// routes, the job runner and the parallel indexer, with the fetch replaced by
// a table of fake sites (nothing leaves the machine); and the export as a
// bookmarks file, alone and imported again into a fresh database.
#include <gtest/gtest.h>

#include <cctype>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "acquire/http_client.h"
#include "acquire/indexer.h"
#include "base/errors.h"
#include "base/url_codec.h"
#include "records/multipart_form.h"
#include "storage/job_store.h"
#include "web/jobs/job_runner.h"
#include "web/library_fixture.h"

namespace moorlet::testing {
namespace {

// Sites by canonical URL. A page not listed answers 404. Safe from the
// indexer's worker threads.
class FakeSites {
 public:
  void serve(const std::string& url, const std::string& title, const std::string& body = "text") {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[url] = {title, body, {}, ""};
  }
  // A document with no text Moorlet reads, as the fetcher returns it.
  void serve_unreadable(const std::string& url, const std::string& why, DocumentKind kind = DocumentKind::unreadable) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[url] = {"file name", "", {}, "", kind, why};
  }
  // A site that speaks only plain HTTP: `url` (canonical, https) answers
  // over http only.
  void serve_without_https(const std::string& url, const std::string& title) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_["http" + url.substr(5)] = {title, "text", {}, ""};
    no_https_.insert(url);
  }
  void refuse(const std::string& url, const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_[url] = why;
  }
  // Fetches of `url` wait until release().
  void hold(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = url;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.clear();
    changed_.notify_all();
  }
  void await_held() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return holding_; });
  }
  int fetches(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    return fetches_[url];
  }

  FetchedPage fetch(std::string_view url) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::string key(url);
    ++fetches_[key];
    if (key == held_) {
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return held_ != key; });
    }
    if (auto it = refused_.find(key); it != refused_.end()) throw InvalidValue(it->second);
    if (no_https_.contains(key)) throw HttpsUnavailable("Could not fetch " + key + ": Connection refused");
    auto it = pages_.find(key);
    if (it == pages_.end()) throw HttpError(404, "HTTP Error 404: Not Found");
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, FetchedPage> pages_;
  std::map<std::string, std::string> refused_;
  std::set<std::string> no_https_;
  std::map<std::string, int> fetches_;
  std::string held_;
  bool holding_ = false;
};

class BookmarkImport : public LibraryTest {
 protected:
  BookmarkImport() { context_.page_fetch = fetch_; }
  ~BookmarkImport() override {
    sites_.release();
    wait_for_jobs();
  }

  // Posts a pasted bookmarks file; folder names as tags unless told.
  Response import_text(const std::string& file, bool folder_tags = true) {
    return post("/import/bookmarks", "bookmarks_text=" + percent_encode(file) + (folder_tags ? "&folder_tags=1" : ""));
  }

  // The job the answer sends the browser to (0 when it sends it nowhere).
  static int64_t job_of(const Response& r) {
    const std::string* location = r.headers.get("Location");
    if (r.status != 302 || location == nullptr || !location->starts_with("/jobs/")) return 0;
    return std::stoll(location->substr(6));
  }

  static std::map<std::string, int64_t> outcomes(int64_t job_id) {
    PooledConnection db = get_db();
    JobCounts counts = count_job_entries(*db, job_id);
    if (counts.pending > 0) counts.outcomes["pending"] = counts.pending;
    return counts.outcomes;
  }

  // title | body | note | tags of the page saved under `url`, or "-".
  static std::string page(const std::string& url) {
    PooledConnection db = get_db();
    Statement select = db->prepare("SELECT id, title, body, note FROM pages WHERE url = ?");
    select.bind(1, url);
    if (!select.step()) return "-";
    std::string tags;
    for (const std::string& tag : get_page_tags(select.integer(0), *db)) tags += (tags.empty() ? "" : ",") + tag;
    return select.text(1) + " | " + select.text(2) + " | " + select.text(3) + " | " + tags;
  }


  FakeSites sites_;
  PageFetch fetch_{[this](std::string_view url) { return sites_.fetch(url); }};
};

const std::string FILE_HEAD = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";

TEST_F(BookmarkImport, SavesEveryBookmarkInTheBackground) {
  add_page("https://known.example/", "Known page", "my note", "old");
  sites_.serve("https://ok.example/a", "Fetched A", "the text of a");
  sites_.serve("https://ok.example/b", "Fetched B");
  sites_.refuse("https://private.example/", "URL resolves to blocked address: 10.0.0.1");
  const std::string file = FILE_HEAD +
      "<DT><H3>Reading</H3>\n<DL><p>\n"
      "  <DT><A HREF=\"https://ok.example/a\" TAGS=\"Solar\">A</A>\n  <DD>why a\n"
      "  <DT><A HREF=\"https://gone.example/x\" TAGS=\"t\">Gone page</A>\n  <DD>note of the gone one\n"
      "  <DT><A HREF=\"https://private.example/\" PRIVATE=\"1\">Router</A>\n"
      "  <DT><A HREF=\"https://known.example/\" TAGS=\"new\">Known, renamed</A>\n  <DD>other note\n"
      "  <DT><A HREF=\"javascript:alert(1)\">Bookmarklet</A>\n"
      "  <DT><A HREF=\"http://www.ok.example/b/?utm_source=feed\">B</A>\n"
      "</DL><p>\n"
      "<DT><H3>Later</H3>\n<DL><p>\n"
      "  <DT><A HREF=\"https://ok.example/a/\" TAGS=\"again\">A again</A>\n"
      "  <DT><A HREF=\"ftp://files.example/\">Files</A>\n"
      "  <DT><A HREF=\"https://bad.example:99999/\">Bad port</A>\n"
      "</DL><p>\n</DL><p>\n";
  const Response r = import_text(file);
  const int64_t job = job_of(r);
  ASSERT_NE(job, 0) << r.status << content(r);
  wait_for_jobs();

  EXPECT_EQ(outcomes(job), (std::map<std::string, int64_t>{
                               {"saved", 2}, {"saved_without_text", 2}, {"present", 2}, {"skipped", 3}}));
  // Fetched pages: the fetched title and text, the bookmark's note, the
  // tags of the bookmark and its folders (of both listings for a page
  // listed twice).
  EXPECT_EQ(page("https://ok.example/a"), "Fetched A | the text of a | why a | again,later,reading,solar");
  EXPECT_EQ(page("https://ok.example/b"), "Fetched B | text |  | reading");
  // Pages that could not be fetched are saved from the bookmark alone.
  EXPECT_EQ(page("https://gone.example/x"), "Gone page |  | note of the gone one | reading,t");
  EXPECT_EQ(page("https://private.example/"), "Router |  |  | private,reading");
  // A page saved before keeps everything and gains the tags.
  EXPECT_EQ(page("https://known.example/"), "Known page | body of Known page | my note | new,old,reading");
  EXPECT_EQ(page("javascript:alert(1)"), "-");
  EXPECT_EQ(column("SELECT count(*) FROM pages"), std::vector<std::string>{"5"});
  // Each page was fetched once; the known one not at all.
  EXPECT_EQ(sites_.fetches("https://ok.example/a"), 1);
  EXPECT_EQ(sites_.fetches("https://known.example/"), 0);

  const std::string summary = content(get("/jobs/" + std::to_string(job)));
  EXPECT_TRUE(contains(summary, "<h1>bookmark import</h1><p>Done.</p>")) << summary;
  EXPECT_TRUE(contains(summary, "<progress value=\"9\" max=\"9\">100%</progress> 9 of 9 done (100%)"));
  EXPECT_TRUE(contains(summary, "<li>saved: <b>2</b></li><li>saved without text: <b>2</b></li>"
                                "<li>already there: <b>2</b></li><li>skipped: <b>3</b></li><li>failed: <b>0</b></li>"));
  EXPECT_TRUE(contains(summary, "HTTP Error 404: Not Found"));
  EXPECT_TRUE(contains(summary, "URL resolves to blocked address: 10.0.0.1"));
  EXPECT_TRUE(contains(summary, "Not a web address (javascript:); only http and https pages are saved."));
  EXPECT_TRUE(contains(summary, "<td>Bookmarklet<br><small>javascript:alert(1)</small></td>"));  // never linked
  EXPECT_TRUE(contains(summary, "<h2>entries to look at (5)</h2>"));
  EXPECT_TRUE(contains(summary, "The address cannot be read"));
  EXPECT_TRUE(contains(summary, "retry 2 entries</button>"));

  // Retry: the site that was gone is back; the saved-by-hand page gets its
  // text, keeps its note and tags. The refused one stays as it was.
  sites_.serve("https://gone.example/x", "Back again", "new text");
  const Response retry = post("/jobs/retry/" + std::to_string(job));
  EXPECT_EQ(*retry.headers.get("Location"), "/jobs/" + std::to_string(job));
  wait_for_jobs();
  EXPECT_EQ(page("https://gone.example/x"), "Back again | new text | note of the gone one | reading,t");
  EXPECT_EQ(page("https://private.example/"), "Router |  |  | private,reading");
  EXPECT_EQ(outcomes(job), (std::map<std::string, int64_t>{
                               {"saved", 3}, {"saved_without_text", 1}, {"present", 2}, {"skipped", 3}}));
}

// A document without text is saved from the bookmark, as a page that could
// not be fetched is, and the job page says why.
TEST_F(BookmarkImport, SavesADocumentWithoutTextFromItsBookmark) {
  sites_.serve_unreadable("https://pics.example/cat.png", "not a document Moorlet can read (image/png)");
  const int64_t job = job_of(import_text(FILE_HEAD + "<DT><A HREF=\"https://pics.example/cat.png\" TAGS=\"cats\">"
                                                     "Our cat</A>\n<DD>on the sofa\n</DL><p>\n"));
  ASSERT_NE(job, 0);
  wait_for_jobs();
  EXPECT_EQ(outcomes(job), (std::map<std::string, int64_t>{{"saved_without_text", 1}}));
  EXPECT_EQ(page("https://pics.example/cat.png"), "Our cat |  | on the sofa | cats");
  EXPECT_TRUE(contains(content(get("/jobs/" + std::to_string(job))), "not a document Moorlet can read (image/png)"));

  // It keeps its kind, as when it is added by hand: a locked PDF is marked
  // as a PDF in search.
  sites_.serve_unreadable("https://docs.example/locked.pdf", "the PDF needs a password", DocumentKind::pdf);
  ASSERT_NE(job_of(import_text(FILE_HEAD + "<DT><A HREF=\"https://docs.example/locked.pdf\">Locked report</A>\n</DL>")),
            0);
  wait_for_jobs();
  EXPECT_EQ(column("SELECT url || ' ' || doc_type FROM pages ORDER BY url"),
            (std::vector<std::string>{"https://docs.example/locked.pdf pdf", "https://pics.example/cat.png file"}));
  EXPECT_TRUE(contains(content(get("/", "q=locked")), "Locked report</a> <small class=\"doc-type\">PDF</small>"));
}

// A site without HTTPS is read over plain HTTP when its bookmark says
// http://, and saved without text when it says https://.
TEST_F(BookmarkImport, ReadsHttpBookmarksOfSitesWithoutHttpsOverPlainHttp) {
  sites_.serve_without_https("https://plain.example/a", "Plain A");
  sites_.serve_without_https("https://plain.example/b", "Plain B");
  const int64_t job = job_of(import_text(FILE_HEAD + "<DT><A HREF=\"HTTP://plain.example/a\">A</A>\n"
                                                       "<DT><A HREF=\"https://plain.example/b\">B</A>\n</DL>"));
  ASSERT_NE(job, 0);
  wait_for_jobs();
  EXPECT_EQ(outcomes(job), (std::map<std::string, int64_t>{{"saved", 1}, {"saved_without_text", 1}}));
  EXPECT_EQ(page("https://plain.example/a"), "Plain A | text |  | ");
  EXPECT_EQ(page("https://plain.example/b"), "B |  |  | ");
}

TEST_F(BookmarkImport, RefusesWhatItCannotRead) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Choose a bookmarks file or paste one."},
      {"   ", "The file is empty."},
      {"{\"not\": \"bookmarks\"}", "This is not a bookmarks file."},
      {FILE_HEAD + "</DL>", "The file holds no bookmarks."},
  };
  for (const auto& [file, message] : cases) {
    const Response r = file.empty() ? post("/import/bookmarks") : import_text(file);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(contains(content(r), "import bookmarks</button></form><p>" + message + "</p>")) << message;
  }
  EXPECT_EQ(column("SELECT count(*) FROM jobs"), std::vector<std::string>{"0"});
}

TEST_F(BookmarkImport, CountsWhatItCannotSave) {
  // An address too long to be a page's, one missing, a megabyte data:
  // address, two host-less ones; and a bookmark without a name whose page is
  // gone, saved under its address.
  const std::string file = FILE_HEAD + "<DT><A HREF=\"https://long.example/" + std::string(10000, 'x') +
                           "\">Long</A>\n<DT><A>No address</A>\n<DT><A HREF=\"data:text/html," +
                           std::string(1 << 20, 'd') + "\">Data</A>\n<DT><A HREF=\"http:///nohost\">No host</A>\n"
                           "<DT><A HREF=\"https:/site.test/bm/7\">One slash</A>\n"
                           "<DT><A HREF=\"https://gone.example/\"></A>\n</DL>";
  const int64_t job = job_of(import_text(file));
  ASSERT_NE(job, 0);
  wait_for_jobs();
  EXPECT_EQ(outcomes(job), (std::map<std::string, int64_t>{{"saved_without_text", 1}, {"skipped", 5}}));
  EXPECT_EQ(page("https://gone.example/"), "https://gone.example/ |  |  | ");
  const std::string summary = content(get("/jobs/" + std::to_string(job)));
  for (const char* reason : {"The address is too long.", "The bookmark has no address.",
                             "Not a web address (data:); only http and https pages are saved.",
                             "The address names no site."}) {
    EXPECT_TRUE(contains(summary, reason)) << reason;
  }
  // What is shown of a skipped address is cut short.
  EXPECT_LT(summary.size(), 100000u);
}

TEST_F(BookmarkImport, AnUploadArrivesThroughTheMultipartReader) {
  // The body a browser sends for the form, decoded as the front end does:
  // a Latin-1 file with the folder box left unticked.
  sites_.serve("https://cafe.example/", "Caf\xC3\xA9");
  const std::string file = "<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><H3>Caf\xE9s</H3><DL>"
                           "<DT><A HREF=\"https://cafe.example/\" TAGS=\"caf\xE9\">Caf\xE9</A><DD>tr\xE8s bien</DL></DL>";
  const std::string boundary = "----formdata0x1f";
  const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"_csrf\"\r\n\r\n" + token_ +
                           "\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"bookmarks_file\"; filename=\"bookmarks.html\"\r\n"
                           "Content-Type: text/html\r\n\r\n" + file + "\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"bookmarks_text\"\r\n\r\n\r\n--" + boundary + "--\r\n";
  Request request;
  request.method = "POST";
  request.path = "/import/bookmarks";
  request.body = decode_multipart_form("multipart/form-data; boundary=" + boundary, body);
  request.cookies["_csrf"] = token_;
  const int64_t job = job_of(dispatch_request(context_, request));
  ASSERT_NE(job, 0);
  wait_for_jobs();
  EXPECT_EQ(page("https://cafe.example/"), "Caf\xC3\xA9 | text | tr\xC3\xA8s bien | caf\xC3\xA9");
}

TEST_F(BookmarkImport, OneImportAtATime) {
  sites_.serve("https://slow.example/", "Slow");
  sites_.hold("https://slow.example/");
  const int64_t first = job_of(import_text(FILE_HEAD + "<DT><A HREF=\"https://slow.example/\">S</A></DL>"));
  ASSERT_NE(first, 0);
  sites_.await_held();

  const Response second = import_text(FILE_HEAD + "<DT><A HREF=\"https://other.example/\">O</A></DL>");
  EXPECT_EQ(*second.headers.get("Location"), "/jobs/" + std::to_string(first) + "?busy=1");
  const std::string page_text = content(get("/jobs/" + std::to_string(first), "busy=1"));
  EXPECT_TRUE(contains(page_text, "This job is still at work; a new one can start when it has ended."));
  sites_.release();
  wait_for_jobs();
  EXPECT_EQ(column("SELECT count(*) FROM jobs"), std::vector<std::string>{"1"});
  EXPECT_EQ(sites_.fetches("https://other.example/"), 0);
}

TEST_F(BookmarkImport, GoesOnAfterARestartWithoutFetchingAnythingTwice) {
  std::string file = FILE_HEAD;
  for (int i = 1; i <= 40; ++i) {
    const std::string url = "https://s" + std::to_string(i % 7) + ".example/" + std::to_string(i);
    sites_.serve(url, "Page " + std::to_string(i));
    file += "<DT><A HREF=\"" + url + "\" TAGS=\"n" + std::to_string(i) + "\">B" + std::to_string(i) + "</A>\n";
  }
  file += "</DL>";
  // Stop the job part-way (the cancel lets the fetches in flight end) ...
  sites_.hold("https://s3.example/10");
  const int64_t job = job_of(import_text(file));
  ASSERT_NE(job, 0);
  sites_.await_held();
  ASSERT_TRUE(cancel_job(job));
  sites_.release();
  wait_for_jobs();
  std::map<std::string, int64_t> before = outcomes(job);
  ASSERT_GT(before["pending"], 0);
  // ... and leave it as a process that ended mid-job would: still running,
  // one page stored whose entry was not yet marked.
  {
    PooledConnection db = get_db();
    set_job_state(*db, job, JOB_RUNNING);
    db->exec("UPDATE job_entries SET outcome = '', attempts = 0 WHERE job_id = " + std::to_string(job) + " AND seq = 1");
    db->commit();
  }
  resume_jobs(context_);
  wait_for_jobs();

  PooledConnection db = get_db();
  EXPECT_EQ(load_job(*db, job)->state, JOB_DONE);
  EXPECT_EQ(outcomes(job), (std::map<std::string, int64_t>{{"saved", 39}, {"present", 1}}));
  for (int i = 1; i <= 40; ++i) {
    const std::string url = "https://s" + std::to_string(i % 7) + ".example/" + std::to_string(i);
    EXPECT_EQ(sites_.fetches(url), 1) << url;
    EXPECT_EQ(page(url), "Page " + std::to_string(i) + " | text |  | n" + std::to_string(i)) << url;
  }
}

TEST_F(BookmarkImport, ExportsEverySavedPageAsABookmarksFile) {
  add_page("https://a.example/?x=1&y=2", "Tom & \"Jerry\"", "it's <fine>", "cats, private");
  add_page("https://b.example/", "", "", "");
  {
    PooledConnection db = get_db();
    db->exec("UPDATE pages SET last_modified = '2024-01-02T03:04:05'");
    db->commit();
  }
  const Response r = get("/export/bookmarks");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(*r.headers.get("Content-Disposition"), "attachment; filename=moorlet-bookmarks.html");
  EXPECT_TRUE(r.body.starts_with("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"));
  EXPECT_TRUE(r.body.ends_with("</DL><p>\n"));
  // The date is the local time written as seconds since 1970.
  std::tm local{};
  local.tm_year = 124, local.tm_mon = 0, local.tm_mday = 2, local.tm_hour = 3, local.tm_min = 4, local.tm_sec = 5;
  local.tm_isdst = -1;
  const std::string date = std::to_string(static_cast<long long>(std::mktime(&local)));
  EXPECT_TRUE(contains(r.body, "    <DT><A HREF=\"https://a.example/?x=1&amp;y=2\" ADD_DATE=\"" + date +
                                   "\" TAGS=\"cats,private\" PRIVATE=\"1\">Tom &amp; &quot;Jerry&quot;</A>\n"
                                   "    <DD>it&#x27;s &lt;fine&gt;\n"))
      << r.body;
  // A page without a title is named by its address.
  EXPECT_TRUE(contains(r.body, "    <DT><A HREF=\"https://b.example/\" ADD_DATE=\"" + date +
                                   "\">https://b.example/</A>\n</DL><p>\n"));

  // An empty library gives the frame alone.
  {
    PooledConnection db = get_db();
    db->exec("DELETE FROM pages");
    db->commit();
  }
  EXPECT_TRUE(get("/export/bookmarks").body.ends_with("<H1>Bookmarks</H1>\n<DL><p>\n</DL><p>\n"));
}

TEST_F(BookmarkImport, ARoundTripKeepsAddressesTitlesTagsAndNotes) {
  add_page("https://one.example/", "One", "first note", "mesh, solar");
  add_page("https://two.example/p?q=a%20b", "Two & more", "", "private");
  add_page("https://three.example/", "Th\xC3\xA9" "e", "line one\nline two", "");
  add_page("https://four.example/", "Four", "gone now", "archive");
  const std::string exported = get("/export/bookmarks").body;
  const auto library = [] {
    return column("SELECT url || ' | ' || title || ' | ' || note || ' | ' || "
                  "ifnull((SELECT group_concat(name, ',') FROM (SELECT t.name FROM page_tags pt JOIN tags t "
                  "ON t.id = pt.tag_id WHERE pt.page_id = pages.id ORDER BY t.name)), '') FROM pages ORDER BY url");
  };
  const std::vector<std::string> before = library();

  // A fresh database; every page but the fourth fetches, with its title.
  TempDatabase fresh;
  sites_.serve("https://one.example/", "One");
  sites_.serve("https://two.example/p?q=a%20b", "Two & more");
  sites_.serve("https://three.example/", "Th\xC3\xA9" "e");
  const int64_t job = job_of(import_text(exported, false));
  ASSERT_NE(job, 0);
  wait_for_jobs();
  EXPECT_EQ(library(), before);
}

}  // namespace
}  // namespace moorlet::testing
