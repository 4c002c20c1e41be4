// Unpacking gzip data, for the benchmarks that read Debian's packed
// documentation (PDFs, plain-text guides).
#pragma once

#include <zlib.h>

#include <string>

namespace moorlet::bench {

// `packed` gunzipped; what was read before an error when it is damaged.
inline std::string gunzip(const std::string& packed) {
  z_stream z{};
  inflateInit2(&z, 31);
  std::string out;
  char buffer[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  for (int rc = Z_OK; rc == Z_OK;) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

}  // namespace moorlet::bench
