#include "core/http/middleware.hpp"

#include <openssl/rand.h>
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
#include <iostream>

#include "core/http/auth.hpp"
#include "core/values/duration.hpp"
#include "core/values/uuid.hpp"

namespace dorvex::http {

HandlerFunc InstanceHeader(std::string name, std::string value) {
  return [name = std::move(name), value = std::move(value)](Context& c) {
    c.res.headers.Set(name, value);
  };
}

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

HandlerFunc Recovery() {
  return [](Context& c) {
    std::string what;
    try {
      c.Next();
      return;
    } catch (const ClientGone&) {
      // Nobody is listening: write nothing back.
      c.res.suppress = true;
      c.Abort();
      return;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
    std::string report = "[Recovery] request handling failed: " + what + "\n" + c.req.method +
                         " " + RedactPath(c.req.target) + " HTTP/1." +
                         std::to_string(c.req.version % 10) + "\n";
    for (const auto& [k, v] : c.req.headers.All()) {
      bool secret = EqualsIgnoreCase(k, "Authorization") || EqualsIgnoreCase(k, "Cookie") ||
                    EqualsIgnoreCase(k, "X-Internal-Secret") || EqualsIgnoreCase(k, "X-Device-Token");
      report += k + ": " + (secret ? std::string("*") : v) + "\n";
    }
    std::cerr << report << std::flush;
    c.res.status = 500;
    c.res.ClearBody();
    c.res.headers.Del("Content-Type");
    c.Abort();
  };
}

void ApplyEnvelope(Response& res) {
  if (!res.HasBody()) return;  // the status goes out as recorded, with no body
  std::string type = res.headers.Get("Content-Type");
  for (auto& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (type.find("application/json") == std::string::npos) return;

  auto finish = [&res](std::string body) {
    res.json.reset();
    res.json_data_text = false;
    res.body = std::move(body);
    res.headers.Set("Content-Type", "application/json; charset=utf-8");
  };
  auto wrapData = [&](std::string_view data) {
    std::string out;
    out.reserve(data.size() + 64);
    out += R"({"data":)";
    out += data;
    out += R"(,"errors":null,"message":"","success":)";
    out += res.status < 400 ? "true}" : "false}";
    finish(std::move(out));
  };
  if (res.json_data_text) return wrapData(res.body);

  nlohmann::json parsed;
  if (res.json) {
    parsed = std::move(*res.json);
    res.json.reset();
  } else {
    parsed = nlohmann::json::parse(res.body, nullptr, false);
    if (parsed.is_discarded()) return;
  }
  if (parsed.is_object() && parsed.contains("success") && parsed.contains("message") &&
      parsed.contains("data") && parsed.contains("errors")) {
    if (res.body.empty()) res.json = std::move(parsed);  // already an envelope: unchanged
    return;
  }

  // The envelope's members in the order they are written (sorted, as a JSON object dumps them),
  // built as text so the data is not copied into another object first.
  auto text = [](const nlohmann::json& v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  if (!parsed.is_object() || !parsed.contains("error")) return wrapData(text(parsed));
  const auto& err = parsed["error"];
  std::string message;
  if (err.is_string()) {
    message = err.get<std::string>();
  } else {
    try {
      message = err.dump();
    } catch (...) {
      message = "unknown error";
    }
  }
  std::string quoted = text(message);
  std::string out;
  out.reserve(64 + 2 * quoted.size());
  out += R"({"data":{},"errors":[)";
  out += quoted;
  out += R"(],"message":)";
  out += quoted;
  out += R"(,"success":false})";
  finish(std::move(out));
}

HandlerFunc StandardResponse() {
  return [](Context& c) {
    c.Next();
    ApplyEnvelope(c.res);
  };
}

HandlerFunc RequestID() {
  return [](Context& c) {
    std::string id = c.req.headers.Get("X-Request-ID");
    if (id.empty()) id = Uuid::NewV4().ToString();
    c.res.headers.Set("X-Request-ID", id);
    c.Set(kRequestIdKey, std::move(id));
  };
}

HandlerFunc CORS() {
  return [](Context& c) {
    const char* env = std::getenv("CORS_ALLOWED_ORIGINS");
    std::string allowed = env ? env : "";
    if (allowed.empty()) allowed = "*";
    std::string origin = c.req.headers.Get("Origin");
    bool credentials = false;
    if (allowed == "*") {
      if (!origin.empty()) {
        c.res.headers.Set("Access-Control-Allow-Origin", origin);
        c.res.headers.Set("Vary", "Origin");
        credentials = true;
      } else {
        c.res.headers.Set("Access-Control-Allow-Origin", "*");
      }
    } else {
      size_t pos = 0;
      while (pos <= allowed.size()) {
        size_t comma = allowed.find(',', pos);
        if (comma == std::string::npos) comma = allowed.size();
        std::string_view entry(allowed.data() + pos, comma - pos);
        while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
        if (!origin.empty() && entry == origin) {
          c.res.headers.Set("Access-Control-Allow-Origin", origin);
          c.res.headers.Set("Vary", "Origin");
          credentials = true;
          break;
        }
        pos = comma + 1;
      }
    }
    c.res.headers.Set("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    c.res.headers.Set("Access-Control-Allow-Headers",
                      "Origin, Content-Type, Accept, Authorization, X-Request-ID");
    c.res.headers.Set("Access-Control-Expose-Headers", "X-Request-ID");
    c.res.headers.Set("Access-Control-Max-Age", "86400");
    if (credentials) c.res.headers.Set("Access-Control-Allow-Credentials", "true");
    if (c.req.method == "OPTIONS") {
      c.res.status = 204;
      c.res.ClearBody();
      c.Abort();
    }
  };
}

RateLimiter::RateLimiter(int limit, std::chrono::nanoseconds window, const Clock& clock,
                         bool start_cleanup)
    : limit_(limit), window_(window), clock_(clock) {
  if (start_cleanup) {
    cleanup_ = std::jthread([this](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      while (!stop.stop_requested()) {
        std::unique_lock lock(m);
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

HandlerFunc DeviceGateMiddleware(std::shared_ptr<DeviceGate> gate,
                                 AuthenticateDeviceFn authenticate) {
  return [gate = std::move(gate), authenticate = std::move(authenticate)](Context& c) {
    if (!gate || !gate->Required(c.req)) return;
    const std::string& path = c.req.path;
    if (path == "/health" || path == "/api/v1/devices/pair" ||
        path.starts_with("/api/v1/devices/pair/")) {
      return;
    }
    std::string token = c.req.headers.Get("X-Device-Token");
    if (token.empty()) token = c.req.Query("device_token");
    auto device = authenticate(token, c.req.RemoteIp());
    if (!device) {
      if (device.error().Is(ErrorKind::kUnauthorized)) {
        return c.AbortWithError(403, "device_not_paired");
      }
      return c.AbortWithError(500, device.error().message);
    }
    if (!gate->Admit(c.req, *device)) return c.AbortWithError(403, "device_not_paired");
  };
}

}  // namespace dorvex::http
