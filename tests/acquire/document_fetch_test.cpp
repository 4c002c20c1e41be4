// The fetcher on answers that are not (or not only) web pages, from real
// HTTP servers in the lab: each answer's type and first bytes lead to one
// outcome, large documents stream to the spool folder within their limit,
// and a full disk costs only the document that filled it.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acquire/fetch_lab.h"
#include "acquire/fetcher.h"
#include "base/errors.h"
#include "support/compressed.h"
#include "support/pdf_maker.h"
#include "support/temp_dir.h"

namespace moorlet {
namespace {

using testing::LabSuite;
using testing::PdfPage;
using testing::compressed;
using testing::SITE_A;
using testing::http_reply;
using testing::make_pdf;
using testing::raw_reply;

const std::string A = std::string("http://") + SITE_A;
const std::string HELPER = std::string(MOORLET_BINARY_DIR) + "/src/app/moorlet-pdftext";

std::size_t files_in(const std::string& dir) {
  std::error_code error;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, error); !error && it != std::filesystem::directory_iterator();
       ++it) {
    ++n;
  }
  return n;
}

class DocumentFetchTest : public LabSuite {
 protected:
  DocumentOptions options(std::size_t max_document = 4u << 20) {
    return DocumentOptions{PdfReader{HELPER, {}}, spool_.path() + "/downloads", max_document};
  }
  testing::TempDir spool_;
};

const std::string TWO_PAGES = make_pdf({{{"Tidal Atlas", "Otters swim at dawn."}, {}, false},
                                        {{"Zebras graze at dusk."}, {}, true}},
                                       "The Tidal Atlas");

TEST_F(DocumentFetchTest, EachAnswerGivesTheOutcomeItsTypeAndBytesCallFor) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(5000, '\x01');
  struct Case {
    const char* path;
    std::string body;
    std::vector<std::string> headers;
    DocumentKind kind;
    std::string title, text, without_text;
  };
  const std::vector<Case> cases = {
      {"/atlas.pdf", TWO_PAGES, {"Content-Type: application/pdf"}, DocumentKind::pdf, "The Tidal Atlas",
       "Tidal Atlas\nOtters swim at dawn.\fZebras graze at dusk.", ""},
      {"/as-html", TWO_PAGES, {"Content-Type: text/html"}, DocumentKind::pdf, "The Tidal Atlas",
       "Tidal Atlas\nOtters swim at dawn.\fZebras graze at dusk.", ""},
      {"/untyped", TWO_PAGES, {}, DocumentKind::pdf, "The Tidal Atlas",
       "Tidal Atlas\nOtters swim at dawn.\fZebras graze at dusk.", ""},
      {"/page.pdf", "<!doctype html><title>Moved on</title><p>See the new atlas.",
       {"Content-Type: application/pdf"}, DocumentKind::html, "Moved on", "Moved on See the new atlas.", ""},
      {"/notes.txt", "\nField notes\nThe heron came back.\n", {"Content-Type: text/plain; charset=utf-8"},
       DocumentKind::text, "Field notes", "\nField notes\nThe heron came back.", ""},
      {"/README.md", "# Moorlet notes\n\n*Saved* for later.", {"Content-Type: text/markdown"},
       DocumentKind::text, "Moorlet notes", "# Moorlet notes\n\n*Saved* for later.", ""},
      {"/logo", png, {"Content-Type: text/html"}, DocumentKind::unreadable, "logo", "",
       "not a document Moorlet can read (image/png)"},
      {"/song.ogg", std::string("OggS\0\x02", 6) + std::string(3000, 'z'), {"Content-Type: audio/ogg"}, DocumentKind::unreadable,
       "song.ogg", "", "not a document Moorlet can read (application/ogg)"},
      {"/empty.pdf", "", {"Content-Type: application/pdf"}, DocumentKind::pdf, "empty.pdf", "",
       "the PDF could not be read"},
      {"/cut.pdf", TWO_PAGES.substr(0, 300), {"Content-Type: application/pdf"}, DocumentKind::pdf, "cut.pdf", "",
       "the PDF could not be read"},
  };
  std::map<std::string, testing::FixtureServer::Handler> routes;
  for (const Case& c : cases) routes[std::string(SITE_A) + " " + c.path] = fixed(http_reply("200 OK", c.body, c.headers));
  auto server = serve(routes);
  const DocumentOptions docs = options();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FetchedPage page = fetch_document(A + c.path, testing::lab_resolve, docs);
    EXPECT_EQ(page.kind, c.kind);
    EXPECT_EQ(page.title, c.title);
    EXPECT_EQ(page.body, c.text);
    EXPECT_EQ(page.without_text, c.without_text);
    EXPECT_EQ(page.body.find('\0'), std::string::npos);
  }
  EXPECT_EQ(files_in(docs.spool_dir), 0u);
}

