// Bounded FIFO hash set (see hash_filter.h).
#include "reticulum/hash_filter.h"

namespace reticulum {

bool HashFilter::insert(const Bytes& hash) {
  if (!set_.insert(hash).second) return false;
  order_.push_back(hash);
  while (order_.size() > capacity_) {
    set_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

}  // namespace reticulum
