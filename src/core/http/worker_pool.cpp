#include "core/http/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <string>

#include "core/log/logger.hpp"

namespace dorvex::http {

WorkerPool::WorkerPool(size_t max_threads, size_t max_queued, std::chrono::milliseconds max_wait)
    : max_threads_(std::max<size_t>(1, max_threads)),
      cores_(std::max(2u, std::thread::hardware_concurrency())),
      max_queued_(max_queued),
      max_wait_(max_wait) {
  watchman_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "dorvex-watch");
    watch();
  });
}

WorkerPool::~WorkerPool() { Join(); }

bool WorkerPool::Post(std::function<void()> task, std::function<void()> expired) {
  Worker* woken = nullptr;
  {
    std::lock_guard lock(mu_);
    if (max_queued_ > 0 && tasks_.size() >= max_queued_) return false;
    tasks_.push_back(Task{std::move(task), std::move(expired), Clock::now()});
    // Wake a worker when nobody would take the task, when tasks queue up while fewer workers
    // run than there are cores, or when none has been started for a while (every running
    // worker is held up, for example by the database).
    bool waiting = tasks_.size() > 1;
    if (running_ == 0 || (waiting && running_ < cores_) ||
        (waiting && Clock::now() - last_take_ > kStall)) {
      woken = wakeOrStartLocked();
    }
    if (watch_asleep_) {
      watch_asleep_ = false;
      watch_cv_.notify_one();
    }
  }
  // Outside the lock, so the woken thread does not block on it at once. Workers live as long
  // as the pool, so the notification never reaches a finished one.
  if (woken) woken->cv.notify_one();
  return true;
}

size_t WorkerPool::Queued() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

void WorkerPool::Join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    if (stopping_ && threads_.empty() && !watchman_.joinable()) return;
    stopping_ = true;
    for (Worker* w : idle_) {
      w->wake = true;
      w->cv.notify_one();
    }
    idle_.clear();
    threads.swap(threads_);
    watch_cv_.notify_one();
  }
  for (auto& t : threads) t.join();
  if (watchman_.joinable()) watchman_.join();
}

WorkerPool::Worker* WorkerPool::wakeOrStartLocked() {
  if (!idle_.empty()) {
    Worker* w = idle_.back();
    idle_.pop_back();
    w->wake = true;
    ++running_;
    return w;
  }
  if (threads_.size() < max_threads_ && !stopping_) {
    workers_.push_back(std::make_unique<Worker>());
    Worker* w = workers_.back().get();
    ++running_;
    threads_.emplace_back([this, w] {
      pthread_setname_np(pthread_self(), "dorvex-worker");
      loop(*w);
    });
  }
  return nullptr;
}

void WorkerPool::loop(Worker& self) {
  std::unique_lock lock(mu_);
  while (true) {
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      ++taken_;
      auto taken_at = Clock::now();
      last_take_ = taken_at;
      lock.unlock();
      bool late = max_wait_.count() > 0 && task.expired && taken_at - task.queued > max_wait_;
      try {
        if (late) {
          task.expired();
        } else {
          task.run();
        }
      } catch (const std::exception& e) {
        log::Line(std::string("worker: a task failed: ") + e.what());
      } catch (...) {
        log::Line("worker: a task failed with an unknown exception");
      }
      task = Task{};  // release what the task holds before waiting
      lock.lock();
      continue;
    }
    if (stopping_) break;
    self.wake = false;
    idle_.push_back(&self);
    --running_;
    self.cv.wait(lock, [&] { return self.wake; });
  }
  --running_;
}

// While tasks wait and nothing new is posted, checks that the queue moves; when it has not moved
// for a while every running worker is held up, so another one is put to work.
void WorkerPool::watch() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (tasks_.empty()) {
      // Nothing waits: sleep until a task is posted, so an idle server stays idle.
      watch_asleep_ = true;
      watch_cv_.wait(lock, [&] { return !watch_asleep_ || stopping_; });
      continue;
    }
    uint64_t seen = taken_;
    watch_cv_.wait_for(lock, kWatch);
    if (stopping_ || tasks_.empty() || taken_ != seen) continue;
    if (Worker* w = wakeOrStartLocked()) w->cv.notify_one();
  }
}

}  // namespace dorvex::http
