/*
 * Carries out first-run setup and the switch to client mode through hooks supplied at
 * construction. Whether setup is complete is not stored: SetupComplete asks for the user count
 * each time, and both Setup and ChooseMainComputer refuse once it is above zero. Setup trims and
 * validates the input, then under a mutex saves the hotel name, creates the administrator, signs
 * in and issues the recovery key, stopping at the first failure.
 */
#include "modules/setup/service.hpp"

#include "core/values/text.hpp"

namespace dorvex::setup {

namespace {

using text::Trim;

Error conflict(std::string_view text) { return Error(ErrorKind::kConflict, std::string(text)); }

constexpr size_t kMinPasswordBytes = 8;

}  // namespace

std::string NormalizeMainComputerURL(std::string_view url) {
  std::string out = Trim(url);
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (!out.starts_with("http://") && !out.starts_with("https://")) out = "http://" + out;
  return out;
}

Status ValidateRequest(const std::string& hotel_name, const AdminRequest& admin) {
  if (hotel_name.empty() || hotel_name.size() > 150) {
    return Fail(ErrInvalid("hotel name must be 1–150 characters"));
  }
  if (admin.Name.empty()) return Fail(ErrInvalid("admin name is required"));
  if (admin.Email.find('@') == std::string::npos) {
    return Fail(ErrInvalid("enter an email address (it is your login and need not be real)"));
  }
  if (admin.Password.size() < kMinPasswordBytes) {
    return Fail(ErrInvalid("password must be at least 8 characters"));
  }
  // The account is stored with its password trimmed while sign-in compares it as typed: a
  // password with outer spaces would never sign in.
  if (Trim(admin.Password) != admin.Password) {
    return Fail(ErrInvalid("password must not begin or end with a space"));
  }
  return Ok();
}

dorvex::Result<bool> Service::SetupComplete() {
  auto n = hooks_.CountUsers();
  if (!n) return Fail(n.error());
  return *n > 0;
}

dorvex::Result<Result> Service::Setup(const Request& req) {
  std::string hotel = Trim(req.HotelName);
  // A missing admin becomes one with empty fields, which ValidateRequest refuses with "admin name
  // is required" once the hotel name has passed.
  AdminRequest admin = req.Admin.value_or(AdminRequest{});
  admin.Name = Trim(admin.Name);
  admin.Email = Trim(admin.Email);
  if (auto st = ValidateRequest(hotel, admin); !st) return Fail(st.error());

  // Taken after validation, so a malformed request does not wait for a setup in progress.
  std::lock_guard lock(setup_mu_);
  auto complete = SetupComplete();
  if (!complete) return Fail(complete.error());
  if (*complete) return Fail(conflict(kAlreadyComplete));

  // Saved before the administrator is created: if this fails, CreateAdmin has not run and the same
  // request can be sent again.
  if (auto st = hooks_.SaveHotelName(hotel); !st) {
    // Whatever kind the hook reports becomes kInternal; a kConflict passed on would be answered
    // 409 as if setup were complete.
    return Fail(Error(ErrorKind::kInternal, st.error().Wrap("save hotel name").message));
  }
  if (auto st = hooks_.CreateAdmin(admin.Email, admin.Name, admin.Password, admin.Phone); !st) {
    return Fail(Error(ErrorKind::kInternal, st.error().Wrap("create admin").message));
  }
  auto signed_in = hooks_.SignIn(admin.Email, admin.Password);
  if (!signed_in) {
    return Fail(Error(ErrorKind::kInternal, signed_in.error().Wrap("log in new admin").message));
  }
  auto key = hooks_.IssueRecoveryKey(signed_in->user_id);
  if (!key) return Fail(Error(ErrorKind::kInternal, key.error().message));

  Result out;
  out.access_token = signed_in->access_token;
  out.refresh_token = signed_in->refresh_token;
  out.recovery_key = *key;
  out.backup_key = backup_key_;
  return out;
}

dorvex::Result<std::vector<MainComputer>> Service::MainComputers() {
  if (!client_mode_) return Fail(Error(ErrorKind::kNotFound, std::string(kNotAvailable)));
  auto found = client_mode_->Discover();
  if (!found) return Fail(Error(ErrorKind::kInternal, found.error().message));
  return found;
}

Status Service::ChooseMainComputer(std::string_view url) {
  if (!client_mode_) return Fail(Error(ErrorKind::kNotFound, std::string(kNotAvailable)));
  std::string address = NormalizeMainComputerURL(url);
  auto complete = SetupComplete();
  if (!complete) return Fail(Error(ErrorKind::kInternal, complete.error().message));
  if (*complete) return Fail(conflict(kHoldsHotel));
  if (auto st = client_mode_->Choose(address); !st) {
    // The host's refusal counts as bad input, so the handler answers 400 with its text.
    return Fail(Error(ErrorKind::kInvalidInput, st.error().message));
  }
  return Ok();
}

}  // namespace dorvex::setup