TEST_F(DocumentFetchTest, DocumentsMayBeLargerThanPagesUpToTheLargestDocument) {
  // 20 MiB of the first page's content stream is blank space: over a page's
  // 16 MiB, under the default largest document.
  PdfPage padded{{}, "BT /F1 12 Tf 72 700 Td (Ballast) Tj ET\n" + std::string(20u << 20, ' '), false};
  const std::string big = make_pdf({padded});
  const std::string over(5u << 20, 'x');
  auto server = serve({
      {std::string(SITE_A) + " /big.pdf", fixed(http_reply("200 OK", big, {"Content-Type: application/pdf"}))},
      {std::string(SITE_A) + " /declared.pdf",
       fixed(http_reply("200 OK", "%PDF-1.4\n" + over, {"Content-Type: application/pdf"}))},
      {std::string(SITE_A) + " /undeclared.pdf",
       fixed(raw_reply("HTTP/1.0 200 OK\r\nContent-Type: application/pdf\r\n\r\n%PDF-1.4\n" + over))},
      // A few KB on the wire, 64 MiB decoded: a zip bomb served as a PDF.
      {std::string(SITE_A) + " /bomb.pdf",
       fixed(http_reply("200 OK", compressed("%PDF-1.4\n" + std::string(64u << 20, '\0'), 31, 9),
                        {"Content-Type: application/pdf", "Content-Encoding: gzip"}))},
      {std::string(SITE_A) + " /big.html",
       fixed(http_reply("200 OK", "<title>Big</title>" + std::string(17u << 20, 'x'), {"Content-Type: text/html"}))},
  });
  FetchedPage read = fetch_document(A + "/big.pdf", testing::lab_resolve, options(DEFAULT_MAX_DOCUMENT));
  EXPECT_EQ(read.body, "Ballast");
  for (const char* path : {"/declared.pdf", "/undeclared.pdf", "/bomb.pdf"}) {
    SCOPED_TRACE(path);
    try {
      fetch_document(A + path, testing::lab_resolve, options(4u << 20));
      ADD_FAILURE() << "fetched";
    } catch (const InvalidValue& error) {
      EXPECT_EQ(error.what(), "Document is larger than 4 MiB: " + A + path);
    }
  }
  try {
    fetch_document(A + "/big.html", testing::lab_resolve, options(DEFAULT_MAX_DOCUMENT));
    ADD_FAILURE() << "fetched";
  } catch (const InvalidValue& error) {
    EXPECT_EQ(error.what(), "Page is larger than 16 MiB: " + A + "/big.html");
  }
  EXPECT_EQ(files_in(spool_.path() + "/downloads"), 0u);
}

TEST_F(DocumentFetchTest, AFullDiskFailsOnlyThatDocumentAndLeavesNoFile) {
  testing::TempDir small;
  if (mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  const std::string three_mib = "%PDF-1.4\n" + std::string(3u << 20, 'x');
  auto server = serve({
      {std::string(SITE_A) + " /large.pdf", fixed(http_reply("200 OK", three_mib, {"Content-Type: application/pdf"}))},
      {std::string(SITE_A) + " /atlas.pdf", fixed(http_reply("200 OK", TWO_PAGES, {"Content-Type: application/pdf"}))},
  });
  DocumentOptions docs = options();
  docs.spool_dir = small.path();
  try {
    fetch_document(A + "/large.pdf", testing::lab_resolve, docs);
    ADD_FAILURE() << "fetched";
  } catch (const ConnectionFailure& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot store the document while it downloads (No space left on device): " + A + "/large.pdf");
  }
  EXPECT_EQ(files_in(small.path()), 0u);
  // The space is free again for the next document.
  EXPECT_EQ(fetch_document(A + "/atlas.pdf", testing::lab_resolve, docs).title, "The Tidal Atlas");
  umount2(small.path().c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace moorlet
