// One client connection: requests read and parsed on its loop, handled on a worker, answered by
// the worker or, past the socket's buffer, by the loop.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "core/http/middleware.hpp"
#include "core/http/server_internal.hpp"
#include "core/log/logger.hpp"

namespace dorvex::http {

namespace {

// One client connection. Its phases never overlap: the loop reads and parses a request, a worker
// runs the handler and writes the answer itself; the loop takes over again for the next request,
// or to finish an answer larger than the socket's buffer. Events that arrive while a worker holds
// the connection are kept for later, since the socket is watched edge-triggered.
class Session : public ServerConnection, public std::enable_shared_from_this<Session> {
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
      info->local_ip = AddressText(ss, info->local_port);
    }
    len = sizeof ss;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
      info->remote_ip = AddressText(ss, info->remote_port);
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

  int Fd() const override { return fd_; }
  void Counted() override { counted_ = true; }
  const std::shared_ptr<const ConnectionInfo>& Info() const override { return conn_; }

  void CloseAfterAnswer() override {
    {
      std::lock_guard lock(mu_);
      if (state_ == State::kHandling || state_ == State::kWriting) {
        close_requested_ = true;  // the answer goes out, then the connection ends
        return;
      }
    }
    Close();
  }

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
      auto space = reader_.Prepare(kReadChunk);
      ssize_t n = ::recv(fd_, space.data(), space.size(), 0);
      if (n > 0) {
        reader_.Commit(static_cast<size_t>(n));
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
      if (reader_.BufferedSize() > 0 && !parse()) return;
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
    Response res = Refusal(status, message);
    unsigned version = reader_.Version();
    reader_.Reset();
    setBody(res.BodyText());
    head_ = *SerializeHead(version, "", res, false, body_.size());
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
      Response res = Refusal(503, kBusy);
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
    bool keep;
    {
      std::lock_guard lock(mu_);
      keep = keep_alive_ && !res.close && !server_.shutting_down && !close_requested_;
    }
    body_owned_.clear();
    body_ = {};
    if (BodyAllowed(res.status)) {
      if (!res.static_body.empty()) {
        body_ = res.static_body;  // lives as long as the program: no copy
      } else if (res.json) {
        setBody(res.BodyText());
      } else {
        setBody(std::move(res.body));
      }
    }
    auto head = SerializeHead(req_.version, req_.method, res, keep, body_.size());
    if (!head) {
      Response plain;
      plain.status = 500;
      head = SerializeHead(req_.version, req_.method, plain, keep, 0);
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
      more = waiting && (reader_.BufferedSize() > 0 || (pending_ & kReadable) || peer_closed_);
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
    idle_since_ = reader_.BufferedSize() > 0 ? 0 : NowTicks();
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
    h.buffered.assign(reader_.Buffered());
    reader_.Consume(h.buffered.size());
    h.conn = conn_;
    int fd = h.fd;
    // The connection stays counted, now by the lease the new owner takes.
    if (counted_) {
      counted_ = false;
      OfferHandOverLease(fd, server_.HandOff(client_, conn_));
    }
    loop_.Forget(*this);
    try {
      fn(std::move(h));
    } catch (...) {
      log::Line("http: the connection handed over could not be taken");
      ::close(fd);
    }
    WithdrawHandOverLease(fd);  // not taken: the connection leaves the count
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
    if (reader_.BufferedSize() > 0 && !parse()) return;
    if (readable || peer_closed_ || reader_.BufferedSize() == 0) readNow();
  }

  void finishRequest() { server_.FinishRequest(); }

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

}  // namespace

std::shared_ptr<ServerConnection> NewSession(int fd, Server::Impl& server, EventLoop& loop,
                                             std::string listener_name) {
  return std::make_shared<Session>(fd, server, loop, std::move(listener_name));
}

}  // namespace dorvex::http
