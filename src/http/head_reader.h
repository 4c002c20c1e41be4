// Reading a request head as its bytes trickle in. The accept loop feeds each
// connection's bytes here as they arrive and hands the connection to a
// worker only once the head is complete or refused, so a client that sends
// slowly or not at all costs a descriptor and a buffer, never a thread.
//
// Thread-safety: one reader per connection, used by one thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "http/http_head.h"

namespace moorlet {

class HeadReader {
 public:
  // Appends `bytes` to what the client has sent. Returns true once the head
  // is decided: parsed().outcome is then COMPLETE or REFUSED, and bytes
  // after the head (the start of a body) stay in buffer().
  bool append(std::string_view bytes);

  const HeadParse& parsed() const { return parsed_; }
  std::string& buffer() { return buffer_; }
  bool empty() const { return buffer_.empty(); }
  size_t size() const { return buffer_.size(); }

 private:
  std::string buffer_;
  HeadParse parsed_;
  size_t line_start_ = 0;  // where the line being received begins
};

}  // namespace moorlet
