#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/kit/deps.hpp"
#include "core/values/clock.hpp"
#include "modules/guests/model.hpp"
#include "modules/guests/repository.hpp"
#include "modules/guests/rules.hpp"

namespace dorvex::guests {

// Which identity-card side an upload is.
enum class PhotoSide { kFront, kBack };

// Guests and their identity-card upload links. Errors are the module's: invalid input (400),
// not found (404), conflict (409); anything else is a database failure the handler answers with
// its fixed "failed to …" text.
class Service {
 public:
  struct Settings {
    std::string public_base_url;  // PUBLIC_BASE_URL
  };

  Service(kit::Deps deps, Settings settings)
      : deps_(std::move(deps)), settings_(std::move(settings)) {}

  Repository& Repo() { return repo_; }
  db::Database& DB() { return *deps_.db; }

  // Conflict "guest with given phone already exists" when the phone is taken.
  Result<Guest> Create(const CreateGuestRequest& req);
  Result<Guest> Get(const Uuid& id);
  Result<Guest> GetByPhone(std::string_view phone);
  Result<GuestPage> List(const GuestListQuery& q);
  Result<Guest> Update(const Uuid& id, const UpdateGuestRequest& req);
  // Conflict "cannot delete a guest with existing reservations" while a reservation refers to
  // the guest. The guest's upload links go with it.
  Status Delete(const Uuid& id);

  // A new upload link for the guest, valid 15 minutes. The secret is answered here only.
  Result<IssuedUploadToken> CreateUploadToken(const Uuid& guest);
  // The guest a link belongs to. Not found when unknown; invalid input "token already used" or
  // "token expired".
  Result<Uuid> ValidateToken(std::string_view token);
  // Records a stored photo on the link's guest, in one transaction with the link's checks. The
  // back photo needs a front photo ("front photo must be uploaded before back: …") and spends the
  // link; of two back photos sent at once exactly one succeeds, the other finds the link used.
  Status RecordPhoto(std::string_view token, PhotoSide side, std::string_view key);
  // Whether the guest's record points at `key` (an upload that failed late must not remove it).
  bool HoldsPhoto(const Uuid& guest, std::string_view key);

  Instant Now() const { return deps_.clock->Now(); }

  static constexpr std::chrono::minutes kTokenLifetime{15};

 private:
  Result<Guest> load(const Uuid& id);

  kit::Deps deps_;
  Settings settings_;
  Repository repo_;
};

// A path or query identifier: "invalid input: invalid uuid" when it is not one.
Result<Uuid> ParseID(std::string_view text);

// The kind of error a link failure is, told apart for the upload page.
inline constexpr std::string_view kTokenUsed = "token already used";
inline constexpr std::string_view kTokenExpired = "token expired";
inline constexpr std::string_view kFrontFirst = "front photo must be uploaded before back";
inline constexpr std::string_view kFrontFirstCode = "front_photo_first";

}  // namespace dorvex::guests
