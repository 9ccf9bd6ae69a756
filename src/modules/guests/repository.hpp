#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "modules/guests/model.hpp"

namespace dorvex::guests {

// The columns a guest PATCH writes; absent ones keep their value.
struct GuestPatch {
  std::optional<std::string> name, phone, email, address, nationality, notes;
  bool Empty() const { return !name && !phone && !email && !address && !nationality && !notes; }
};

struct UploadTokenRow {
  Uuid guest_id;
  Instant expires_at{};
  std::optional<Instant> used_at;
};

// The photo keys a guest holds right now.
struct GuestPhotos {
  std::string front;
  std::string back;
};

// SQL of the guest tables. Every method runs on the executor it is given, so a statement joins
// its caller's transaction. Failures are the database's errors, classified by SQLSTATE; look-ups
// that may find nothing answer an empty optional; updates answer the rows touched.
class Repository {
 public:
  Result<Guest> Insert(db::Executor& ex, const Guest& g, Instant now);
  Result<std::optional<Guest>> Find(db::Executor& ex, const Uuid& id);
  Result<std::optional<Guest>> FindByPhone(db::Executor& ex, std::string_view phone);
  Result<std::optional<Guest>> FindByNIC(db::Executor& ex, std::string_view nic);
  // `pattern` empty: every guest. Otherwise an ILIKE pattern with "\" as its escape character,
  // matched against name, NIC and phone.
  // `search` (empty: every guest) matches name, NIC or phone containing it literally.
  Result<int64_t> Count(db::Executor& ex, std::string_view search);
  Result<std::vector<Guest>> List(db::Executor& ex, std::string_view search, int64_t limit,
                                  int64_t offset);  // by name
  Result<int64_t> Update(db::Executor& ex, const Uuid& id, const GuestPatch& patch, Instant now);
  Result<int64_t> Delete(db::Executor& ex, const Uuid& id);

  Status InsertToken(db::Executor& ex, const Uuid& guest, std::string_view token_hash,
                     Instant expires_at, Instant now);
  Result<std::optional<UploadTokenRow>> FindToken(db::Executor& ex, std::string_view token_hash);
  // The guest of a token that is unused and not expired at `now`; locks the token's row.
  Result<std::optional<Uuid>> LockLiveToken(db::Executor& ex, std::string_view token_hash,
                                            Instant now);
  // Spends a live token: exactly one caller gets its guest, every later one nothing.
  Result<std::optional<Uuid>> SpendToken(db::Executor& ex, std::string_view token_hash,
                                         Instant now);
  Result<std::optional<GuestPhotos>> LockPhotos(db::Executor& ex, const Uuid& guest);
  Result<std::optional<GuestPhotos>> Photos(db::Executor& ex, const Uuid& guest);
  Status SetFrontPhoto(db::Executor& ex, const Uuid& guest, std::string_view key, Instant now);
  Status SetBackPhoto(db::Executor& ex, const Uuid& guest, std::string_view key, Instant now);
};

}  // namespace dorvex::guests
