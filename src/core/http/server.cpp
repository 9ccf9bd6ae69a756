// The HTTP/1.1 server: connections adopted onto the event loops, handed over to new owners,
// closed on request, and drained at shutdown. Its parts are listed in server_internal.hpp.
#include "core/http/server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/http/hand_over.hpp"
#include "core/http/server_internal.hpp"
#include "core/log/logger.hpp"

namespace dorvex::http {

namespace {

// Leases waiting to be taken by the hand-over callback running now, by descriptor: a
// descriptor is not reused while its owner holds it.
std::mutex g_leases_mu;
std::unordered_map<int, std::shared_ptr<HandOverLease>> g_leases;

// The device slot of each connection, by its record; an entry whose record is gone is stale
// (a new record may take its address) and is replaced or swept.
std::mutex g_devices_mu;
std::unordered_map<const ConnectionInfo*, std::pair<std::weak_ptr<const ConnectionInfo>, std::string>>
    g_devices;

}  // namespace

void OfferHandOverLease(int fd, std::shared_ptr<HandOverLease> lease) {
  std::lock_guard lock(g_leases_mu);
  g_leases[fd] = std::move(lease);
}

std::shared_ptr<HandOverLease> WithdrawHandOverLease(int fd) {
  std::lock_guard lock(g_leases_mu);
  auto it = g_leases.find(fd);
  if (it == g_leases.end()) return nullptr;
  auto lease = std::move(it->second);
  g_leases.erase(it);
  return lease;
}

std::shared_ptr<HandOverLease> TakeHandOverLease(const HandOver& handed) {
  return WithdrawHandOverLease(handed.fd);
}

void SetConnectionDevice(const std::shared_ptr<const ConnectionInfo>& conn, std::string device_id) {
  if (!conn) return;
  std::lock_guard lock(g_devices_mu);
  std::erase_if(g_devices, [](const auto& e) { return e.second.first.expired(); });
  g_devices[conn.get()] = {conn, std::move(device_id)};
}

std::string ConnectionDevice(const ConnectionInfo& conn) {
  std::lock_guard lock(g_devices_mu);
  auto it = g_devices.find(&conn);
  if (it == g_devices.end()) return {};
  auto alive = it->second.first.lock();
  return alive.get() == &conn ? it->second.second : std::string();
}

// A handed-over connection as the server still sees it.
class HandedOverConnection : public HandOverLease {
 public:
  HandedOverConnection(std::weak_ptr<Server::Impl> server, std::string client,
                       std::shared_ptr<const ConnectionInfo> info)
      : server_(std::move(server)), client_(std::move(client)), info_(std::move(info)) {}
  ~HandedOverConnection() override { Done(); }

  void SetCloser(std::function<void()> closer) override {
    bool now;
    {
      std::lock_guard lock(mu_);
      if (done_) return;
      closer_ = std::move(closer);
      now = close_wanted_;
    }
    if (now) RequestClose();
  }

  void Done() override {
    {
      std::lock_guard lock(mu_);
      if (done_) return;
      done_ = true;
      closer_ = nullptr;
    }
    if (auto server = server_.lock()) server->Release(client_);
  }

  // Any thread: asks the owner to close; remembered when it has not set its closer yet.
  void RequestClose() {
    std::function<void()> closer;
    {
      std::lock_guard lock(mu_);
      if (done_) return;
      close_wanted_ = true;
      closer = closer_;
    }
    if (closer) closer();
  }

  const ConnectionInfo& Info() const override { return *info_; }

