// The PDFs of a local folder for the PDF benchmarks: every *.pdf and
// *.pdf.gz under it (Debian's documentation packages install some under
// /usr/share/doc), unpacked, each distinct document once, in path order.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace moorlet::bench {

struct LocalPdf {
  std::string path;
  std::string bytes;
};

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

// The files under `dir` whose bytes (unpacked) begin with "%PDF-", a file
// whose bytes an earlier path already had left out.
inline std::vector<LocalPdf> distinct_local_pdfs(const std::string& dir) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string p = entry.path().string();
    if (entry.is_regular_file() && (p.ends_with(".pdf") || p.ends_with(".pdf.gz"))) paths.push_back(p);
  }
  std::sort(paths.begin(), paths.end());
  std::set<std::string> seen;
  std::vector<LocalPdf> pdfs;
  for (const std::string& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (p.ends_with(".gz")) bytes = gunzip(bytes);
    if (bytes.starts_with("%PDF-") && seen.insert(bytes).second) pdfs.push_back({p, std::move(bytes)});
  }
  return pdfs;
}

}  // namespace moorlet::bench
