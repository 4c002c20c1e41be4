#include "base/timestamp.h"

#include <ctime>

namespace moorlet {

std::string local_timestamp() { return local_timestamp(std::chrono::system_clock::now()); }

std::string local_timestamp(std::chrono::system_clock::time_point when) {
  std::time_t now = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace moorlet
