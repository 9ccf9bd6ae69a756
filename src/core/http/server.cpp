// The HTTP/1.1 transport: listeners, connections on the event loops, answers from the workers.
// The only translation unit that compiles Beast's parser.
#include "core/http/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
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
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/http/event_loop.hpp"
#include "core/http/middleware.hpp"
#include "core/http/parse_probe.hpp"
#include "core/log/logger.hpp"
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
  WorkerPool workers;  // handlers that may wait on the database
  WorkerPool quick;    // requests that never do
  std::vector<std::unique_ptr<EventLoop>> loops;
  std::atomic<size_t> next_loop{0};

  std::mutex mu;  // guards acceptors and the drain condition
  std::condition_variable cv;
  std::vector<std::shared_ptr<Acceptor>> acceptors;
  std::atomic<int> active{0};
  std::atomic<bool> shutting_down{false};

  size_t max_connections = 0;
  std::atomic<size_t> open_connections{0};
  std::mutex clients_mu;  // guards per_client
  std::unordered_map<std::string, size_t> per_client;
  std::atomic<bool> accept_paused{false};
  std::atomic<size_t> shedding{0};  // loops still shedding idle connections

  Impl(RootHandler h, ServerSettings s);
  // Takes over an accepted socket.
  void Adopt(int fd, const std::string& listener_name);
  // Counts a connection from `client` in, or refuses it when a cap is reached.
  bool Admit(const std::string& client);
  void Release(const std::string& client);
  // Closes up to `count` connections idle the longest, spread over the loops.
  void ShedIdle(size_t count);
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
  // No text the handlers read may hold NUL: a database parameter would end at it and a lookup
  // would quietly use another value than the one sent.
  auto encodesNul = [](std::string_view q) {
    for (size_t i = q.find('%'); i != std::string_view::npos; i = q.find('%', i + 1)) {
      if (q.substr(i + 1, 2) == "00") return true;
    }
    return false;
  };
  if (path.find('\0') != std::string::npos || encodesNul(raw_query)) {
    ok = false;
    return {};
  }
  return path;
}

bool bodyAllowed(int status) { return !(status == 204 || status == 304 || (status >= 100 && status < 200)); }

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kBusy = "server busy, try again";

// A field name is a token; a value never carries a line break or NUL, which would let a value
// taken from a request split the answer.
bool validFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char ch : name) {
    bool ok = std::isalnum(ch) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(ch)) !=
                                      std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}
