// Spool files (see spool_file.h).
#include "acquire/spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/errors.h"

namespace moorlet {
namespace {

constexpr std::string_view SPOOL_PREFIX = "document-";

}  // namespace

std::string spool_dir_in(const std::string& data_dir) { return data_dir + "/downloads"; }

std::unique_ptr<SpoolFile> SpoolFile::create(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  std::string path = dir + "/" + std::string(SPOOL_PREFIX) + "XXXXXX";
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) throw ConnectionFailure("Cannot store the document while it downloads: " + std::string(strerror(errno)));
  unlink(path.c_str());  // the open descriptor keeps the file until it closes
  return std::unique_ptr<SpoolFile>(new SpoolFile(fd));
}

bool SpoolFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? strerror(errno) : "nothing written";
      return false;
    }
    size_ += static_cast<std::size_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string SpoolFile::head(std::size_t n) const {
  std::string out(std::min(n, size_), '\0');
  ssize_t got = pread(fd_.get(), out.data(), out.size(), 0);
  out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return out;
}

void remove_spool_leftovers(const std::string& dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().filename().string().starts_with(SPOOL_PREFIX)) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

}  // namespace moorlet
