/*
 * Account messages for a server without outbound e-mail: both methods log the recipient's address,
 * and they differ in the status they return.
 */
#include "modules/identity/messages.hpp"

#include <string>

#include "core/log/logger.hpp"

namespace dorvex::identity {

// The PIN parameter has no name, so it cannot slip into the log line.
Status UnconfiguredAccountMessages::SendPasswordResetToken(std::string_view email,
                                                           std::string_view) {
  log::Line("⚠️ E-mail is not configured: a password reset PIN for " + std::string(email) +
            " was not sent");
  return Fail(ErrorKind::kUnavailable, "e-mail is not configured");
}

Status UnconfiguredAccountMessages::SendTemporaryPassword(std::string_view email,
                                                          std::string_view, std::string_view) {
  log::Line("⚠️ E-mail is not configured: the temporary password for " + std::string(email) +
            " was not sent");
  // Ok although nothing was sent, unlike the PIN above.
  return Ok();
}

}  // namespace dorvex::identity