bool validFieldValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Status line and header fields of an answer, ready for the wire; nullopt when a field set by a
// handler cannot be written as it is.
std::optional<std::string> serializeHead(unsigned version, std::string_view method,
                                         const Response& res, bool keep, size_t body_size) {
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
    if (!validFieldName(k) || !validFieldValue(v)) {
      log::Line("http: answer refused: a header field set for it holds a line break or a "
                "character a field name cannot have");
      return std::nullopt;
    }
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

// A refusal the transport writes itself: JSON errors go through the envelope like any answer.
Response refusal(int status, std::string_view message) {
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

std::string peerAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  uint16_t port = 0;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return addressText(ss, port);
}

constexpr uint32_t kReadable = EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR;
constexpr size_t kHeaderLimit = 64 * 1024;
constexpr size_t kReadChunk = 16 * 1024;

// Beast's parser with the rules the server adds to it. Bytes go into Buffer(); Parse() says what
// they amount to. Used by the connections and by ProbeRequestParsing alike.
class RequestReader {
 public:
  enum class Step { kNeedMore, kContinue, kRefuse, kRequest };
  struct Outcome {
    Step step = Step::kNeedMore;
    int status = 0;
    std::string_view message;  // a refusal's error text; empty for a plain-text refusal
  };
  using BodyLimit = std::function<size_t(std::string_view method, std::string_view path)>;

  explicit RequestReader(BodyLimit body_limit) : body_limit_(std::move(body_limit)) {}

  beast::flat_buffer& Buffer() { return buffer_; }
  // A request has begun: some of its bytes were taken.
  bool Begun() const { return parser_.has_value() && parser_->got_some(); }
  // The HTTP version of the request under way, once its header is in.
  unsigned Version() const {
    return parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
  }

  Outcome Parse() {
    if (!parser_) begin();
    while (true) {
      beast::error_code ec;
      size_t used = 0;
      try {
        used = buffer_.size() > 0 ? parser_->put(buffer_.data(), ec) : 0;
      } catch (const std::exception&) {
        // The parser's containers refuse what they cannot hold (a huge trailer field).
        return refuse(400);
      }
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) ec = {};
      if (ec == bhttp::error::body_limit) return refuse(413, "request body too large");
      if (ec == bhttp::error::header_limit) return refuse(431);
      if (ec) return refuse(400);
      if (parser_->is_header_done() && !header_checked_) {
        header_checked_ = true;
        if (auto o = checkHeader(); o.step != Step::kNeedMore) return o;
      }
      if (parser_->is_done()) {
        if (!target_ok_) return refuse(400);
        return {Step::kRequest, 0, {}};
      }
      if (used == 0 || buffer_.size() == 0) break;
    }
    // What the parser keeps waiting on (a header, a chunk-size line or a trailer that never
    // ends) is bounded: past the header limit and one more read the request is refused.
    if (buffer_.size() > kHeaderLimit + kReadChunk) {
      return refuse(parser_->is_header_done() ? 400 : 431);
    }
    return {Step::kNeedMore, 0, {}};
  }

  // After kRequest: the request, and whether the connection may carry another.
  Request Take(bool& keep_alive) {
    auto msg = parser_->release();
    parser_.reset();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.path = std::move(path_);
    req.raw_query = std::move(raw_query_);
    for (const auto& field : msg) req.headers.Add(field.name_string(), std::string(field.value()));
    req.body = std::move(msg.body());
    req.version = msg.version();
    keep_alive = msg.keep_alive();
    return req;
  }

  void Reset() { parser_.reset(); }

 private:
  void begin() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(boost::none);
    header_checked_ = false;
    target_ok_ = false;
  }

  Outcome refuse(int status, std::string_view message = {}) {
    return {Step::kRefuse, status, message};
  }

  Outcome checkHeader() {
    auto& req = parser_->get();
    // Only one framing is understood: a single final "chunked" (RFC 9112, section 6). Any other
    // coding, a length beside it, or a coding on HTTP/1.0 would leave the body's end uncertain.
    bool has_te = false;
    size_t codings = 0;
    bool chunked_last = false;
    for (auto it = req.find(bhttp::field::transfer_encoding);
         it != req.end() && it->name() == bhttp::field::transfer_encoding; ++it) {
      has_te = true;
      std::string_view v = it->value();
      size_t pos = 0;
      while (pos <= v.size()) {
        size_t comma = v.find(',', pos);
        if (comma == std::string_view::npos) comma = v.size();
        std::string_view item = v.substr(pos, comma - pos);
        pos = comma + 1;
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
          item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
          item.remove_suffix(1);
        }
        if (item.empty()) continue;
        ++codings;
        chunked_last = beast::iequals(item, "chunked");
      }
    }
    if (has_te && (req.version() < 11 || codings != 1 || !chunked_last ||
                   req.find(bhttp::field::content_length) != req.end())) {
      return refuse(400);
    }

    raw_query_.clear();
    path_ = decodePath(req.target(), raw_query_, target_ok_);
    size_t limit = body_limit_ ? body_limit_(req.method_string(), path_) : (1u << 20);
    auto length = parser_->content_length();
    if (length && *length > limit) return refuse(413, "request body too large");
    parser_->body_limit(limit);
    if (beast::iequals(req[bhttp::field::expect], "100-continue") && !parser_->is_done()) {
      return {Step::kContinue, 0, {}};
    }
    return {Step::kNeedMore, 0, {}};
  }

  BodyLimit body_limit_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bool header_checked_ = false;
  std::string path_;  // the request's decoded path and its query, once the header is in
  std::string raw_query_;
  bool target_ok_ = false;
};

