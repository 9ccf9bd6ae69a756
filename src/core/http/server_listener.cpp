// Listening sockets, the acceptor that serves them, and the caps on open connections.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstring>

#include "core/http/server_internal.hpp"

namespace dorvex::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() {
  // A moved-from listener has a null impl_ and nothing left to close.
  if (impl_) Close();
}
uint16_t Listener::Port() const { return impl_->port; }
const std::string& Listener::Host() const { return impl_->host; }
const std::string& Listener::Name() const { return impl_->name; }

void Listener::Close() {
  std::function<void()> on_close;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return;
    impl_->closed = true;
    // Copied under the lock and run after it is released, so the callback never runs with the
    // listener's mutex held.
    on_close = impl_->on_close;
    // Once Serve has swapped the descriptor out, fd is -1 here and the acceptor owns the socket;
    // on_close is then what stops it.
    if (impl_->fd >= 0) {
      ::close(impl_->fd);
      impl_->fd = -1;
    }
  }
  if (on_close) on_close();
}

Result<Listener> Listener::Bind(std::string_view address, std::string name) {
  std::string host;
  std::string port_text;
  // The last colon splits host from port, so "[::1]:8080" gives "[::1]" and "8080"; the brackets
  // come off below.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return Fail(ErrorKind::kInvalidInput, "listen " + std::string(address) + ": missing port");
  }
  host = std::string(address.substr(0, colon));
  port_text = std::string(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  int port = 0;
  try {
    port = std::stoi(port_text);
  } catch (...) {
    // stoi throws on empty or non-numeric text and on overflow; -1 sends these cases to the range
    // check below.
    port = -1;
  }
  if (port < 0 || port > 65535) {
    return Fail(ErrorKind::kInvalidInput, "listen " + std::string(address) + ": invalid port");
  }
  boost::system::error_code ec;
  asio::ip::address ip =
      host.empty() ? asio::ip::address(asio::ip::address_v6::any()) : asio::ip::make_address(host, ec);
  if (ec) {
    return Fail(ErrorKind::kInvalidInput,
                "listen " + std::string(address) + ": invalid host " + host);
  }
  auto fail = [&](int fd, const char* op) {
    // The message is built before the close, which could overwrite errno.
    std::string msg = "listen tcp " + std::string(address) + ": " + op + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return Fail(ErrorKind::kUnavailable, msg);
  };
  int family = ip.is_v6() ? AF_INET6 : AF_INET;
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(-1, "socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (host.empty()) {
    int zero = 0;  // ":port" means every address, IPv4 included
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  tcp::endpoint ep(ip, static_cast<uint16_t>(port));
  if (::bind(fd, ep.data(), static_cast<socklen_t>(ep.size())) != 0) return fail(fd, "bind");
  if (::listen(fd, SOMAXCONN) != 0) return fail(fd, "listen");
  // The port is read back from the socket because a request for port 0 lets the kernel choose one.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  auto impl = std::make_unique<Impl>();
  impl->fd = fd;
  impl->host = host;
  impl->port = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  impl->name = std::move(name);
  return Listener(std::move(impl));
}

Acceptor::Acceptor(int fd, Server::Impl& server, EventLoop& loop, std::string name)
    : fd_(fd), server_(server), loop_(loop), name_(std::move(name)) {}

Acceptor::~Acceptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool Acceptor::Watch() {
  if (!loop_.Watch(fd_, EPOLLIN, this)) return false;
  // The sweep callback holds only a weak pointer, so registering it does not keep the acceptor
  // alive.
  loop_.OnSweep([weak = weak_from_this()](int64_t now) {
    if (auto self = weak.lock()) self->resumeIfDue(now);
  });
  return true;
}

void Acceptor::OnEvents(uint32_t) {
  // At most 64 accepts per wake-up, so a burst cannot hold the loop. The socket is watched without
  // EPOLLET, so what remains in the backlog is reported again.
  for (int i = 0; i < 64 && fd_ >= 0 && !paused_; ++i) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) pause();
      return;
    }
    if (server_.shutting_down) {
      ::close(fd);
      continue;
    }
    server_.Adopt(fd, name_);
  }
}

