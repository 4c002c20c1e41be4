// Pages an older version saved with a PDF's raw syntax as their text: found
// once, refreshed with their tags and notes kept, or emptied of the binary
// text when their site fails, and counted on the about page.
#include "web/link_health/binary_text_repair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "storage/settings.h"
#include "web/library_fixture.h"

namespace moorlet::testing {
namespace {

class BinaryTextRepairTest : public LibraryTest {
 protected:
  void SetUp() override { set_setting("semantic_search", "0"); }

  void set_body(int64_t id, const std::string& body) {
    PooledConnection db = get_db();
    db->prepare("UPDATE pages SET body = ? WHERE id = ?").bind_all(body, id).run();
    db->commit();
  }
};

const std::string PDF_SYNTAX = "%PDF-1.5 %\xef\xbf\xbd\xef\xbf\xbd 4 0 obj << /Length 5 /Filter /FlateDecode >> stream x\xef\xbf\xbd";

TEST_F(BinaryTextRepairTest, RefreshesOrClearsEachPageOnceKeepingTagsAndNotes) {
  const int64_t still_there = add_page("https://papers.example/a.pdf", "a.pdf", "to read", "papers");
  const int64_t gone = add_page("https://gone.example/b.pdf", "b.pdf", "old note", "papers");
  const int64_t about_pdfs = add_page("https://blog.example/", "On PDFs", "", "");
  set_body(still_there, PDF_SYNTAX);
  set_body(gone, PDF_SYNTAX);
  set_body(about_pdfs, "A post on files: every one starts with %PDF-1.7 and has objects, 1 0 obj and so on.");
  int fetches = 0;
  const PageFetch fetch = [&](std::string_view url) -> FetchedPage {
    ++fetches;
    if (url != "https://papers.example/a.pdf") throw HttpError(404, "404 Client Error: Not Found for url");
    return {"A Paper", "Its first page.\fIts second page.", {}, "", DocumentKind::pdf, ""};
  };

  const BinaryTextRepair outcome = repair_binary_text(fetch);
  EXPECT_EQ(outcome.found, 2);
  EXPECT_EQ(outcome.refreshed, 1);
  EXPECT_EQ(outcome.cleared, 1);
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(column("SELECT title || '|' || body || '|' || note || '|' || doc_type FROM pages ORDER BY id"),
            (std::vector<std::string>{"A Paper|Its first page.\fIts second page.|to read|pdf", "b.pdf||old note|pdf",
                                      "On PDFs|A post on files: every one starts with %PDF-1.7 and has objects, 1 0 "
                                      "obj and so on.||"}));
  EXPECT_EQ(tags_of(still_there), std::vector<std::string>{"papers"});
  EXPECT_EQ(tags_of(gone), std::vector<std::string>{"papers"});
  // The failed refresh is the page's check: the broken filter lists it.
  EXPECT_EQ(column("SELECT page_id FROM page_checks WHERE page_id = " + std::to_string(gone)),
            std::vector<std::string>{std::to_string(gone)});

  // Nothing is left to repair; the counts stay for the about page.
  EXPECT_EQ(repair_binary_text(fetch).found, 2);
  EXPECT_EQ(fetches, 2);
  const std::string about = content(get("/about"));
  EXPECT_NE(about.find("2 page(s) saved by an older version with a PDF's raw syntax as their text: 1 read "
                       "again as PDFs, 1 left without text"),
            std::string::npos)
      << about;
}

}  // namespace
}  // namespace moorlet::testing