// One client connection. Its phases never overlap: the loop reads and parses a request, a worker
// runs the handler and writes the answer itself; the loop takes over again for the next request,
// or to finish an answer larger than the socket's buffer. Events that arrive while a worker holds
// the connection are kept for later, since the socket is watched edge-triggered.
class Session : public Connection, public std::enable_shared_from_this<Session> {
 public:
  // kLingering: the answer that ends the connection is out and writing is shut down; what the
  // client still sends is read and dropped for a while, so closing does not reset the
  // connection before the client has read the answer.
  enum class State { kReading, kHandling, kWriting, kLingering, kClosing, kClosed };
  enum class Then { kAnswered, kClose, kResume };  // what follows a write the loop finishes

  Session(int fd, Server::Impl& server, EventLoop& loop, std::string listener_name)
      : fd_(fd), server_(server), loop_(loop), reader_(server.settings.body_limit) {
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
    client_ = info->remote_ip;
    if (server_.settings.conn_context) server_.settings.conn_context(*info);
    conn_ = std::move(info);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    deadline_ = TicksAfter(server_.settings.read_timeout);  // the first request's
    idle_since_ = NowTicks();
  }
  // A session dropped without Close() (the server is going away) is no longer counted.
  ~Session() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int Fd() const { return fd_; }
  // The connection was counted in by Admit; it counts itself out when it ends.
  void Counted() { counted_ = true; }

  void OnEvents(uint32_t events) override {
    try {
      onEvents(events);
    } catch (const std::exception& e) {
      log::Line(std::string("http: connection failed: ") + e.what());
      Close();
    }
  }

  void CloseIfIdle() override {
    std::unique_lock lock(mu_);
    bool idle = (state_ == State::kReading && !reader_.Begun()) || state_ == State::kLingering;
    lock.unlock();
    if (idle) Close();
  }

  int64_t IdleSince() const override { return idle_since_.load(std::memory_order_relaxed); }

  void ExpireIfDue(int64_t now) override {
    int64_t due = deadline_.load(std::memory_order_relaxed);
    if (due == 0 || now < due) return;
    {
      std::lock_guard lock(mu_);
      if (state_ != State::kReading && state_ != State::kWriting && state_ != State::kLingering) {
        return;
      }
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
    idle_since_ = 0;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
    releaseSlot();
    if (unanswered) finishRequest();
    loop_.Forget(*this);
  }

 private:
  void onEvents(uint32_t events) {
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
      case State::kLingering:
        lock.unlock();
        if (events & kReadable) drain();
        return;
      case State::kReading:
        if (events & (EPOLLRDHUP | EPOLLHUP)) peer_closed_ = true;
        lock.unlock();
        if (events & kReadable) readNow();
        return;
    }
  }

  void releaseSlot() {
    if (!counted_) return;
    counted_ = false;
    server_.Release(client_);
  }

  // On the loop: takes what the socket holds and parses it.
  void readNow() {
    while (true) {
      auto space = reader_.Buffer().prepare(kReadChunk);
      ssize_t n = ::recv(fd_, space.data(), space.size(), 0);
      if (n > 0) {
        reader_.Buffer().commit(static_cast<size_t>(n));
        idle_since_ = 0;
        unread_ = static_cast<size_t>(n) == space.size();
        if (!parse()) return;
        // Edge-triggered: read on while the socket may hold more, or the peer has closed.
        if (static_cast<size_t>(n) < space.size() && !peer_closed_) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      bool ended = n == 0 || peer_closed_;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !ended) return;
      // End of input. A pipelined request may still wait in the buffer unparsed (the close was
      // reported before the answer to the one ahead of it was written): it is answered first.
      if (reader_.Buffer().size() > 0 && !parse()) return;
      // What is left is an unfinished request nobody will complete.
      return Close();
    }
  }

