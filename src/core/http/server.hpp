#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http/context.hpp"

namespace dorvex::http {

struct ServerSettings {
  std::chrono::milliseconds read_timeout{10'000};   // whole request, from its first byte
  std::chrono::milliseconds write_timeout{30'000};  // the answer
  std::chrono::milliseconds idle_timeout{60'000};   // keep-alive wait for the next request
  int io_threads = 1;
  // Handlers block on the database and never run on I/O threads; workers start on demand. The
  // assembly keeps this, the database pool's size and the database's max_connections in step.
  int worker_threads = 64;
  // Requests waiting for a worker: beyond `max_queued` a request is answered 503 at once, and
  // one that waited longer than `queue_wait` is answered 503 instead of being handled late.
  size_t max_queued = 1024;
  std::chrono::milliseconds queue_wait{3'000};
  // Requests that never touch the database are answered by a small pool of their own, so a
  // stalled database never holds them up. Empty: ServedWithoutDatabase.
  std::function<bool(const Request&)> without_database;
  int quick_threads = 2;
  // Open connections at once, in all (0: what the descriptor limit leaves room for) and from
  // one client address. Near the total, the connections idle the longest are closed first.
  size_t max_connections = 0;
  size_t max_connections_per_client = 256;
  // Lets the host mark accepted connections (for example those of the LAN listener).
  std::function<void(ConnectionInfo&)> conn_context;
  // Largest body accepted for a request, decided once its header is read.
  std::function<size_t(std::string_view method, std::string_view path)> body_limit;
};

// Everything behind the transport: the web-client handler wrapping the router.
using RootHandler = std::function<void(Request&, Response&)>;

// True for the requests the web-client handler answers without the database: /health and the
// client's own files (defined with that handler).
bool ServedWithoutDatabase(const Request& req);

// Raises the soft limit of open descriptors to the hard one, so the connection table, not the
// default of 1,024, decides how many clients are served. Returns the soft limit now in force.
size_t RaiseDescriptorLimit();

// A listening TCP socket, bound before it is served.
class Listener {
 public:
  // `address` is "host:port", ":port" (every address) or "[v6]:port"; port 0 picks a free one.
  static Result<Listener> Bind(std::string_view address, std::string name = "main");
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  uint16_t Port() const;
  const std::string& Host() const;
  const std::string& Name() const;
  // Stops accepting; Serve on this listener returns.
  void Close();

 private:
  friend class Server;
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The HTTP/1.1 server. One handler and one set of settings serve any number of listeners.
class Server {
 public:
  Server(RootHandler handler, ServerSettings settings = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves connections accepted on the listener; returns when it is closed or the server shuts
  // down ("server closed" is then not an error).
  Status Serve(Listener& listener);

  // Stops accepting on every listener, closes idle connections, and waits for the requests in
  // progress at most `grace`. Returns false when some were still running at the deadline
  // (their connections are then closed).
  bool Shutdown(std::chrono::milliseconds grace);

  // Requests being handled right now.
  int ActiveRequests() const;

  // Closes every connection whose record matches (for example all of a revoked device): an idle
  // one at once, one with a request under way once its answer is out, a handed-over one through
  // its owner's closer. Returns how many matched.
  size_t CloseConnections(const std::function<bool(const ConnectionInfo&)>& match);

  struct Impl;  // opaque; public only so the transport's internals can name it

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace dorvex::http
