// Incremental head reading (see head_reader.h). The head is parsed again only
// when a line may have been completed or the line being received may have
// passed its limit, so a head sent byte by byte costs one parse per line, not
// one per byte.
#include "http/head_reader.h"

namespace moorlet {

bool HeadReader::append(std::string_view bytes) {
  size_t before = buffer_.size();
  buffer_.append(bytes);
  size_t lf = buffer_.rfind('\n');
  bool new_line = lf != std::string::npos && lf >= before;
  if (new_line) line_start_ = lf + 1;
  if (!new_line && buffer_.size() - line_start_ <= MAX_REQUEST_LINE) return false;
  parsed_ = parse_head(buffer_);
  return parsed_.outcome != HeadParse::Outcome::INCOMPLETE;
}

}  // namespace moorlet
