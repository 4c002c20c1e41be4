// A body that streams to disk instead of memory: documents may be larger
// than a page, and none is ever held whole in the server's memory. The file
// lives in a folder of the data directory and loses its name as soon as it
// is made, so the kernel frees it when the last descriptor closes, also
// after a crash; remove_spool_leftovers clears what a crash between the two
// steps could leave.
//
// Not thread-safe: one transfer writes one file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "acquire/file_descriptor.h"

namespace moorlet {

// The folder of the data directory `data_dir` that spool files go in.
std::string spool_dir_in(const std::string& data_dir);

class SpoolFile {
 public:
  // A new, empty file in `dir` (made when missing). Throws ConnectionFailure
  // when none can be made there.
  static std::unique_ptr<SpoolFile> create(const std::string& dir);
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // Appends `bytes`; false, with error() set, when the disk refuses them
  // (full, say). Never throws: it runs inside the HTTP client's callback.
  bool append(std::string_view bytes);
  const std::string& error() const { return error_; }
  int fd() const { return fd_.get(); }
  std::size_t size() const { return size_; }
  // The first `n` bytes (fewer when the file is shorter).
  std::string head(std::size_t n) const;

 private:
  explicit SpoolFile(int fd) : fd_(fd) {}
  FileDescriptor fd_;
  std::size_t size_ = 0;
  std::string error_;
};

// Removes the spool files a crash left in `dir`.
void remove_spool_leftovers(const std::string& dir);

}  // namespace moorlet
