// Reading the text of a PDF in a child process (moorlet-pdftext, built with
// the project). Parsing a file from the web is the riskiest thing the fetcher
// does, so it never happens in the server: the child takes limits on its
// memory and CPU time before it reads anything, the reader here bounds its
// wall time and the output it reads back, and whatever the child does (crash,
// hang, limit hit) costs that one document and nothing else.
//
// Thread-safe: each call starts a child of its own with posix_spawn (a
// server with many threads must not fork without exec).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace moorlet {

// What one child may use. The defaults are the program's.
struct PdfLimits {
  std::size_t memory_mib = 512;  // address space of the child beside the mapped document
  int cpu_seconds = 30;          // CPU time before the kernel stops it
  std::chrono::milliseconds wall_time{60'000};  // a child blocked on nothing still ends
  std::size_t max_output = 32u << 20;           // bytes of text read back, at most
};

// How PDFs are read: the helper program and its limits. Start-up finds the
// helper beside its own executable; an empty path reads no PDF (each is
// saved without text).
struct PdfReader {
  std::string helper;
  PdfLimits limits;
};

// What the child made of one document.
struct PdfText {
  enum class Outcome { read, needs_password, unreadable };
  Outcome outcome = Outcome::unreadable;
  std::string title;  // the document's Title field, "" when it has none
  std::string text;   // page texts separated by '\f', as the child wrote them
  std::string why;    // for unreadable: what happened (for logs and tests)
};

// Reads the PDF in the regular file or memfd `fd` (read from its start; the
// descriptor stays the caller's). Never throws for anything the document
// does; throws ConnectionFailure only when no child can be started at all.
PdfText read_pdf_text(const PdfReader& reader, int fd);

// The helper's path for a program whose executable is `program` (from
// /proc/self/exe): moorlet-pdftext in the same directory.
std::string pdf_helper_beside(const std::string& program);

}  // namespace moorlet
