#include "support/temp_database.h"

#include "storage/database.h"

namespace moorlet::testing {

TempDatabase::TempDatabase() {
  set_data_dir(dir_.path());
  clear_pool();
  init_db();
}

TempDatabase::~TempDatabase() { clear_pool(); }

}  // namespace moorlet::testing
