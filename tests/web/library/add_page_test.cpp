// The add form, its submission and manual entry, driven through the
// dispatcher. Pages that must really be fetched come from the fixture sites
// (fetch_lab.h); checks that fail before any request run without them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "acquire/fetch_lab.h"
#include "base/errors.h"
#include "support/pdf_maker.h"
#include "storage/settings.h"
#include "web/library_fixture.h"

namespace moorlet::testing {
namespace {

// Follows a submission from the add form to the stored rows. A test posts to the dispatcher, the
// handler checks and normalises the address and fetches it through context_.page_fetch, and the
// test then compares the answer's message and reads the tables with SQL. Tests that need a site
// first open a SiteLab, replace page_fetch with a fetcher that reaches it, and register replies
// before posting; they are skipped if the lab can't be opened. Manual entry takes the same address
// checks but stores what was typed without fetching.
const std::string INDEX_FORM_START =
    "<h1>add url</h1><p>Add a site to your index</p><form method=\"post\" action=\"/add\">";
// Kept apart from the start of the form because the hidden CSRF input stands between them, and its
// text comes from the fixture at run time.
const std::string INDEX_FORM_FIELDS =
    "<input name=\"url\" placeholder=\"https://example.com\" size=\"50\"><br><br>"
    "<input name=\"note\" placeholder=\"why are you saving this? (optional)\" size=\"50\"><br><br>"
    "<input name=\"tags\" placeholder=\"tags (comma-separated, e.g. solarpunk, mesh)\" size=\"50\">"
    "<br><small>tag: private to exclude from sharing</small><br><br>"
    "<button type=\"submit\">index</button></form>"
    "<p><small>or <a href=\"/feeds\">follow a site's feed</a>, so each new post is added</small></p>";

// Adds to the library fixture the two views of an answer these tests need: the complete form page
// for exact comparison, and the message alone where the form around it doesn't matter.
class AddPage : public LibraryTest {
 protected:
  void SetUp() override { set_setting("semantic_search", "0"); }

  // The add form as it reads with `msg` (HTML) under it.
  std::string index_form(const std::string& msg) const {
    // The message is inserted unescaped, so an expected text containing markup or special
    // characters must be given in its escaped form. An empty message still leaves an empty
    // paragraph.
    return INDEX_FORM_START + csrf_input() + INDEX_FORM_FIELDS + "<p>" + msg +
           "</p><a href=\"/\">back</a>";
  }

