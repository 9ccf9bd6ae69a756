#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/error.hpp"
#include "core/http/context.hpp"
#include "core/values/clock.hpp"

namespace dorvex::http {

// Sets one response header on every answer (the install id on the desktop).
HandlerFunc InstanceHeader(std::string name, std::string value);

// One line per request on standard output, written after the request.
HandlerFunc Logger();
// The same, to any sink (tests).
HandlerFunc Logger(std::function<void(std::string_view)> sink);
// Formats the request log line; `start` is the local wall-clock time the request began.
std::string FormatRequestLine(std::chrono::system_clock::time_point start,
                              std::chrono::nanoseconds latency, int status,
                              std::string_view client, std::string_view method,
                              std::string_view path, std::string_view errors);
// Masks tokens in a request path and query before it is logged.
std::string RedactPath(std::string_view path);

// An exception escaping a later handler answers 500 with no body and is written to
// standard error with the request.
HandlerFunc Recovery();

// Wraps every JSON answer in {"data","errors","message","success"}.
HandlerFunc StandardResponse();
// The envelope rules on a finished response (exposed for tests).
void ApplyEnvelope(Response& res);

HandlerFunc RequestID();
// Cross-origin headers for `allowed_origins` (comma-separated; empty or "*": any origin, echoed
// with credentials when the request names one). Read once when the chain is built.
HandlerFunc CORS(std::string_view allowed_origins);
// The same for the CORS_ALLOWED_ORIGINS environment value at the time of the call.
HandlerFunc CORS();

// Fixed-window limit per client address, deciding by the clock it is given (the server's
// injected clock). The windows live in this process's memory: behind several servers each keeps
// its own, so the limit is per server, which is all it promises. Its clean-up task (when started)
// runs for the life of the limiter.
class RateLimiter {
 public:
  // `clock` must outlive the limiter.
  RateLimiter(int limit, std::chrono::nanoseconds window, const Clock& clock = DefaultClock(),
              bool start_cleanup = true);
  ~RateLimiter();

  bool Allow(const std::string& client);
  // Drops every entry whose window has passed.
  void Cleanup();
  size_t Size() const;
  HandlerFunc Middleware();

  // The system clock, for limiters of the running server.
  static const Clock& DefaultClock();

 private:
  struct Visitor {
    int count = 0;
    Instant window_start;
  };

  const int limit_;
  const std::chrono::nanoseconds window_;
  const Clock& clock_;
  // mu_ guards visitors_; Allow and the clean-up task take it.
  mutable std::mutex mu_;
  std::map<std::string, Visitor, std::less<>> visitors_;
  std::jthread cleanup_;
};

// The gate that LAN requests pass before any route (device pairing).
class DeviceGate {
 public:
  virtual ~DeviceGate() = default;
  virtual bool Required(const Request& req) const = 0;
  virtual bool Admit(const Request& req, const std::string& device_id) const = 0;
};
// Given a device token and the client address: the device id, an error of kind kUnauthorized
// when the device is not paired, or another error.
using AuthenticateDeviceFn =
    std::function<Result<std::string>(const std::string& token, const std::string& client_ip)>;
HandlerFunc DeviceGateMiddleware(std::shared_ptr<DeviceGate> gate, AuthenticateDeviceFn authenticate);

}  // namespace dorvex::http
