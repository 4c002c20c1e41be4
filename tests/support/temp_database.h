// A fresh, empty index database in a temporary folder, for tests that touch
// storage. While one exists, data_dir() points at its folder and get_db()
// hands out connections to its file; the pool is emptied on the way in and
// on the way out, so no connection leaks from one test into the next.
//
// Use one per test (for example as a member of the test fixture). Not for
// tests that run side by side in one process: the data directory is global.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace moorlet::testing {

class TempDatabase {
 public:
  TempDatabase();  // set_data_dir + clear_pool + init_db
  ~TempDatabase();  // clear_pool
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  const std::string& dir() const { return dir_.path(); }
  std::string path() const { return dir_.file("index.db"); }

 private:
  TempDir dir_;
};

}  // namespace moorlet::testing
