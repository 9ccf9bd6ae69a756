#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dorvex::http {

// Steady-clock ticks, the unit of connection deadlines.
int64_t NowTicks();
int64_t TicksAfter(std::chrono::milliseconds d);

// Something an event loop's epoll instance reports on.
class Watched {
 public:
  virtual ~Watched() = default;
  virtual void OnEvents(uint32_t events) = 0;
};

class EventLoop;

// A client connection, kept alive by its loop until it closes. Every call is made on the loop.
class Connection : public Watched {
 public:
  // Closes the connection when its deadline has passed (the loop's sweep).
  virtual void ExpireIfDue(int64_t now_ticks) = 0;
  // Closes the connection unless a request is in progress on it.
  virtual void CloseIfIdle() = 0;
  virtual void Close() = 0;
  // Since when the connection has waited for a request between requests (steady-clock ticks);
  // 0 while a request is under way.
  virtual int64_t IdleSince() const = 0;

 protected:
  friend class EventLoop;
  std::list<std::shared_ptr<Connection>>::iterator position_;
};

// One event loop on its own thread over its own epoll instance. A connection stays on the loop
// it was given; time-outs are checked by the loop's sweep instead of a timer per operation.
class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Starts the thread; the sweep runs every `tick`.
  void Start(std::chrono::milliseconds tick);
  // Ends the loop, then runs what was posted too late for it (closing connections and
  // listeners) on the calling thread.
  void Stop();

  // Runs `fn` on the loop's thread.
  void Post(std::function<void()> fn);

  // Watches a descriptor (epoll_ctl ADD) for `events`, reported to `w`.
  bool Watch(int fd, uint32_t events, Watched* w);
  // Changes what is watched (0 pauses the descriptor), or stops watching it without closing it.
  bool Modify(int fd, uint32_t events, Watched* w);
  bool Unwatch(int fd);

  // Runs `fn` on the loop at every sweep, for the life of the loop.
  void OnSweep(std::function<void(int64_t now_ticks)> fn);

  // On the loop: closes up to `count` connections that have waited longest for a request.
  size_t CloseOldestIdle(size_t count);
  size_t ConnectionCount();

  // Keeps a connection alive until Forget.
  void Adopt(std::shared_ptr<Connection> c);
  // On the loop: drops a closed connection once the current batch of events is done.
  void Forget(Connection& c);
  std::vector<std::shared_ptr<Connection>> Connections();

 private:
  void wake();
  void run();
  void runPosted();

  int epfd_ = -1;
  int wake_fd_ = -1;
  std::chrono::milliseconds tick_{250};
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  std::vector<std::function<void(int64_t)>> sweepers_;  // touched on the loop only

  std::mutex post_mu_;  // guards posted_ and wake_armed_
  std::vector<std::function<void()>> posted_;
  bool wake_armed_ = false;

  std::mutex connections_mu_;  // guards connections_ and closed_
  std::list<std::shared_ptr<Connection>> connections_;
  std::vector<std::shared_ptr<Connection>> closed_;
};

}  // namespace dorvex::http
