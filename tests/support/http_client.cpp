/*
 * Wraps a libcurl easy handle as a small HTTP client for tests and adds a helper that fires many
 * requests from several threads. A client owns one handle and reuses it, so later requests can go
 * over the same connection. Each request merges its headers with the client's defaults, and
 * callbacks collect the answer while curl runs. Transport problems come back as errors, whereas
 * any HTTP status counts as a response.
 */
#include "support/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cctype>
#include <mutex>
#include <thread>

namespace dorvex::testing {

namespace {

// Header names compare without regard to case. The casts are needed because std::tolower is
// undefined for negative char values.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Clients may be created on several threads at once, so the global set-up goes through call_once.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Called once per chunk, so it appends. Returning anything but the full byte count would make curl
// abort the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<HttpHeaders*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new response (after 100 Continue or similar) starts over
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    headers->emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

}  // namespace

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> HttpResponse::Headers(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) out.push_back(v);
  }
  return out;
}

// Throws when the body is not valid JSON.
nlohmann::json HttpResponse::Json() const { return nlohmann::json::parse(body); }

HttpClient::HttpClient(std::string base_url) : base_url_(std::move(base_url)) {
  globalInit();
  curl_ = curl_easy_init();
}

HttpClient::~HttpClient() {
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

// The source is left with a null handle, so its destructor frees nothing and a request on it
// answers an error.
HttpClient::HttpClient(HttpClient&& o) noexcept
    : base_url_(std::move(o.base_url_)),
      defaults_(std::move(o.defaults_)),
      timeout_(o.timeout_),
      curl_(std::exchange(o.curl_, nullptr)) {}

HttpClient& HttpClient::operator=(HttpClient&& o) noexcept {
  if (this != &o) {
    if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
    base_url_ = std::move(o.base_url_);
    defaults_ = std::move(o.defaults_);
    timeout_ = o.timeout_;
    curl_ = std::exchange(o.curl_, nullptr);
  }
  return *this;
}

void HttpClient::SetDefaultHeader(std::string name, std::string value) {
  // Removing the old entry first keeps one value per name, whatever its case.
  ClearDefaultHeader(name);
  defaults_.emplace_back(std::move(name), std::move(value));
}

void HttpClient::ClearDefaultHeader(std::string_view name) {
  std::erase_if(defaults_, [&](const auto& h) { return sameName(h.first, name); });
}

Result<HttpResponse> HttpClient::Request(std::string_view method, std::string_view target,
                                         std::string_view body, const HttpHeaders& headers) {
  CURL* c = static_cast<CURL*>(curl_);
  if (c == nullptr) return Fail(ErrorKind::kInternal, "curl_easy_init failed");
  // Reset clears the options of the last request but keeps its open connection.
  curl_easy_reset(c);
  // A target starting with a slash is joined to the base URL; anything else is used as a full URL.
  std::string url = target.starts_with("/") ? base_url_ + std::string(target) : std::string(target);

  HttpHeaders all = headers;
  // A header given for this request wins over a default of the same name.
  for (const auto& d : defaults_) {
    bool overridden = std::any_of(headers.begin(), headers.end(),
                                  [&](const auto& h) { return sameName(h.first, d.first); });
    if (!overridden) all.push_back(d);
  }
  const bool has_body = !body.empty();
  if (has_body && std::none_of(all.begin(), all.end(),
                               [](const auto& h) { return sameName(h.first, "Content-Type"); })) {
    all.emplace_back("Content-Type", "application/json");
  }
  curl_slist* list = nullptr;
  for (const auto& [k, v] : all) {
    // "Name;" is curl's way to send a header with an empty value.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    list = curl_slist_append(list, line.c_str());
  }
  // An empty "Expect:" stops curl from adding its own header and waiting for 100 Continue before
  // it sends a larger body.
  list = curl_slist_append(list, "Expect:");

  HttpResponse resp;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for timeouts, which would not work with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The star bypasses any proxy named in the environment, so requests go straight to the test
  // server.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &resp.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &resp.headers);
  // Asks for no compression and turns off decoding, so the body holds the bytes as they were sent.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
  const std::string m(method);
  if (m == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    // A HEAD answer has no body even if it states a length; this tells curl not to wait for one.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  // These methods send a body even when it is empty, so the request states a length of zero.
  if (has_body || m == "POST" || m == "PUT" || m == "PATCH") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // curl does not copy these bytes, so they must outlive the transfer. The size is set
    // explicitly because a string_view need not end in a null byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  }
  CURLcode rc = curl_easy_perform(c);
  // Freed only after the transfer, since curl keeps using the list until then.
  curl_slist_free_all(list);
  if (rc != CURLE_OK) {
    return Fail(ErrorKind::kUnavailable, m + " " + url + ": " + curl_easy_strerror(rc));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  return resp;
}

std::vector<Result<HttpResponse>> ParallelRequests(
    int n, const std::function<Result<HttpResponse>(int index, HttpClient& client)>& fn,
    const std::string& base_url, int workers) {
  // Every slot starts as an error, so an index that was never reached cannot pass for a response.
  std::vector<Result<HttpResponse>> results(
      static_cast<std::size_t>(std::max(n, 0)),
      Result<HttpResponse>(std::unexpected(Error(ErrorKind::kInternal, "not run"))));
  if (n <= 0) return results;
  // With 100 requests, 0 workers becomes 64; with 5 requests, 20 workers becomes 5.
  if (workers <= 0) workers = std::min(n, 64);
  workers = std::min(workers, n);
  std::atomic<int> next{0};
  std::barrier start(workers);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      HttpClient client(base_url);
      // Each thread builds its client first and then waits for the others, so that the requests
      // start as close together as possible.
      start.arrive_and_wait();
      // fetch_add hands each index to exactly one thread, so the threads write to different slots
      // and need no lock.
      for (int i; (i = next.fetch_add(1)) < n;) {
        try {
          results[static_cast<std::size_t>(i)] = fn(i, client);
        } catch (const std::exception& e) {
          results[static_cast<std::size_t>(i)] =
              std::unexpected(Error(ErrorKind::kInternal, e.what()));
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  return results;
}

}  // namespace dorvex::testing
