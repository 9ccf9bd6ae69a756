/*
 * Limits how many requests each client may make per window, counting from that client's first
 * request. Allow decides and records under the mutex, Middleware answers 429 when it refuses, and
 * an optional thread calls Cleanup once per window to drop expired entries.
 */
#include "core/http/middleware.hpp"

#include <condition_variable>

namespace dorvex::http {

RateLimiter::RateLimiter(int limit, std::chrono::nanoseconds window, const Clock& clock,
                         bool start_cleanup)
    : limit_(limit), window_(window), clock_(clock) {
  if (start_cleanup) {
    cleanup_ = std::jthread([this](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      while (!stop.stop_requested()) {
        std::unique_lock lock(m);
        // The predicate stays false, so the wait ends only on timeout or on a stop request, which
        // also cuts the wait short.
        if (cv.wait_for(lock, stop, window_, [] { return false; })) break;
        if (stop.stop_requested()) break;
        Cleanup();
      }
    });
  }
}

RateLimiter::~RateLimiter() = default;

const Clock& RateLimiter::DefaultClock() {
  static const SystemClock clock;
  return clock;
}

bool RateLimiter::Allow(const std::string& client) {
  Instant t = clock_.Now();
  std::lock_guard lock(mu_);
  auto it = visitors_.find(client);
  if (it == visitors_.end() || t - it->second.window_start >= window_) {
    visitors_[client] = Visitor{1, t};
    return true;
  }
  // Refused requests change neither count nor window start, so a client that keeps retrying still
  // gets a new window on time.
  if (it->second.count >= limit_) return false;
  ++it->second.count;
  return true;
}

void RateLimiter::Cleanup() {
  Instant t = clock_.Now();
  std::lock_guard lock(mu_);
  std::erase_if(visitors_, [&](const auto& v) { return t - v.second.window_start > window_; });
}

size_t RateLimiter::Size() const {
  std::lock_guard lock(mu_);
  return visitors_.size();
}

HandlerFunc RateLimiter::Middleware() {
  return [this](Context& c) {
    if (!Allow(c.req.RemoteIp())) c.AbortWithError(429, "rate limit exceeded, try again later");
  };
}

}  // namespace dorvex::http