  // On the loop: feeds what has arrived to the parser. Returns true when the request needs more
  // bytes; false once it is dispatched, refused, or waits for an interim answer to be written.
  bool parse() {
    bool began = reader_.Begun();
    auto outcome = reader_.Parse();
    if (!began && reader_.Begun()) request_deadline_ = TicksAfter(server_.settings.read_timeout);
    switch (outcome.step) {
      case RequestReader::Step::kNeedMore:
        if (reader_.Begun()) deadline_ = request_deadline_.load();
        return true;
      case RequestReader::Step::kContinue:
        head_.assign(kContinue);
        setBody({});
        writeFromLoop(Then::kResume);
        return false;
      case RequestReader::Step::kRefuse:
        return refuse(outcome.status, outcome.message);
      case RequestReader::Step::kRequest:
        return dispatch();
    }
    return false;
  }

  // Answers a request that never reached the handler, then closes the connection.
  bool refuse(int status, std::string_view message) {
    Response res = refusal(status, message);
    unsigned version = reader_.Version();
    reader_.Reset();
    setBody(res.BodyText());
    head_ = *serializeHead(version, "", res, false, body_.size());
    writeFromLoop(Then::kClose);
    return false;
  }

  void setBody(std::string owned) {
    body_owned_ = std::move(owned);
    body_ = body_owned_;
  }

  bool dispatch() {
    bool keep = true;
    req_ = reader_.Take(keep);
    req_.conn = conn_;
    keep_alive_ = keep;
    deadline_ = 0;
    {
      std::lock_guard lock(mu_);
      state_ = State::kHandling;
      if (unread_) pending_ |= EPOLLIN;  // the socket may hold more than was read
    }
    ++server_.active;
    bool quick = server_.settings.without_database ? server_.settings.without_database(req_)
                                                   : ServedWithoutDatabase(req_);
    auto self = shared_from_this();
    auto busy = [self] {
      Response res = refusal(503, kBusy);
      self->respondSafely(res);
    };
    bool queued = (quick ? server_.quick : server_.workers)
                      .Post([self] { self->handle(); }, busy);
    if (!queued) busy();  // the queue is full: refused at once, on the loop
    return false;
  }

  // On a worker.
  void handle() {
    Response res;
    try {
      server_.handler(req_, res);
    } catch (const std::exception& e) {
      // The router recovers from faults itself; this only guards the transport.
      log::Line(std::string("http: request handling failed: ") + e.what());
      res = Response{};
      res.status = 500;
    } catch (...) {
      log::Line("http: request handling failed with an unknown exception");
      res = Response{};
      res.status = 500;
    }
    respondSafely(res);
  }

  void respondSafely(Response& res) {
    try {
      return respond(res);
    } catch (const std::exception& e) {
      log::Line(std::string("http: the answer could not be written: ") + e.what());
    } catch (...) {
      log::Line("http: the answer could not be written");
    }
    // Whatever state the failure left behind, the request gets a plain 500 when nothing of the
    // answer has gone out yet; otherwise the connection ends.
    if (sent_ == 0 && head_.empty()) {
      Response plain;
      plain.status = 500;
      try {
        return respond(plain);
      } catch (...) {
      }
    }
    finishRequest();
    closeFromWorker();
  }

  void respond(Response& res) {
    if (res.suppress) {
      finishRequest();
      return closeFromWorker();
    }
    if (res.hand_over) {
      finishRequest();
      return loop_.Post([self = shared_from_this(), fn = std::move(res.hand_over)]() mutable {
        self->handOver(std::move(fn));
      });
    }
    bool keep = keep_alive_ && !res.close && !server_.shutting_down;
    body_owned_.clear();
    body_ = {};
    if (bodyAllowed(res.status)) {
      if (!res.static_body.empty()) {
        body_ = res.static_body;  // lives as long as the program: no copy
      } else if (res.json) {
        setBody(res.BodyText());
      } else {
        setBody(std::move(res.body));
      }
    }
    auto head = serializeHead(req_.version, req_.method, res, keep, body_.size());
    if (!head) {
      Response plain;
      plain.status = 500;
      head = serializeHead(req_.version, req_.method, plain, keep, 0);
      setBody({});
    }
    head_ = std::move(*head);
    if (req_.method == "HEAD") body_ = {};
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
    written();
    finishRequest();
    bool waiting;
    bool more;
    {
      std::lock_guard lock(mu_);
      waiting = awaitNextLocked(keep);
      more = waiting && (reader_.Buffer().size() > 0 || (pending_ & kReadable) || peer_closed_);
    }
    if (!waiting) return loop_.Post([self = shared_from_this()] { self->linger(); });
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
    idle_since_ = reader_.Buffer().size() > 0 ? 0 : NowTicks();
    return true;
  }

