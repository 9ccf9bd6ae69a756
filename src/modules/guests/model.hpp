#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/binding.hpp"
#include "core/kit/errors.hpp"
#include "core/openapi/doc.hpp"
#include "core/values/date.hpp"
#include "core/values/uuid.hpp"

namespace dorvex::guests {

struct Guest {
  Uuid id;
  std::string name;
  std::string nic;  // identity card or passport number; not unique
  std::string phone;  // unique: the guest's identity for look-ups and walk-ins
  std::string email;  // lower case
  std::string address;
  std::string nationality;
  std::string notes;
  // Storage keys of the identity-card photos, empty when none. Answers carry them resolved to
  // displayable addresses where a file store is configured.
  std::string nic_photo_url;
  std::string nic_photo_back_url;
  Instant created_at{};
  Instant updated_at{};
};

nlohmann::json ToJson(const Guest& g);
// The schemas of what the guest routes write, for the API document.
openapi::Schema GuestSchema();
openapi::Schema GuestPageSchema();     // {"guests", "count", "total"}
openapi::Schema NICPhotoURLsSchema();  // {"front_url", "back_url"}
openapi::Schema UploadTokenSchema();   // {"token", "upload_url", "expires_at"}

// A page of the guest list: `total` counts every match, not only the page.
struct GuestPage {
  std::vector<Guest> guests;
  int64_t total = 0;
};

// An upload link as handed to the front desk. Only the token's SHA-256 is stored.
struct IssuedUploadToken {
  std::string token;
  std::string upload_url;
  Instant expires_at{};
};

// Errors of this module: the kit's (validation failures read "invalid input: detail").
using namespace kit::errors;  // ErrConflict, ErrInvalid, ErrNotFound and their texts

// Request records with their binding rules.
struct CreateGuestRequest {
  std::string Name;
  std::string NIC;
  std::string Phone;
  std::string Email;
  std::string Address;
  std::string Nationality;
  std::string Notes;
};

// Empty members leave the column unchanged, so a PATCH cannot clear a field.
struct UpdateGuestRequest {
  std::string Name;
  std::string Phone;
  std::string Email;
  std::string Address;
  std::string Nationality;
  std::string Notes;
};

const json::Record<CreateGuestRequest>& CreateGuestRequestRecord();
const json::Record<UpdateGuestRequest>& UpdateGuestRequestRecord();


}  // namespace dorvex::guests
