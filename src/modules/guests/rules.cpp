/*
 * Builds the two query readers for guest look-ups and the strings around identity-card photos:
 * object keys, displayable addresses and upload links. The readers are made on first use and
 * shared from then on; the other functions work from their arguments alone, apart from the random
 * part of a key. PhotoKey joins parts that its caller supplies, and ResolvePhotoURL later turns
 * such a stored key into an address.
 */
#include "modules/guests/rules.hpp"

#include <algorithm>

#include "core/values/crypto.hpp"
#include "core/values/image.hpp"
#include "core/values/text.hpp"
#include "modules/storage/storage.hpp"

namespace dorvex::guests {

const kit::QueryRecord<GuestListQuery>& GuestListQueryRecord() {
  static const auto r = kit::QueryRecord<GuestListQuery>()
                            .Text("search", &GuestListQuery::search, {}, true)
                            .Page(&GuestListQuery::paging, kGuestPage);
  return r;
}

const kit::QueryRecord<PhoneQuery>& PhoneQueryRecord() {
  static const auto r = kit::QueryRecord<PhoneQuery>()
                            .TextAs("phone", &PhoneQuery::phone, openapi::String())
                            .Required("phone")
                            .Then([](PhoneQuery& q) -> Status {
                              // Refuses the empty string only; Service::GetByPhone trims and has a
                              // check of its own for a blank phone.
                              if (q.phone.empty()) {
                                return Fail(ErrorKind::kInvalidInput, "phone query param is required");
                              }
                              return Ok();
                            });
  return r;
}

std::string PhotoKey(const Uuid& guest, std::string_view side, int64_t unix_ms,
                     std::string_view unique, std::string_view ext) {
  // No dot is put before `ext`, so it must bring its own, as in ".jpg".
  return std::string(storage::kNICPhotoPrefix) + "/" + guest.ToString() + "_" + std::string(side) +
         "_" + std::to_string(unix_ms) + "_" + std::string(unique) + std::string(ext);
}

// Eight bytes give two digits each. A failure of the random source is not caught here and reaches
// the caller as an exception.
std::string PhotoKeyNonce() { return HexEncode(RandomBytes(8)); }

std::optional<std::string_view> PhotoExtension(std::string_view declared_type,
                                               std::string_view bytes) {
  return ImageExtension(declared_type, bytes);
}

std::string ResolvePhotoURL(std::string_view stored, const storage::Client* store) {
  if (stored.empty() || stored.starts_with("/") || stored.starts_with("http")) {
    return std::string(stored);
  }
  if (!store) return std::string(stored);
  return store->ObjectURL(stored);
}

std::string UploadURL(std::string_view public_base, std::string_view token) {
  std::string base(public_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Tested after the slashes are gone, so a base of "/" also becomes the default.
  if (base.empty()) base = "http://localhost:8080";
  return base + "/public/upload/" + std::string(token);
}

}  // namespace dorvex::guests
