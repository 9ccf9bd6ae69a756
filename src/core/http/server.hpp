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
  // Handlers block on the database and never run on I/O threads; workers start on demand.
  int worker_threads = 64;
  // Lets the host mark accepted connections (for example those of the LAN listener).
  std::function<void(ConnectionInfo&)> conn_context;
  // Largest body accepted for a request, decided once its header is read.
  std::function<size_t(std::string_view method, std::string_view path)> body_limit;
};

// Everything behind the transport: the web-client handler wrapping the router.
using RootHandler = std::function<void(Request&, Response&)>;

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

  struct Impl;  // opaque; public only so the transport's internals can name it

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace dorvex::http
