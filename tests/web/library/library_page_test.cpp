// The library page: paging newest first, the rows with their note, tags and
// address, the message, and the script behind "select all" and the bulk
// delete confirmation.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "support/temp_dir.h"
#include "web/library_fixture.h"

namespace moorlet::testing {
namespace {

// Fills a fresh database with pages, requests /pages through the fixture and compares the returned
// HTML, either whole or in fragments. The paging tests read a page's size and order back through
// listed_ids, which takes the ids from the row checkboxes. Expected ids are literal numbers: each
// test has its own fixture and database, so the first page saved gets id 1. The script embedded in
// the page is cut out of the whole-page comparison and is executed by the last test instead.
class LibraryPage : public LibraryTest {};

// The ids of the checkboxes on a page, in order.
std::vector<std::string> listed_ids(const std::string& html) {
  // Depends on name standing directly before value in the markup. The "select all" box has no name
  // attribute, so it is not counted as a row.
  static const std::regex box("name=\"ids\" value=\"(-?[0-9]+)\"");
  std::vector<std::string> ids;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), box); it != std::sregex_iterator();
       ++it) {
    // Group 1 is the number without its quotes; it is copied into a string, so the result does not
    // refer back to html.
    ids.push_back((*it)[1]);
  }
  return ids;
}

