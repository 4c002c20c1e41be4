#include "base/periodic_look.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "support/wait.h"

namespace moorlet {
namespace {

TEST(PeriodicLook, LooksAgainAndAgainUntilStopped) {
  std::atomic<int> looks{0};
  PeriodicLook look(std::chrono::milliseconds(1), [&] { ++looks; });
  EXPECT_TRUE(testing::wait_until([&] { return looks.load() >= 3; }));
  look.stop();
  const int seen = looks.load();
  look.stop();  // a second stop does nothing
  EXPECT_EQ(looks.load(), seen);
}

TEST(PeriodicLook, StopEndsTheWaitAtOnceWithoutALook) {
  std::atomic<int> looks{0};
  {
    PeriodicLook look(std::chrono::hours(1), [&] { ++looks; });
  }  // the destructor stops it: the test would hang here for an hour otherwise
  EXPECT_EQ(looks.load(), 0);
}

}  // namespace
}  // namespace moorlet
