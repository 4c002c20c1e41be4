// The PDF reader (see pdf_text.h): starts moorlet-pdftext on the document,
// reads its output within the limits and tells what became of it.
#include "acquire/pdf_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "acquire/file_descriptor.h"
#include "base/errors.h"

namespace moorlet {
namespace {

using Clock = std::chrono::steady_clock;

// The helper's exit statuses (src/pdftext/main.cpp).
constexpr int EXIT_NEEDS_PASSWORD = 3;
constexpr int EXIT_NOT_A_PDF = 4;

// A started helper. Whatever way the reading ends, the child is killed (a
// no-op once it has exited) and reaped, so none is left behind.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  void kill_now() { kill(pid_, SIGKILL); }
  // The wait status; the child is gone afterwards.
  int wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

// posix_spawn's file actions, destroyed with their owner.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

PdfText unreadable(std::string why) {
  PdfText out;
  out.why = std::move(why);
  return out;
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    if (sig == SIGXCPU) return "CPU time limit reached";
    return std::string("ended by signal ") + strsignal(sig);
  }
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

std::string pdf_helper_beside(const std::string& program) {
  std::size_t slash = program.rfind('/');
  std::string dir = slash == std::string::npos ? "." : program.substr(0, slash);
  return dir + "/moorlet-pdftext";
}

PdfText read_pdf_text(const PdfReader& reader, int fd) {
  if (reader.helper.empty()) return unreadable("no PDF reader");
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw ConnectionFailure("Cannot start the PDF reader: no pipe");
  FileDescriptor from_child(ends[0]);
  FileDescriptor to_parent(ends[1]);

  SpawnActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), to_parent.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  // The child reads from the document's start whatever the caller did with it.
  if (lseek(fd, 0, SEEK_SET) < 0) return unreadable("document not seekable");

  // The document is mapped into the child, so its own size comes on top of
  // what parsing it may use.
  struct stat info{};
  const std::size_t document_mib = fstat(fd, &info) == 0 ? static_cast<std::size_t>(info.st_size) >> 20 : 0;
  std::string memory = std::to_string(reader.limits.memory_mib + document_mib);
  std::string cpu = std::to_string(reader.limits.cpu_seconds);
  char* argv[] = {const_cast<char*>(reader.helper.c_str()), memory.data(), cpu.data(), nullptr};
  char* envp[] = {nullptr};  // nothing of the server's environment goes along
  pid_t pid = -1;
  int rc = posix_spawn(&pid, reader.helper.c_str(), actions.get(), nullptr, argv, envp);
  if (rc != 0) {
    throw ConnectionFailure("Cannot start the PDF reader " + reader.helper + ": " + strerror(rc));
  }
  Child child(pid);
  to_parent.reset();

  const Clock::time_point deadline = Clock::now() + reader.limits.wall_time;
  std::string output;
  char buffer[1 << 16];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return unreadable("wall time limit reached");
    pollfd ready{from_child.get(), POLLIN, 0};
    int n = poll(&ready, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return unreadable("wall time limit reached");
    ssize_t got = read(from_child.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (output.size() + static_cast<std::size_t>(got) > reader.limits.max_output) {
      return unreadable("output limit reached");
    }
    output.append(buffer, static_cast<std::size_t>(got));
  }
  const int status = child.wait();
  if (WIFEXITED(status) && WEXITSTATUS(status) == EXIT_NEEDS_PASSWORD) {
    PdfText out;
    out.outcome = PdfText::Outcome::needs_password;
    return out;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == EXIT_NOT_A_PDF) return unreadable("not a PDF");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return unreadable(describe(status));
  PdfText out;
  out.outcome = PdfText::Outcome::read;
  std::size_t line_end = output.find('\n');
  if (line_end == std::string::npos) return unreadable("no title line");
  out.title = output.substr(0, line_end);
  // In place: a document's text may be megabytes, and several are read at once.
  output.erase(0, line_end + 1);
  out.text = std::move(output);
  return out;
}

}  // namespace moorlet
