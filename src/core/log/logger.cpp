#include "core/log/logger.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace dorvex::log {

namespace {

// Lines are handed over under the lock and written outside it. The first thread that finds
// nobody writing becomes the writer and writes until the backlog is empty; the others only
// append, so an output that blocks (a full pipe, a slow disk) holds up that one thread and
// never the rest. Past the backlog cap lines are dropped; the next line written says how many.
struct State {
  std::mutex mu;  // guards everything below
  std::shared_ptr<const Sink> sink;
  std::vector<std::string> pending;
  size_t pending_bytes = 0;
  uint64_t dropped = 0;
  bool writing = false;
};

constexpr size_t kMaxBacklog = 1 << 20;

State& state() {
  static State* s = new State();  // never destroyed: threads may log while the process exits
  return *s;
}

void writeStderr(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void SetSink(Sink sink) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

std::string Prefix() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

void Line(std::string_view message) {
  std::string line = Prefix();
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');

  auto& s = state();
  std::unique_lock lock(s.mu);
  if (s.pending_bytes + line.size() > kMaxBacklog) {
    ++s.dropped;
    return;
  }
  s.pending_bytes += line.size();
  s.pending.push_back(std::move(line));
  if (s.writing) return;  // the writer takes it
  s.writing = true;
  while (!s.pending.empty()) {
    std::vector<std::string> batch;
    batch.swap(s.pending);
    s.pending_bytes = 0;
    if (s.dropped > 0) {
      batch.insert(batch.begin(), Prefix() + std::to_string(s.dropped) +
                                      " log lines dropped: the log output was not taking them\n");
      s.dropped = 0;
    }
    auto sink = s.sink;
    lock.unlock();
    for (const auto& l : batch) {
      try {
        if (sink) {
          (*sink)(l);
        } else {
          writeStderr(l);
        }
      } catch (...) {
        // A failing sink loses the line, never the writer role.
      }
    }
    lock.lock();
  }
  s.writing = false;
}

}  // namespace dorvex::log