TEST_F(LibraryPage, PagesNewestFirstFiftyAtATime) {
  add_pages(120);
  struct Case {
    const char* query;
    size_t items;
    const char* first_id;
    const char* nav;
  };
  // With 50 rows a page, 120 pages split into 50, 50 and 20, so page 2 starts at id 120 - 50 = 70
  // and page 3 at 20. A number past the end is not clamped: p=9 lists nothing and still links back
  // to p=8. Text that is no number counts as page 1.
  const Case cases[] = {
      {"", 50, "120",
       "<p class=\"pagination\">page 1 of 3 | <a href=\"/pages?p=2\">next &raquo;</a></p>"},
      {"p=2", 50, "70",
       "<p class=\"pagination\"><a href=\"/pages?p=1\">&laquo; prev</a> | page 2 of 3 | "
       "<a href=\"/pages?p=3\">next &raquo;</a></p>"},
      {"p=3", 20, "20",
       "<p class=\"pagination\"><a href=\"/pages?p=2\">&laquo; prev</a> | page 3 of 3</p>"},
      {"p=9", 0, "", "<p class=\"pagination\"><a href=\"/pages?p=8\">&laquo; prev</a> | page 9 of 3</p>"},
      {"p=abc", 50, "120", "page 1 of 3"},
  };
  for (const Case& c : cases) {
    Response r = get("/pages", c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    const std::string html = content(r);
    // The form has to follow the heading at once, which also shows that no message paragraph
    // appears when the query carries no msg.
    EXPECT_TRUE(html.starts_with("<h1>indexed pages (120)</h1><form")) << c.query;
    const std::vector<std::string> ids = listed_ids(html);
    EXPECT_EQ(ids.size(), c.items) << c.query;
    // The p=9 case lists no rows, and front() on an empty vector is undefined.
    if (!ids.empty()) {
      EXPECT_EQ(ids.front(), c.first_id) << c.query;
    }
    EXPECT_TRUE(contains(html, c.nav)) << c.query << "\n" << html;
  }
}

// Pages are counted off by position, not by id: removed pages leave gaps.
TEST_F(LibraryPage, PagingSkipsTheGapsOfRemovedPages) {
  add_pages(120);
  // Takes out a block of ten in the middle and the newest page, eleven in all, which leaves the
  // 109 in the heading.
  post("/pages/bulk", "ids=61&ids=62&ids=63&ids=64&ids=65&ids=66&ids=67&ids=68&ids=69&ids=70"
                      "&ids=120&action=delete");
  // 119..71 and 60..1 are left, newest first.
  struct Case {
    const char* query;
    size_t size;
    const char* first;
    const char* last;
  };
  // Ids 119 to 71 are only 49 rows, so page 1 has to reach across the gap and take 60 as its
  // fiftieth. Page 2 then runs from 59 to 10, and 9 rows remain. Working out the ranges from ids
  // would leave page 1 short.
  const Case cases[] = {
      {"p=1", 50, "119", "60"},
      {"p=2", 50, "59", "10"},
      {"p=3", 9, "9", "1"},
  };
  for (const Case& c : cases) {
    const std::string html = content(get("/pages", c.query));
    EXPECT_TRUE(html.starts_with("<h1>indexed pages (109)</h1>")) << c.query;
    const std::vector<std::string> ids = listed_ids(html);
    // Stops the test on a wrong size, since front() and back() below need at least one id.
    ASSERT_EQ(ids.size(), c.size) << c.query;
    EXPECT_EQ(ids.front(), c.first) << c.query;
    EXPECT_EQ(ids.back(), c.last) << c.query;
  }
  EXPECT_TRUE(listed_ids(content(get("/pages", "p=4"))).empty());
}

TEST_F(LibraryPage, NoNavigationWhenEverythingFits) {
  // Exactly one full page is the boundary: a 51st row would need a second page, 50 must not
  // announce one.
  add_pages(50);
  const std::string html = content(get("/pages"));
  EXPECT_EQ(listed_ids(html).size(), 50u);
  EXPECT_FALSE(contains(html, "pagination"));
  EXPECT_TRUE(contains(html, "</ul><details>"));
}

TEST_F(LibraryPage, WholePageForOneSavedPage) {
  // The address, title and note each hold characters that HTML must escape. The tags are given as
  // "b, A" and are expected back in lower case and sorted, a before b.
  add_page("https://example.com/a?x=1&y=\"2\"", "A <b>bold</b> title", "why & how", "b, A");
  const std::string html = content(get("/pages"));
  const size_t script = html.find("<script>");
  const size_t script_end = html.find("</script>");
  // Both positions must be real before the cut: npos + 9 would wrap round to 8 and splice the text
  // at the wrong place.
  ASSERT_NE(script, std::string::npos);
  ASSERT_NE(script_end, std::string::npos);
  // Swaps the script element for a short marker, so its position is still compared but its text is
  // not. The 9 is the length of "</script>".
  const std::string without_script =
      html.substr(0, script) + "<script/>" + html.substr(script_end + 9);

  // Compared as one string, so the order of the parts and the blanks between them count too. Each
  // of the three forms needs its own csrf_input(), because a POST sends only the fields of the
  // form it comes from.
  const std::string expected =
      "<h1>indexed pages (1)</h1>"
      "<form method=\"post\" action=\"/pages/bulk\">" + csrf_input() +
      "<p><label><input type=\"checkbox\" id=\"select-all\"> select all</label></p>"
      "<ul><li><label><input type=\"checkbox\" name=\"ids\" value=\"1\"> "
      "A &lt;b&gt;bold&lt;/b&gt; title</label> \u2014 <em>why &amp; how</em> "
      "<a href=\"/tags/a\">[a]</a> <a href=\"/tags/b\">[b]</a>"
      " <small>(<a href=\"https://example.com/a?x=1&amp;y=&quot;2&quot;\" "
      "rel=\"noreferrer noopener\">https://example.com/a?x=1&amp;y=&quot;2&quot;</a>)</small>"
      " <a href=\"/edit/1\">edit</a> <a href=\"/delete/1\">remove</a> <a href=\"/page/1\">cached</a></li></ul>"
      "<details><summary>bulk actions</summary>"
      "<p><button type=\"submit\" name=\"action\" value=\"delete\" id=\"bulk-delete\">"
      "delete selected</button></p>"
      "<p><input type=\"text\" name=\"bulk_tags\" placeholder=\"tags (comma-separated)\" "
      "size=\"40\"> <select name=\"tag_mode\"><option value=\"add\">add tags</option>"
      "<option value=\"replace\">replace tags</option></select> "
      "<button type=\"submit\" name=\"action\" value=\"retag\">retag selected</button></p>"
      "<p><button type=\"submit\" name=\"action\" value=\"refresh\">refresh selected</button></p>"
      "</details></form>"
      "<script/>"
      "<p><a href=\"/export\">export</a> | <a href=\"/export/bookmarks\">export as bookmarks "
      "file</a> | <a href=\"/import\">import</a> | <a href=\"/duplicates\">duplicates</a></p>"
      "<h2>link health</h2><form method=\"post\" action=\"/pages/check\">" + csrf_input() +
      "<button type=\"submit\">check links</button></form>"
      "<form method=\"post\" action=\"/pages/refresh\">" + csrf_input() +
      "<label>refresh pages stored more than <input type=\"number\" name=\"older_than_days\" value=\"30\" "
      "min=\"0\" max=\"36500\" size=\"5\"> days ago</label> <button type=\"submit\">refresh old pages</button>"
      "</form><p><small>No link check yet. A check asks every saved page's site whether the page is still "
      "there; a refresh fetches pages again and stores what they say now.</small></p>"
      "<a href=\"/\">back</a>";
  EXPECT_EQ(without_script, expected);
}

TEST_F(LibraryPage, RowPartsAppearOnlyWhenThePageHasThem) {
  const int64_t plain = add_page("https://example.com/plain", "Plain");
  add_page("https://example.com/odd", "Odd", "", "caf\u00e9, 50% off?, a+b");
  const std::string html = content(get("/pages"));
  // With neither note nor tags, the address follows the label directly, with no dash or empty
  // element between.
  EXPECT_TRUE(contains(html, "value=\"" + std::to_string(plain) +
                                 "\"> Plain</label> <small>(<a href=\"https://example.com/plain\""))
      << html;
  // Tag links lead back to their tag through the route's percent-decoding.
  EXPECT_TRUE(contains(html, "Odd</label> <a href=\"/tags/50%25%20off%3F\">[50% off?]</a> "
                             "<a href=\"/tags/a%2Bb\">[a+b]</a> "
                             "<a href=\"/tags/caf%C3%A9\">[caf\u00e9]</a> <small>"))
      << html;
  EXPECT_TRUE(contains(content(get("/tags/50%25%20off%3F")), "<h1>tag: 50% off?</h1><p>1 page(s)</p>"));
  // Neither page has a note, so the dash that introduces one must not occur anywhere in the
  // content.
  EXPECT_FALSE(contains(html, "\u2014"));
}

TEST_F(LibraryPage, MessageUnderTheHeadingIsEscaped) {
  // get decodes the query first, so the second message reaches the handler as a real script tag
  // and has to be escaped on output. Without msg the paragraph is left out altogether, not left
  // empty.
  const std::pair<const char*, const char*> cases[] = {
      {"msg=Done", "<h1>indexed pages (0)</h1><p class=\"success\">Done</p><form"},
      {"msg=%3Cscript%3Ex%3C%2Fscript%3E",
       "<h1>indexed pages (0)</h1><p class=\"success\">&lt;script&gt;x&lt;/script&gt;</p><form"},
      {"", "<h1>indexed pages (0)</h1><form"},
  };
  for (const auto& [query, start] : cases) {
    EXPECT_TRUE(content(get("/pages", query)).starts_with(start)) << query;
  }
}

// Runs the page's own script in Node.js against a minimal stand-in for the
// document: a set of "ids" checkboxes, the two controls it hooks, and a
// confirm() that records the question and gives a fixed answer.
TEST_F(LibraryPage, ScriptSelectsAllAndConfirmsBulkDelete) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node not installed";
  const std::string html = content(get("/pages"));  // the page's own script, not the layout's
  // Skips the 8 characters of "<script>", so that only the JavaScript between the tags is written
  // to the file.
  const size_t begin = html.find("<script>") + 8;
  const size_t end = html.find("</script>");
  ASSERT_LT(begin, end);

  TempDir dir;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before node reads it. The same holds for the harness below.
  std::ofstream(dir.file("page.js")) << html.substr(begin, end - begin);
  // new Function passes the fakes in as parameters named document and confirm, so the page's
  // script finds them under its usual names. Handlers are stored under keys such as "bulk-delete
  // click" and called by hand. The "select all" handler gets its checkbox as this and no event
  // argument. A selector the harness does not know throws, which makes node exit with an error.
  std::ofstream(dir.file("harness.js")) << R"js(
const script = require('fs').readFileSync(process.argv[2], 'utf8');
function load(checked, answer) {
  const page = { boxes: checked.map(c => ({ checked: c })), asked: [], listeners: {} };
  const element = id => ({ addEventListener: (type, fn) => { page.listeners[id + ' ' + type] = fn; } });
  const document = {
    getElementById: element,
    querySelectorAll: selector => {
      if (selector === 'input[name="ids"]') return page.boxes;
      if (selector === 'input[name="ids"]:checked') return page.boxes.filter(b => b.checked);
      throw new Error('unexpected selector ' + selector);
    },
  };
  const confirm = question => { page.asked.push(question); return answer; };
  new Function('document', 'confirm', script)(document, confirm);
  return page;
}
function submit(checked, answer) {
  const page = load(checked, answer);
  let cancelled = false;
  page.listeners['bulk-delete click']({ preventDefault: () => { cancelled = true; } });
  return (page.asked.length ? page.asked.join('|') : '(no question)') + (cancelled ? ' cancelled' : ' sent');
}
const lines = [
  submit([false, false], true),
  submit([true, false], true),
  submit([true, true, false, true], true),
  submit([true, true], false),
];
const page = load([false, true, false], true);
page.listeners['select-all change'].call({ checked: true });
lines.push(page.boxes.map(b => b.checked).join(','));
page.listeners['select-all change'].call({ checked: false });
lines.push(page.boxes.map(b => b.checked).join(','));
console.log(lines.join('\n'));
)js";

  // The harness reads the script's path from argv[2], so the order of the two files matters.
  // Merging stderr into stdout puts a JavaScript exception into the output shown on failure.
  const std::string command = "node " + dir.file("harness.js") + " " + dir.file("page.js") + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // fread adds no terminating null, so the loop appends exactly the n bytes it got and ends when a
  // read returns 0.
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // Called once the output is read to its end; it waits for node and returns 0 only if node exited
  // normally with status 0.
  EXPECT_EQ(pclose(pipe), 0) << output;
  // Nothing ticked cancels without a question, one box gives the singular, three of four the
  // plural, and a declined question cancels. The last two lines show all three boxes following the
  // control on and off, whatever their state before.
  EXPECT_EQ(output,
            "(no question) cancelled\n"
            "Delete 1 selected page? sent\n"
            "Delete 3 selected pages? sent\n"
            "Delete 2 selected pages? cancelled\n"
            "true,true,true\n"
            "false,false,false\n");
}

}  // namespace
}  // namespace moorlet::testing
