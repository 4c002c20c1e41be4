// moorlet-pdftext: reads the text of one PDF, for the fetcher's PDF reader
// (acquire/pdf_text.h), which starts it for every PDF it reads. PDF parsers
// have a long record of crashes, hangs and memory blow-ups on crafted files,
// so the parsing happens here, in a process of its own that can only harm
// itself: before it reads anything it takes its limits (address space and
// CPU time from the command line, no files written, no core dumps) and, where
// the kernel lets it, leaves the network for an empty namespace of its own.
//
//   moorlet-pdftext MEMORY_MIB CPU_SECONDS < document.pdf > text
//
// Standard input is the document (a regular file or memfd, mapped rather
// than copied). On success (exit 0) standard output is the document's Title
// field on the first line (newlines made spaces; empty when it has none),
// then the text of each page in reading order, pages separated by a form
// feed. Exit 3: the document needs a password. Exit 4: it is no PDF poppler
// can open. Anything else (a signal, a limit) is a failure the reader reports
// as such.
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "pdftext/pdf_extract.h"

namespace {

constexpr int EXIT_USAGE = 2;

void set_limit(int resource, rlim_t value, rlim_t hard) {
  struct rlimit limit{value, hard};
  if (setrlimit(resource, &limit) != 0) _exit(EXIT_USAGE);  // never read without them
}

void write_all(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) _exit(EXIT_FAILURE);  // the reader stopped listening
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return EXIT_USAGE;
  const unsigned long memory_mib = std::strtoul(argv[1], nullptr, 10);
  const unsigned long cpu_seconds = std::strtoul(argv[2], nullptr, 10);
  if (memory_mib == 0 || cpu_seconds == 0) return EXIT_USAGE;
  const rlim_t memory = static_cast<rlim_t>(memory_mib) << 20;
  set_limit(RLIMIT_AS, memory, memory);
  // SIGXCPU at the soft limit tells the reader why; the kernel's SIGKILL a
  // second later stops a child that ignored it.
  set_limit(RLIMIT_CPU, cpu_seconds, cpu_seconds + 1);
  set_limit(RLIMIT_FSIZE, 0, 0);
  set_limit(RLIMIT_CORE, 0, 0);
  // As root, or where unprivileged user namespaces are allowed, the process
  // loses its network altogether; elsewhere it keeps one it never uses.
  if (unshare(CLONE_NEWNET) != 0) unshare(CLONE_NEWUSER | CLONE_NEWNET);

  struct stat info{};
  if (fstat(STDIN_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return EXIT_USAGE;
  if (info.st_size <= 0 || info.st_size > 0x7fffffff) return EXIT_NOT_A_PDF;
  const auto size = static_cast<std::size_t>(info.st_size);
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
  if (data == MAP_FAILED) return EXIT_FAILURE;

  std::string text;
  const int status = extract_pdf_text(static_cast<const char*>(data), size, text);
  if (status != 0) return status;
  write_all(text);
  return EXIT_SUCCESS;
}
