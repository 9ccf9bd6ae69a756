/*
 * Builds handlers that run ahead of a route and either add to the response or stop the chain. Most
 * simply return, and the loop in Context::Next moves on to the next handler. Recovery calls Next
 * itself, because its try block must enclose what follows; it therefore catches only exceptions
 * from handlers placed after it.
 */
#include "core/http/middleware.hpp"

#include <iostream>

#include "core/http/auth.hpp"
#include "core/values/uuid.hpp"

// The small middlewares: the instance header, recovery from a throwing handler, the request id
// and the device gate. The envelope, the request log, CORS and the rate limiter have files of
// their own.
namespace dorvex::http {

HandlerFunc InstanceHeader(std::string name, std::string value) {
  return [name = std::move(name), value = std::move(value)](Context& c) {
    c.res.headers.Set(name, value);
  };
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
    // Drops whatever a handler had prepared before it threw; headers other than Content-Type stay.
    c.res.ClearBody();
    c.res.headers.Del("Content-Type");
    // The throw left the index at the failed handler, so without this the outer loop would carry
    // on with the one after it.
    c.Abort();
  };
}

HandlerFunc RequestID() {
  return [](Context& c) {
    std::string id = c.req.headers.Get("X-Request-ID");
    // An id sent by the client is kept as it is; the same id goes to the response and to later
    // handlers.
    if (id.empty()) id = Uuid::NewV4().ToString();
    c.res.headers.Set("X-Request-ID", id);
    c.Set(kRequestIdKey, std::move(id));
  };
}

HandlerFunc DeviceGateMiddleware(std::shared_ptr<DeviceGate> gate,
                                 AuthenticateDeviceFn authenticate) {
  return [gate = std::move(gate), authenticate = std::move(authenticate)](Context& c) {
    if (!gate || !gate->Required(c.req)) return;
    const std::string& path = c.req.path;
    // Pairing must work without a token. The prefix ends in a slash, so "/api/v1/devices/pairs" is
    // still gated.
    if (path == "/health" || path == "/api/v1/devices/pair" ||
        path.starts_with("/api/v1/devices/pair/")) {
      return;
    }
    std::string token = c.req.headers.Get("X-Device-Token");
    // The header wins; the query parameter counts only when the header is absent or empty.
    if (token.empty()) token = c.req.Query("device_token");
    auto device = authenticate(token, c.req.RemoteIp());
    if (!device) {
      if (device.error().Is(ErrorKind::kUnauthorized)) {
        return c.AbortWithError(403, "device_not_paired");
      }
      return c.AbortWithError(500, device.error().message);
    }
    // A recognised device can still be refused for this request, with the same 403 as an unpaired
    // one.
    if (!gate->Admit(c.req, *device)) return c.AbortWithError(403, "device_not_paired");
  };
}

}  // namespace dorvex::http
