// The only translation unit that compiles Beast's HTTP server.
#include "core/http/server.hpp"

#include <arpa/inet.h>
#include <pthread.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

using Clock = std::chrono::steady_clock;

int64_t nowTicks() { return Clock::now().time_since_epoch().count(); }
int64_t ticksAfter(std::chrono::milliseconds d) {
  return nowTicks() + std::chrono::duration_cast<Clock::duration>(d).count();
}

class Session;

// Runs handlers off the I/O threads. Waking a sleeping thread costs far more than a handler
// that answers from memory, so a task is left for the workers already running unless none is,
// or the queue stops moving (a running worker may be waiting on the database): then a watchman
// wakes the most recently idle worker, or starts one, up to the limit.
class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads) : max_threads_(std::max<size_t>(1, max_threads)) {
    watchman_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "dorvex-watch");
      watch();
    });
  }
  ~WorkerPool() { Join(); }

  void Post(std::function<void()> task) {
    Worker* woken = nullptr;
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
      queued_.store(tasks_.size(), std::memory_order_release);
      if (running_ == 0) woken = wakeOrStartLocked();
      if (tasks_.size() == 1) watch_cv_.notify_one();
    }
    // Outside the lock, so the woken thread does not block on it at once. Workers live as long
    // as the pool, so the notification never reaches a finished one.
    if (woken) woken->cv.notify_one();
  }

  // Finishes the queued tasks, then stops every thread.
  void Join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      if (stopping_ && threads_.empty() && !watchman_.joinable()) return;
      stopping_ = true;
      for (Worker* w : idle_) {
        w->wake = true;
        w->cv.notify_one();
      }
      idle_.clear();
      threads.swap(threads_);
      watch_cv_.notify_one();
    }
    for (auto& t : threads) t.join();
    if (watchman_.joinable()) watchman_.join();
  }

 private:
  struct Worker {
    std::condition_variable cv;
    bool wake = false;
  };

  // Wakes the last worker to go idle, or starts a new one; null when none can run.
  Worker* wakeOrStartLocked() {
    if (!idle_.empty()) {
      Worker* w = idle_.back();
      idle_.pop_back();
      w->wake = true;
      ++running_;
      return w;
    }
    if (threads_.size() < max_threads_ && !stopping_) {
      workers_.push_back(std::make_unique<Worker>());
      Worker* w = workers_.back().get();
      ++running_;
      threads_.emplace_back([this, w] {
        pthread_setname_np(pthread_self(), "dorvex-worker");
        loop(*w);
      });
    }
    return nullptr;
  }

  void loop(Worker& self) {
    std::unique_lock lock(mu_);
    while (true) {
      if (!tasks_.empty()) {
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        ++taken_;
        queued_.store(tasks_.size(), std::memory_order_relaxed);
        lock.unlock();
        task();
        task = nullptr;  // release what the task holds before waiting
        lock.lock();
        continue;
      }
      if (stopping_) break;
      if (!spinning_) {
        // Under load the next task is usually microseconds away: one worker at a time waits
        // for it briefly instead of going to sleep.
        spinning_ = true;
        lock.unlock();
        spinFor(kSpin);
        lock.lock();
        spinning_ = false;
        if (!tasks_.empty() || stopping_) continue;
      }
      self.wake = false;
      idle_.push_back(&self);
      --running_;
      self.cv.wait(lock, [&] { return self.wake; });
    }
    --running_;
  }

  // While tasks wait, checks that the queue moves; when it has not moved for a while every
  // running worker is held up, so another one is put to work.
  void watch() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (tasks_.empty()) {
        watch_cv_.wait(lock);
        continue;
      }
      uint64_t seen = taken_;
      watch_cv_.wait_for(lock, kStall);
      if (stopping_ || tasks_.empty() || taken_ != seen) continue;
      if (Worker* w = wakeOrStartLocked()) w->cv.notify_one();
    }
  }

  void spinFor(std::chrono::nanoseconds span) {
    auto until = Clock::now() + span;
    while (queued_.load(std::memory_order_acquire) == 0) {
      for (int i = 0; i < 32; ++i) __builtin_ia32_pause();
      if (Clock::now() >= until) return;
    }
  }

  static constexpr std::chrono::microseconds kSpin{8};
  static constexpr std::chrono::microseconds kStall{500};
  const size_t max_threads_;
  std::atomic<size_t> queued_{0};  // the queue's length, read without the lock while spinning
  std::mutex mu_;                  // guards everything below
  std::condition_variable watch_cv_;
  std::deque<std::function<void()>> tasks_;
  uint64_t taken_ = 0;             // tasks started so far
  size_t running_ = 0;             // workers not asleep
  bool spinning_ = false;
  std::vector<Worker*> idle_;  // a stack: the last to go idle is woken first
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  std::thread watchman_;
  bool stopping_ = false;
};

