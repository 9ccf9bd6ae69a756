#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/http/context.hpp"
#include "core/values/date.hpp"
#include "modules/notifications/model.hpp"

namespace dorvex::notifications {

// Everything timed on the live socket, set in one place (tests shorten it).
struct SocketTimings {
  std::chrono::milliseconds ping_every{30'000};
  // A client that sends no pong for this long is dropped; every pong moves the deadline.
  std::chrono::milliseconds read_deadline{70'000};
  // One write in flight per client; one that takes longer drops the client.
  std::chrono::milliseconds write_deadline{10'000};
  // From the hand-over to the end of the WebSocket handshake.
  std::chrono::milliseconds handshake{10'000};
  size_t queue = 8;          // summaries waiting per client; the oldest goes when full
  size_t max_message = 512;  // largest message a client may send
};

// What the upgrade request carried, as the WebSocket handshake needs it.
struct UpgradeRequest {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The connected clients of the staff feed and the pushes to them.
//
// Sockets live on one I/O thread of the hub's own (Beast's WebSocket stream over the connection
// the HTTP transport handed over); feeds are computed on one push thread, never on an I/O thread
// and never on a request. A push computes each distinct permission set's feed once and shares
// the encoded text between the clients that hold it. Each client has a queue of `queue` summaries
// and one write in flight; a client that does not read loses its oldest summaries (each is
// complete, so the newest supersedes them) and, once a write outlasts the deadline, its
// connection: it costs the others nothing.
class Hub {
 public:
  // The feed of one permission set, encoded as the JSON text a client receives.
  using FeedFn = std::function<Result<std::string>(const Permissions&)>;

  explicit Hub(FeedFn feed, SocketTimings timings = {});
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Takes over an upgraded connection: the handshake, then the first summary, then pushes.
  // Called on the transport's I/O thread; never blocks. The connection ends at `expires` (the
  // access token's expiry); the client reconnects with its renewed token.
  void Accept(http::HandOver connection, UpgradeRequest request, Permissions permissions,
              Instant expires);
  // Queues a push of fresh summaries to every client holding `permission`; pushes of the same
  // permission still waiting are one.
  void Notify(std::string_view permission);
  size_t Clients() const;
  // Ends every connection and the hub's threads.
  void Stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace dorvex::notifications
