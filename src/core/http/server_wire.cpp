// What the transport puts on the wire itself: answer heads, its own refusals, and the addresses
// of a connection's two ends.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <boost/beast/http/status.hpp>
#include <cctype>

#include "core/http/middleware.hpp"
#include "core/http/server_internal.hpp"
#include "core/log/logger.hpp"

namespace dorvex::http {

namespace bhttp = boost::beast::http;

// Session::respond drops the body by this same test and SerializeHead leaves out its computed
// Content-Length by it, so both must go on using one rule or the client would misjudge where the
// answer ends.
bool BodyAllowed(int status) {
  return !(status == 204 || status == 304 || (status >= 100 && status < 200));
}

namespace {

// A field name is a token; a value never carries a line break or NUL, which would let a value
// taken from a request split the answer.
bool validFieldName(std::string_view name) {
  // The loop below would let an empty name through, so it is refused first.
  if (name.empty()) return false;
  for (unsigned char ch : name) {
    bool ok = std::isalnum(ch) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(ch)) !=
                                      std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}
bool validFieldValue(std::string_view value) {
  // The length is given because the NUL in the literal would otherwise end the set after two
  // characters.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

// Version 10 stands for HTTP/1.0; other values are answered as 1.1. One bad field gives nullopt
// instead of a head without that field, and Session::respond then answers a plain 500.
std::optional<std::string> SerializeHead(unsigned version, std::string_view method,
                                         const Response& res, bool keep, size_t body_size) {
  std::string out;
  out.reserve(512);
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(res.status);
  out += ' ';
  out += bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(res.status)));
  out += "\r\n";
  bool body = BodyAllowed(res.status);
  bool head = method == "HEAD";
  bool own_length = false;
  for (const auto& [k, v] : res.headers.All()) {
    if (!validFieldName(k) || !validFieldValue(v)) {
      log::Line("http: answer refused: a header field set for it holds a line break or a "
                "character a field name cannot have");
      return std::nullopt;
    }
    // The keep argument alone decides this field, below; a handler's own value could contradict
    // what the session does with the connection.
    if (EqualsIgnoreCase(k, "Connection")) continue;
    if (EqualsIgnoreCase(k, "Content-Length")) {
      // A handler's length survives only where no body follows, as for HEAD, where it can state
      // what GET would send.
      if (body && !head) continue;  // the body decides
      own_length = true;
    }
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  if (body && !own_length) {
    out += "Content-Length: ";
    out += std::to_string(body_size);
    out += "\r\n";
  }
  // HTTP/1.0 closes by default and 1.1 stays open, so only a departure from the default is
  // written.
  if (version == 10 && keep) out += "Connection: keep-alive\r\n";
  if (version != 10 && !keep) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

// With an empty message the body is the status and its reason as plain text, such as "404 Not
// Found".
Response Refusal(int status, std::string_view message) {
  Response res;
  res.status = status;
  if (!message.empty()) {
    res.headers.Set("Content-Type", "application/json; charset=utf-8");
    res.json = nlohmann::json{{"error", message}};
    ApplyEnvelope(res);
  } else {
    res.headers.Set("Content-Type", "text/plain; charset=utf-8");
    auto reason = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)));
    res.body = std::to_string(status) + " " + std::string(reason);
  }
  return res;
}

std::string AddressText(const sockaddr_storage& ss, uint16_t& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    port = ntohs(a->sin_port);
    ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return buf;
  }
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    port = ntohs(a->sin6_port);
    // An IPv4 client on an IPv6 socket keeps its address in the last four of the 16 bytes;
    // printing those gives it the same text as on an IPv4 socket.
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      ::inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], buf, sizeof buf);
    } else {
      ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    }
    return buf;
  }
  port = 0;
  return {};
}

// Empty when the socket has no peer to report.
std::string PeerAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  uint16_t port = 0;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return AddressText(ss, port);
}

}  // namespace dorvex::http
