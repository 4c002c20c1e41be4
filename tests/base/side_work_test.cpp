#include "base/side_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/wait.h"

namespace moorlet {
namespace {

TEST(SideWork, RunsOnTheSideThreadOrTheCallersAndPassesItsErrorOn) {
  SideWorker worker;
  for (SideWorker* side : {&worker, static_cast<SideWorker*>(nullptr)}) {
    std::thread::id ran_on;
    SideTask task(side, [&] { ran_on = std::this_thread::get_id(); });
    task.wait();
    if (side == nullptr) {
      EXPECT_EQ(ran_on, std::this_thread::get_id());
    } else {
      EXPECT_NE(ran_on, std::thread::id());
    }

    SideTask failing(side, [] { throw std::runtime_error("read failed"); });
    EXPECT_THROW(failing.wait(), std::runtime_error);
    EXPECT_NO_THROW(failing.wait());  // said once
  }
}

// A request never waits for another request's side work: while the side
// thread is held up, a second task runs on its own caller's thread, and the
// side thread skips it later.
TEST(SideWork, BusySideThreadLeavesTheWorkToItsCaller) {
  SideWorker worker;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first_started{false};
  SideTask first(&worker, [&] {
    first_started = true;
    released.wait();
  });
  ASSERT_TRUE(testing::wait_until([&] { return first_started.load(); }));

  std::atomic<int> runs{0};
  std::thread::id ran_on;
  {
    SideTask second(&worker, [&] {
      ++runs;
      ran_on = std::this_thread::get_id();
    });
    second.wait();
  }
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  release.set_value();
  first.wait();
  SideTask after(&worker, [] {});  // queued behind the skipped one
  after.wait();
  EXPECT_EQ(runs.load(), 1);
}

// A task left without wait() (its caller leaving on an error) still ends
// before the locals its work uses go.
TEST(SideWork, TaskEndsItsWorkBeforeItGoes) {
  SideWorker worker;
  std::atomic<int> done{0};
  for (int i = 0; i < 100; ++i) {
    SideTask task(&worker, [&] { ++done; });
  }
  EXPECT_EQ(done.load(), 100);
}

}  // namespace
}  // namespace moorlet
