// The export: batches of the saved pages as a JSON download.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "web/kit/json.h"
#include "web/library_fixture.h"
#include "web/transfer/import_page.h"

namespace moorlet::testing {
namespace {

// Puts pages into the fixture's database, requests /export and compares the JSON that comes back,
// as exact text where layout and escaping matter. Rows written by direct SQL are committed before
// the request. Entries follow page ids, so the order of insertion decides the expected order. The
// last test hands an export's body straight to import_pages.
class ExportPage : public LibraryTest {};

TEST_F(ExportPage, EmptyIndexIsAnEmptyArrayDownload) {
  Response r = get("/export");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(r.body, "[]");
  ASSERT_NE(r.headers.get("Content-Disposition"), nullptr);
  EXPECT_EQ(*r.headers.get("Content-Disposition"), "attachment; filename=moorlet-export.json");
  EXPECT_EQ(r.headers.begin()->first, "Content-Disposition");
}

TEST_F(ExportPage, DocumentHoldsUrlTitleNoteInIdOrder) {
  add_page("https://example.com/caf\u00e9", "Caf\u00e9 \"menu\"", "tr\u00e8s bien", "private, food");
  add_page("https://example.com/b", "B");
  {
    PooledConnection db = get_db();
    // Leaves the note out and sets the title to NULL: the export keeps a missing title as null but
    // gives the note as an empty string.
    db->exec("INSERT INTO pages (url, title, body) VALUES ('https://example.com/untitled', NULL, '')");
    db->commit();
  }
  // The first page's tags appear nowhere in the entry, and being tagged "private" does not keep it
  // out.
  EXPECT_EQ(get("/export").body,
            "[\n"
            "  {\n"
            "    \"url\": \"https://example.com/caf\\u00e9\",\n"
            "    \"title\": \"Caf\\u00e9 \\\"menu\\\"\",\n"
            "    \"note\": \"tr\\u00e8s bien\"\n"
            "  },\n"
            "  {\n"
            "    \"url\": \"https://example.com/b\",\n"
            "    \"title\": \"B\",\n"
            "    \"note\": \"\"\n"
            "  },\n"
            "  {\n"
            "    \"url\": \"https://example.com/untitled\",\n"
            "    \"title\": null,\n"
            "    \"note\": \"\"\n"
            "  }\n"
            "]");
}

// The document is written straight from the rows; it must read exactly as
// the JSON writer would have written the same array, whatever the text holds.
TEST_F(ExportPage, TextIsWhatTheJsonWriterWrites) {
  const std::string values[] = {
      "",
      "plain text",
      "quote \" backslash \\ slash /",
      "\b\f\n\r\t",
      std::string("\x01\x1f\x7f nul:") + '\0' + "end",
      "caf\u00e9 \u0080 \u07ff \u0800 \uffff",
      "\u4e2d\u6587",
      "emoji \U0001F600 \U0010FFFF",
      "\xff bad byte",
      "cut off \xc3",
      "\xe2\x82 short",
      "\xed\xa0\x80 surrogate",
      "\xc0\xaf overlong",
  };
  ordered_json expected = ordered_json::array();
  {
    PooledConnection db = get_db();
    Statement insert = db->prepare("INSERT INTO pages (url, title, body, note) VALUES (?, ?, '', ?)");
    int n = 0;
    for (const std::string& value : values) {
      // The running number keeps the addresses distinct, while the appended value puts the same
      // difficult text through the url column too.
      const std::string url = "https://example.com/" + std::to_string(n++) + value;
      insert.bind_all(url, value, value).run();
      expected.push_back({{"url", url}, {"title", value}, {"note", value}});
    }
    db->commit();
  }
  EXPECT_EQ(get("/export").body, to_json_text(expected));
}

TEST_F(ExportPage, BatchesOfTenThousand) {
  add_pages(25000);
  struct Case {
    const char* query;
    size_t size;
    const char* first;
    const char* last;
  };
  // A negative batch gives the first one, and " +2 " reads as 2; its plus is sent as %2B because a
  // bare one would decode to a space.
  const Case cases[] = {
      {"", 10000, "https://example.com/1", "https://example.com/10000"},
      {"batch=1", 10000, "https://example.com/10001", "https://example.com/20000"},
      {"batch=2", 5000, "https://example.com/20001", "https://example.com/25000"},
      {"batch=3", 0, "", ""},
      {"batch=-1", 10000, "https://example.com/1", "https://example.com/10000"},
      {"batch=%20%2B2%20", 5000, "https://example.com/20001", "https://example.com/25000"},
      {"batch=922337203685477", 0, "", ""},  // the offset would not fit in 64 bits
  };
  for (const Case& c : cases) {
    const ordered_json document = ordered_json::parse(get("/export", c.query).body);
    ASSERT_TRUE(document.is_array()) << c.query;
    EXPECT_EQ(document.size(), c.size) << c.query;
    // An empty array has no front or back to read.
    if (document.empty()) continue;
    EXPECT_EQ(document.front()["url"], c.first) << c.query;
    EXPECT_EQ(document.back()["url"], c.last) << c.query;
  }
  // Batches are counted off by position, so removed pages shift them.
  post("/pages/bulk", "ids=1&ids=2&ids=3&ids=10002&action=delete");
  // Of the rows left, ids 4 to 10001 fill 9998 places and 10003 and 10004 the next two, so batch 1
  // starts at 10005 and ends 9999 ids later.
  const ordered_json second = ordered_json::parse(get("/export", "batch=1").body);
  ASSERT_EQ(second.size(), 10000u);
  EXPECT_EQ(second.front()["url"], "https://example.com/10005");
  EXPECT_EQ(second.back()["url"], "https://example.com/20004");
}

// A batch that is no whole number is an error that leaves the handler (the
// front end answers it with 502).
TEST_F(ExportPage, BatchThatIsNoNumberFails) {
  // The last value has only digits but exceeds 64 bits; it throws, unlike batch=3 above, which is
  // merely past the end.
  for (const char* query : {"batch=x", "batch=1.5", "batch=2x", "batch=99999999999999999999"}) {
    EXPECT_THROW(get("/export", query), InvalidValue) << query;
  }
}

// What the export writes, the import reads back: every page's address and
// note reach the indexer.
TEST_F(ExportPage, ExportIsImportInput) {
  add_page("https://example.com/a", "A", "first note");
  add_page("https://example.com/b", "B");
  std::vector<std::pair<std::string, std::string>> indexed;
  FormValues form;
  form.add("data", get("/export").body);
  Response r = import_pages(CsrfToken{}, form, [&](std::string_view url, std::string_view note) {
    indexed.emplace_back(url, note);
  });
  EXPECT_TRUE(contains(r.body, "<p>Imported 2 page(s). 0 error(s).</p>"));
  EXPECT_EQ(indexed, (std::vector<std::pair<std::string, std::string>>{
                         {"https://example.com/a", "first note"}, {"https://example.com/b", ""}}));
}

}  // namespace
}  // namespace moorlet::testing
