// The object store's requests checked by a stand-in S3 server on loopback that verifies every
// AWS Signature Version 4 the way S3 computes it (the canonical query in particular), so a
// request signed over anything else is refused as a real store would refuse it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/values/crypto.hpp"
#include "modules/storage/s3.hpp"
#include "modules/storage/storage.hpp"

namespace dorvex {
namespace {

// The store's check and the client's settings both read these constants, so signatures match
// unless a test passes settings another secret.
constexpr const char* kAccessKey = "stand-in-key";
constexpr const char* kSecretKey = "stand-in-secret";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A blank is only remembered, then written just before the next visible character. Leading blanks
// are dropped because out is still empty, trailing ones because nothing follows: "  a \t b "
// becomes "a b", the form in which SigV4 signs header values.
std::string trimAndCollapse(std::string_view v) {
  std::string out;
  bool space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Header compares names exactly and returns the first match, so callers pass lower-case names. An
// absent header and an empty one both give "".
struct Request {
  std::string method, path, query, body;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case
  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return "";
  }
};

// The canonical query as S3 builds it: every parameter as name=value (an empty value still has
// its '='), sorted by name.
std::string canonicalQuery(const std::string& query) {
  if (query.empty()) return "";
  std::vector<std::pair<std::string, std::string>> params;
  std::stringstream in(query);
  std::string part;
  // Names and values stay percent-encoded as they came in the request line. A part without '='
  // gets an empty value, so "b=2&a" becomes "a=&b=2".
  while (std::getline(in, part, '&')) {
    auto eq = part.find('=');
    if (eq == std::string::npos) {
      params.emplace_back(part, "");
    } else {
      params.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    }
  }
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [k, v] : params) out += (out.empty() ? "" : "&") + k + "=" + v;
  return out;
}

// Empty when the signature is right; otherwise why not.
std::string verify(const Request& r) {
  std::string auth = r.Header("authorization");
  const std::string algo = "AWS4-HMAC-SHA256 ";
  if (!auth.starts_with(algo)) return "no SigV4 authorization";
  // Takes the text after "name=" up to the next comma or the end of the header, so the last field
  // needs no comma. A missing field gives "".
  auto field = [&](const std::string& name) {
    auto at = auth.find(name + "=");
    if (at == std::string::npos) return std::string();
    at += name.size() + 1;
    auto end = auth.find(',', at);
    return auth.substr(at, end == std::string::npos ? std::string::npos : end - at);
  };
  std::string credential = field("Credential"), signed_headers = field("SignedHeaders"),
              signature = field("Signature");
  auto slash = credential.find('/');
  if (slash == std::string::npos || credential.substr(0, slash) != kAccessKey) {
    return "unknown access key";
  }
  // The scope goes into the string to sign as sent, and its first three parts feed the key, so
  // date, region and service come from the request and are not compared with fixed values.
  std::string scope = credential.substr(slash + 1);  // date/region/service/aws4_request
  std::vector<std::string> parts;
  std::stringstream scope_in(scope);
  for (std::string p; std::getline(scope_in, p, '/');) parts.push_back(p);
  if (parts.size() != 4) return "bad scope";

  // The signature covers only the hash named in the header, so that hash must be compared with the
  // received body; otherwise a changed body would still pass.
  std::string payload = r.Header("x-amz-content-sha256");
  if (payload != Sha256Hex(r.body)) return "payload hash does not match the body";
  std::string headers;
  std::stringstream names(signed_headers);
  // Headers are joined in the order SignedHeaders lists them. Each line ends in a newline and one
  // more follows the block, which leaves the blank line SigV4 wants before the signed names.
  for (std::string n; std::getline(names, n, ';');) {
    headers += n + ":" + trimAndCollapse(r.Header(n)) + "\n";
  }
  std::string canonical = r.method + "\n" + r.path + "\n" + canonicalQuery(r.query) + "\n" +
                          headers + "\n" + signed_headers + "\n" + payload;
  std::string to_sign = "AWS4-HMAC-SHA256\n" + r.Header("x-amz-date") + "\n" + scope + "\n" +
                        Sha256Hex(canonical);
  // Each HMAC result is the key of the next, over date, region, service and the fixed ending in
  // that order. Only the last result, over the string to sign, is turned into hex.
  std::string key = HmacSha256(std::string("AWS4") + kSecretKey, parts[0]);
  key = HmacSha256(key, parts[1]);
  key = HmacSha256(key, parts[2]);
  key = HmacSha256(key, "aws4_request");
  if (HexEncode(HmacSha256(key, to_sign)) != signature) return "signature does not match";
  return "";
}

// One bucket's objects and lifecycle document, behind signature checks.
class StandInStore {
 public:
  // The port is left at 0 so the kernel picks a free one, and getsockname reads it back for
  // Endpoint. The thread starts last, when the socket is listening and the members are built.
  StandInStore() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~StandInStore() {
    // The flag is set first; shutting the socket down then wakes a blocked accept, so serve
    // returns and the join can finish.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The key is the path from the request line, still percent-encoded and with the bucket in front.
  // A path not stored gives "", the same as an empty object.
  std::string Object(const std::string& path) {
    std::lock_guard lock(mu_);
    return objects_.count(path) ? objects_[path] : "";
  }
  std::string Lifecycle() {
    std::lock_guard lock(mu_);
    return lifecycle_;
  }
  std::vector<std::string> Refusals() {
    std::lock_guard lock(mu_);
    return refusals_;
  }

 private:
  void serve() {
    while (!stopping_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      handle(c);
      ::close(c);
    }
  }

  void handle(int c) {
    std::string data;
    char buf[8192];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, size_t(n));
    }
    Request r;
    std::stringstream head(data.substr(0, head_end));
    std::string line, target;
    std::getline(head, line);
    std::stringstream first(line);
    first >> r.method >> target;
    auto q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      r.headers.emplace_back(lower(line.substr(0, colon)), trimAndCollapse(line.substr(colon + 1)));
    }
    size_t length = r.Header("content-length").empty() ? 0 : std::stoul(r.Header("content-length"));
    // Reading the header may already have brought part of the body, so those bytes, 4 past the
    // header's end for the blank line, come first and reading goes on up to Content-Length.
    r.body = data.substr(head_end + 4);
    while (r.body.size() < length) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      r.body.append(buf, size_t(n));
    }
    auto [status, body] = answer(r);
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }

  std::pair<int, std::string> answer(const Request& r) {
    std::lock_guard lock(mu_);
    // Checked before any branch changes the store, so a refused request adds to the refusals and
    // nothing else. The lock covers the whole answer because tests read from another thread.
    if (std::string why = verify(r); !why.empty()) {
      refusals_.push_back(r.method + " " + r.path + "?" + r.query + ": " + why);
      return {403, "<Error><Code>SignatureDoesNotMatch</Code><Message>" + why +
                       "</Message></Error>"};
    }
    // Has to come before the plain PUT branch, which would store the document as an object.
    // canonicalQuery accepts "lifecycle" with or without its '='.
    if (r.method == "PUT" && canonicalQuery(r.query) == "lifecycle=") {
      lifecycle_ = r.body;
      return {200, ""};
    }
    if (r.method == "PUT") {
      // With If-None-Match: * a PUT to a taken path is answered 412 and the stored bytes stay;
      // without that header it replaces them.
      if (r.Header("if-none-match") == "*" && objects_.count(r.path)) {
        return {412, "<Error><Code>PreconditionFailed</Code></Error>"};
      }
      objects_[r.path] = r.body;
      return {200, ""};
    }
    if (r.method == "DELETE") {
      objects_.erase(r.path);
      return {204, ""};
    }
    return {400, "<Error><Code>NotImplemented</Code></Error>"};
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::string> objects_;
  std::string lifecycle_;
  std::vector<std::string> refusals_;
};

