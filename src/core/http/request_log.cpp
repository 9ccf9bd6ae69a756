#include "core/http/middleware.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/values/duration.hpp"

// The request log: one line per request, tokens masked, written in batches off the request.
namespace dorvex::http {

namespace {

// Quotes a text the way the log line shows paths: printable characters as they are, quotes and
// backslashes escaped, everything else as an escape sequence.
std::string quoteText(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(s[i]);
    switch (ch) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (ch >= 0x20 && ch < 0x7f) {
      out.push_back(static_cast<char>(ch));
      continue;
    }
    // Keep well-formed multi-byte UTF-8 sequences; escape stray bytes.
    int len = ch >= 0xf0 && ch < 0xf5 ? 4 : ch >= 0xe0 ? 3 : ch >= 0xc2 && ch < 0xe0 ? 2 : 0;
    bool valid = len > 0 && i + len <= s.size();
    for (int k = 1; valid && k < len; ++k) {
      valid = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
    }
    if (valid) {
      out.append(s.substr(i, len));
      i += len - 1;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", ch);
    out += buf;
  }
  out += '"';
  return out;
}

// Characters, not bytes: a UTF-8 continuation byte does not take a place ("µs").
size_t displayWidth(std::string_view s) {
  size_t n = 0;
  for (char ch : s) n += (static_cast<unsigned char>(ch) & 0xc0) != 0x80;
  return n;
}

std::string padLeft(std::string_view s, size_t width) {
  std::string out;
  size_t shown = displayWidth(s);
  if (shown < width) out.assign(width - shown, ' ');
  out.append(s);
  return out;
}

std::string padRight(std::string_view s, size_t width) {
  std::string out(s);
  size_t shown = displayWidth(s);
  if (shown < width) out.append(width - shown, ' ');
  return out;
}

}  // namespace

namespace {

// The length of "token=", "access_token=", "refresh_token=" or "device_token=" at `at`, or 0.
size_t tokenParamLength(std::string_view text, size_t at) {
  static constexpr std::string_view kPrefixes[] = {"access_", "refresh_", "device_", ""};
  std::string_view rest = text.substr(at);
  for (std::string_view prefix : kPrefixes) {
    if (rest.starts_with(prefix) && rest.substr(prefix.size()).starts_with("token=")) {
      return prefix.size() + 6;
    }
  }
  return 0;
}

}  // namespace

// One pass over the text, so its cost grows with the length and never with the nesting of a
// matcher: a client controls every byte of it.
std::string RedactPath(std::string_view path) {
  constexpr std::string_view kMask = "REDACTED";
  std::string out;
  out.reserve(path.size() + kMask.size());
  // The values of the token parameters: from "?token=" or "&token=" up to the next '&'.
  size_t i = 0;
  while (i < path.size()) {
    char ch = path[i];
    size_t name = (ch == '?' || ch == '&') ? tokenParamLength(path, i + 1) : 0;
    if (name == 0) {
      out.push_back(ch);
      ++i;
      continue;
    }
    out.append(path.substr(i, 1 + name));
    out.append(kMask);
    i += 1 + name;
    while (i < path.size() && path[i] != '&') ++i;
  }
  // The upload token in the public page's path: the first segment after the prefix, when it
  // is not empty.
  constexpr std::string_view kUpload = "/public/upload/";
  if (out.starts_with(kUpload)) {
    size_t end = out.find_first_of("/?", kUpload.size());
    if (end == std::string::npos) end = out.size();
    if (end > kUpload.size()) out.replace(kUpload.size(), end - kUpload.size(), kMask);
  }
  return out;
}

std::string FormatRequestLine(std::chrono::system_clock::time_point start,
                              std::chrono::nanoseconds latency, int status,
                              std::string_view client, std::string_view method,
                              std::string_view path, std::string_view errors) {
  // Requests arrive many per second: format each second once per thread.
  thread_local std::time_t cached_second = -1;
  thread_local char when[32];
  std::time_t t = std::chrono::system_clock::to_time_t(start);
  if (t != cached_second) {
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(when, sizeof when, "%Y/%m/%d - %H:%M:%S", &tm);
    cached_second = t;
  }
  if (latency > std::chrono::minutes(1)) {
    latency = std::chrono::duration_cast<std::chrono::seconds>(latency);
  }
  char code[8];
  std::snprintf(code, sizeof code, "%3d", status);
  std::string line = "[HTTP] ";
  line += when;
  line += " | ";
  line += code;
  line += " | ";
  line += padLeft(FormatDuration(latency), 13);
  line += " | ";
  line += padLeft(client, 15);
  line += " | ";
  line += padRight(method, 7);
  line += ' ';
  line += quoteText(RedactPath(path));
  line += '\n';
  line += errors;
  return line;
}

HandlerFunc Logger(std::function<void(std::string_view)> sink) {
  return [sink = std::move(sink)](Context& c) {
    auto wall = std::chrono::system_clock::now();
    auto start = std::chrono::steady_clock::now();
    c.Next();
    auto latency = std::chrono::steady_clock::now() - start;
    std::string errors;
    for (size_t i = 0; i < c.Errors().size(); ++i) {
      errors += "Error #" + std::to_string(i + 1) + ": " + c.Errors()[i] + "\n";
    }
    sink(FormatRequestLine(wall, std::chrono::duration_cast<std::chrono::nanoseconds>(latency),
                           c.res.status, c.req.RemoteIp(), c.req.method, c.req.target, errors));
  };
}

namespace {

// Request lines are collected and written to standard output in batches by a thread of their
// own: at most every 100 ms, or sooner when 64 KiB are waiting. A request only appends under the
// lock; the writing happens outside it, so an output nobody reads (a full pipe) holds up the
// writer alone. Past the backlog cap lines are dropped, and the next batch says how many.
class BatchedStdout {
 public:
  BatchedStdout() : writer_([this](std::stop_token stop) { run(stop); }) {}