// One event loop on its own thread. A connection stays on the loop it was given; its time-outs
// are checked by the loop's sweep instead of a timer per operation.
struct Loop {
  std::mutex mu;  // guards sessions
  std::list<Session*> sessions;
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::steady_timer sweep{io};
  std::thread thread;
};

}  // namespace

struct Server::Impl {
  RootHandler handler;
  ServerSettings settings;
  WorkerPool workers;
  std::vector<std::unique_ptr<Loop>> loops;
  std::atomic<size_t> next_loop{0};
  std::chrono::milliseconds tick;

  std::mutex mu;  // guards acceptors and the drain condition
  std::condition_variable cv;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::atomic<int> active{0};
  std::atomic<bool> shutting_down{false};

  Impl(RootHandler h, ServerSettings s)
      : handler(std::move(h)), settings(std::move(s)),
        workers(static_cast<size_t>(std::max(1, settings.worker_threads))) {
    auto shortest = std::min({settings.read_timeout, settings.write_timeout, settings.idle_timeout});
    tick = std::clamp(shortest / 8, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
    for (int i = 0; i < std::max(1, settings.io_threads); ++i) {
      loops.push_back(std::make_unique<Loop>());
      Loop* loop = loops.back().get();
      armSweep(*loop);
      loop->thread = std::thread([loop] {
        pthread_setname_np(pthread_self(), "dorvex-io");
        loop->io.run();
      });
    }
  }

  Loop& NextLoop() { return *loops[next_loop++ % loops.size()]; }

  void armSweep(Loop& loop);

  void Stop() {
    for (auto& loop : loops) {
      loop->work.reset();
      loop->io.stop();
    }
    for (auto& loop : loops) {
      if (loop->thread.joinable()) loop->thread.join();
    }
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

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Status line and header fields of an answer, ready for the wire.
std::string serializeHead(const Request& req, const Response& res, bool keep, size_t body_size) {
  std::string out;
  out.reserve(160);
  out += req.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(res.status);
  out += ' ';
  out += bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(res.status)));
  out += "\r\n";
  bool body = bodyAllowed(res.status);
  bool head = req.method == "HEAD";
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
  if (req.version == 10 && keep) out += "Connection: keep-alive\r\n";
  if (req.version != 10 && !keep) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

// One client connection. Its phases never overlap: the loop reads and parses a request, a worker
// runs the handler and writes the answer itself, then arms the read of the next request. The
// socket's mutex orders a worker's use of the socket against the loop closing it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server::Impl& server, Loop& loop, std::string listener_name)
      : socket_(std::move(socket)), server_(server), loop_(loop) {
    auto info = std::make_shared<ConnectionInfo>();
    boost::system::error_code ec;
    auto local = socket_.local_endpoint(ec);
    auto remote = socket_.remote_endpoint(ec);
    info->local_ip = normalizeIp(local.address());
    info->local_port = local.port();
    info->remote_ip = normalizeIp(remote.address());
    info->remote_port = remote.port();
    info->listener = std::move(listener_name);
    if (server_.settings.conn_context) server_.settings.conn_context(*info);
    conn_ = std::move(info);
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.non_blocking(true, ec);  // answers are written straight from the worker
    std::lock_guard lock(loop_.mu);
    pos_ = loop_.sessions.insert(loop_.sessions.end(), this);
  }

  ~Session() {
    std::lock_guard lock(loop_.mu);
    loop_.sessions.erase(pos_);
  }

  // On the loop: a new connection gets the read time-out for its first request.
  void Start() {
    if (server_.shutting_down) return closeNow();
    readMore(ticksAfter(server_.settings.read_timeout));
  }

  // Called by Shutdown: idle connections close at once, busy ones after their answer.
  void CloseIfIdle() {
    asio::post(loop_.io, [self = shared_from_this()] {
      if (!self->busy_) self->closeNow();
    });
  }
  void CloseNow() {
    asio::post(loop_.io, [self = shared_from_this()] { self->closeNow(); });
  }

  // On the loop, from its sweep.
  void ExpireIfDue(int64_t now) {
    std::lock_guard lock(sock_mu_);
    int64_t due = deadline_.load(std::memory_order_relaxed);
    if (due != 0 && now >= due) closeLocked();
  }
  int64_t Deadline() const { return deadline_.load(std::memory_order_relaxed); }

 private:
  static std::string normalizeIp(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
      return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    }
    return a.to_string();
  }

