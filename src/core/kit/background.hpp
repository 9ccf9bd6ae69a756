#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Work that runs after a commit and only informs (messages, feed pushes, cashbook refresh): a
// few threads and a bounded queue instead of a thread per side effect. A task never fails the
// request that posted it: what it throws is caught and logged with the task's name. A full queue
// refuses the task (logged) rather than letting a burst pile up without end. Stop() runs what is
// queued and joins the threads; the destructor stops.
namespace dorvex::kit {

class Background {
 public:
  struct Options {
    int threads = 2;
    std::size_t capacity = 1024;  // queued tasks at most
  };

  Background() : Background(Options{}) {}
  explicit Background(Options options);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Queues `task`; false (and a log line) when the queue is full or the executor has stopped.
  bool Post(std::string name, std::function<void()> task);
  // Runs the queued tasks, then joins the threads. Posting afterwards is refused.
  void Stop();

  // Counters for tests and the log.
  std::int64_t Completed() const;
  std::int64_t Failed() const;
  std::int64_t Refused() const;

 private:
  struct Task {
    std::string name;
    std::function<void()> fn;
  };
  void loop();

  const Options options_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::int64_t completed_ = 0, failed_ = 0, refused_ = 0;
  std::vector<std::thread> threads_;  // started in the constructor, joined by Stop
};

}  // namespace dorvex::kit
