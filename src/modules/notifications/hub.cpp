// The live staff feed: the hub's clients over Beast's WebSocket stream. The module's only
// translation unit that includes Beast.
#include "modules/notifications/hub.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include "core/http/hand_over.hpp"
#include "core/log/logger.hpp"

namespace dorvex::notifications {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

// Declared ahead because Impl stores pointers to clients, while the body of Client needs Impl to
// be complete.
class Client;

// Closes a handed-over descriptor unless it was taken.
struct FdGuard {
  int fd = -1;
  explicit FdGuard(int f) : fd(f) {}
  FdGuard(FdGuard&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  FdGuard& operator=(FdGuard&&) = delete;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  // Gives up ownership: the caller must close the descriptor from now on, and the destructor does
  // nothing.
  int Take() { return std::exchange(fd, -1); }
};

}  // namespace

// Splits the work between two threads. The I/O thread runs the sockets and changes client state,
// while the push thread calls `feed`, so a slow feed doesn't hold up pings and deadlines. Results
// go back to the I/O thread through asio::post.
struct Hub::Impl {
  Impl(FeedFn f, SocketTimings t) : feed(std::move(f)), timings(t), work(ioc.get_executor()) {}

  FeedFn feed;
  const SocketTimings timings;
  asio::io_context ioc;
  // Keeps ioc.run() from returning while no client is connected. Stop releases it.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread io_thread;

  mutable std::shared_mutex clients_mu;  // guards clients: pushes read, the I/O thread writes
  std::set<std::shared_ptr<Client>> clients;

  // The push thread's work: permissions to push (each once while waiting) and new clients
  // waiting for their first summary.
  std::mutex jobs_mu;
  std::condition_variable jobs_cv;
  std::deque<std::string> pushes;
  // Holds the same names as `pushes`; both change together under jobs_mu.
  std::set<std::string, std::less<>> pushes_waiting;
  // Weak, so a client that disconnects while it waits for its first summary isn't kept alive by
  // the queue.
  std::deque<std::weak_ptr<Client>> firsts;
  bool stopping = false;
  std::thread push_thread;

  void Register(const std::shared_ptr<Client>& c);
  void Unregister(const std::shared_ptr<Client>& c);
  void QueueFirst(const std::weak_ptr<Client>& c);
  void RunPushes();
  void Push(const std::string& permission);
  void First(const std::shared_ptr<Client>& c);
};

namespace {

// One connected client. Every member is touched on the hub's I/O thread only.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(Hub::Impl& hub, tcp::socket socket, Permissions permissions,
         std::shared_ptr<http::HandOverLease> lease)
      : hub_(hub),
        ws_(std::move(socket)),
        permissions_(std::move(permissions)),
        lease_(std::move(lease)),
        read_timer_(hub.ioc),
        write_timer_(hub.ioc),
        ping_timer_(hub.ioc),
        expiry_timer_(hub.ioc) {}

  // The push thread calls this as well. That needs no lock because the set is const and filled
  // before the client is registered.
  const Permissions& Perms() const { return permissions_; }