  void closeNow() {
    std::lock_guard lock(sock_mu_);
    closeLocked();
  }
  void closeLocked() {
    deadline_ = 0;
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  // Arms a read with the given deadline. Runs on the loop, or on the worker that owns the
  // session while holding the socket's mutex.
  void readMore(int64_t deadline) {
    deadline_ = deadline;
    socket_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->onRead(ec, n);
                            });
  }

  void onRead(beast::error_code ec, size_t n) {
    deadline_ = 0;
    if (ec) return closeNow();  // end of stream, reset, time-out or shutdown: nothing to answer
    buffer_.commit(n);
    parse();
  }

  void beginRequest() {
    busy_ = true;
    request_deadline_ = ticksAfter(server_.settings.read_timeout);
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    parser_->body_limit(boost::none);
    header_checked_ = false;
  }

  // On the loop: feeds what has arrived to the parser, then dispatches or reads on.
  void parse() {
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
        if (!checkHeader()) return;
      }
      if (parser_->is_done()) return dispatch();
      if (used == 0 || buffer_.size() == 0) break;
    }
    readMore(request_deadline_);
  }

  // Decides the body limit once the header is known. Returns false when the request is refused
  // or the reading goes on after a "100 Continue".
  bool checkHeader() {
    auto& req = parser_->get();
    std::string raw_query;
    bool ok = false;
    std::string path = decodePath(req.target(), raw_query, ok);
    size_t limit = server_.settings.body_limit
                       ? server_.settings.body_limit(req.method_string(), path)
                       : (1u << 20);
    auto length = parser_->content_length();
    if (length && *length > limit) {
      refuse(413, "request body too large");
      return false;
    }
    parser_->body_limit(limit);
    if (beast::iequals(req[bhttp::field::expect], "100-continue") && !parser_->is_done()) {
      deadline_ = ticksAfter(server_.settings.write_timeout);
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          self->deadline_ = 0;
                          if (ec) return self->closeNow();
                          self->parse();
                        });
      return false;
    }
    return true;
  }

  // Answers a request that never reached the handler, then closes the connection.
  void refuse(int status, std::string message) {
    Request req;
    req.version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    Response res;
    res.status = status;
    if (!message.empty()) {
      res.headers.Set("Content-Type", "application/json; charset=utf-8");
      res.body = R"({"data":{},"errors":[")" + message + R"("],"message":")" + message +
                 R"(","success":false})";
    } else {
      res.headers.Set("Content-Type", "text/plain; charset=utf-8");
      res.body = "400 Bad Request";
    }
    head_ = serializeHead(req, res, false, res.body.size());
    body_ = std::move(res.body);
    parser_.reset();
    deadline_ = ticksAfter(server_.settings.write_timeout);
    asio::async_write(socket_, std::array{asio::buffer(head_), asio::buffer(body_)},
                      [self = shared_from_this()](beast::error_code, size_t) { self->closeNow(); });
  }

  void dispatch() {
    auto msg = parser_->release();
    parser_.reset();
    deadline_ = 0;
    req_ = Request{};
    req_.method = std::string(msg.method_string());
    req_.target = std::string(msg.target());
    bool ok = false;
    req_.path = decodePath(req_.target, req_.raw_query, ok);
    if (!ok) return refuse(400, "");
    for (const auto& field : msg) {
      req_.headers.Add(field.name_string(), std::string(field.value()));
    }
    req_.body = std::move(msg.body());
    req_.version = msg.version();
    req_.conn = conn_;
    keep_alive_ = msg.keep_alive();
    ++server_.active;
    server_.workers.Post([self = shared_from_this()] { self->handle(); });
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
      closeNow();
      return finishRequest();
    }
    bool keep = keep_alive_ && !res.close && !server_.shutting_down;
    body_.clear();
    if (bodyAllowed(res.status)) body_ = res.BodyText();
    head_ = serializeHead(req_, res, keep, body_.size());
    if (req_.method == "HEAD") body_.clear();
    req_ = Request{};  // the request's memory is not kept while the connection waits

    std::unique_lock lock(sock_mu_);
    std::array buffers{asio::buffer(head_), asio::buffer(body_)};
    boost::system::error_code ec;
    size_t sent = socket_.is_open() ? socket_.write_some(buffers, ec) : 0;
    if (!socket_.is_open() || (ec && ec != asio::error::would_block && ec != asio::error::try_again)) {
      closeLocked();
      lock.unlock();
      return finishRequest();
    }
    size_t total = head_.size() + body_.size();
    if (sent < total) {
      // The socket's buffer is full: the loop writes the rest.
      size_t from_head = std::min(sent, head_.size());
      std::array rest{asio::buffer(head_) + from_head, asio::buffer(body_) + (sent - from_head)};
      deadline_ = ticksAfter(server_.settings.write_timeout);
      asio::async_write(socket_, rest,
                        [self = shared_from_this(), keep](beast::error_code ec, size_t) {
                          self->deadline_ = 0;
                          self->finishRequest();
                          std::lock_guard lock(self->sock_mu_);
                          self->afterAnswerLocked(!ec && keep);
                        });
      return;
    }
    finishRequest();
    afterAnswerLocked(keep);
  }

  // Closes the connection or waits for the next request. Holds the socket's mutex.
  void afterAnswerLocked(bool keep) {
    busy_ = false;
    if (!keep || server_.shutting_down || !socket_.is_open()) return closeLocked();
    if (buffer_.size() > 0) {
      // A pipelined request is already here: the loop parses it.
      asio::post(loop_.io, [self = shared_from_this()] { self->parse(); });
      return;
    }
    readMore(ticksAfter(server_.settings.idle_timeout));
  }

  void finishRequest() {
    if (--server_.active == 0) {
      std::lock_guard lock(server_.mu);
      server_.cv.notify_all();
    }
  }

  static constexpr size_t kReadChunk = 4096;

  tcp::socket socket_;
  Server::Impl& server_;
  Loop& loop_;
  std::list<Session*>::iterator pos_;
  std::shared_ptr<const ConnectionInfo> conn_;

  std::mutex sock_mu_;
  std::atomic<int64_t> deadline_{0};  // steady-clock ticks; 0 while nothing waits on the socket
  std::atomic<bool> busy_{false};     // a request is being read, handled or answered

  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bool header_checked_ = false;
  int64_t request_deadline_ = 0;
  Request req_;
  bool keep_alive_ = true;
  std::string head_;
  std::string body_;
};