  void Write(std::string_view line) {
    std::lock_guard lock(mu_);
    if (pending_.size() + line.size() > kMaxBacklog) {
      ++dropped_;
      return;
    }
    pending_.append(line);
    if (pending_.size() >= kBatch) cv_.notify_one();
  }

  // At exit: writes what is pending unless the output stays blocked for a while.
  void FlushAtExit() {
    std::string batch = take();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::string_view rest = batch;
    while (!rest.empty() && std::chrono::steady_clock::now() < until) {
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      // A pipe reported writable takes a page without blocking.
      ssize_t n = ::write(STDOUT_FILENO, rest.data(), std::min<size_t>(rest.size(), 4096));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  static constexpr size_t kBatch = 64 * 1024;
  static constexpr size_t kMaxBacklog = 1 << 20;

  std::string take() {
    std::string batch;
    std::lock_guard lock(mu_);
    if (dropped_ > 0) {
      batch = "[HTTP] " + std::to_string(dropped_) +
              " request log lines dropped: the output was not taking them\n";
      dropped_ = 0;
    }
    batch += pending_;
    pending_.clear();
    return batch;
  }

  void run(std::stop_token stop) {
    // An output whose reader has gone fails the write (EPIPE) instead of ending the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    while (!stop.stop_requested()) {
      {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, stop, std::chrono::milliseconds(100),
                     [&] { return pending_.size() >= kBatch; });
      }
      std::string batch = take();
      std::string_view rest = batch;
      while (!rest.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a closed output: these lines are lost
        rest.remove_prefix(static_cast<size_t>(n));
      }
    }
  }

  std::mutex mu_;  // guards pending_ and dropped_; keeps lines whole
  std::condition_variable_any cv_;
  std::string pending_;
  uint64_t dropped_ = 0;
  std::jthread writer_;
};

}  // namespace

HandlerFunc Logger() {
  // Never destroyed: threads may still log while the process exits; what is pending then is
  // written by the exit handler.
  static BatchedStdout* out = new BatchedStdout();
  static const bool flushed_at_exit = [] {
    std::atexit([] { out->FlushAtExit(); });
    return true;
  }();
  (void)flushed_at_exit;
  return Logger([](std::string_view line) { out->Write(line); });
}

}  // namespace dorvex::http
