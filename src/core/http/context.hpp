#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http/headers.hpp"

namespace dorvex::http {

// What the server knows about the connection a request arrived on. The host may mark
// connections (for example those accepted on the LAN listener) through `tags`.
struct ConnectionInfo {
  std::string local_ip;
  uint16_t local_port = 0;
  std::string remote_ip;
  uint16_t remote_port = 0;
  std::string listener;  // name given to the listener that accepted the connection
  std::map<std::string, std::string> tags;
};

struct Request {
  std::string method;      // upper case, as sent
  std::string target;      // raw request target: path and query
  std::string path;        // percent-decoded path, without the query
  std::string raw_query;   // the text after '?', undecoded
  Headers headers;
  std::string body;
  unsigned version = 11;   // 10 or 11
  std::shared_ptr<const ConnectionInfo> conn;

  // Value of a query parameter (decoded); empty when absent.
  std::string Query(std::string_view name) const;
  std::optional<std::string> FindQuery(std::string_view name) const;
  const std::string& RemoteIp() const;
};

// A connection the HTTP server lets go of after a request (a WebSocket upgrade): the new owner
// gets the socket and whatever the client sent after the request, and writes every answer
// itself, the "101 Switching Protocols" included.
struct HandOver {
  int fd = -1;           // non-blocking; the receiver owns it and closes it
  std::string buffered;  // bytes that arrived after the request, not yet read by anybody
  std::shared_ptr<const ConnectionInfo> conn;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // A JSON answer kept as a value until it is sent, so the envelope need not parse it again.
  // When set, it is the body and `body` is empty.
  std::optional<nlohmann::json> json;
  // Set when `body` is JSON data the handler wrote as text (large answers): the envelope wraps it
  // as it is, without reading it again.
  bool json_data_text = false;
  // Set when the client has gone away or the connection must not be answered.
  bool suppress = false;
  // Ask the server to close the connection after this response.
  bool close = false;
  // Bytes that live as long as the program (files carried inside it), sent without a copy.
  // When set, they are the body and `body` is empty.
  std::string_view static_body;
  // Set by a handler that takes the connection over (WebSocket): nothing is written back; the
  // server releases the socket and calls this on its I/O thread, which must not block.
  std::function<void(HandOver)> hand_over;

  bool HasBody() const { return json.has_value() || !body.empty() || !static_body.empty(); }
  // The body as it will be sent.
  std::string BodyText() const;
  void ClearBody() {
    body.clear();
    json.reset();
    json_data_text = false;
    static_body = {};
  }
};

class Context;
using HandlerFunc = std::function<void(Context&)>;

// Raised from a handler when it notices the client has gone; the answer is not written.
struct ClientGone : std::exception {
  const char* what() const noexcept override { return "client closed the connection"; }
};

// One request on its way through the middleware chain and the route's handlers.
class Context {
 public:
  Context(Request& req, Response& res) : req(req), res(res) {}

  Request& req;
  Response& res;

  // Runs the rest of the chain; handlers that do not call it are followed by the next one.
  void Next();
  void Abort() { index_ = kAborted; }
  bool IsAborted() const { return index_ >= kAborted; }
  // The chain is the shared middleware followed by the route's handlers; neither is copied.
  void SetChain(const std::vector<HandlerFunc>* first, const std::vector<HandlerFunc>* second) {
    first_ = first;
    second_ = second;
    index_ = static_cast<size_t>(-1);
  }

  // Answers. A body object with an `error` member is a failure body.
  void JSON(int status, nlohmann::json body);
  void Error(int status, std::string_view message);  // {"error": message}
  // A success answer whose data is already JSON text (see json::Writer); never an error body.
  void JSONText(int status, std::string text);
  void AbortWithError(int status, std::string_view message) {
    Error(status, message);
    Abort();
  }
  void Data(int status, std::string_view content_type, std::string body);
  void Status(int status) { res.status = status; }

  // Path parameters of the matched route.
  std::string Param(std::string_view name) const;
  void SetParams(std::vector<std::pair<std::string, std::string>> params) {
    params_ = std::move(params);
  }
  // Route pattern that matched, e.g. "/api/v1/rooms/:id"; empty when none did.
  const std::string& FullPath() const { return full_path_; }
  void SetFullPath(std::string p) { full_path_ = std::move(p); }

  // Per-request values set by middleware ("authUser", "requestID", ...).
  void Set(const std::string& key, std::any value) { values_[key] = std::move(value); }
  template <class T>
  const T* Get(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return nullptr;
    return std::any_cast<T>(&it->second);
  }

  // Errors attached by handlers for the request log line.
  void AttachError(std::string text) { errors_.push_back(std::move(text)); }
  const std::vector<std::string>& Errors() const { return errors_; }

  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

 private:
  static constexpr size_t kAborted = static_cast<size_t>(1) << 30;
  const std::vector<HandlerFunc>* first_ = nullptr;
  const std::vector<HandlerFunc>* second_ = nullptr;
  size_t index_ = static_cast<size_t>(-1);
  std::vector<std::pair<std::string, std::string>> params_;
  std::string full_path_;
  std::map<std::string, std::any> values_;
  std::vector<std::string> errors_;
};

}  // namespace dorvex::http
