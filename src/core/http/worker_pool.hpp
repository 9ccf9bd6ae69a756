#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dorvex::http {

// Runs handlers off the I/O threads. Waking a sleeping thread costs far more than a handler
// that answers from memory, so a task is left for the workers already running as long as they
// keep up: one more is woken when nobody runs, when tasks queue up while fewer workers run than
// there are cores, or when the queue stops moving (running workers may be waiting on the
// database; a watchman notices that when nothing new is posted). The most recently idle worker
// is woken first; threads are started on demand up to the limit.
//
// The queue is bounded: Post refuses a task once `max_queued` wait, and a task that waited
// longer than `max_wait` before a worker took it runs its `expired` action instead (a client
// that has likely given up must not have its request carried out late). An exception escaping
// a task is logged and ends neither the worker nor the process.
class WorkerPool {
 public:
  // 0 for `max_queued` or `max_wait` means no bound.
  explicit WorkerPool(size_t max_threads, size_t max_queued = 0,
                      std::chrono::milliseconds max_wait = std::chrono::milliseconds(0));
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False, with nothing queued, when the queue is full.
  bool Post(std::function<void()> task, std::function<void()> expired = nullptr);

  size_t Queued() const;

  // Finishes the queued tasks, then stops every thread. Later calls do nothing.
  void Join();

 private:
  struct Task {
    std::function<void()> run;
    std::function<void()> expired;
    std::chrono::steady_clock::time_point queued;
  };
  struct Worker {
    std::condition_variable cv;
    bool wake = false;
  };
  using Clock = std::chrono::steady_clock;

  Worker* wakeOrStartLocked();
  void loop(Worker& self);
  void watch();

  static constexpr std::chrono::microseconds kStall{500};
  static constexpr std::chrono::milliseconds kWatch{5};

  const size_t max_threads_;
  const size_t cores_;
  const size_t max_queued_;
  const std::chrono::milliseconds max_wait_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable watch_cv_;
  std::deque<Task> tasks_;
  uint64_t taken_ = 0;        // tasks started so far
  Clock::time_point last_take_{};  // when the last one was started
  size_t running_ = 0;        // workers not asleep
  bool watch_asleep_ = false;
  std::vector<Worker*> idle_;  // a stack: the last to go idle is woken first
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  std::thread watchman_;
  bool stopping_ = false;
};

}  // namespace dorvex::http
