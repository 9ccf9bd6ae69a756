/*
 * Checks a WorkerPool with one worker, room for two queued tasks and a waiting limit of 50 ms. A
 * first task blocks the worker while the queue fills, overflows and ages past the limit. Once
 * released, the worker must call the expiry callbacks instead of the tasks, and later it must
 * survive tasks that throw.
 */
#include "core/http/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace dorvex::http {
namespace {

using namespace std::chrono_literals;

// Polls for up to 500 × 10 ms, about five seconds, and asks once more at the end so that a late
// success still counts.
template <class Pred>
bool waitFor(Pred done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(WorkerPoolTest, BoundedQueueLateTasksAndFaults) {
  WorkerPool pool(1, 2, 50ms);
  std::promise<void> release;
  std::shared_future<void> hold = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> ran{0};
  std::atomic<int> expired{0};
  ASSERT_TRUE(pool.Post([&] {
    started.set_value();
    hold.wait();
  }));
  // The blocking task must have left the queue before the next posts, or it would take one of the
  // two places.
  started.get_future().wait();
  EXPECT_TRUE(pool.Post([&] { ++ran; }, [&] { ++expired; }));
  EXPECT_TRUE(pool.Post([&] { ++ran; }, [&] { ++expired; }));
  EXPECT_FALSE(pool.Post([&] { ++ran; })) << "a third task queued behind two";
  std::this_thread::sleep_for(100ms);  // both wait past the limit
  release.set_value();
  EXPECT_TRUE(waitFor([&] { return expired == 2; }));
  EXPECT_EQ(ran, 0) << "a task that waited too long ran late";

  // A task that throws ends neither the worker nor the process.
  EXPECT_TRUE(pool.Post([] { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(pool.Post([] { throw 42; }));
  // Both throwing tasks have to leave the queue first, so that the next Post finds room.
  ASSERT_TRUE(waitFor([&] { return pool.Queued() == 0; }));
  EXPECT_TRUE(pool.Post([&] { ++ran; }));
  EXPECT_TRUE(waitFor([&] { return ran == 1; }));
}

}  // namespace
}  // namespace dorvex::http
