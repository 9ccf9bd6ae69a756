/*
 * Probes a loopback port and runs one small HTTP request against it, using plain sockets. The
 * request socket is non-blocking, and connect, send and receive share one deadline through the
 * same poll helper. Reading stops at the first line break, because the status code is the only
 * part of the answer that is used. Each failure comes back as kUnavailable with a short text.
 */
#include "platform/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dorvex::platform {

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

std::string errText(const char* op) { return std::string(op) + ": " + std::strerror(errno); }

}  // namespace

// The answer is a snapshot: the socket is closed before returning, so another process can still
// take the port afterwards.
bool CanListenOnLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopback(port);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

Result<int> LoopbackHttpGet(uint16_t port, const std::string& path,
                            std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // One deadline serves every wait. With a timeout of 500 ms and 200 ms already spent, the next
  // poll gets about 300.
  const auto deadline = Clock::now() + timeout;
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at 0 because poll takes a negative timeout as "wait forever".
    return static_cast<int>(std::max<long long>(0, ms.count()));
  };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Fail(ErrorKind::kUnavailable, errText("socket"));
  // Declared straight after the socket so that every return below closes it.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  auto wait = [&](short events) -> Status {
    pollfd p{fd, events, 0};
    for (;;) {
      int rc = ::poll(&p, 1, left());
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return Fail(ErrorKind::kUnavailable, errText("poll"));
      if (rc == 0) return Fail(ErrorKind::kUnavailable, "timeout");
      return Ok();
    }
  };
  sockaddr_in a = loopback(port);
  // A non-blocking connect normally answers EINPROGRESS. The socket turns writable when the
  // attempt ends, whether well or badly, so SO_ERROR has to be read to learn which.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) return Fail(ErrorKind::kUnavailable, errText("connect"));
    if (auto st = wait(POLLOUT); !st) return std::unexpected(st.error());
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      // errText reads errno, so the socket's own error is put there first.
      errno = err;
      return Fail(ErrorKind::kUnavailable, errText("connect"));
    }
  }
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: close\r\n\r\n";
  std::size_t sent = 0;
  while (sent < req.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which would end
    // the process by default.
    ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (auto st = wait(POLLOUT); !st) return std::unexpected(st.error());
      continue;
    }
    if (n < 0) return Fail(ErrorKind::kUnavailable, errText("send"));
    sent += static_cast<std::size_t>(n);
  }
  std::string head;
  while (head.find("\r\n") == std::string::npos) {
    if (auto st = wait(POLLIN); !st) return std::unexpected(st.error());
    char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return Fail(ErrorKind::kUnavailable, errText("recv"));
    if (n == 0) return Fail(ErrorKind::kUnavailable, "connection closed before an answer");
    head.append(buf, static_cast<std::size_t>(n));
  }
  // "HTTP/1.1 200 OK"
  if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12) {
    return Fail(ErrorKind::kUnavailable, "malformed HTTP response");
  }
  // In "HTTP/1.1 200 OK" the code starts at index 9 and ends before 12, hence the length check
  // above. atoi gives 0 for text that is no number, which the next line refuses.
  int code = std::atoi(head.substr(9, 3).c_str());
  if (code < 100) return Fail(ErrorKind::kUnavailable, "malformed HTTP response");
  return code;
}

}  // namespace dorvex::platform
