// The only translation unit that compiles Beast's HTTP server.
#include "core/http/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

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

class Session;

// Runs handlers off the I/O threads. The most recently idle worker takes the next task, so under
// a steady load the same few threads stay warm while the rest sleep; threads are started only
// when every existing one is busy, up to the limit.
class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads) : max_threads_(std::max<size_t>(1, max_threads)) {}
  ~WorkerPool() { Join(); }

  void Post(std::function<void()> task) {
    std::unique_lock lock(mu_);
    tasks_.push_back(std::move(task));
    if (!idle_.empty()) {
      Worker* w = idle_.back();
      idle_.pop_back();
      w->wake = true;
      w->cv.notify_one();
    } else if (threads_.size() < max_threads_ && !stopping_) {
      threads_.emplace_back([this] { loop(); });
    }
  }

  // Finishes the queued tasks, then stops every thread.
  void Join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      for (Worker* w : idle_) {
        w->wake = true;
        w->cv.notify_one();
      }
      idle_.clear();
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  struct Worker {
    std::condition_variable cv;
    bool wake = false;
  };

  void loop() {
    Worker self;
    std::unique_lock lock(mu_);
    while (true) {
      if (!tasks_.empty()) {
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
        continue;
      }
      if (stopping_) return;
      self.wake = false;
      idle_.push_back(&self);
      self.cv.wait(lock, [&] { return self.wake; });
    }
  }

  const size_t max_threads_;
  std::mutex mu_;  // guards tasks_, idle_, threads_ and stopping_
  std::deque<std::function<void()>> tasks_;
  std::vector<Worker*> idle_;  // a stack: the last to go idle is woken first
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  RootHandler handler;
  ServerSettings settings;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  WorkerPool workers;
  std::vector<std::thread> io_threads;

  std::mutex mu;  // guards sessions, acceptors and the counters' condition
  std::condition_variable cv;
  std::list<std::weak_ptr<Session>> sessions;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::atomic<int> active{0};
  std::atomic<bool> shutting_down{false};

  Impl(RootHandler h, ServerSettings s)
      : handler(std::move(h)), settings(std::move(s)),
        workers(static_cast<size_t>(std::max(1, settings.worker_threads))) {
    for (int i = 0; i < std::max(1, settings.io_threads); ++i) {
      io_threads.emplace_back([this] { io.run(); });
    }
  }

  void Stop() {
    work.reset();
    io.stop();
    for (auto& t : io_threads) t.join();
    workers.Join();
  }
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

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Server::Impl> server, std::string listener_name)
      : stream_(std::move(socket)), server_(std::move(server)) {
    auto info = std::make_shared<ConnectionInfo>();
    boost::system::error_code ec;
    auto local = stream_.socket().local_endpoint(ec);
    auto remote = stream_.socket().remote_endpoint(ec);
    info->local_ip = normalizeIp(local.address());
    info->local_port = local.port();
    info->remote_ip = normalizeIp(remote.address());
    info->remote_port = remote.port();
    info->listener = std::move(listener_name);
    if (server_->settings.conn_context) server_->settings.conn_context(*info);
    conn_ = std::move(info);
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  void Start() { waitForRequest(true); }

  // Called by Shutdown: idle connections close at once, busy ones after their answer.
  void CloseIfIdle() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->busy_) self->closeNow();
    });
  }
  void CloseNow() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->closeNow(); });
  }

 private:
  static std::string normalizeIp(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
      return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    }
    return a.to_string();
  }

  void closeNow() {
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  void waitForRequest(bool first) {
    busy_ = false;
    if (server_->shutting_down) return closeNow();
    if (first || buffer_.size() > 0) return readHeader();
    // Keep-alive: wait for the next request's first byte within the idle time-out.
    stream_.expires_after(server_->settings.idle_timeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->closeNow();
                              self->buffer_.commit(n);
                              self->readHeader();
                            });
  }

  void readHeader() {
    busy_ = true;
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    parser_->body_limit(boost::none);
    stream_.expires_after(server_->settings.read_timeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, size_t) {
                               self->onHeader(ec);
                             });
  }

  void onHeader(beast::error_code ec) {
    if (ec) return readFailed(ec);
    auto& req = parser_->get();
    std::string target(req.target());
    std::string raw_query;
    bool ok = false;
    std::string path = decodePath(target, raw_query, ok);
    size_t limit = server_->settings.body_limit
                       ? server_->settings.body_limit(std::string(req.method_string()), path)
                       : (1u << 20);
    auto length = parser_->content_length();
    if (length && *length > limit) return refuse(413, "request body too large");
    parser_->body_limit(limit);
    if (beast::iequals(req[bhttp::field::expect], "100-continue") && !parser_->is_done()) {
      auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_,
                                                                         req.version());
      bhttp::async_write(stream_, *cont,
                         [self = shared_from_this(), cont](beast::error_code ec, size_t) {
                           if (ec) return self->closeNow();
                           self->readBody();
                         });
      return;
    }
    readBody();
  }

  void readBody() {
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec == bhttp::error::body_limit) {
                          return self->refuse(413, "request body too large");
                        }
                        if (ec) return self->readFailed(ec);
                        self->dispatch();
                      });
  }

  void readFailed(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
        ec == beast::error::timeout || ec == asio::error::connection_reset ||
        ec == asio::error::operation_aborted) {
      return closeNow();
    }
    refuse(400, "");
  }

  // Answers a request that never reached the handler, then closes the connection.
  void refuse(int status, std::string message) {
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>();
    res->result(static_cast<unsigned>(status));
    res->version(11);
    if (!message.empty()) {
      res->set(bhttp::field::content_type, "application/json; charset=utf-8");
      res->body() = R"({"data":{},"errors":[")" + message + R"("],"message":")" + message +
                    R"(","success":false})";
    } else {
      res->set(bhttp::field::content_type, "text/plain; charset=utf-8");
      res->body() = "400 Bad Request";
    }
    res->keep_alive(false);
    res->prepare_payload();
    stream_.expires_after(server_->settings.write_timeout);
    bhttp::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code, size_t) {
      self->closeNow();
    });
  }

  void dispatch() {
    auto msg = parser_->release();
    parser_.reset();
    stream_.expires_never();
    auto req = std::make_shared<Request>();
    req->method = std::string(msg.method_string());
    req->target = std::string(msg.target());
    bool ok = false;
    req->path = decodePath(req->target, req->raw_query, ok);
    if (!ok) return refuse(400, "");
    for (const auto& field : msg) {
      req->headers.Add(std::string(field.name_string()), std::string(field.value()));
    }
    req->body = std::move(msg.body());
    req->version = msg.version();
    req->conn = conn_;
    keep_alive_ = msg.keep_alive();

    ++server_->active;
    server_->workers.Post([self = shared_from_this(), req] {
      auto res = std::make_shared<Response>();
      try {
        self->server_->handler(*req, *res);
      } catch (...) {
        // The router recovers from faults itself; this only guards the transport.
        res = std::make_shared<Response>();
        res->status = 500;
      }
      asio::post(self->stream_.get_executor(),
                 [self, req, res] { self->write(*req, std::move(res)); });
    });
  }

  void write(const Request& req, std::shared_ptr<Response> res) {
    if (res->suppress) {
      finishRequest();
      return closeNow();
    }
    auto out = std::make_shared<bhttp::response<bhttp::string_body>>();
    out->result(static_cast<unsigned>(res->status));
    out->version(req.version);
    for (const auto& [k, v] : res->headers.All()) out->insert(k, v);
    bool keep = keep_alive_ && !res->close && !server_->shutting_down;
    out->keep_alive(keep);
    if (bodyAllowed(res->status)) {
      std::string body = res->BodyText();
      if (req.method == "HEAD") {
        if (!res->headers.Has("Content-Length")) out->content_length(body.size());
      } else {
        out->body() = std::move(body);
        out->prepare_payload();
      }
    }
    stream_.expires_after(server_->settings.write_timeout);
    bhttp::async_write(stream_, *out,
                       [self = shared_from_this(), out, keep](beast::error_code ec, size_t) {
                         self->finishRequest();
                         if (ec || !keep) return self->closeNow();
                         self->waitForRequest(false);
                       });
  }

  void finishRequest() {
    if (--server_->active == 0) {
      std::lock_guard lock(server_->mu);
      server_->cv.notify_all();
    }
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<Server::Impl> server_;
  std::shared_ptr<const ConnectionInfo> conn_;
  bool keep_alive_ = true;
  bool busy_ = false;
};

