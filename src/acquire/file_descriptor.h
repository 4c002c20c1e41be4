// An owned file descriptor, closed with its owner: a pipe's end, a memfd
// handed to a child. Not copyable; one thread uses it at a time.
#pragma once

#include <unistd.h>

namespace moorlet {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  // Closes the descriptor now (when there is one).
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace moorlet
