// The CSRF secret's file (see csrf_secret.h). A new secret is written to a
// private temporary file beside its place and linked there, not renamed: a
// link never replaces a file another process made meanwhile, and the loser
// of such a race reads the winner's secret.
#include "web/kit/csrf_secret.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace moorlet {

namespace fs = std::filesystem;

namespace {

constexpr mode_t OWNER_ONLY = 0600;

std::runtime_error file_error(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void write_all(int fd, const unsigned char* data, size_t size, const std::string& path) {
  for (size_t written = 0; written < size;) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw file_error("Cannot write", path);
    written += static_cast<size_t>(n);
  }
}

// The secret in an existing file, or nothing when there is no file.
std::optional<CsrfSecret> read_secret(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw file_error("Cannot read", path);
  }
  Descriptor file(fd);
  struct stat info;
  if (::fstat(file.get(), &info) != 0) throw file_error("Cannot read", path);
  if ((info.st_mode & 0777) != OWNER_ONLY && ::fchmod(file.get(), OWNER_ONLY) != 0) {
    throw file_error("Cannot set permissions of", path);
  }
  CsrfSecret secret;
  size_t filled = 0;
  unsigned char extra = 0;
  while (true) {
    unsigned char* into = filled < CSRF_SECRET_BYTES ? secret.bytes.data() + filled : &extra;
    const size_t room = filled < CSRF_SECRET_BYTES ? CSRF_SECRET_BYTES - filled : 1;
    const ssize_t n = ::read(file.get(), into, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw file_error("Cannot read", path);
    if (n == 0) break;
    filled += static_cast<size_t>(n);
    if (filled > CSRF_SECRET_BYTES) break;
  }
  if (filled != CSRF_SECRET_BYTES) {
    throw std::runtime_error(path + " does not hold a secret of " + std::to_string(CSRF_SECRET_BYTES) +
                             " bytes; delete it and a new one is made");
  }
  return secret;
}

}  // namespace

CsrfSecret random_csrf_secret() {
  CsrfSecret secret;
  for (size_t filled = 0; filled < CSRF_SECRET_BYTES;) {
    const ssize_t n = ::getrandom(secret.bytes.data() + filled, CSRF_SECRET_BYTES - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("secure random source failed");
    filled += static_cast<size_t>(n);
  }
  return secret;
}

CsrfSecret load_or_create_csrf_secret(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  if (std::optional<CsrfSecret> stored = read_secret(path)) return *stored;

  const CsrfSecret secret = random_csrf_secret();
  std::string temporary = path + ".tmp-XXXXXX";
  {
    // mkstemp makes the file with mode 0600.
    Descriptor file(::mkstemp(temporary.data()));
    if (file.get() < 0) throw file_error("Cannot create", path);
    try {
      write_all(file.get(), secret.bytes.data(), secret.bytes.size(), path);
      if (::fsync(file.get()) != 0) throw file_error("Cannot write", path);
    } catch (...) {
      ::unlink(temporary.c_str());
      throw;
    }
  }
  const bool linked = ::link(temporary.c_str(), path.c_str()) == 0;
  const int link_error = errno;
  ::unlink(temporary.c_str());
  if (linked) return secret;
  errno = link_error;
  if (link_error != EEXIST) throw file_error("Cannot create", path);
  // Made by another process meanwhile.
  if (std::optional<CsrfSecret> stored = read_secret(path)) return *stored;
  throw std::runtime_error("Cannot create " + path + ": it came and went while it was being made");
}

}  // namespace moorlet
