// The PDFs of a local folder for the PDF benchmarks: every *.pdf and
// *.pdf.gz under it (Debian's documentation packages install some under
// /usr/share/doc), unpacked, each distinct document once, in path order.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "gunzip.h"

namespace moorlet::bench {

struct LocalPdf {
  std::string path;
  std::string bytes;
};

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