  void closeFromWorker() {
    {
      std::lock_guard lock(mu_);
      state_ = State::kClosing;
    }
    loop_.Post([self = shared_from_this()] { self->Close(); });
  }

  // On the loop: the socket leaves the server with the bytes that followed the request.
  void handOver(std::function<void(HandOver)> fn) {
    bool closing;
    {
      std::lock_guard lock(mu_);
      if (state_ == State::kClosed) return;
      closing = close_requested_ || server_.shutting_down;
      state_ = closing ? State::kClosing : State::kClosed;
    }
    if (closing) return Close();
    deadline_ = 0;
    idle_since_ = 0;
    loop_.Unwatch(fd_);
    HandOver h;
    h.fd = std::exchange(fd_, -1);
    auto data = reader_.Buffer().data();
    h.buffered.assign(static_cast<const char*>(data.data()), data.size());
    reader_.Buffer().consume(data.size());
    h.conn = conn_;
    releaseSlot();
    loop_.Forget(*this);
    int fd = h.fd;
    try {
      fn(std::move(h));
    } catch (...) {
      log::Line("http: the connection handed over could not be taken");
      ::close(fd);
    }
  }

  // On the loop: ends the connection without resetting it under an answer the client has not
  // read yet: writing is shut down, then what still arrives is read and dropped, for a bounded
  // time and amount.
  void linger() {
    {
      std::lock_guard lock(mu_);
      if (state_ == State::kClosed) return;
      state_ = State::kLingering;
    }
    written();
    ::shutdown(fd_, SHUT_WR);
    linger_left_ = kLingerBytes;
    deadline_ = TicksAfter(kLingerTime);
    drain();
  }

