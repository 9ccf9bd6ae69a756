#pragma once

#include <string_view>

#include "core/error.hpp"

namespace dorvex::identity {

// Messages to staff about their own account. The secret they carry goes to the recipient only.
// The server assembly passes the sender in; tests pass one that records what would be sent.
class AccountMessages {
 public:
  virtual ~AccountMessages() = default;
  virtual Status SendPasswordResetToken(std::string_view email, std::string_view pin) = 0;
  virtual Status SendTemporaryPassword(std::string_view email, std::string_view phone,
                                       std::string_view temp_password) = 0;
};

// Until outbound e-mail is configured: nothing can be delivered. A reset PIN is a failed send
// (the request is told so, never that a PIN was sent); a temporary password is shown to the
// administrator who onboarded the user, so its notice is only logged. Secrets are never logged.
class UnconfiguredAccountMessages : public AccountMessages {
 public:
  Status SendPasswordResetToken(std::string_view email, std::string_view pin) override;
  Status SendTemporaryPassword(std::string_view email, std::string_view phone,
                               std::string_view temp_password) override;
};

}  // namespace dorvex::identity
