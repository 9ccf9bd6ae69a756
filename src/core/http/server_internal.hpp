#pragma once

// The transport's internals, shared by its translation units (server*.cpp) and nothing else:
//   server_listener.cpp  listening sockets, the acceptor, the connection caps
//   server_wire.cpp      what goes on the wire: answer heads, refusals, addresses
//   server_reader.cpp    the request reader, the only unit that includes Beast's parser
//   server_session.cpp   one client connection
//   server.cpp           the server: connections adopted, handed over, closed and drained
#include <sys/epoll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/http/event_loop.hpp"
#include "core/http/hand_over.hpp"
#include "core/http/server.hpp"
#include "core/http/worker_pool.hpp"

namespace dorvex::http {

constexpr uint32_t kReadable = EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR;
constexpr size_t kHeaderLimit = 64 * 1024;
constexpr size_t kReadChunk = 16 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kBusy = "server busy, try again";

// --- the wire (server_wire.cpp)

bool BodyAllowed(int status);
// Status line and header fields of an answer, ready for the wire; nullopt when a field set by a
// handler cannot be written as it is.
std::optional<std::string> SerializeHead(unsigned version, std::string_view method,
                                         const Response& res, bool keep, size_t body_size);
// A refusal the transport writes itself: JSON errors go through the envelope like any answer.
Response Refusal(int status, std::string_view message);
std::string AddressText(const sockaddr_storage& ss, uint16_t& port);
std::string PeerAddress(int fd);

// --- the request reader (server_reader.cpp)

// Beast's parser with the rules the server adds to it. Bytes go into the reader's buffer
// (Prepare, Commit); Parse() says what they amount to. Used by the connections and by
// ProbeRequestParsing alike.
class RequestReader {
 public:
  enum class Step { kNeedMore, kContinue, kRefuse, kRequest };
  struct Outcome {
    Step step = Step::kNeedMore;
    int status = 0;
    std::string_view message;  // a refusal's error text; empty for a plain-text refusal
  };
  using BodyLimit = std::function<size_t(std::string_view method, std::string_view path)>;

  explicit RequestReader(BodyLimit body_limit);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Space for at least `n` more bytes, then how many of them were filled.
  std::span<char> Prepare(size_t n);
  void Commit(size_t n);
  // Bytes received and not yet taken by the parser.
  std::string_view Buffered() const;
  size_t BufferedSize() const;
  void Consume(size_t n);

  // A request has begun: some of its bytes were taken.
  bool Begun() const;
  // The HTTP version of the request under way, once its header is in.
  unsigned Version() const;
  Outcome Parse();
  // After kRequest: the request, and whether the connection may carry another.
  Request Take(bool& keep_alive);
  void Reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// --- listening (server_listener.cpp)

struct Listener::Impl {
  int fd = -1;
  std::string host;
  uint16_t port = 0;
  std::string name;
  std::mutex mu;
  std::function<void()> on_close;  // set while a server serves it
  bool closed = false;
};

// A listening socket served by the first loop. Out of descriptors it stops listening for a
// moment instead of waking on a connection it cannot take, and makes room by closing the
// connections idle the longest.
class Acceptor : public Watched, public std::enable_shared_from_this<Acceptor> {
 public:
  Acceptor(int fd, Server::Impl& server, EventLoop& loop, std::string name);
  ~Acceptor() override;
  bool Watch();
  void OnEvents(uint32_t) override;
  // On the loop: listen again (a connection has closed, or the pause is over).
  void Resume();
  // Any thread: stops accepting; Serve returns.
  void Close();
  std::future<void> Done() { return done_.get_future(); }

 private:
  void pause();
  void resumeIfDue(int64_t now);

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

// The connection count the descriptor limit leaves room for.
size_t DefaultMaxConnections();

// --- one connection (server_session.cpp)

class ServerConnection : public Connection {
 public:
  virtual int Fd() const = 0;
  // The connection was counted in by Admit; it counts itself out when it ends.
  virtual void Counted() = 0;
  // Set at construction, never changed: safe to read from any thread.
  virtual const std::shared_ptr<const ConnectionInfo>& Info() const = 0;
  // On the loop: closes now when idle, else once the answer under way is out.
  virtual void CloseAfterAnswer() = 0;
};

std::shared_ptr<ServerConnection> NewSession(int fd, Server::Impl& server, EventLoop& loop,
                                             std::string listener_name);

// --- the server (server.cpp)

// The lease of a descriptor being handed over, offered to the callback and withdrawn after it.
void OfferHandOverLease(int fd, std::shared_ptr<HandOverLease> lease);
std::shared_ptr<HandOverLease> WithdrawHandOverLease(int fd);

class HandedOverConnection;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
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

  std::mutex handed_mu;  // guards handed
  std::list<std::weak_ptr<HandedOverConnection>> handed;

  Impl(RootHandler h, ServerSettings s);
  // Takes over an accepted socket.
  void Adopt(int fd, const std::string& listener_name);
  // Counts a connection from `client` in, or refuses it when a cap is reached.
  bool Admit(const std::string& client);
  void Release(const std::string& client);
  // Closes up to `count` connections idle the longest, spread over the loops.
  void ShedIdle(size_t count);
  // A connection leaves its session for a new owner: it stays counted (as `client`) and within
  // reach of shutdown and CloseConnections until the owner is done.
  std::shared_ptr<HandOverLease> HandOff(const std::string& client,
                                         std::shared_ptr<const ConnectionInfo> info);
  // Called when a request is over (answered, refused or handed over).
  void FinishRequest();
  void Stop();
};

}  // namespace dorvex::http
