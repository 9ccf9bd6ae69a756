#pragma once

// What the transport keeps of a connection after it leaves the request cycle (a WebSocket), and
// the device a connection speaks for. Kept beside the request types rather than in them, so a
// connection's record stays a plain value.
#include <functional>
#include <memory>
#include <string>

#include "core/http/context.hpp"

namespace dorvex::http {

// The server's hold on a connection it handed over. Until the new owner is done with it (Done,
// or the lease dropped), the connection still counts toward the server's connection caps, and
// shutdown or Server::CloseConnections reach it through the closer the owner sets.
class HandOverLease {
 public:
  virtual ~HandOverLease() = default;
  // How the server asks the owner to close the connection: called from any thread, must not
  // block. Called at once when the server already wants the connection closed.
  virtual void SetCloser(std::function<void()> closer) = 0;
  // The owner has closed the socket; the connection counts no more.
  virtual void Done() = 0;
  virtual const ConnectionInfo& Info() const = 0;
};

// Inside the hand-over callback only: the lease of the connection handed over. Taken once; a
// lease nobody takes is dropped when the callback returns (the connection then leaves the
// server's count and reach).
std::shared_ptr<HandOverLease> TakeHandOverLease(const HandOver& handed);

// The device a connection speaks for, set by a device gate once it has recognised the device,
// so revoking the device can close the connection (Server::CloseConnections). Any thread.
void SetConnectionDevice(const std::shared_ptr<const ConnectionInfo>& conn, std::string device_id);
// Empty when none was set.
std::string ConnectionDevice(const ConnectionInfo& conn);

}  // namespace dorvex::http