  void drain() {
    char sink[16 * 1024];
    while (true) {
      ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
      if (n > 0) {
        if (static_cast<size_t>(n) >= linger_left_) return Close();
        linger_left_ -= static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      return Close();  // the client has closed too (or failed): done
    }
  }

  // The answer is out: its memory goes.
  void written() {
    body_ = {};
    std::string().swap(body_owned_);
    std::string().swap(head_);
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
        if (!body_.empty()) iov[count++] = {const_cast<char*>(body_.data()), body_.size()};
      } else {
        size_t at = sent_ - head_.size();
        iov[count++] = {const_cast<char*>(body_.data()) + at, body_.size() - at};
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
        return linger();
      case Then::kAnswered: {
        bool waiting;
        {
          std::lock_guard lock(mu_);
          waiting = awaitNextLocked(keep_after_);  // no longer writing: Close() counts it no more
        }
        finishRequest();
        written();
        return waiting ? continueReading() : linger();
      }
      case Then::kResume: {
        {
          std::lock_guard lock(mu_);
          state_ = State::kReading;
        }
        written();
        deadline_ = request_deadline_.load();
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
      if (pending_ & (EPOLLRDHUP | EPOLLHUP)) peer_closed_ = true;
      pending_ = 0;
    }
    if (reader_.Buffer().size() > 0 && !parse()) return;
    if (readable || peer_closed_ || reader_.Buffer().size() == 0) readNow();
  }

  void finishRequest() {
    if (--server_.active == 0) {
      std::lock_guard lock(server_.mu);
      server_.cv.notify_all();
    }
  }

  static constexpr size_t kLingerBytes = 1 << 20;
  static constexpr std::chrono::milliseconds kLingerTime{2'000};

  int fd_;
  Server::Impl& server_;
  EventLoop& loop_;
  std::shared_ptr<const ConnectionInfo> conn_;
  std::string client_;
  bool counted_ = false;

  std::mutex mu_;  // guards state_, pending_ and close_requested_ between the loop and a worker
  State state_ = State::kReading;
  uint32_t pending_ = 0;  // events that came while the connection was not reading
  bool close_requested_ = false;
  std::atomic<int64_t> deadline_{0};  // steady-clock ticks; 0 while nothing waits on the socket
  std::atomic<int64_t> idle_since_{0};
  std::atomic<bool> peer_closed_{false};  // the client has shut down its sending side
  bool unread_ = false;  // the last read filled its space: the socket may hold more

  RequestReader reader_;
  std::atomic<int64_t> request_deadline_{0};
  Request req_;
  bool keep_alive_ = true;
  std::string head_;
  std::string body_owned_;
  std::string_view body_;  // body_owned_, or bytes that live as long as the program
  size_t sent_ = 0;
  Then then_ = Then::kAnswered;
  bool keep_after_ = true;
  size_t linger_left_ = 0;
};

// A listening socket served by the first loop. Out of descriptors it stops listening for a
// moment instead of waking on a connection it cannot take, and makes room by closing the
// connections idle the longest.
class Acceptor : public Watched, public std::enable_shared_from_this<Acceptor> {
 public:
  Acceptor(int fd, Server::Impl& server, EventLoop& loop, std::string name)
      : fd_(fd), server_(server), loop_(loop), name_(std::move(name)) {}
  ~Acceptor() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Watch() {
    if (!loop_.Watch(fd_, EPOLLIN, this)) return false;
    loop_.OnSweep([weak = weak_from_this()](int64_t now) {
      if (auto self = weak.lock()) self->resumeIfDue(now);
    });
    return true;
  }

  void OnEvents(uint32_t) override {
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

  // On the loop: listen again (a connection has closed, or the pause is over).
  void Resume() {
    if (!paused_ || fd_ < 0) return;
    paused_ = false;
    server_.accept_paused = false;
    loop_.Modify(fd_, EPOLLIN, this);
  }

  // Any thread: stops accepting; Serve returns.
  void Close() {
    loop_.Post([self = shared_from_this()] {
      if (self->fd_ < 0) return;
      ::close(self->fd_);
      self->fd_ = -1;
      self->done_.set_value();
    });
  }
  std::future<void> Done() { return done_.get_future(); }

 private:
  void pause() {
    paused_ = true;
    server_.accept_paused = true;
    resume_at_ = TicksAfter(kPause);
    loop_.Modify(fd_, 0, this);
    server_.ShedIdle(kShed);
  }
  void resumeIfDue(int64_t now) {
    if (paused_ && now >= resume_at_) Resume();
  }

  static constexpr std::chrono::milliseconds kPause{100};
  static constexpr size_t kShed = 16;

  int fd_;
  Server::Impl& server_;
  EventLoop& loop_;
  std::string name_;
  std::promise<void> done_;
  bool paused_ = false;  // on the loop only
  int64_t resume_at_ = 0;
};

size_t defaultMaxConnections() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 16384;
  // Room is left for the database pool, files, logs and the program's own descriptors.
  size_t limit = static_cast<size_t>(rl.rlim_cur);
  size_t reserve = std::max<size_t>(64, limit / 8);
  return std::clamp<size_t>(limit > reserve ? limit - reserve : 0, 32, 65536);
}

}  // namespace

size_t RaiseDescriptorLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  return rl.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(rl.rlim_cur);
}