  // The message line of an answered add form.
  static std::string message(const Response& r) {
    const std::string page = content(r);
    // Searches from the end because the form has paragraphs of its own before the message, which
    // is the last one on the page.
    const size_t start = page.rfind("<p>"), end = page.rfind("</p>");
    // Returns the page instead of failing, so the caller's comparison prints what actually came
    // back.
    if (start == std::string::npos || end == std::string::npos) return "<no message>" + page;
    return page.substr(start + 3, end - start - 3);
  }
};

TEST_F(AddPage, FormInBothModes) {
  EXPECT_EQ(content(get("/add")), index_form(""));
  const std::string subscribe =
      "<h1>subscribe</h1><p>Subscribe to a friend's Moorlet instance to sync their index</p>"
      "<form method=\"post\" action=\"/subscriptions/add\">" +
      csrf_input() +
      "<input name=\"dest_hash\" placeholder=\"destination hash (32 hex chars)\" size=\"50\">"
      "<br><br><button type=\"submit\">subscribe</button></form>"
      "<p><small>or <a href=\"/add\">add a single site</a></small></p><p></p><a "
      "href=\"/\">back</a>";
  EXPECT_EQ(content(get("/add", "type=subscribe")), subscribe);
  // The mode is matched exactly. Another letter case, a trailing space or another parameter name
  // falls back to the index form instead of giving an error.
  for (const char* query :
       {"type=Subscribe", "type=index", "type=subscribe%20", "kind=subscribe"}) {
    EXPECT_EQ(content(get("/add", query)), index_form("")) << query;
  }
}

// Every check that answers before a request leaves this machine, and the
// address guard's refusals, which the page shows as "Error: {error}".
TEST_F(AddPage, RefusedSubmissionsStoreNothing) {
  // Exactly 32 hex digits in mixed case. The cases below derive the near misses from it: substr(1)
  // leaves 31 digits, and adding "g" restores the length with a character that isn't hex.
  const std::string hash = "0123456789ABCDEF0123456789abcdef";
  // Holds strings and not pointers, because several bodies and messages are built from the hash.
  struct {
    std::string body;
    std::string msg;
  } cases[] = {
      {"", "URL is required."},
      {"url=%20%09&note=n", "URL is required."},
      {"url=example.com", "URL must start with http:// or https://"},
      {"url=ftp://example.com/pub/", "URL must start with http:// or https://"},
      {"url=reticulum:" + hash, "URL must start with http:// or https://"},
      {"input_type=reticulum", "Reticulum destination hash is required."},
      {"input_type=reticulum&reticulum_dest=%3C%3E", "Reticulum destination hash is required."},
      {"input_type=reticulum&reticulum_dest=" + hash.substr(1),
       "Invalid reticulum destination hash. Must be 32 hex characters."},
      {"input_type=reticulum&reticulum_dest=" + hash.substr(1) + "g",
       "Invalid reticulum destination hash. Must be 32 hex characters."},
      // The pretty form with its brackets passes; the address has no host.
      {"input_type=reticulum&reticulum_dest=%20%3C" + hash + "%3E&url=https://example.com/",
       "Error: No hostname in URL: reticulum:" + hash},
      {"url=https://127.0.0.1/admin&tags=x", "Error: URL resolves to blocked address: 127.0.0.1"},
      {"url=http://[::1]:8080/", "Error: URL resolves to blocked address: ::1"},
  };
  for (const auto& c : cases) {
    Response r = post("/add", c.body);
    // A refused submission is still an ordinary page with status 200; the reason is found only in
    // the message under the form.
    EXPECT_EQ(r.status, 200) << c.body;
    // Comparing the whole page also shows that the typed values are not put back into the fields.
    EXPECT_EQ(content(r), index_form(c.msg)) << c.body;
  }
  EXPECT_EQ(count("SELECT count(*) FROM pages"), 0);
  // One of the refused bodies carries tags=x, so this would catch tags being written before the
  // address is accepted.
  EXPECT_EQ(count("SELECT count(*) FROM tags"), 0);

  // A port that cannot be read is no fetch failure: it leaves the handler.
  EXPECT_THROW(post("/add", "url=https://example.com:99999/"), InvalidValue);
}

TEST_F(AddPage, SavesDocumentsWithTheirTextOrTheReasonTheyHaveNone) {
  std::string why;
  // Null means the fixture sites can't run here, with the reason left in `why`; the test is then
  // skipped, not failed. The pointer has to live as long as the test posts, since it owns the lab.
  std::unique_ptr<SiteLab> sites = SiteLab::open(why);
  if (!sites) GTEST_SKIP() << why;
  DocumentOptions docs;
  // PDF text is extracted by a separate helper program, taken here from the build tree, so that
  // program must be built before this test runs.
  docs.pdf.helper = std::string(MOORLET_BINARY_DIR) + "/src/app/moorlet-pdftext";
  // Captures the options by value: the function is kept in the fixture's context, which outlives
  // this local variable.
  context_.page_fetch = [docs](std::string_view url) {
    std::string address(url);
    address.erase(4, 1);  // the fixture sites speak plain HTTP
    return fetch_document(address, lab_resolve, docs);
  };
  const std::string pdf = make_pdf({{{"Harbour Manual", "Knots for mooring."}, {}, false},
                                    {{"Chapter two: the quillwort tide tables."}, {}, false}},
                                   "Harbour Manual");
  // The length is given because the bytes contain NULs: 8 of signature, 4 of chunk length and 4 of
  // chunk name make 16. Without it the string would end at the first NUL.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  sites->serve({{std::string(SITE_A) + " /manual.pdf",
                 [pdf](const FixtureRequest&) { return http_reply("200 OK", pdf, {"Content-Type: application/pdf"}); }},
                {std::string(SITE_A) + " /map", [png](const FixtureRequest&) {
                   // Declared as HTML on purpose. The message below must still say image/png,
                   // which shows that the type is taken from the bytes and not from the header.
                   return http_reply("200 OK", png, {"Content-Type: text/html"});
                 }}});

  EXPECT_EQ(message(post("/add", "url=https://example.com/manual.pdf")), "Indexed: https://example.com/manual.pdf");
  // A document that can't be read is still saved, with its tags, and the message gives the reason
  // for the missing text.
  EXPECT_EQ(message(post("/add", "url=https://example.com/map&tags=maps")),
            "Saved without text (not a document Moorlet can read (image/png)): https://example.com/map");
  // Pages of a PDF are joined by a form feed, which is what later lets a hit be given a page
  // number. The image has no title to offer, so "map" from its address serves. Its body must be
  // empty text and not NULL, as joining with NULL in SQL would make the whole row NULL.
  EXPECT_EQ(column("SELECT url || '|' || title || '|' || body || '|' || doc_type FROM pages ORDER BY id"),
            (std::vector<std::string>{
                "https://example.com/manual.pdf|Harbour Manual|Harbour Manual\nKnots for mooring.\f"
                "Chapter two: the quillwort tide tables.|pdf",
                "https://example.com/map|map||file"}));
  EXPECT_EQ(tags_of(2), std::vector<std::string>{"maps"});

  // Found by a word of its second page, marked as a PDF beside its title.
  const std::string results = content(get("/", "q=quillwort"));
  EXPECT_NE(results.find("Harbour Manual</a> <small class=\"doc-type\">PDF</small>"), std::string::npos) << results;
  // The label gives the page on which the word was found, although the excerpt itself begins with
  // text from the first page.
  EXPECT_NE(results.find("<div class=\"snippet\"><small class=\"page\">page 2:</small> Harbour Manual"), std::string::npos)
      << results;
  // The query is passed along to the stored copy, which uses it to mark the word under the heading
  // of its page.
  const std::string copy = content(get("/page/1", "q=quillwort"));
  EXPECT_NE(copy.find("<small>page 2</small></p><p>Chapter two: the <mark>quillwort</mark> tide tables.</p>"),
            std::string::npos)
      << copy;
}

