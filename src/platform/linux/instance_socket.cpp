/*
 * Lets a later launch ask the running instance to show its window over a Unix socket. Listen binds
 * the name, which also decides who is the first instance, and starts a thread running State::loop;
 * the loop serves one connection at a time and calls on_show for a valid request. AskToShow is the
 * other end: it sends "show" with a newline and waits for "ok". The destructor wakes the loop
 * through an eventfd and joins the thread before closing the descriptors.
 */
#include "platform/instance_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace dorvex::platform {

namespace {

constexpr std::string_view kShow = "show";
constexpr std::string_view kAgreed = "ok";

// The abstract-namespace address: a leading NUL, then the name (no terminator, no file).
socklen_t abstractAddress(const std::string& name, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  // One byte is reserved for the leading NUL, so longer names are cut, and two names that differ
  // only after the cut share one address.
  const std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  // The length is part of an abstract address: for "app" it is the path offset plus 1 + 3. Passing
  // the full structure size would add trailing NULs to the name, so both ends must compute it
  // here.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// Reads until `want` bytes arrived, the peer closed, or `deadline` passed.
std::string readSome(int fd, std::size_t want, std::chrono::steady_clock::time_point deadline) {
  std::string got;
  char buf[64];
  while (got.size() < want) {
    // Recomputed on each round, so a peer that trickles bytes cannot stretch the wait past the
    // deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

struct InstanceListener::State {
  int listen_fd = -1;
  int wake_fd = -1;  // an eventfd that ends the accept loop
  std::function<void()> on_show;
  std::thread thread;

  void loop() {
    for (;;) {
      pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before accepting, so a shutdown wins over connections that are still waiting.
      if (p[1].revents != 0) return;
      int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }

  // The abstract namespace has no file permissions, so the peer's user is checked here: only a
  // launch by the same user may bring this window forward.
  void serve(int c) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Asks for five bytes to leave room for the newline: "show\n" matches at once, "shows" is
    // refused, and a bare "show" matches once the peer closes its end or the second is over.
    std::string req = readSome(c, kShow.size() + 1, deadline);
    if (!req.empty() && req.back() == '\n') req.pop_back();
    if (req != kShow) return;
    // The answer is sent only after the callback returns, so a slow on_show uses up the asker's
    // timeout and delays other requests.
    on_show();
    writeAll(c, kAgreed);
  }
};

InstanceListener::InstanceListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

// A running on_show is finished before the join returns. The listener must not be destroyed from
// within on_show, as the thread would then be joining itself.
InstanceListener::~InstanceListener() {
  if (!state_) return;
  uint64_t one = 1;
  (void)!::write(state_->wake_fd, &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
  ::close(state_->listen_fd);
  ::close(state_->wake_fd);
}

Result<std::unique_ptr<InstanceListener>> InstanceListener::Listen(const std::string& name,
                                                                   std::function<void()> on_show) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(ErrorKind::kInternal, "socket: " + std::string(strerror(errno)));
  sockaddr_un addr;
  socklen_t len = abstractAddress(name, addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EADDRINUSE) return Fail(ErrorKind::kConflict, "another instance is listening");
    return Fail(ErrorKind::kInternal, "bind: " + std::string(strerror(err)));
  }
  if (::listen(fd, 8) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(ErrorKind::kInternal, "listen: " + std::string(strerror(err)));
  }
  auto state = std::make_unique<State>();
  state->listen_fd = fd;
  state->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (state->wake_fd < 0) {
    ::close(fd);
    return Fail(ErrorKind::kInternal, "eventfd: " + std::string(strerror(errno)));
  }
  state->on_show = std::move(on_show);
  // The thread gets the heap address, which stays the same when the unique_ptr moves into the
  // listener; the join in the destructor keeps State alive until the loop ends.
  State* s = state.get();
  state->thread = std::thread([s] { s->loop(); });
  return std::unique_ptr<InstanceListener>(new InstanceListener(std::move(state)));
}

bool AskToShow(const std::string& name, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  socklen_t len = abstractAddress(name, addr);
  bool agreed = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
    writeAll(fd, std::string(kShow) + "\n");
    // The timeout starts here, after connecting and sending, and covers only the wait for the
    // answer.
    agreed = readSome(fd, kAgreed.size(), std::chrono::steady_clock::now() + timeout) == kAgreed;
  }
  ::close(fd);
  return agreed;
}

}  // namespace dorvex::platform