storage::ObjectStoreSettings settings(const StandInStore& s, const char* secret = kSecretKey) {
  storage::ObjectStoreSettings o;
  o.endpoint = s.Endpoint();
  o.access_key_id = kAccessKey;
  o.secret_access_key = secret;
  o.bucket = "photos";
  return o;
}

TEST(ObjectStoreSigning, TheLifecycleRuleIsSignedAsTheStoreComputesIt) {
  StandInStore store;
  auto client = storage::NewClient(settings(store));
  ASSERT_TRUE(client);
  auto st = (*client)->SetupNICLifecycle();
  ASSERT_TRUE(st) << st.error().message;
  // The streamed front() is evaluated only when the expectation fails, that is when the list has
  // an entry to show.
  EXPECT_TRUE(store.Refusals().empty()) << store.Refusals().front();
  std::string doc = store.Lifecycle();
  EXPECT_NE(doc.find("<Prefix>nic-photos/</Prefix>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<Days>90</Days>"), std::string::npos) << doc;
}

TEST(ObjectStoreSigning, ObjectsAreSignedAndCreateNeverReplaces) {
  StandInStore store;
  auto client = storage::NewClient(settings(store));
  ASSERT_TRUE(client);
  storage::Client& s = **client;
  ASSERT_TRUE(s.Upload("nic-photos/g 1_front_1.jpg", "image/jpeg", "one"));
  // The space in the key travels as %20, so this also checks that the path is signed in the
  // encoded form that is sent.
  EXPECT_EQ(store.Object("/photos/nic-photos/g%201_front_1.jpg"), "one");
  ASSERT_TRUE(s.Create("nic-photos/new.jpg", "image/jpeg", "first"));
  auto again = s.Create("nic-photos/new.jpg", "image/jpeg", "second");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::kConflict);
  EXPECT_EQ(store.Object("/photos/nic-photos/new.jpg"), "first");
  ASSERT_TRUE(s.Delete("nic-photos/new.jpg"));
  EXPECT_EQ(store.Object("/photos/nic-photos/new.jpg"), "");
  EXPECT_TRUE(store.Refusals().empty()) << store.Refusals().front();
}

// The stand-in's own check: a request signed with another secret is refused.
TEST(ObjectStoreSigning, AWrongSecretIsRefused) {
  StandInStore store;
  auto client = storage::NewClient(settings(store, "not-the-secret"));
  ASSERT_TRUE(client);
  EXPECT_FALSE((*client)->Upload("nic-photos/x.jpg", "image/jpeg", "x"));
  EXPECT_FALSE((*client)->SetupNICLifecycle());
  // Exactly two refusals show that both calls reached the store, with one request each, and failed
  // at the signature rather than earlier.
  ASSERT_EQ(store.Refusals().size(), 2u);
  EXPECT_EQ(store.Object("/photos/nic-photos/x.jpg"), "");
}

}  // namespace
}  // namespace dorvex
