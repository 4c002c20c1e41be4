// Documents that are not web pages: which answers count as what, and the PDF
// reader in its child process, with PDFs made here (pdf_maker.h).
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "acquire/document_kind.h"
#include "acquire/documents.h"
#include "acquire/pdf_text.h"
#include "base/errors.h"
#include "support/pdf_maker.h"
#include "support/temp_dir.h"

namespace moorlet {
namespace {

using testing::PdfPage;
using testing::make_empty_pages_pdf;
using testing::make_pdf;

const std::string HELPER = std::string(MOORLET_BINARY_DIR) + "/src/app/moorlet-pdftext";
constexpr const char* URL = "https://example.com/docs/Annual%20report.pdf";

PdfReader reader(PdfLimits limits = {}) { return {HELPER, limits}; }

FetchedPage read_pdf(const std::string& bytes, PdfLimits limits = {}) {
  return read_pdf_document(reader(limits), std::string_view(bytes), URL);
}

// A PDF whose pages each hold `words` words: heavy to read, in memory
// (about 1.5 KB a word while a page is read) and in CPU time.
std::string heavy_pdf(int pages, int words) {
  std::string content;
  for (int i = 0; i < words; ++i) content += "BT /F1 12 Tf 72 700 Td (word) Tj ET\n";
  std::vector<PdfPage> all(pages, PdfPage{{}, content, true});
  return make_pdf(all);
}

// Runs `command` through the shell; the tests use qpdf, a declared
// dependency, to encrypt.
std::string encrypted(const std::string& plain, const std::string& user_password) {
  testing::TempDir dir;
  std::ofstream(dir.file("in.pdf"), std::ios::binary) << plain;
  std::string command = "qpdf --encrypt '" + user_password + "' owner-secret 256 -- " + dir.file("in.pdf") +
                        " " + dir.file("out.pdf");
  if (std::system(command.c_str()) != 0) return "";
  std::ifstream in(dir.file("out.pdf"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ClassifyDocument, DecidesByTheTypeAndTheFirstBytes) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  struct Case {
    const char* content_type;
    std::string first_bytes;
    DocumentKind kind;
    const char* media_type;
  };
  const std::vector<Case> cases = {
      {"text/html; charset=utf-8", "<!doctype html><p>hi", DocumentKind::html, "text/html"},
      {"application/xhtml+xml", "<?xml version='1.0'?><html>", DocumentKind::html, "application/xhtml+xml"},
      {"", "<p>no type at all", DocumentKind::html, ""},
      {"application/octet-stream", "<html><body>x", DocumentKind::html, "application/octet-stream"},
      {"application/json", "{\"a\": 1}", DocumentKind::html, "application/json"},
      {"application/pdf", "%PDF-1.7\n%\xe2\xe3", DocumentKind::pdf, "application/pdf"},
      {"", "%PDF-1.4\n", DocumentKind::pdf, "application/pdf"},
      {"application/octet-stream", "%PDF-1.5\n", DocumentKind::pdf, "application/pdf"},
      {"text/html", "%PDF-1.5\n1 0 obj", DocumentKind::pdf, "application/pdf"},
      {"application/pdf", "junk before the header %PDF-1.3", DocumentKind::pdf, "application/pdf"},
      {"", "junk before the header %PDF-1.3", DocumentKind::pdf, "application/pdf"},
      {"text/html", "<p>Every file begins with %PDF-1.4 and a comment.", DocumentKind::html, "text/html"},
      {"application/pdf", "", DocumentKind::pdf, "application/pdf"},              // 0 bytes
      {"application/pdf", "<!DOCTYPE html><title>Not found", DocumentKind::html, "text/html"},
      {"text/plain; charset=utf-8", "Read me\nfirst", DocumentKind::text, "text/plain"},
      {"text/markdown", "# Notes\n", DocumentKind::text, "text/markdown"},
      {"text/plain", "<html>source shown as text", DocumentKind::text, "text/plain"},
      {"text/html", png, DocumentKind::unreadable, "image/png"},
      {"text/plain", png, DocumentKind::unreadable, "image/png"},
      {"image/png", png, DocumentKind::unreadable, "image/png"},
      {"image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'>", DocumentKind::unreadable, "image/svg+xml"},
      {"", "\xff\xd8\xff\xe0\0\x10JFIF", DocumentKind::unreadable, "image/jpeg"},
      {"application/octet-stream", std::string("PK\x03\x04\x14\0\0\0", 8), DocumentKind::unreadable,
       "application/zip"},
      {"text/html", std::string("\x7f" "ELF\x02\x01\x01\0", 8), DocumentKind::unreadable,
       "application/x-executable"},
      {"audio/mpeg", std::string("ID3\x04\0\0\0\0\x01", 9), DocumentKind::unreadable, "audio/mpeg"},
      {"text/html", "ID3 tags explained: <b>a guide</b>", DocumentKind::html, "text/html"},
      {"video/webm", "\x1a\x45\xdf\xa3", DocumentKind::unreadable, "video/webm"},
      {"font/woff2", "wOF2", DocumentKind::unreadable, "font/woff2"},
      {"application/zip", "anything", DocumentKind::unreadable, "application/zip"},
      {"text/html", std::string("\0\0\0\0garbage\0", 12), DocumentKind::unreadable, "application/octet-stream"},
      // UTF-16 text has NULs beside its letters; it is no binary.
      {"text/html; charset=utf-16le", std::string("<\0p\0>\0", 6), DocumentKind::html, "text/html"},
      {"text/html", "BMW drivers' page", DocumentKind::html, "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.content_type) + " / " + c.first_bytes);
    DocumentType type = classify_document(c.content_type, c.first_bytes);
    EXPECT_EQ(type.kind, c.kind);
    EXPECT_EQ(type.media_type, c.media_type);
  }
  EXPECT_EQ(unreadable_reason("image/png"), "not a document Moorlet can read (image/png)");
}

TEST(TextDocument, KeepsItsTextAndTakesItsFirstLineAsTitle) {
  const char raw[] = "\r\n\n  # Release notes  \r\nLine two\0 with a NUL\r\n";
  const std::string bytes(raw, sizeof raw - 1);
  FetchedPage text = read_text_document(bytes, "text/plain", "https://example.com/NOTES.md");
  EXPECT_EQ(text.kind, DocumentKind::text);
  EXPECT_EQ(text.title, "Release notes");
  EXPECT_EQ(text.body, "\n\n  # Release notes  \nLine two with a NUL");
  EXPECT_EQ(read_text_document(" \n", "text/plain", "https://example.com/a/read%20me.txt").title, "read me.txt");
  EXPECT_EQ(read_text_document("caf\xe9", "text/plain; charset=iso-8859-1", URL).body, "caf\xc3\xa9");
}

TEST(PdfDocument, ReadsPagesInOrderWithTheirBreaks) {
  const std::string pdf = make_pdf({{{"Otters of the river", "The first page speaks of otters."}, {}, false},
                                    {{"The second page mentions zebras.", "A last line."}, {}, true}},
                                   "Report on Otters");
  FetchedPage page = read_pdf(pdf);
  EXPECT_EQ(page.kind, DocumentKind::pdf);
  EXPECT_EQ(page.without_text, "");
  EXPECT_EQ(page.title, "Report on Otters");
  EXPECT_EQ(page.body,
            "Otters of the river\nThe first page speaks of otters.\f"
            "The second page mentions zebras.\nA last line.");
  EXPECT_EQ(page.links.size(), 0u);
}

TEST(PdfDocument, TitleIsTheFieldThenTheFirstHeadingThenTheFileName) {
  const PdfPage headed{{"Field Guide to Mosses", "Mosses grow in shade and damp places all year round."}, {}, false};
  const PdfPage unheaded{{"1.", std::string(150, 'x')}, {}, false};
  EXPECT_EQ(read_pdf(make_pdf({headed}, "  ")).title, "Field Guide to Mosses");  // a field without words
  EXPECT_EQ(read_pdf(make_pdf({headed}, "-")).title, "Field Guide to Mosses");
  EXPECT_EQ(read_pdf(make_pdf({unheaded})).title, "Annual report.pdf");
  EXPECT_EQ(read_pdf(make_pdf({{{}, {}, false}})).title, "Annual report.pdf");
}

TEST(PdfDocument, EncryptedOnesOpenWithoutAPasswordOrSayTheyNeedOne) {
  const std::string plain = make_pdf({{{"Secret ledger", "Numbers of the quarter."}, {}, false}}, "Ledger");
  const std::string open = encrypted(plain, "");
  const std::string locked = encrypted(plain, "user-secret");
  if (open.empty() || locked.empty()) GTEST_SKIP() << "qpdf is not installed";
  FetchedPage readable = read_pdf(open);
  EXPECT_EQ(readable.title, "Ledger");
  EXPECT_EQ(readable.body, "Secret ledger\nNumbers of the quarter.");
  FetchedPage closed = read_pdf(locked);
  EXPECT_EQ(closed.kind, DocumentKind::pdf);
  EXPECT_EQ(closed.body, "");
  EXPECT_EQ(closed.title, "Annual report.pdf");
  EXPECT_EQ(closed.without_text, "the PDF needs a password");
}

TEST(PdfDocument, BrokenOnesAreSavedWithoutText) {
  const std::string pdf = make_pdf({{{"Some text"}, {}, false}});
  for (const std::string& broken : {pdf.substr(0, 40), std::string(), std::string("%PDF-1.4\n") + std::string(5000, '\xff'),
                                    std::string("<html>not a pdf</html>")}) {
    FetchedPage page = read_pdf(broken);
    EXPECT_EQ(page.kind, DocumentKind::pdf);
    EXPECT_EQ(page.body, "");
    EXPECT_EQ(page.without_text, "the PDF could not be read");
  }
  // A file cut off before its cross-reference table never yields its syntax.
  EXPECT_EQ(read_pdf(pdf.substr(0, pdf.find("xref"))).body.find("obj"), std::string::npos);
}

TEST(PdfDocument, OneHundredThousandEmptyPagesEndInBoundedTime) {
  const auto start = std::chrono::steady_clock::now();
  FetchedPage page = read_pdf(make_empty_pages_pdf(100'000));
  EXPECT_EQ(page.without_text, "");
  EXPECT_EQ(page.body, std::string(99'999, '\f'));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(PdfReaderChild, EachLimitStopsAFileThatExceedsIt) {
  testing::TempDir dir;
  const std::string heavy = heavy_pdf(8, 150'000);  // ~2 s of CPU, ~250 MB while a page is read
  // Within generous limits the same file reads: the limits, not the file,
  // stop the child below.
  PdfLimits roomy{1024, 60, std::chrono::seconds(120), 64u << 20};
  ASSERT_EQ(read_pdf(heavy, roomy).without_text, "");

  int fd = memfd_create("heavy", 0);
  ASSERT_EQ(write(fd, heavy.data(), heavy.size()), static_cast<ssize_t>(heavy.size()));
  struct Case {
    const char* what;
    PdfLimits limits;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"memory", {128, 60, std::chrono::seconds(120), 64u << 20}, ""},
      {"cpu", {1024, 1, std::chrono::seconds(120), 64u << 20}, "CPU time limit reached"},
      {"wall", {1024, 60, std::chrono::milliseconds(300), 64u << 20}, "wall time limit reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    PdfText text = read_pdf_text(reader(c.limits), fd);
    EXPECT_EQ(text.outcome, PdfText::Outcome::unreadable);
    if (*c.why) {
      EXPECT_EQ(text.why, c.why);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  close(fd);

  const std::string wordy = make_pdf({{std::vector<std::string>(40, "a line of forty characters, more or less"), {}, false}});
  PdfLimits small_output = roomy;
  small_output.max_output = 1000;
  EXPECT_EQ(read_pdf(wordy, roomy).without_text, "");
  EXPECT_EQ(read_pdf(wordy, small_output).without_text, "the PDF could not be read");
}

TEST(PdfReaderChild, AMissingHelperReadsNothing) {
  int fd = memfd_create("doc", 0);
  EXPECT_EQ(read_pdf_text(PdfReader{}, fd).why, "no PDF reader");
  EXPECT_THROW(read_pdf_text(PdfReader{"/nonexistent/moorlet-pdftext", {}}, fd), ConnectionFailure);
  close(fd);
  // A PDF in memory goes to the child through a memfd of its own, which is
  // closed again when no child starts.
  const auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  const auto before = open_descriptors();
  EXPECT_THROW(read_pdf_document(PdfReader{"/nonexistent/moorlet-pdftext", {}}, std::string_view(make_pdf({})), URL),
               ConnectionFailure);
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace moorlet