TEST_F(AddPage, IndexesAndTags) {
  std::string why;
  std::unique_ptr<SiteLab> sites = SiteLab::open(why);
  if (!sites) GTEST_SKIP() << why;
  context_.page_fetch = lab_fetch;
  sites->serve({{std::string(SITE_A) + " /",
                 [](const FixtureRequest&) {
                   return http_reply("200 OK", html_page("Home", "", "<a href=\"/a\">a</a>"));
                 }},
                {std::string(SITE_A) + " /deep", [](const FixtureRequest&) {
                   return http_reply("200 OK", html_page("Deep", "", "text"));
                 }}});

  Response r =
      post("/add", "url=%20HTTP://Example.com/%20&note=%20why%20&tags=Solarpunk,%20mesh,,%20Mesh");
  EXPECT_EQ(content(r), index_form("Indexed: https://example.com/"));
  EXPECT_EQ(column("SELECT url || '|' || title || '|' || note FROM pages"),
            std::vector<std::string>{"https://example.com/|Home|why"});
  // "Solarpunk, mesh,, Mesh" gives two tags: names are trimmed and lowered, the empty one is
  // dropped and the repeated one is stored once.
  EXPECT_EQ(tags_of(1), (std::vector<std::string>{"mesh", "solarpunk"}));

  // The add paths only add tags; a submission without tags leaves them.
  post("/add", "url=https://example.com/");
  EXPECT_EQ(tags_of(1), (std::vector<std::string>{"mesh", "solarpunk"}));

  // A host with two "www." prefixes loses one here and one more in the
  // indexer; the tags still reach the stored page.
  r = post("/add", "url=http://www.www.example.com/deep&tags=%3Cb%3E");
  EXPECT_EQ(message(r), "Indexed: https://www.example.com/deep");
  EXPECT_EQ(tags_of(count("SELECT id FROM pages WHERE url = 'https://example.com/deep'")),
            std::vector<std::string>{"<b>"});
}

