/*
 * Runs one thread that waits on epoll, hands events to their watchers, runs posted tasks and
 * sweeps connections for expiry. Other threads reach it through Post, which queues work under a
 * lock and wakes the loop through an eventfd. Closed connections are parked until the end of the
 * round, because events already fetched hold raw pointers to them. Start comes first, and Stop
 * must join the thread before the loop is destroyed.
 */
#include "core/http/event_loop.hpp"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <exception>
#include <string>

#include "core/log/logger.hpp"

namespace dorvex::http {

using Clock = std::chrono::steady_clock;

namespace {

// The loop outlives anything one connection does wrong: the fault is logged and the loop goes on.
void logFailure(const char* where) {
  try {
    // Rethrows the exception being handled, so this may only be called from inside a catch block.
    throw;
  } catch (const std::exception& e) {
    log::Line(std::string("I/O loop: ") + where + " failed: " + e.what());
  } catch (...) {
    log::Line(std::string("I/O loop: ") + where + " failed with an unknown exception");
  }
}

}  // namespace

int64_t NowTicks() { return Clock::now().time_since_epoch().count(); }

int64_t TicksAfter(std::chrono::milliseconds d) {
  return NowTicks() + std::chrono::duration_cast<Clock::duration>(d).count();
}

EventLoop::EventLoop() {
  epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;  // the wake-up descriptor
  ::epoll_ctl(epfd_, EPOLL_CTL_ADD, wake_fd_, &ev);
}

EventLoop::~EventLoop() {
  // Tasks and connections go first, while both descriptors are open, so a destructor that still
  // calls Unwatch finds a valid epoll instance.
  posted_.clear();
  connections_.clear();
  closed_.clear();
  ::close(wake_fd_);
  ::close(epfd_);
}

void EventLoop::Start(std::chrono::milliseconds tick) {
  tick_ = tick;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "dorvex-io");
    run();
  });
}

void EventLoop::Stop() {
  // The flag is set before the wake-up so the woken loop sees it. The join rules out calling this
  // on the loop's own thread. Tasks posted by the final batch are not run.
  stopping_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
  runPosted();
}

void EventLoop::Post(std::function<void()> fn) {
  bool signal = false;
  {
    std::lock_guard lock(post_mu_);
    posted_.push_back(std::move(fn));
    // Only the first post since the last drain writes to the eventfd; later ones ride on that
    // wake-up.
    signal = !wake_armed_;
    wake_armed_ = true;
  }
  if (signal) wake();
}

bool EventLoop::Watch(int fd, uint32_t events, Watched* w) {
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = w;
  return ::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool EventLoop::Modify(int fd, uint32_t events, Watched* w) {
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = w;
  return ::epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev) == 0;
}

bool EventLoop::Unwatch(int fd) { return ::epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr) == 0; }

void EventLoop::OnSweep(std::function<void(int64_t)> fn) {
  // Goes through the queue because sweepers_ has no lock and belongs to the loop thread.
  Post([this, fn = std::move(fn)]() mutable { sweepers_.push_back(std::move(fn)); });
}

size_t EventLoop::CloseOldestIdle(size_t count) {
  std::vector<std::pair<int64_t, std::shared_ptr<Connection>>> idle;
  for (auto& c : Connections()) {
    if (int64_t since = c->IdleSince(); since != 0) idle.emplace_back(since, std::move(c));
  }
  count = std::min(count, idle.size());
  // Only the split matters, not full order: with idle times 50, 10 and 30 and a count of 2, those
  // at 10 and 30 are closed.
  std::nth_element(idle.begin(), idle.begin() + static_cast<ptrdiff_t>(count), idle.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < count; ++i) idle[i].second->Close();
  return count;
}

size_t EventLoop::ConnectionCount() {
  std::lock_guard lock(connections_mu_);
  return connections_.size();
}

void EventLoop::Adopt(std::shared_ptr<Connection> c) {
  std::lock_guard lock(connections_mu_);
  connections_.push_back(std::move(c));
  // List iterators survive other insertions and erasures, so Forget can erase in constant time.
  connections_.back()->position_ = std::prev(connections_.end());
}

void EventLoop::Forget(Connection& c) {
  std::lock_guard lock(connections_mu_);
  // Ownership moves to closed_ before the erase, so a connection can forget itself from within its
  // own method. Call it once per Adopt, as position_ is invalid afterwards.
  closed_.push_back(std::move(*c.position_));
  connections_.erase(c.position_);
}

std::vector<std::shared_ptr<Connection>> EventLoop::Connections() {
  std::lock_guard lock(connections_mu_);
  return {connections_.begin(), connections_.end()};
}

void EventLoop::wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void EventLoop::run() {
  std::array<epoll_event, 128> events;
  auto next_sweep = Clock::now() + tick_;
  while (!stopping_) {
    // Rounded up: 0.4 ms left becomes 1 ms, where rounding down to 0 would spin until the sweep is
    // due.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_sweep - Clock::now());
    int n = ::epoll_wait(epfd_, events.data(), static_cast<int>(events.size()),
                         static_cast<int>(std::max<int64_t>(0, wait.count())));
    bool woken = false;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.ptr == nullptr) {
        woken = true;
      } else {
        try {
          static_cast<Watched*>(events[i].data.ptr)->OnEvents(events[i].events);
        } catch (...) {
          logFailure("an event handler");
        }
      }
    }
    if (woken) runPosted();
    if (Clock::now() >= next_sweep) {
      int64_t now = NowTicks();
      // Works on a copy of the list, so a connection may close and be forgotten during the walk.
      for (auto& c : Connections()) c->ExpireIfDue(now);
      for (auto& fn : sweepers_) fn(now);
      // Counted from now, so sweeps missed during a long round are not made up.
      next_sweep = Clock::now() + tick_;
    }
    // Connections closed during this batch may still have had events in it; they go now.
    std::vector<std::shared_ptr<Connection>> closed;
    {
      std::lock_guard lock(connections_mu_);
      // The swap takes the lock, but the connections are released after it is dropped, so their
      // destructors may use the loop's locked methods.
      closed.swap(closed_);
    }
  }
}

void EventLoop::runPosted() {
  uint64_t count;
  // Resets the eventfd before the queue is taken. Read after the swap, it could swallow the signal
  // of a task posted in between, leaving that task waiting. The descriptor is non-blocking, so an
  // unsignalled read returns at once.
  [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(post_mu_);
    batch.swap(posted_);
    wake_armed_ = false;
  }
  // Runs without the lock, so a task may call Post; what it adds waits for the next drain.
  for (auto& fn : batch) {
    try {
      if (fn) fn();
    } catch (...) {
      logFailure("a posted task");
    }
  }
}

}  // namespace dorvex::http
