#include "base/periodic_look.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "support/wait.h"

namespace moorlet {
namespace {

TEST(PeriodicLook, LooksAgainAndAgainUntilStopped) {
  std::atomic<int> looks{0};
  std::unique_ptr<PeriodicLook> look = PeriodicLook::every(std::chrono::milliseconds(1), [&] { ++looks; });
  EXPECT_TRUE(testing::wait_until([&] { return looks.load() >= 3; }));
  look->stop();
  const int seen = looks.load();
  look->stop();  // a second stop does nothing
  EXPECT_EQ(looks.load(), seen);
}

TEST(PeriodicLook, StopEndsTheWaitAtOnceWithoutALook) {
  std::atomic<int> looks{0};
  {
    PeriodicLook look(std::chrono::hours(1), [&] {
      ++looks;
      return std::chrono::milliseconds(1);
    });
  }  // the destructor stops it: the test would hang here for an hour otherwise
  EXPECT_EQ(looks.load(), 0);
}

TEST(PeriodicLook, EachLookSaysHowLongToWaitForTheNext) {
  // Three quick looks, then one that asks for an hour: the fourth never
  // comes while the test waits, and stop() still ends the hour at once.
  std::atomic<int> looks{0};
  PeriodicLook look(std::chrono::milliseconds(0), [&] {
    return ++looks < 3 ? std::chrono::milliseconds(1) : std::chrono::milliseconds(std::chrono::hours(1));
  });
  EXPECT_TRUE(testing::wait_until([&] { return looks.load() == 3; }));
  look.stop();
  EXPECT_EQ(looks.load(), 3);
}

}  // namespace
}  // namespace moorlet