void Acceptor::Resume() {
  // Both Release and the sweep can ask for this, so a repeated call, or one after Close, does
  // nothing.
  if (!paused_ || fd_ < 0) return;
  paused_ = false;
  server_.accept_paused = false;
  loop_.Modify(fd_, EPOLLIN, this);
}

void Acceptor::Close() {
  // The descriptor is closed on the loop that accepts from it, and the captured shared pointer
  // keeps the acceptor alive until then. Later calls find fd_ at -1 and return, which matters
  // because setting the promise twice would throw.
  loop_.Post([self = shared_from_this()] {
    if (self->fd_ < 0) return;
    ::close(self->fd_);
    self->fd_ = -1;
    self->done_.set_value();
  });
}

void Acceptor::pause() {
  paused_ = true;
  server_.accept_paused = true;
  // The latest moment to resume, acted on by a sweep; a connection released earlier resumes
  // accepting sooner.
  resume_at_ = TicksAfter(kPause);
  loop_.Modify(fd_, 0, this);
  server_.ShedIdle(kShed);
}

void Acceptor::resumeIfDue(int64_t now) {
  if (paused_ && now >= resume_at_) Resume();
}

size_t DefaultMaxConnections() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 16384;
  // Room is left for the database pool, files, logs and the program's own descriptors.
  size_t limit = static_cast<size_t>(rl.rlim_cur);
  // An eighth is held back, but at least 64: a limit of 1024 leaves 896, a limit of 256 leaves
  // 192. A limit of 64 leaves nothing, and the clamp raises that to 32.
  size_t reserve = std::max<size_t>(64, limit / 8);
  return std::clamp<size_t>(limit > reserve ? limit - reserve : 0, 32, 65536);
}

size_t RaiseDescriptorLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    // If raising fails, rl keeps the old soft limit and that is returned.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  return rl.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(rl.rlim_cur);
}


bool Server::Impl::Admit(const std::string& client) {
  std::lock_guard lock(clients_mu);
  // Checked before per_client is touched, so a refusal here adds no entry. Check and increment
  // share one lock, so two threads cannot both take the last place.
  if (open_connections >= max_connections) return false;
  size_t& mine = per_client[client];
  if (settings.max_connections_per_client > 0 && mine >= settings.max_connections_per_client) {
    if (mine == 0) per_client.erase(client);
    return false;
  }
  ++mine;
  ++open_connections;
  return true;
}

void Server::Impl::Release(const std::string& client) {
  {
    std::lock_guard lock(clients_mu);
    auto it = per_client.find(client);
    // The entry goes with the client's last connection, so the map holds only connected clients.
    if (it != per_client.end() && --it->second == 0) per_client.erase(it);
    --open_connections;
  }
  // A descriptor came free: a paused listener may take the next connection.
  if (accept_paused) {
    std::lock_guard lock(mu);
    for (auto& a : acceptors) {
      // Acceptors run on the first loop, and Resume touches state that belongs to it, so it is
      // posted there.
      loops.front()->Post([a] { a->Resume(); });
    }
  }
}

void Server::Impl::ShedIdle(size_t count) {
  // One shedding at a time: each scans its loop's connections.
  size_t none = 0;
  // The counter starts at the number of loops and each loop takes one off; until it is back at
  // zero, further calls are dropped.
  if (!shedding.compare_exchange_strong(none, loops.size())) return;
  // Rounded up so that a small count still reaches every loop: 16 over 3 loops asks each for 6.
  size_t each = count / loops.size() + 1;
  for (auto& loop : loops) {
    loop->Post([this, l = loop.get(), each] {
      l->CloseOldestIdle(each);
      --shedding;
    });
  }
}

}  // namespace dorvex::http