// A site that speaks only plain HTTP, fetched by the real fetcher: its
// https:// address fails, its http:// address is saved under the canonical
// one, and the answer says how it was read.
TEST_F(AddPage, SiteWithoutHttpsIsReadFromItsHttpAddress) {
  std::string why;
  std::unique_ptr<SiteLab> sites = SiteLab::open(why);
  if (!sites) GTEST_SKIP() << why;
  // Replaces just the name lookup and keeps the scheme of the address, so an https request really
  // is tried as https. The fetcher of the document test rewrites the scheme and would hide the
  // difference.
  context_.page_fetch = [](std::string_view url) { return fetch_page_with(url, lab_resolve); };
  sites->serve({{std::string(SITE_A) + " /plain", [](const FixtureRequest&) {
                   return http_reply("200 OK", html_page("Plain", "", "only over http"));
                 }}});

  const std::string failed = message(post("/add", "url=https://example.com/plain"));
  // Only the beginning is compared, because the end of the text depends on how the connection
  // failed.
  EXPECT_TRUE(failed.starts_with("Error: could not fetch or index that URL. Could not fetch "
                                 "https://example.com/plain"))
      << failed;
  // The failed https attempt must leave no row behind, and it must not fall back to http unasked,
  // although the page is available there.
  EXPECT_EQ(count("SELECT count(*) FROM pages"), 0);

  EXPECT_EQ(message(post("/add", "url=http://example.com/plain&tags=old")),
            "Indexed: https://example.com/plain<br>Fetched over plain HTTP: the site offers no working HTTPS.");
  // The stored address is the https one even though the text was read over http. The body begins
  // with the page's title, so "Plain" appears in both columns.
  EXPECT_EQ(column("SELECT url || '|' || title || '|' || body FROM pages"),
            std::vector<std::string>{"https://example.com/plain|Plain|Plain only over http"});
  EXPECT_EQ(tags_of(1), std::vector<std::string>{"old"});
}

// A site that refuses automated clients gets the manual-entry form carrying
// the typed values; saving it stores the page without any fetch.
TEST_F(AddPage, BlockedSiteOffersManualEntry) {
  std::string why;
  std::unique_ptr<SiteLab> sites = SiteLab::open(why);
  if (!sites) GTEST_SKIP() << why;
  context_.page_fetch = lab_fetch;
  // The route has its query as a=1&b=2 while the form sends b=2&a=1. The 403 is therefore reached
  // only if the parameters are put in order before the fetch.
  sites->serve({{std::string(SITE_A) + " /members?a=1&b=2", [](const FixtureRequest&) {
                   return http_reply("403 Forbidden", "<p>members only</p>");
                 }}});
  // Quotes and angle brackets in the note and tags test that the hidden fields escape them. The
  // same fields are posted again below, as a browser would send them back.
  const std::string fields = "&note=a%20%22quoted%22%20note&tags=Solarpunk,%20%3Cmesh%3E";

  Response r = post("/add", "url=http%3A%2F%2Fexample.com%2Fmembers%3Fb%3D2%26a%3D1" + fields);
  // The hidden address is already the normalised one, but the tags are carried as typed, with the
  // capital S; they are lowered when the entry is saved.
  EXPECT_EQ(
      content(r),
      "<h1>add url (manual entry)</h1><p><strong>https://example.com/members?a=1&amp;b=2"
      "</strong> blocks automated access. You can still save it manually:</p>"
      "<form method=\"post\" action=\"/add/manual\">" +
          csrf_input() +
          "<input type=\"hidden\" name=\"url\" value=\"https://example.com/members?a=1&amp;b=2\">"
          "<input type=\"hidden\" name=\"note\" value=\"a &quot;quoted&quot; note\">"
          "<input type=\"hidden\" name=\"tags\" value=\"Solarpunk, &lt;mesh&gt;\">"
          "<label for=\"manual-title\">Title:</label><br>"
          "<input id=\"manual-title\" name=\"manual_title\" size=\"50\" "
          "placeholder=\"page title\" required><br><br><label for=\"manual-description\">Description:</label><br>"
          "<textarea id=\"manual-description\" name=\"manual_description\" rows=\"4\" cols=\"50\" "
          "placeholder=\"what is this site about?\" required></textarea><br><br>"
          "<button type=\"submit\">save manually</button></form><a href=\"/\">back</a>");
  // Offering the form is not saving: nothing is stored until the second post.
  EXPECT_EQ(count("SELECT count(*) FROM pages"), 0);

  // The description counts in characters: all 300 are stored, 200 make the
  // summary.
  std::string summary, description;
  // "é." is two characters but three bytes, so 100 repeats make 200 characters in 300 bytes. A
  // summary cut at 200 bytes would hold only 133 characters and fail the comparison.
  for (int i = 0; i < 100; ++i) summary += "é.";
  description = summary;
  // Another 50 repeats bring the description to 300 characters, 100 more than the summary may
  // hold.
  for (int i = 0; i < 50; ++i) description += "é.";
  r = post("/add/manual", "url=https%3A%2F%2Fexample.com%2Fmembers%3Fa%3D1%26b%3D2" + fields +
                              "&manual_title=%3CMembers%3E&manual_description=" + description);
  // The title is escaped in the answer, while the row checked next holds it as "<Members>".
  EXPECT_EQ(message(r),
            "Added manually: <a href=\"https://example.com/members?a=1&amp;b=2\" "
            "rel=\"noreferrer noopener\">&lt;Members&gt;</a>");
  // The note comes back with its quotes intact, so the trip through the hidden field neither lost
  // nor doubled any escaping.
  EXPECT_EQ(
      column("SELECT url || '|' || title || '|' || note || '|' || reticulum_dest FROM pages"),
      std::vector<std::string>{"https://example.com/members?a=1&b=2|<Members>|a \"quoted\" note|"});
  EXPECT_EQ(column("SELECT body FROM pages").at(0), description);
  EXPECT_EQ(column("SELECT summary FROM pages").at(0), summary);
  EXPECT_EQ(tags_of(1), (std::vector<std::string>{"<mesh>", "solarpunk"}));
}