void acceptLoop(std::shared_ptr<Server::Impl> server, std::shared_ptr<tcp::acceptor> acceptor,
                std::string name, std::shared_ptr<std::promise<void>> done) {
  acceptor->async_accept(
      asio::make_strand(server->io),
      [server, acceptor, name, done](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open() || server->shutting_down) {
          done->set_value();
          return;
        }
        if (!ec) {
          auto session = std::make_shared<Session>(std::move(socket), server, name);
          {
            std::lock_guard lock(server->mu);
            std::erase_if(server->sessions, [](const auto& w) { return w.expired(); });
            server->sessions.push_back(session);
          }
          session->Start();
        } else if (ec == asio::error::no_descriptors) {
          // Out of descriptors: back off briefly instead of spinning.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        acceptLoop(server, acceptor, name, done);
      });
}

}  // namespace

Server::Server(RootHandler handler, ServerSettings settings)
    : impl_(std::make_shared<Impl>(std::move(handler), std::move(settings))) {}

Server::~Server() {
  Shutdown(std::chrono::milliseconds(0));
  impl_->Stop();
}

int Server::ActiveRequests() const { return impl_->active.load(); }

Status Server::Serve(Listener& listener) {
  if (impl_->shutting_down) return Fail(ErrorKind::kUnavailable, "http: Server closed");
  auto acceptor = std::make_shared<tcp::acceptor>(impl_->io);
  // The server takes the socket over: closing the acceptor closes it, so nobody waits in a
  // backlog that will never be served.
  int fd = -1;
  {
    std::lock_guard lock(listener.impl_->mu);
    std::swap(fd, listener.impl_->fd);
  }
  if (fd < 0) return Fail(ErrorKind::kUnavailable, "accept: listener already served or closed");
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  boost::system::error_code ec;
  acceptor->assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return Fail(ErrorKind::kUnavailable, "accept: " + ec.message());
  }
  {
    std::lock_guard lock(impl_->mu);
    impl_->acceptors.push_back(acceptor);
  }
  auto close_acceptor = [acceptor, io = &impl_->io] {
    asio::post(*io, [acceptor] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
  };
  {
    std::lock_guard lock(listener.impl_->mu);
    if (listener.impl_->closed) {
      close_acceptor();
    }
    listener.impl_->on_close = close_acceptor;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::post(impl_->io, [impl = impl_, acceptor, name = listener.Name(), done] {
    acceptLoop(impl, acceptor, name, done);
  });
  finished.wait();
  {
    std::lock_guard lock(listener.impl_->mu);
    listener.impl_->on_close = nullptr;
  }
  return Ok();
}

bool Server::Shutdown(std::chrono::milliseconds grace) {
  impl_->shutting_down = true;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(impl_->mu);
    acceptors = impl_->acceptors;
    for (auto& w : impl_->sessions) {
      if (auto s = w.lock()) sessions.push_back(std::move(s));
    }
  }
  for (auto& a : acceptors) {
    asio::post(impl_->io, [a] {
      boost::system::error_code ignored;
      a->close(ignored);
    });
  }
  for (auto& s : sessions) s->CloseIfIdle();
  bool drained;
  {
    std::unique_lock lock(impl_->mu);
    drained = impl_->cv.wait_for(lock, grace, [&] { return impl_->active.load() == 0; });
  }
  for (auto& s : sessions) s->CloseNow();
  return drained;
}

}  // namespace dorvex::http