  void Start(const UpgradeRequest& upgrade, Instant expires) {
    // Kept until the handshake is over.
    auto& req = upgrade_;
    req.method(beast::http::verb::get);
    req.target(upgrade.target);
    req.version(11);
    for (const auto& [name, value] : upgrade.headers) req.insert(name, value);
    ws_.read_message_max(hub_.timings.max_message);
    // Each summary goes out as a single frame.
    ws_.auto_fragment(false);
    ws_.text(true);
    // Only a pong extends the read deadline; messages from the client don't. The callback is
    // stored inside ws_, so it captures a plain `this`: a shared pointer there would make the
    // client own itself.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) armRead(hub_.timings.read_deadline);
    });
    // Bounds the handshake. opened() later moves the same timer to the normal read deadline.
    armRead(hub_.timings.handshake);
    auto self = shared_from_this();
    ws_.async_accept(req, [self, expires](ErrorCode ec) {
      if (ec) return self->Fail();
      self->opened(expires);
    });
  }

  // A fresh summary; the oldest waiting one goes when the queue is full.
  void Enqueue(std::shared_ptr<const std::string> message) {
    // A summary computed before the client began to close may still arrive here afterwards, and is
    // dropped.
    if (closed_ || closing_) return;
    // Each message is a complete summary, so a newer one makes the dropped one unnecessary. With a
    // limit of 2 and A and B waiting, adding C leaves B and C. A message already being written
    // isn't in the queue.
    if (queue_.size() >= hub_.timings.queue) queue_.pop_front();
    queue_.push_back(std::move(message));
    pump();
  }

  // Ends the connection with a close frame (bounded by the write deadline).
  void Close() {
    if (closed_) return;
    // If a write is in flight, pump returns at once; when that write completes, written() calls
    // pump again and the close frame goes out then.
    closing_ = true;
    queue_.clear();
    pump();
  }

  // Drops the connection at once.
  void Fail() {
    if (closed_) return;
    // Set first because the cancelled reads and writes complete with an error and call Fail again,
    // which then returns at once. That way the client is unregistered and the lease finished a
    // single time.
    closed_ = true;
    queue_.clear();
    read_timer_.cancel();
    write_timer_.cancel();
    ping_timer_.cancel();
    expiry_timer_.cancel();
    ErrorCode ignored;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close(ignored);
    hub_.Unregister(shared_from_this());
    if (lease_) lease_->Done();
  }

 private:
  void opened(Instant expires) {
    upgrade_ = {};
    armRead(hub_.timings.read_deadline);
    schedulePing();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(expires -
                                                                       std::chrono::system_clock::now());
    // A token that has expired by now gives a negative remainder, which becomes zero, so the
    // connection is closed right after opening.
    expiry_timer_.expires_after(std::max(left, std::chrono::milliseconds(0)));
    expiry_timer_.async_wait([weak = weak_from_this()](ErrorCode ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->Close();
    });
    // Registered before the first summary is queued, so a change reported in between still finds
    // this client. The other way round, that change could be missed.
    hub_.Register(shared_from_this());
    hub_.QueueFirst(weak_from_this());
    read();
  }

  // Keeps one read pending for the life of the connection, since Beast handles pongs and close
  // frames while a read runs. The handler's shared pointer also keeps the client alive meanwhile.
  void read() {
    ws_.async_read(in_, [self = shared_from_this()](ErrorCode ec, size_t) {
      // Any failure ends the client: a closed socket, an oversize message, a missed deadline.
      if (ec) return self->Fail();
      self->in_.clear();  // messages from clients carry nothing
      self->read();
    });
  }

  void armRead(std::chrono::milliseconds after) {
    if (closed_) return;
    // Setting a new expiry cancels the previous wait, whose handler then sees an error and does
    // nothing. So each call moves a single deadline instead of adding another.
    read_timer_.expires_after(after);
    read_timer_.async_wait([weak = weak_from_this()](ErrorCode ec) {
      if (ec) return;  // moved or cancelled
      if (auto self = weak.lock()) self->Fail();
    });
  }

  void schedulePing() {
    ping_timer_.expires_after(hub_.timings.ping_every);
    ping_timer_.async_wait([weak = weak_from_this()](ErrorCode ec) {
      if (ec) return;
      auto self = weak.lock();
      if (!self || self->closed_) return;
      // Only marked as due, because pump allows one write at a time. Intervals that pass during a
      // long write merge into one ping.
      self->ping_due_ = true;
      self->pump();
      self->schedulePing();
    });
  }

  // Starts the next write when none is in flight: the close frame, a due ping, or a summary.
  void pump() {
    if (writing_ || closed_) return;
    auto self = shared_from_this();
    // Closing comes before pings and summaries. Its handler calls Fail instead of written(), so
    // writing_ stays true and nothing else is sent after the close frame.
    if (closing_) {
      if (close_sent_) return;
      close_sent_ = true;
      startWrite();
      ws_.async_close(websocket::close_code::normal, [self](ErrorCode) { self->Fail(); });
      return;
    }
    if (ping_due_) {
      ping_due_ = false;
      startWrite();
      ws_.async_ping({}, [self](ErrorCode ec) { self->written(ec); });
      return;
    }
    if (queue_.empty()) return;
    auto message = std::move(queue_.front());
    queue_.pop_front();
    startWrite();
    // The handler holds `message` because async_write doesn't copy the buffer, which has to stay
    // valid until the write completes.
    ws_.async_write(asio::buffer(*message), [self, message](ErrorCode ec, size_t) {
      self->written(ec);
    });
  }

  // Marks the stream busy and starts the deadline for this one write. A client that doesn't take
  // its data in time is dropped without a close frame.
  void startWrite() {
    writing_ = true;
    write_timer_.expires_after(hub_.timings.write_deadline);
    write_timer_.async_wait([weak = weak_from_this()](ErrorCode ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->Fail();
    });
  }

  // Completes a ping or a summary and starts whatever is waiting next, so one finished write leads
  // to the next until nothing is due.
  void written(ErrorCode ec) {
    writing_ = false;
    write_timer_.cancel();
    if (ec) return Fail();
    pump();
  }

  Hub::Impl& hub_;
  websocket::stream<tcp::socket> ws_;
  const Permissions permissions_;
  std::shared_ptr<http::HandOverLease> lease_;
  beast::http::request<beast::http::empty_body> upgrade_;
  beast::flat_buffer in_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  asio::steady_timer read_timer_;
  asio::steady_timer write_timer_;
  asio::steady_timer ping_timer_;
  asio::steady_timer expiry_timer_;
  bool writing_ = false;
  bool ping_due_ = false;
  // closing_ stops new summaries while the close frame is still to be sent; closed_ means the
  // socket is gone and nothing more may start.
  bool closing_ = false;
  bool close_sent_ = false;
  bool closed_ = false;
};

}  // namespace