// Failures that are neither the address's fault nor a refusal show the
// start of their text, cut before escaping.
TEST_F(AddPage, OtherFailuresShowTheirText) {
  std::string why;
  std::unique_ptr<SiteLab> sites = SiteLab::open(why);
  if (!sites) GTEST_SKIP() << why;
  context_.page_fetch = lab_fetch;
  // The apostrophe makes the length before escaping differ from the length after it, and the 80
  // letters make the text long enough to be cut: the address alone has 19 + 6 + 80 = 105
  // characters.
  const std::string path = "/it's/" + std::string(80, 'x');
  sites->serve({{std::string(SITE_A) + " " + path, [](const FixtureRequest&) {
                   return http_reply("500 Internal Server Error", "<p>oops</p>");
                 }}});

  const std::string prefix = "Error: could not fetch or index that URL. ";
  const std::string msg = message(post("/add", "url=https://example.com" + path + "&note=n"));
  // Fatal, because the text after the prefix is cut out by position below.
  ASSERT_TRUE(msg.starts_with(prefix + "500")) << msg;
  std::string shown = msg.substr(prefix.size());
  EXPECT_NE(shown.find("&#x27;"), std::string::npos) << shown;
  // Turns the six-character entity back into one character before counting. The limit of 100
  // applies to the raw text, so the escaped form on the page has 105 characters, and an entity is
  // never cut in half.
  shown.replace(shown.find("&#x27;"), 6, "'");
  EXPECT_EQ(shown.size(), 100u) << shown;
  EXPECT_EQ(count("SELECT count(*) FROM pages"), 0);

  // Nothing answers on this port: the connection failure is shown the same way.
  EXPECT_TRUE(message(post("/add", "url=https://example.com:8080/")).starts_with(prefix));
}