void acceptLoop(std::shared_ptr<Server::Impl> server, std::shared_ptr<tcp::acceptor> acceptor,
                std::string name, std::shared_ptr<std::promise<void>> done) {
  Loop& loop = server->NextLoop();
  acceptor->async_accept(
      loop.io, [server, acceptor, name, done, &loop](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open() || server->shutting_down) {
          done->set_value();
          return;
        }
        if (!ec) {
          auto session = std::make_shared<Session>(std::move(socket), *server, loop, name);
          asio::post(loop.io, [session] { session->Start(); });
        } else if (ec == asio::error::no_descriptors) {
          // Out of descriptors: back off briefly instead of spinning.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        acceptLoop(server, acceptor, name, done);
      });
}

}  // namespace

void Server::Impl::armSweep(Loop& loop) {
  loop.sweep.expires_after(tick);
  loop.sweep.async_wait([this, &loop](beast::error_code ec) {
    if (ec) return;
    int64_t now = nowTicks();
    std::vector<std::shared_ptr<Session>> due;
    {
      std::lock_guard lock(loop.mu);
      for (Session* s : loop.sessions) {
        int64_t d = s->Deadline();
        if (d != 0 && now >= d) {
          if (auto alive = s->weak_from_this().lock()) due.push_back(std::move(alive));
        }
      }
    }
    for (auto& s : due) s->ExpireIfDue(now);
    due.clear();
    armSweep(loop);
  });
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
  asio::io_context& accept_io = impl_->loops.front()->io;
  auto acceptor = std::make_shared<tcp::acceptor>(accept_io);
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
  auto close_acceptor = [acceptor, io = &accept_io] {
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
  asio::post(accept_io, [impl = impl_, acceptor, name = listener.Name(), done] {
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
  {
    std::lock_guard lock(impl_->mu);
    acceptors = impl_->acceptors;
  }
  for (auto& a : acceptors) {
    asio::post(a->get_executor(), [a] {
      boost::system::error_code ignored;
      a->close(ignored);
    });
  }
  std::vector<std::shared_ptr<Session>> sessions;
  for (auto& loop : impl_->loops) {
    std::lock_guard lock(loop->mu);
    for (Session* s : loop->sessions) {
      if (auto alive = s->weak_from_this().lock()) sessions.push_back(std::move(alive));
    }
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