 private:
  std::weak_ptr<Server::Impl> server_;
  const std::string client_;
  const std::shared_ptr<const ConnectionInfo> info_;
  std::mutex mu_;  // guards closer_, close_wanted_ and done_
  std::function<void()> closer_;
  bool close_wanted_ = false;
  bool done_ = false;
};

Server::Impl::Impl(RootHandler h, ServerSettings s)
    : handler(std::move(h)),
      settings(std::move(s)),
      workers(static_cast<size_t>(std::max(1, settings.worker_threads)), settings.max_queued,
              settings.queue_wait),
      quick(static_cast<size_t>(std::max(1, settings.quick_threads)), settings.max_queued,
            settings.queue_wait) {
  max_connections =
      settings.max_connections > 0 ? settings.max_connections : DefaultMaxConnections();
  auto shortest = std::min({settings.read_timeout, settings.write_timeout, settings.idle_timeout});
  auto tick = std::clamp(shortest / 8, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
  for (int i = 0; i < std::max(1, settings.io_threads); ++i) {
    loops.push_back(std::make_unique<EventLoop>());
    loops.back()->Start(tick);
  }
}


void Server::Impl::Adopt(int fd, const std::string& listener_name) {
  std::string client = PeerAddress(fd);
  if (!Admit(client)) {
    // Too many connections: a short answer the socket's buffer takes at once, then close.
    static const std::string kRefusal = [] {
      Response res = Refusal(503, kBusy);
      std::string body = res.BodyText();
      return *SerializeHead(11, "", res, false, body.size()) + body;
    }();
    [[maybe_unused]] ssize_t n =
        ::send(fd, kRefusal.data(), kRefusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    if (open_connections >= max_connections) ShedIdle(max_connections / 32 + 1);
    return;
  }
  // Near the cap, the connections idle the longest make room for new ones.
  size_t high = max_connections - max_connections / 8;
  if (open_connections > high) ShedIdle(open_connections - high + max_connections / 32);

  EventLoop& loop = *loops[next_loop++ % loops.size()];
  std::shared_ptr<ServerConnection> session;
  try {
    session = NewSession(fd, *this, loop, listener_name);
  } catch (...) {
    // The host's connection hook failed: this connection goes, the server stays.
    log::Line("http: a new connection could not be set up");
    ::close(fd);
    Release(client);
    return;
  }
  session->Counted();
  loop.Adopt(session);
  if (!loop.Watch(session->Fd(), kReadable | EPOLLOUT | EPOLLET, session.get())) {
    loop.Post([session] { session->Close(); });
  }
}


std::shared_ptr<HandOverLease> Server::Impl::HandOff(const std::string& client,
                                                     std::shared_ptr<const ConnectionInfo> info) {
  auto lease = std::make_shared<HandedOverConnection>(weak_from_this(), client, std::move(info));
  bool closing;
  {
    std::lock_guard lock(handed_mu);
    // Leases already done are swept here, so the list stays as long as the live ones.
    std::erase_if(handed, [](const auto& w) { return w.expired(); });
    handed.push_back(lease);
    closing = shutting_down;
  }
  if (closing) lease->RequestClose();
  return lease;
}

void Server::Impl::FinishRequest() {
  if (--active == 0) {
    std::lock_guard lock(mu);
    cv.notify_all();
  }
}

void Server::Impl::Stop() {
  for (auto& loop : loops) loop->Stop();
  workers.Join();
  quick.Join();
}

Server::Server(RootHandler handler, ServerSettings settings)
    : impl_(std::make_shared<Impl>(std::move(handler), std::move(settings))) {}

Server::~Server() {
  Shutdown(std::chrono::milliseconds(0));
  impl_->Stop();
}

int Server::ActiveRequests() const { return impl_->active.load(); }

Status Server::Serve(Listener& listener) {
  if (impl_->shutting_down) return Fail(ErrorKind::kUnavailable, "http: Server closed");
  // The server takes the socket over: closing the acceptor closes it, so nobody waits in a
  // backlog that will never be served.
  int fd = -1;
  {
    std::lock_guard lock(listener.impl_->mu);
    std::swap(fd, listener.impl_->fd);
  }
  if (fd < 0) return Fail(ErrorKind::kUnavailable, "accept: listener already served or closed");
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  auto acceptor = std::make_shared<Acceptor>(fd, *impl_, *impl_->loops.front(), listener.Name());
  if (!acceptor->Watch()) {
    return Fail(ErrorKind::kUnavailable, std::string("accept: ") + std::strerror(errno));
  }
  auto finished = acceptor->Done();
  {
    std::lock_guard lock(impl_->mu);
    impl_->acceptors.push_back(acceptor);
    if (impl_->shutting_down) acceptor->Close();
  }
  {
    std::lock_guard lock(listener.impl_->mu);
    if (listener.impl_->closed) acceptor->Close();
    listener.impl_->on_close = [acceptor] { acceptor->Close(); };
  }
  finished.wait();
  {
    std::lock_guard lock(listener.impl_->mu);
    listener.impl_->on_close = nullptr;
  }
  return Ok();
}

bool Server::Shutdown(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<Acceptor>> acceptors;
  {
    std::lock_guard lock(impl_->mu);
    impl_->shutting_down = true;
    acceptors = impl_->acceptors;
  }
  for (auto& a : acceptors) a->Close();
  std::vector<std::pair<EventLoop*, std::shared_ptr<Connection>>> sessions;
  for (auto& loop : impl_->loops) {
    for (auto& c : loop->Connections()) sessions.emplace_back(loop.get(), std::move(c));
  }
  for (auto& [loop, s] : sessions) loop->Post([s] { s->CloseIfIdle(); });
  // Handed-over connections (live sockets) end now: they have no request to finish.
  std::vector<std::shared_ptr<HandedOverConnection>> handed;
  {
    std::lock_guard lock(impl_->handed_mu);
    for (auto& w : impl_->handed) {
      if (auto h = w.lock()) handed.push_back(std::move(h));
    }
  }
  for (auto& h : handed) h->RequestClose();
  bool drained;
  {
    std::unique_lock lock(impl_->mu);
    drained = impl_->cv.wait_for(lock, grace, [&] { return impl_->active.load() == 0; });
  }
  for (auto& [loop, s] : sessions) loop->Post([s] { s->Close(); });
  return drained;
}

size_t Server::CloseConnections(const std::function<bool(const ConnectionInfo&)>& match) {
  size_t matched = 0;
  for (auto& loop : impl_->loops) {
    for (auto& c : loop->Connections()) {
      auto session = std::dynamic_pointer_cast<ServerConnection>(c);
      if (!session || !session->Info() || !match(*session->Info())) continue;
      ++matched;
      loop->Post([session] { session->CloseAfterAnswer(); });
    }
  }
  std::vector<std::shared_ptr<HandedOverConnection>> handed;
  {
    std::lock_guard lock(impl_->handed_mu);
    for (auto& w : impl_->handed) {
      auto h = w.lock();
      if (h && match(h->Info())) handed.push_back(std::move(h));
    }
  }
  for (auto& h : handed) h->RequestClose();
  return matched + handed.size();
}

}  // namespace dorvex::http
