#include "desktop/reset_admin.hpp"

namespace dorvex::desktop {

Result<ResetAdminResult> resetAdmin(const std::string&, const std::string&, const std::string&) {
  // The account store is wired in when the identity module lands.
  return Fail(ErrorKind::kUnavailable, "reset admin: user accounts are not part of this build");
}

}  // namespace dorvex::desktop