void Hub::Impl::Register(const std::shared_ptr<Client>& c) {
  std::unique_lock lock(clients_mu);
  clients.insert(c);
}

void Hub::Impl::Unregister(const std::shared_ptr<Client>& c) {
  std::unique_lock lock(clients_mu);
  clients.erase(c);
}

void Hub::Impl::QueueFirst(const std::weak_ptr<Client>& c) {
  std::lock_guard lock(jobs_mu);
  if (stopping) return;
  firsts.push_back(c);
  jobs_cv.notify_one();
}

// Runs on the push thread until Stop. The lock covers only picking a job, so Notify and new
// clients don't wait for a feed to be computed.
void Hub::Impl::RunPushes() {
  while (true) {
    std::weak_ptr<Client> first;
    std::string permission;
    {
      std::unique_lock lock(jobs_mu);
      jobs_cv.wait(lock, [&] { return stopping || !firsts.empty() || !pushes.empty(); });
      if (stopping) return;
      // First summaries go ahead of pushes, so a new client doesn't wait behind queued changes.
      if (!firsts.empty()) {
        first = std::move(firsts.front());
        firsts.pop_front();
      } else {
        permission = std::move(pushes.front());
        pushes.pop_front();
        // The name leaves the set before the feed is computed, so a change that arrives during the
        // computation queues another push instead of being lost.
        pushes_waiting.erase(permission);
      }
    }
    try {
      // For a push, `first` is empty and the lock gives null. For a client that has left, it gives
      // null too, but then `permission` is empty and the job is skipped.
      if (auto c = first.lock()) {
        First(c);
      } else if (!permission.empty()) {
        Push(permission);
      }
    } catch (const std::exception& e) {
      log::Line(std::string("notifications hub: push failed: ") + e.what());
    }
  }
}

void Hub::Impl::First(const std::shared_ptr<Client>& c) {
  auto text = feed(c->Perms());
  // The client stays connected after a failed feed and gets its summary with a later push.
  if (!text) {
    log::Line("notifications hub: GetNotifications error: " + text.error().message);
    return;
  }
  auto message = std::make_shared<const std::string>(std::move(*text));
  asio::post(ioc, [c, message] { c->Enqueue(message); });
}

void Hub::Impl::Push(const std::string& permission) {
  // Shared copies are collected so that the lock can be released before the feeds run, while each
  // client stays alive until its message is posted.
  std::vector<std::shared_ptr<Client>> holders;
  {
    std::shared_lock lock(clients_mu);
    for (const auto& c : clients) {
      if (c->Perms().contains(permission)) holders.push_back(c);
    }
  }
  // One feed per distinct permission set within this push.
  std::map<Permissions, std::shared_ptr<const std::string>> computed;
  for (const auto& c : holders) {
    auto it = computed.find(c->Perms());
    if (it == computed.end()) {
      auto text = feed(c->Perms());
      if (!text) {
        log::Line("notifications hub: GetNotifications error: " + text.error().message);
        // The null entry remembers the failure, so other clients with the same permissions don't
        // trigger the same failing feed again in this push.
        it = computed.emplace(c->Perms(), nullptr).first;
      } else {
        it = computed.emplace(c->Perms(), std::make_shared<const std::string>(std::move(*text)))
                 .first;
      }
    }
    if (!it->second) continue;
    asio::post(ioc, [c, message = it->second] { c->Enqueue(message); });
  }
}

