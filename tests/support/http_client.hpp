#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace dorvex::testing {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // as received, repeated ones kept, names as sent
  std::string body;

  // First value of a header, names compared without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
  // Every value of a repeated header (Set-Cookie, Vary…), in order.
  std::vector<std::string> Headers(std::string_view name) const;
  // The body parsed as JSON; throws nlohmann::json::parse_error when it is not.
  nlohmann::json Json() const;
};

// A small blocking HTTP/1.1 client over libcurl for black-box tests. One client keeps its
// connection open between requests (keep-alive); it is not thread-safe: use one per thread
// (ParallelRequests does). Proxies from the environment are ignored: tests talk to loopback.
class HttpClient {
 public:
  // `base_url` ("http://127.0.0.1:8080") is put in front of paths that start with '/'.
  explicit HttpClient(std::string base_url = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // Sent with every request unless the request names the same header (e.g. Authorization).
  void SetDefaultHeader(std::string name, std::string value);
  void ClearDefaultHeader(std::string_view name);
  void SetTimeout(std::chrono::milliseconds t) { timeout_ = t; }

  // A body without a Content-Type header is sent as application/json. Failures to connect or
  // read are errors; any HTTP status is a response.
  Result<HttpResponse> Request(std::string_view method, std::string_view target,
                               std::string_view body = {}, const HttpHeaders& headers = {});
  Result<HttpResponse> Get(std::string_view target, const HttpHeaders& headers = {}) {
    return Request("GET", target, {}, headers);
  }
  Result<HttpResponse> Head(std::string_view target, const HttpHeaders& headers = {}) {
    return Request("HEAD", target, {}, headers);
  }
  Result<HttpResponse> Options(std::string_view target, const HttpHeaders& headers = {}) {
    return Request("OPTIONS", target, {}, headers);
  }
  Result<HttpResponse> Delete(std::string_view target, std::string_view body = {},
                              const HttpHeaders& headers = {}) {
    return Request("DELETE", target, body, headers);
  }
  Result<HttpResponse> Post(std::string_view target, std::string_view body,
                            const HttpHeaders& headers = {}) {
    return Request("POST", target, body, headers);
  }
  Result<HttpResponse> Put(std::string_view target, std::string_view body,
                           const HttpHeaders& headers = {}) {
    return Request("PUT", target, body, headers);
  }
  Result<HttpResponse> Patch(std::string_view target, std::string_view body,
                             const HttpHeaders& headers = {}) {
    return Request("PATCH", target, body, headers);
  }
  Result<HttpResponse> Post(std::string_view target, const nlohmann::json& body,
                            const HttpHeaders& headers = {}) {
    return Request("POST", target, body.dump(), headers);
  }
  Result<HttpResponse> Put(std::string_view target, const nlohmann::json& body,
                           const HttpHeaders& headers = {}) {
    return Request("PUT", target, body.dump(), headers);
  }
  Result<HttpResponse> Patch(std::string_view target, const nlohmann::json& body,
                             const HttpHeaders& headers = {}) {
    return Request("PATCH", target, body.dump(), headers);
  }

  const std::string& base_url() const { return base_url_; }

 private:
  std::string base_url_;
  HttpHeaders defaults_;
  std::chrono::milliseconds timeout_{30000};
  void* curl_ = nullptr;  // CURL*
};

// Runs fn(i, client) for i in [0, n) on `workers` threads at once (0: one per request, at most
// 64), each thread with its own client on `base_url`, and answers the results in index order.
// Every thread starts its first request together, so the requests really overlap.
std::vector<Result<HttpResponse>> ParallelRequests(
    int n, const std::function<Result<HttpResponse>(int index, HttpClient& client)>& fn,
    const std::string& base_url = {}, int workers = 0);

}  // namespace dorvex::testing
