// bz2 through libbz2's streaming interface (see compression.h).
#include "reticulum/compression.h"

#include <bzlib.h>

#include <stdexcept>

namespace reticulum {
namespace {

constexpr size_t CHUNK = 64 * 1024;

// Ends the decompression stream however the function is left.
class Decompressor {
 public:
  Decompressor() {
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) throw std::runtime_error("bz2 init failed");
  }
  ~Decompressor() { BZ2_bzDecompressEnd(&stream_); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  bz_stream* operator->() { return &stream_; }
  bz_stream* get() { return &stream_; }

 private:
  bz_stream stream_{};
};

}  // namespace

Bytes bz2_compress(const Bytes& data) {
  // libbz2's documented worst case: 1% larger plus 600 bytes.
  unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  Bytes out(size);
  int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                    const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                    static_cast<unsigned int>(data.size()), 9, 0, 0);
  if (rc != BZ_OK) throw std::runtime_error("bz2 compression failed");
  out.resize(size);
  return out;
}

std::optional<Bytes> bz2_decompress(const uint8_t* data, size_t size, size_t max_size) {
  Bytes out;
  size_t consumed = 0;
  size_t complete = 0;  // output size at the end of the last whole stream
  while (consumed < size) {
    // Bytes after a whole stream that do not form another one are ignored,
    // as the common bz2 tools do; the resource hash still checks the result.
    auto leftover = [&]() -> std::optional<Bytes> {
      if (complete == 0 && consumed == 0) return std::nullopt;
      out.resize(complete);
      return out;
    };
    Decompressor stream;
    stream->next_in = const_cast<char*>(reinterpret_cast<const char*>(data + consumed));
    stream->avail_in = static_cast<unsigned int>(size - consumed);
    int rc = BZ_OK;
    while (rc != BZ_STREAM_END) {
      size_t start = out.size();
      size_t room = std::min(CHUNK, max_size + 1 - start);
      out.resize(start + room);
      stream->next_out = reinterpret_cast<char*>(out.data() + start);
      stream->avail_out = static_cast<unsigned int>(room);
      rc = BZ2_bzDecompress(stream.get());
      out.resize(start + room - stream->avail_out);
      if (out.size() > max_size) return std::nullopt;
      if (rc != BZ_OK && rc != BZ_STREAM_END) return leftover();
      // All input used, room left, stream not ended: it was cut short.
      if (rc == BZ_OK && stream->avail_in == 0 && stream->avail_out != 0) return leftover();
    }
    consumed = size - stream->avail_in;
    complete = out.size();
  }
  if (size == 0) return std::nullopt;
  return out;
}

}  // namespace reticulum
