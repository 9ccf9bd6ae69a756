#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/kit/query.hpp"
#include "core/kit/values.hpp"
#include "core/values/uuid.hpp"

namespace dorvex::storage {
class Client;
}

// The guest rules that need no database.
namespace dorvex::guests {

// The guest list's window. Unlike other lists it never refuses a window: `limit` below 1 (or not
// a number) means 50, above 200 means 200, and `offset` counts only when positive.
inline constexpr kit::LenientPage kGuestPage{50, 50, 200};

// The list's query: a search over name, NIC and phone (trimmed; empty is none) and the window.
struct GuestListQuery {
  std::string search;
  kit::Paging paging;
};
const kit::QueryRecord<GuestListQuery>& GuestListQueryRecord();
// The phone look-up's query: "phone query param is required" when empty.
struct PhoneQuery {
  std::string phone;
};
const kit::QueryRecord<PhoneQuery>& PhoneQueryRecord();

// "nic-photos/<guest>_<side>_<ms since 1970>_<unique><ext>". `unique` is a random part of each
// upload's own, so two uploads in one millisecond never share a key and no key can be worked out
// from the guest and the time.
std::string PhotoKey(const Uuid& guest, std::string_view side, int64_t unix_ms,
                     std::string_view unique, std::string_view ext);
// A fresh random part for PhotoKey: 16 lower-case hex digits from the secure source.
std::string PhotoKeyNonce();

// The extension of an accepted identity-card photo, or nothing: the declared type must begin with
// "image/jpeg" or "image/png" and the bytes must start with that format's signature.
std::optional<std::string_view> PhotoExtension(std::string_view declared_type,
                                               std::string_view bytes);

// A stored photo key as a displayable address: empty stays empty, "/…" and "http…" stay as they
// are, anything else is the store's public address of the key. Without a store the value is
// returned unchanged.
std::string ResolvePhotoURL(std::string_view stored, const storage::Client* store);

// `PUBLIC_BASE_URL` without trailing "/", or "http://localhost:8080" when empty, followed by
// "/public/upload/" and the token.
std::string UploadURL(std::string_view public_base, std::string_view token);

}  // namespace dorvex::guests