Server::Impl::Impl(RootHandler h, ServerSettings s)
    : handler(std::move(h)),
      settings(std::move(s)),
      workers(static_cast<size_t>(std::max(1, settings.worker_threads)), settings.max_queued,
              settings.queue_wait),
      quick(static_cast<size_t>(std::max(1, settings.quick_threads)), settings.max_queued,
            settings.queue_wait) {
  max_connections =
      settings.max_connections > 0 ? settings.max_connections : defaultMaxConnections();
  auto shortest = std::min({settings.read_timeout, settings.write_timeout, settings.idle_timeout});
  auto tick = std::clamp(shortest / 8, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
  for (int i = 0; i < std::max(1, settings.io_threads); ++i) {
    loops.push_back(std::make_unique<EventLoop>());
    loops.back()->Start(tick);
  }
}

bool Server::Impl::Admit(const std::string& client) {
  std::lock_guard lock(clients_mu);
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
    if (it != per_client.end() && --it->second == 0) per_client.erase(it);
    --open_connections;
  }
  // A descriptor came free: a paused listener may take the next connection.
  if (accept_paused) {
    std::lock_guard lock(mu);
    for (auto& a : acceptors) {
      loops.front()->Post([a] { a->Resume(); });
    }
  }
}

void Server::Impl::ShedIdle(size_t count) {
  // One shedding at a time: each scans its loop's connections.
  size_t none = 0;
  if (!shedding.compare_exchange_strong(none, loops.size())) return;
  size_t each = count / loops.size() + 1;
  for (auto& loop : loops) {
    loop->Post([this, l = loop.get(), each] {
      l->CloseOldestIdle(each);
      --shedding;
    });
  }
}

void Server::Impl::Adopt(int fd, const std::string& listener_name) {
  std::string client = peerAddress(fd);
  if (!Admit(client)) {
    // Too many connections: a short answer the socket's buffer takes at once, then close.
    static const std::string kRefusal = [] {
      Response res = refusal(503, kBusy);
      std::string body = res.BodyText();
      return *serializeHead(11, "", res, false, body.size()) + body;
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
  std::shared_ptr<Session> session;
  try {
    session = std::make_shared<Session>(fd, *this, loop, listener_name);
  } catch (...) {
    // The host's connection hook failed: this connection goes, the server stays.
    log::Line("http: a new connection could not be set up");
    ::close(fd);
    Release(client);
    return;
  }
  session->Counted();
  Session* raw = session.get();
  loop.Adopt(std::move(session));
  if (!loop.Watch(raw->Fd(), kReadable | EPOLLOUT | EPOLLET, raw)) {
    loop.Post([s = raw->shared_from_this()] { s->Close(); });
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
  bool drained;
  {
    std::unique_lock lock(impl_->mu);
    drained = impl_->cv.wait_for(lock, grace, [&] { return impl_->active.load() == 0; });
  }
  for (auto& [loop, s] : sessions) loop->Post([s] { s->Close(); });
  return drained;
}

ProbeResult ProbeRequestParsing(std::string_view bytes, size_t body_limit) {
  ProbeResult result;
  RequestReader reader([body_limit](std::string_view, std::string_view) { return body_limit; });
  auto& buffer = reader.Buffer();
  // The bytes arrive the way the server reads them: one read's worth at a time.
  while (true) {
    size_t n = std::min(bytes.size(), kReadChunk);
    if (n > 0) {
      auto space = buffer.prepare(n);
      std::memcpy(space.data(), bytes.data(), n);
      buffer.commit(n);
      bytes.remove_prefix(n);
    }
    while (true) {
      auto outcome = reader.Parse();
      if (outcome.step == RequestReader::Step::kRequest) {
        bool keep = true;
        Request req = reader.Take(keep);
        ++result.requests;
        if (!keep) {
          result.closed = true;
          return result;
        }
        if (buffer.size() == 0) break;
        continue;
      }
      if (outcome.step == RequestReader::Step::kRefuse) {
        result.refusal = outcome.status;
        result.closed = true;
        return result;
      }
      if (outcome.step == RequestReader::Step::kContinue) {
        result.continued = true;
        continue;
      }
      break;  // more bytes needed
    }
    if (bytes.empty()) break;
  }
  result.waiting = buffer.size();
  result.incomplete = reader.Begun() || buffer.size() > 0;
  return result;
}

}  // namespace dorvex::http
