// Turns for long requests (see heavy_work.h).
#include "web/kit/heavy_work.h"

#include <semaphore>

namespace moorlet {

namespace {

std::counting_semaphore<HEAVY_AT_ONCE>& turns() {
  static std::counting_semaphore<HEAVY_AT_ONCE> semaphore(HEAVY_AT_ONCE);
  return semaphore;
}

}  // namespace

HeavyWorkTurn::HeavyWorkTurn() { turns().acquire(); }

HeavyWorkTurn::~HeavyWorkTurn() { turns().release(); }

}  // namespace moorlet
