// Small helpers shared by the semantic benchmarks: a clock, the process's
// resident memory, and a scratch data directory with a database in it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "storage/database.h"

namespace moorlet::bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds used by the whole process so far (all threads, user and
// system): unlike wall time, not inflated when other programs share the cores.
inline double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A memory figure of /proc/self/status in MiB ("VmRSS:" now, "VmHWM:" the
// peak so far).
inline double status_mib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
  }
  return 0.0;
}
inline double resident_mib() { return status_mib("VmRSS:"); }
inline double peak_resident_mib() { return status_mib("VmHWM:"); }

// A fresh data directory with an initialised database; removed at exit.
class ScratchData {
 public:
  ScratchData() {
    std::string pattern = (std::filesystem::temp_directory_path() / "moorlet-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    set_data_dir(dir_.string());
    init_db();
  }
  ~ScratchData() {
    clear_pool();
    std::filesystem::remove_all(dir_);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace moorlet::bench
