/*
 * Runs posted closures on a fixed set of worker threads fed from one bounded queue. Post appends
 * under the mutex and wakes one worker; a worker takes the oldest task, runs it with the mutex
 * released, then locks again to count the outcome. Once Stop sets its flag new posts are refused,
 * and a worker leaves when it finds the queue empty.
 */
#include "core/kit/background.hpp"

#include <exception>

#include "core/log/logger.hpp"

namespace dorvex::kit {

Background::Background(Options options) : options_(options) {
  const int n = options_.threads < 1 ? 1 : options_.threads;
  threads_.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) threads_.emplace_back([this] { loop(); });
}

Background::~Background() { Stop(); }

bool Background::Post(std::string name, std::function<void()> task) {
  bool stopping = false;
  {
    std::lock_guard lock(mu_);
    stopping = stopping_;
    if (!stopping_ && queue_.size() < options_.capacity) {
      queue_.push_back(Task{std::move(name), std::move(task)});
      cv_.notify_one();
      return true;
    }
    ++refused_;
  }
  // The name is still intact here, since it is moved from only on the path that returned true.
  log::Line("[background] " + name + " not run: " +
            (stopping ? std::string("stopping") : std::string("queue full")));
  return false;
}

void Background::Stop() {
  // Swapping under the lock leaves a second Stop, such as the destructor's, an empty list, so no
  // thread is joined twice. Joining happens unlocked because the workers need mu_ to drain the
  // queue.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
}

void Background::loop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    std::string failure;
    try {
      task.fn();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    {
      std::lock_guard lock(mu_);
      ++(failure.empty() ? completed_ : failed_);
    }
    if (!failure.empty()) log::Line("[background] " + task.name + " failed: " + failure);
  }
}

std::int64_t Background::Completed() const {
  std::lock_guard lock(mu_);
  return completed_;
}
std::int64_t Background::Failed() const {
  std::lock_guard lock(mu_);
  return failed_;
}
std::int64_t Background::Refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}

}  // namespace dorvex::kit
