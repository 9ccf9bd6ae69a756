// The HTTP/1.1 transport: listeners, connections on the event loops, answers from the workers.
// The only translation unit that compiles Beast's parser.
#include "core/http/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/http/event_loop.hpp"
#include "core/http/middleware.hpp"
#include "core/http/worker_pool.hpp"

namespace dorvex::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

struct Listener::Impl {
  int fd = -1;
  std::string host;
  uint16_t port = 0;
  std::string name;
  std::mutex mu;
  std::function<void()> on_close;  // set while a server serves it
  bool closed = false;
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() {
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
    on_close = impl_->on_close;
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

namespace {
class Acceptor;
}  // namespace

struct Server::Impl {
  RootHandler handler;
  ServerSettings settings;
  WorkerPool workers;
  std::vector<std::unique_ptr<EventLoop>> loops;
  std::atomic<size_t> next_loop{0};

  std::mutex mu;  // guards acceptors and the drain condition
  std::condition_variable cv;
  std::vector<std::shared_ptr<Acceptor>> acceptors;
  std::atomic<int> active{0};
  std::atomic<bool> shutting_down{false};

  Impl(RootHandler h, ServerSettings s);
  // Takes over an accepted socket.
  void Adopt(int fd, const std::string& listener_name);
  void Stop();
};

namespace {

std::string decodePath(std::string_view target, std::string& raw_query, bool& ok) {
  auto parsed = boost::urls::parse_origin_form(target);
  ok = parsed.has_value();
  if (!ok) return {};
  raw_query = std::string(parsed->encoded_query());
  std::string path = parsed->path();
  if (path.empty()) path = "/";
  return path;
}

bool bodyAllowed(int status) { return !(status == 204 || status == 304 || (status >= 100 && status < 200)); }

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Status line and header fields of an answer, ready for the wire.
std::string serializeHead(unsigned version, std::string_view method, const Response& res,
                          bool keep, size_t body_size) {
  std::string out;
  out.reserve(512);
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(res.status);
  out += ' ';
  out += bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(res.status)));
  out += "\r\n";
  bool body = bodyAllowed(res.status);
  bool head = method == "HEAD";
  bool own_length = false;
  for (const auto& [k, v] : res.headers.All()) {
    if (EqualsIgnoreCase(k, "Connection")) continue;
    if (EqualsIgnoreCase(k, "Content-Length")) {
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
  if (version == 10 && keep) out += "Connection: keep-alive\r\n";
  if (version != 10 && !keep) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

std::string addressText(const sockaddr_storage& ss, uint16_t& port) {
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

constexpr uint32_t kReadable = EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR;

// One client connection. Its phases never overlap: the loop reads and parses a request, a worker
// runs the handler and writes the answer itself; the loop takes over again for the next request,
// or to finish an answer larger than the socket's buffer. Events that arrive while a worker holds
// the connection are kept for later, since the socket is watched edge-triggered.
class Session : public Connection, public std::enable_shared_from_this<Session> {
 public:
  enum class State { kReading, kHandling, kWriting, kClosing, kClosed };
  enum class Then { kAnswered, kClose, kResume };  // what follows a write the loop finishes

  Session(int fd, Server::Impl& server, EventLoop& loop, std::string listener_name)
      : fd_(fd), server_(server), loop_(loop) {
    auto info = std::make_shared<ConnectionInfo>();
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
      info->local_ip = addressText(ss, info->local_port);
    }
    len = sizeof ss;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
      info->remote_ip = addressText(ss, info->remote_port);
    }
    info->listener = std::move(listener_name);
    if (server_.settings.conn_context) server_.settings.conn_context(*info);
    conn_ = std::move(info);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    deadline_ = TicksAfter(server_.settings.read_timeout);  // the first request's
  }
  ~Session() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int Fd() const { return fd_; }

  void OnEvents(uint32_t events) override {
    std::unique_lock lock(mu_);
    switch (state_) {
      case State::kHandling:
      case State::kClosing:
      case State::kClosed:
        pending_ |= events;
        return;
      case State::kWriting:
        pending_ |= events & kReadable;
        lock.unlock();
        if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) continueWrite();
        return;
      case State::kReading:
        if (events & (EPOLLRDHUP | EPOLLHUP)) hangup_ = true;
        lock.unlock();
        if (events & kReadable) readNow();
        return;
    }
  }

  void CloseIfIdle() override {
    std::unique_lock lock(mu_);
    bool idle = state_ == State::kReading && !parser_;  // no request begun
    lock.unlock();
    if (idle) Close();
  }

  void ExpireIfDue(int64_t now) override {
    int64_t due = deadline_.load(std::memory_order_relaxed);
    if (due == 0 || now < due) return;
    {
      std::lock_guard lock(mu_);
      if (state_ != State::kReading && state_ != State::kWriting) return;
    }
    Close();
  }

  // A connection whose handler still runs is only shut down here; the worker hands it back for
  // closing when it is done.
  void Close() override {
    bool unanswered = false;
    {
      std::lock_guard lock(mu_);
      if (state_ == State::kClosed) return;
      if (state_ == State::kHandling) {
        close_requested_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        return;
      }
      unanswered = state_ == State::kWriting && then_ == Then::kAnswered;
      state_ = State::kClosed;
    }
    deadline_ = 0;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
    if (unanswered) finishRequest();
    loop_.Forget(*this);
  }

 private:
  // On the loop: takes what the socket holds and parses it.
  void readNow() {
    while (true) {
      auto space = buffer_.prepare(kReadChunk);
      ssize_t n = ::recv(fd_, space.data(), space.size(), 0);
      if (n > 0) {
        buffer_.commit(static_cast<size_t>(n));
        // Edge-triggered: read on while the socket may hold more, or the peer has closed.
        unread_ = static_cast<size_t>(n) == space.size() || hangup_;
        if (!parse() || !unread_) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      return Close();  // end of stream or a failure: nothing to answer
    }
  }

  void beginRequest() {
    request_deadline_ = TicksAfter(server_.settings.read_timeout);
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    parser_->body_limit(boost::none);
    header_checked_ = false;
  }

  // On the loop: feeds what has arrived to the parser. Returns true when the request needs more
  // bytes; false once it is dispatched, refused, or waits for an interim answer to be written.
  bool parse() {
    if (!parser_) beginRequest();
    while (true) {
      beast::error_code ec;
      size_t used = buffer_.size() > 0 ? parser_->put(buffer_.data(), ec) : 0;
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) ec = {};
      if (ec == bhttp::error::body_limit) return refuse(413, "request body too large");
      if (ec) return refuse(400, "");
      if (parser_->is_header_done() && !header_checked_) {
        header_checked_ = true;
        if (!checkHeader()) return false;
      }
      if (parser_->is_done()) return dispatch();
      if (used == 0 || buffer_.size() == 0) break;
    }
    deadline_ = request_deadline_;
    return true;
  }

  // Decides the body limit once the header is known. Returns false when the request is refused
  // or a "100 Continue" goes out first.
  bool checkHeader() {
    auto& req = parser_->get();
    raw_query_.clear();
    target_ok_ = false;
    path_ = decodePath(req.target(), raw_query_, target_ok_);
    size_t limit = server_.settings.body_limit
                       ? server_.settings.body_limit(req.method_string(), path_)
                       : (1u << 20);
    auto length = parser_->content_length();
    if (length && *length > limit) return refuse(413, "request body too large");
    parser_->body_limit(limit);
    if (beast::iequals(req[bhttp::field::expect], "100-continue") && !parser_->is_done()) {
      head_.assign(kContinue);
      body_.clear();
      writeFromLoop(Then::kResume);
      return false;
    }
    return true;
  }

  // Answers a request that never reached the handler, then closes the connection.
  bool refuse(int status, std::string_view message) {
    Response res;
    res.status = status;
    if (!message.empty()) {
      res.headers.Set("Content-Type", "application/json; charset=utf-8");
      res.json = nlohmann::json{{"error", message}};
      ApplyEnvelope(res);
    } else {
      res.headers.Set("Content-Type", "text/plain; charset=utf-8");
      res.body = "400 Bad Request";
    }
    unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    body_ = res.BodyText();
    head_ = serializeHead(version, "", res, false, body_.size());
    parser_.reset();
    writeFromLoop(Then::kClose);
    return false;
  }

  bool dispatch() {
    auto msg = parser_->release();
    parser_.reset();
    req_ = Request{};
    req_.method = std::string(msg.method_string());
    req_.target = std::string(msg.target());
    if (!target_ok_) return refuse(400, "");
    req_.path = std::move(path_);
    req_.raw_query = std::move(raw_query_);
    for (const auto& field : msg) {
      req_.headers.Add(field.name_string(), std::string(field.value()));
    }
    req_.body = std::move(msg.body());
    req_.version = msg.version();
    req_.conn = conn_;
    keep_alive_ = msg.keep_alive();
    deadline_ = 0;
    {
      std::lock_guard lock(mu_);
      state_ = State::kHandling;
      if (unread_) pending_ |= EPOLLIN;
    }
    ++server_.active;
    server_.workers.Post([self = shared_from_this()] { self->handle(); });
    return false;
  }

  // On a worker.
  void handle() {
    Response res;
    try {
      server_.handler(req_, res);
    } catch (...) {
      // The router recovers from faults itself; this only guards the transport.
      res = Response{};
      res.status = 500;
    }
    respond(res);
  }

  void respond(Response& res) {
    if (res.suppress) {
      finishRequest();
      return closeFromWorker();
    }
    bool keep = keep_alive_ && !res.close && !server_.shutting_down;
    body_.clear();
    if (bodyAllowed(res.status)) body_ = res.BodyText();
    head_ = serializeHead(req_.version, req_.method, res, keep, body_.size());
    if (req_.method == "HEAD") body_.clear();
    req_ = Request{};  // the request's memory is not kept while the connection waits

    sent_ = 0;
    if (!sendSome()) {
      finishRequest();
      return closeFromWorker();
    }
    if (sent_ < head_.size() + body_.size()) {
      // The socket's buffer is full: the loop writes the rest.
      {
        std::lock_guard lock(mu_);
        state_ = State::kWriting;
        then_ = Then::kAnswered;
        keep_after_ = keep;
        deadline_ = TicksAfter(server_.settings.write_timeout);
      }
      loop_.Post([self = shared_from_this()] { self->continueWrite(); });
      return;
    }
    finishRequest();
    bool waiting;
    bool more;
    {
      std::lock_guard lock(mu_);
      waiting = awaitNextLocked(keep);
      more = waiting && (buffer_.size() > 0 || (pending_ & kReadable));
    }
    if (!waiting) return loop_.Post([self = shared_from_this()] { self->Close(); });
    if (more) loop_.Post([self = shared_from_this()] { self->continueReading(); });
  }

  // After an answer: waits for the next request, or marks the connection for closing (the
  // return is false then). Holds mu_.
  bool awaitNextLocked(bool keep) {
    if (!keep || close_requested_ || server_.shutting_down) {
      state_ = State::kClosing;
      return false;
    }
    state_ = State::kReading;
    deadline_ = TicksAfter(server_.settings.idle_timeout);
    return true;
  }

  void closeFromWorker() {
    {
      std::lock_guard lock(mu_);
      state_ = State::kClosing;
    }
    loop_.Post([self = shared_from_this()] { self->Close(); });
  }

  // Writes from head_/body_ at sent_ without blocking. False on a failed socket.
  bool sendSome() {
    while (true) {
      size_t total = head_.size() + body_.size();
      if (sent_ >= total) return true;
      iovec iov[2];
      int count = 0;
      if (sent_ < head_.size()) {
        iov[count++] = {head_.data() + sent_, head_.size() - sent_};
        if (!body_.empty()) iov[count++] = {body_.data(), body_.size()};
      } else {
        size_t at = sent_ - head_.size();
        iov[count++] = {body_.data() + at, body_.size() - at};
      }
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<size_t>(count);
      ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent_ += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  // On the loop: the interim answer, a refusal, or the rest of an answer.
  void writeFromLoop(Then then) {
    {
      std::lock_guard lock(mu_);
      state_ = State::kWriting;
      then_ = then;
    }
    sent_ = 0;
    deadline_ = TicksAfter(server_.settings.write_timeout);
    continueWrite();
  }

  void continueWrite() {
    {
      std::lock_guard lock(mu_);
      if (state_ != State::kWriting) return;
    }
    if (!sendSome()) return Close();
    if (sent_ < head_.size() + body_.size()) return;  // the next EPOLLOUT brings the rest
    deadline_ = 0;
    switch (then_) {
      case Then::kClose:
        return Close();
      case Then::kAnswered: {
        bool waiting;
        {
          std::lock_guard lock(mu_);
          waiting = awaitNextLocked(keep_after_);  // no longer writing: Close() counts it no more
        }
        finishRequest();
        return waiting ? continueReading() : Close();
      }
      case Then::kResume: {
        {
          std::lock_guard lock(mu_);
          state_ = State::kReading;
        }
        deadline_ = request_deadline_;
        return continueReading();
      }
    }
  }

  // On the loop, back in the reading state: parses what is buffered, then reads whatever
  // arrived while the connection was busy.
  void continueReading() {
    bool readable;
    {
      std::lock_guard lock(mu_);
      if (state_ != State::kReading) return;
      readable = (pending_ & kReadable) != 0;
      pending_ = 0;
    }
    if (buffer_.size() > 0 && !parse()) return;
    if (readable || buffer_.size() == 0) readNow();
  }

  void finishRequest() {
    if (--server_.active == 0) {
      std::lock_guard lock(server_.mu);
      server_.cv.notify_all();
    }
  }

  static constexpr size_t kReadChunk = 16 * 1024;

  int fd_;
  Server::Impl& server_;
  EventLoop& loop_;
  std::shared_ptr<const ConnectionInfo> conn_;

  std::mutex mu_;  // guards state_, pending_ and close_requested_ between the loop and a worker
  State state_ = State::kReading;
  uint32_t pending_ = 0;  // events that came while the connection was not reading
  bool close_requested_ = false;
  std::atomic<int64_t> deadline_{0};  // steady-clock ticks; 0 while nothing waits on the socket

  beast::flat_buffer buffer_;
  bool unread_ = false;  // the last read filled its space: the socket may hold more
  bool hangup_ = false;  // the peer has closed its side
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bool header_checked_ = false;
  std::string path_;  // the request's decoded path and its query, once the header is in
  std::string raw_query_;
  bool target_ok_ = false;
  int64_t request_deadline_ = 0;
  Request req_;
  bool keep_alive_ = true;
  std::string head_;
  std::string body_;
  size_t sent_ = 0;
  Then then_ = Then::kAnswered;
  bool keep_after_ = true;
};

// A listening socket served by the first loop.
class Acceptor : public Watched {
 public:
  Acceptor(int fd, Server::Impl& server, EventLoop& loop, std::string name)
      : fd_(fd), server_(server), loop_(loop), name_(std::move(name)) {}
  ~Acceptor() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Watch() { return loop_.Watch(fd_, EPOLLIN, this); }

  void OnEvents(uint32_t) override {
    for (int i = 0; i < 64 && fd_ >= 0; ++i) {
      int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: back off briefly instead of spinning.
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return;
      }
      if (server_.shutting_down) {
        ::close(fd);
        continue;
      }
      server_.Adopt(fd, name_);
    }
  }

  // Any thread: stops accepting; Serve returns.
  void Close() {
    loop_.Post([this] {
      if (fd_ < 0) return;
      ::close(fd_);
      fd_ = -1;
      done_.set_value();
    });
  }
  std::future<void> Done() { return done_.get_future(); }

 private:
  int fd_;
  Server::Impl& server_;
  EventLoop& loop_;
  std::string name_;
  std::promise<void> done_;
};

}  // namespace

Server::Impl::Impl(RootHandler h, ServerSettings s)
    : handler(std::move(h)), settings(std::move(s)),
      workers(static_cast<size_t>(std::max(1, settings.worker_threads))) {
  auto shortest = std::min({settings.read_timeout, settings.write_timeout, settings.idle_timeout});
  auto tick = std::clamp(shortest / 8, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
  for (int i = 0; i < std::max(1, settings.io_threads); ++i) {
    loops.push_back(std::make_unique<EventLoop>());
    loops.back()->Start(tick);
  }
}

void Server::Impl::Adopt(int fd, const std::string& listener_name) {
  EventLoop& loop = *loops[next_loop++ % loops.size()];
  auto session = std::make_shared<Session>(fd, *this, loop, listener_name);
  Session* raw = session.get();
  loop.Adopt(std::move(session));
  if (!loop.Watch(raw->Fd(), kReadable | EPOLLOUT | EPOLLET, raw)) {
    loop.Post([s = raw->shared_from_this()] { s->Close(); });
  }
}

void Server::Impl::Stop() {
  for (auto& loop : loops) loop->Stop();
  workers.Join();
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
  bool drained;
  {
    std::unique_lock lock(impl_->mu);
    drained = impl_->cv.wait_for(lock, grace, [&] { return impl_->active.load() == 0; });
  }
  for (auto& [loop, s] : sessions) loop->Post([s] { s->Close(); });
  return drained;
}

}  // namespace dorvex::http