Hub::Hub(FeedFn feed, SocketTimings timings)
    : impl_(std::make_shared<Impl>(std::move(feed), timings)) {
  impl_->io_thread = std::thread([impl = impl_.get()] {
    pthread_setname_np(pthread_self(), "dorvex-feed-io");
    // run() returns normally once the context is stopped or out of work, which ends the thread.
    // After an exception from a handler it is called again, so one fault doesn't end the other
    // connections.
    while (true) {
      try {
        impl->ioc.run();
        return;
      } catch (const std::exception& e) {
        log::Line(std::string("notifications hub: socket fault: ") + e.what());
      }
    }
  });
  impl_->push_thread = std::thread([impl = impl_.get()] {
    pthread_setname_np(pthread_self(), "dorvex-feed-push");
    impl->RunPushes();
  });
}

Hub::~Hub() { Stop(); }

void Hub::Accept(http::HandOver connection, UpgradeRequest request, Permissions permissions,
                 Instant expires) {
  // Owned by a shared guard that travels into the posted handler, so each early return, here or
  // there, closes the descriptor.
  auto fd = std::make_shared<FdGuard>(connection.fd);
  auto lease = http::TakeHandOverLease(connection);
  {
    std::lock_guard lock(impl_->jobs_mu);
    if (impl_->stopping) return;  // the guard closes the socket
  }
  // A client sends nothing before the handshake's answer; bytes already there are not a
  // WebSocket client's.
  if (!connection.buffered.empty()) return;
  asio::post(impl_->ioc, [impl = impl_.get(), fd, lease = std::move(lease),
                          request = std::move(request), permissions = std::move(permissions),
                          expires]() mutable {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd->fd, reinterpret_cast<sockaddr*>(&ss), &len);
    tcp::socket socket(impl->ioc);
    ErrorCode ec;
    // assign needs the protocol of the existing socket, which is why its local address was read
    // first.
    socket.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd->fd, ec);
    if (ec) return;
    // The asio socket owns the descriptor from here. Without this, the guard would close it a
    // second time.
    fd->Take();
    auto client = std::make_shared<Client>(*impl, std::move(socket), std::move(permissions), lease);
    if (lease) {
      // Shutdown of the server, or a revoked device: the close frame, then the socket.
      lease->SetCloser([weak = std::weak_ptr<Client>(client), impl] {
        asio::post(impl->ioc, [weak] {
          if (auto c = weak.lock()) c->Close();
        });
      });
    }
    client->Start(request, expires);
  });
}

void Hub::Notify(std::string_view permission) {
  std::lock_guard lock(impl_->jobs_mu);
  if (impl_->stopping) return;
  // Three changes to one permission while the push thread is busy lead to a single push, computed
  // after the last of them.
  if (!impl_->pushes_waiting.emplace(permission).second) return;  // one waits already
  impl_->pushes.emplace_back(permission);
  impl_->jobs_cv.notify_one();
}

// Counts clients whose handshake is complete, since opened() is what registers them.
size_t Hub::Clients() const {
  std::shared_lock lock(impl_->clients_mu);
  return impl_->clients.size();
}

// The push thread ends first, so no further feed is computed, and the clients are then dropped on
// the I/O thread before that one ends. A second call returns at once. Don't call this from either
// of the hub's own threads, which would then join itself.
void Hub::Stop() {
  {
    std::lock_guard lock(impl_->jobs_mu);
    if (impl_->stopping) return;
    impl_->stopping = true;
    impl_->jobs_cv.notify_all();
  }
  if (impl_->push_thread.joinable()) impl_->push_thread.join();
  std::promise<void> dropped;
  auto done = dropped.get_future();
  asio::post(impl_->ioc, [impl = impl_.get(), &dropped] {
    std::vector<std::shared_ptr<Client>> all;
    {
      std::shared_lock lock(impl->clients_mu);
      // The set is copied because Fail erases the client through Unregister, which needs the
      // exclusive lock. Calling it under this shared lock would block forever.
      all.assign(impl->clients.begin(), impl->clients.end());
    }
    for (auto& c : all) c->Fail();
    dropped.set_value();
  });
  done.wait_for(std::chrono::seconds(5));
  impl_->work.reset();
  impl_->ioc.stop();
  if (impl_->io_thread.joinable()) impl_->io_thread.join();
}

}  // namespace dorvex::notifications