TEST_F(AddPage, ManualEntryChecksAndUpdates) {
  struct {
    const char* body;
    const char* msg;
  } refused[] = {
      {"manual_title=T&manual_description=D", "URL is required."},
      {"url=https://example.com/x&manual_description=D",
       "Title and description are required for manual entry."},
      {"url=https://example.com/x&manual_title=%20&manual_description=D",
       "Title and description are required for manual entry."},
      {"url=https://example.com/x&manual_title=T",
       "Title and description are required for manual entry."},
      // Only the addresses the add form takes: any other would become a
      // link on every page that lists the page.
      {"url=javascript:alert(document.domain)//x&manual_title=T&manual_description=D",
       "URL must start with http:// or https://"},
      {"url=JavaScript%3Aalert(1)&manual_title=T&manual_description=D",
       "URL must start with http:// or https://"},
      {"url=data:text/html,%3Cscript%3Ealert(1)%3C/script%3E&manual_title=T&manual_description=D",
       "URL must start with http:// or https://"},
      {"url=vbscript:msgbox(1)&manual_title=T&manual_description=D",
       "URL must start with http:// or https://"},
      {"url=/style/reset&manual_title=T&manual_description=D", "URL must start with http:// or https://"},
      {"url=example.com/x&manual_title=T&manual_description=D", "URL must start with http:// or https://"},
      {"url=//example.com/x&manual_title=T&manual_description=D", "URL must start with http:// or https://"},
      {"url=https:///x&manual_title=T&manual_description=D", "Error: No hostname in URL: https:///x"},
      {"url=https:/example.com/x&manual_title=T&manual_description=D",
       "URL must start with http:// or https://"},
      {"url=http:///x&manual_title=T&manual_description=D", "Error: No hostname in URL: https:///x"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(message(post("/add/manual", c.body)), c.msg) << c.body;
  }
  EXPECT_EQ(count("SELECT count(*) FROM pages"), 0);

  // A saved page keeps its id, links, destination and tags; what was typed
  // replaces the rest.
  const int64_t id = add_page("https://example.com/x", "Fetched", "old note", "old");
  {
    // The block limits how long the connection is held, so it is given up before the handler needs
    // one. The commit makes the changes visible to that other connection.
    PooledConnection db = get_db();
    // An old fixed time is written so that the later check can tell whether saving renewed it,
    // without depending on the clock.
    db->prepare(
          "UPDATE pages SET reticulum_dest = 'abc', last_modified = '2000-01-01T00:00:00' "
          "WHERE id = ?")
        .bind(1, id)
        .run();
    db->prepare("INSERT INTO links (page_id, url, label) VALUES (?, 'https://example.com/y', 'y')")
        .bind(1, id)
        .run();
    db->commit();
  }
  post("/add/manual",
       "url=HTTP://WWW.example.com/x/&manual_title=%20Typed%20&manual_description=Short");
  // The comparison expects exactly one row with the old id, so it rules out a duplicate as well.
  // No note was typed, and the old one is cleared rather than kept; the destination "abc" is not
  // part of the form and stays.
  EXPECT_EQ(
      column("SELECT id || '|' || title || '|' || body || '|' || note || '|' || summary || '|' "
             "|| reticulum_dest FROM pages"),
      std::vector<std::string>{std::to_string(id) + "|Typed|Short||Short|abc"});
  EXPECT_NE(column("SELECT last_modified FROM pages").at(0), "2000-01-01T00:00:00");
  EXPECT_EQ(count("SELECT count(*) FROM links"), 1);
  EXPECT_EQ(tags_of(id), std::vector<std::string>{"old"});
  // Searches for a word from the new title and expects the page's own id, so the full-text index
  // has to be updated along with the row and share its ids.
  EXPECT_EQ(count("SELECT rowid FROM pages_fts WHERE pages_fts MATCH 'typed'"), id);
}

// A NUL or another control character typed into a field never reaches the
// database; tab and line ends in the description stay.
TEST_F(AddPage, ManualEntryStoresNoControlCharacters) {
  // The control characters are placed at the start, middle and end of the values, so trimming
  // alone would not remove them all. After "%00Nul%00%20title%07" is cleaned, "Nul title" is left
  // with its inner space.
  post("/add/manual",
       "url=https://example.com/n&manual_title=%00Nul%00%20title%07"
       "&manual_description=Line%20one%0D%0ALine%09two%00%1B&note=%7Fn%00ote&tags=a%00b,%08C");
  // The summary is made from the cleaned description, so the CR, LF and tab appear in it too.
  EXPECT_EQ(column("SELECT title || '|' || body || '|' || note || '|' || summary FROM pages"),
            std::vector<std::string>{"Nul title|Line one\r\nLine\ttwo|note|Line one\r\nLine\ttwo"});
  // Tags are cleaned as well: "a%00b" closes up to "ab", and "%08C" loses its control character
  // and is lowered to "c".
  EXPECT_EQ(column("SELECT name FROM tags ORDER BY name"), (std::vector<std::string>{"ab", "c"}));
}

}  // namespace
}  // namespace moorlet::testing
