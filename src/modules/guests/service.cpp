/*
 * Checks and tidies guest input, runs it against the repository and turns constraint failures into
 * the module's own errors; it also issues, checks and spends photo upload links. Repository
 * look-ups answer in two layers: a failed result is a database error, an empty value inside a good
 * one means nothing was found. A link's secret is stored only as a hash. CreateUploadToken makes
 * the link, ValidateToken looks at it without changing it, and RecordPhoto checks it again inside
 * the transaction that writes the photo.
 */
#include "modules/guests/service.hpp"

#include "core/db/errors.hpp"
#include "core/kit/values.hpp"
#include "core/values/crypto.hpp"
#include "core/values/text.hpp"

namespace dorvex::guests {

namespace {

using text::Lower;
using text::Trim;

// Gives a meaning to the unique violation alone; the foreign key's stays at its default.
// foreignKeyMeans is the mirror image.
db::Meaning uniqueMeans(Error e) {
  db::Meaning m;
  m.unique = std::move(e);
  return m;
}
db::Meaning foreignKeyMeans(Error e) {
  db::Meaning m;
  m.foreign_key = std::move(e);
  return m;
}

// A taken phone is the caller's conflict; the handler answers it with its own text.
const db::Meaning kGuestWrite = uniqueMeans(ErrConflict("guest with given phone already exists"));
// The reservation's key keeps a booked guest.
const db::Meaning kGuestDelete =
    foreignKeyMeans(ErrConflict("cannot delete a guest with existing reservations"));

// Lengths of the columns, checked before writing so an over-long value is the caller's error.
struct Limit {
  std::string_view field;
  size_t max;
};
constexpr Limit kPhone{"phone", 40}, kEmail{"email", 120}, kNationality{"nationality", 60},
    kName{"name", 150}, kNIC{"nic", 30};

// The limit itself is allowed: with kPhone a size of 40 passes and 41 is refused.
Status checkLength(const std::string& value, Limit l) {
  if (value.size() > l.max) {
    return Fail(ErrInvalid(std::string(l.field) + " must be at most " + std::to_string(l.max) +
                           " characters"));
  }
  return Ok();
}

// A blank value becomes "not given", so "  " in an update leaves the column as it was and cannot
// clear it.
std::optional<std::string> present(const std::string& raw, bool lower = false) {
  std::string v = Trim(raw);
  if (v.empty()) return std::nullopt;
  return lower ? Lower(v) : v;
}

// Trimming first lets a link copied with stray spaces still match. Storing and looking up both go
// through here, so a change would orphan the links already issued.
std::string hashToken(std::string_view token) { return Sha256Hex(Trim(token)); }

}  // namespace

Result<Uuid> ParseID(std::string_view text) {
  return kit::ParseUuid(text, ErrInvalid("invalid uuid"));
}

// Tells a database failure from a missing guest; the callers pass both on unchanged.
Result<Guest> Service::load(const Uuid& id) {
  auto g = repo_.Find(DB(), id);
  if (!g) return Fail(g.error());
  if (!*g) return Fail(ErrNotFound());
  return std::move(**g);
}

Result<Guest> Service::Create(const CreateGuestRequest& req) {
  Guest g;
  g.name = Trim(req.Name);
  g.nic = Trim(req.NIC);
  g.phone = Trim(req.Phone);
  // Lower-cased here and in Update, so one address is stored in one spelling.
  g.email = Lower(Trim(req.Email));
  g.address = Trim(req.Address);
  g.nationality = Trim(req.Nationality);
  g.notes = Trim(req.Notes);
  // Runs on the trimmed values, so a name of spaces counts as missing. The identity number may be
  // empty.
  if (g.name.empty() || g.phone.empty()) return Fail(ErrInvalid("name and phone are required"));
  // Pairs hold pointers, so no string is copied. Address and notes have no limit here.
  for (auto [value, limit] : {std::pair{&g.name, kName}, {&g.nic, kNIC}, {&g.phone, kPhone},
                              {&g.email, kEmail}, {&g.nationality, kNationality}}) {
    if (auto st = checkLength(*value, limit); !st) return Fail(st.error());
  }
  auto created = repo_.Insert(DB(), g, Now());
  if (!created) return Fail(db::Translate(created.error(), kGuestWrite));
  return created;
}

Result<Guest> Service::Get(const Uuid& id) { return load(id); }

Result<Guest> Service::GetByPhone(std::string_view phone) {
  std::string p = Trim(phone);
  if (p.empty()) return Fail(ErrInvalid("phone is required"));
  auto g = repo_.FindByPhone(DB(), p);
  if (!g) return Fail(g.error());
  if (!*g) return Fail(ErrNotFound());
  return std::move(**g);
}

Result<GuestPage> Service::List(const GuestListQuery& q) {
  // Count and page read one snapshot, so `total` agrees with the rows.
  return DB().ReadTx([&](db::Tx& tx) -> Result<GuestPage> {
    GuestPage page;
    auto total = repo_.Count(tx, q.search);
    if (!total) return Fail(total.error());
    page.total = *total;
    auto rows = repo_.List(tx, q.search, q.paging.limit, q.paging.offset);
    if (!rows) return Fail(rows.error());
    page.guests = std::move(*rows);
    return page;
  });
}

Result<Guest> Service::Update(const Uuid& id, const UpdateGuestRequest& req) {
  GuestPatch patch;
  patch.name = present(req.Name);
  patch.phone = present(req.Phone);
  patch.email = present(req.Email, true);
  patch.address = present(req.Address);
  patch.nationality = present(req.Nationality);
  patch.notes = present(req.Notes);
  // Also reached when each field sent was blank, since present() drops those.
  if (patch.Empty()) return Fail(ErrInvalid("no fields to update"));
  for (auto [value, limit] : {std::pair{&patch.name, kName}, {&patch.phone, kPhone},
                              {&patch.email, kEmail}, {&patch.nationality, kNationality}}) {
    // `value` points to an optional: the first star reaches the optional, the second its text.
    // Fields not given are skipped.
    if (*value) {
      if (auto st = checkLength(**value, limit); !st) return Fail(st.error());
    }
  }
  auto n = repo_.Update(DB(), id, patch, Now());
  if (!n) return Fail(db::Translate(n.error(), kGuestWrite));
  // No row changed means no guest has this id. Otherwise the guest is read back, so the answer
  // shows the stored row and not the patch.
  if (*n == 0) return Fail(ErrNotFound());
  return load(id);
}

Status Service::Delete(const Uuid& id) {
  auto n = repo_.Delete(DB(), id);
  if (!n) return Fail(db::Translate(n.error(), kGuestDelete));
  if (*n == 0) return Fail(ErrNotFound());
  return Ok();
}

Result<IssuedUploadToken> Service::CreateUploadToken(const Uuid& guest) {
  // An unknown guest is refused before a secret is made.
  if (auto g = load(guest); !g) return Fail(g.error());
  std::string token;
  try {
    // 32 random bytes become 64 hex digits. The random source reports failure by throwing, which
    // is turned into an ordinary internal error here.
    token = HexEncode(RandomBytes(32));
  } catch (const std::exception& e) {
    return Fail(Error(ErrorKind::kInternal, std::string("generate token: ") + e.what()));
  }
  // One clock reading serves both times, so a link made at 10:00 expires at exactly 10:15.
  Instant now = Now();
  IssuedUploadToken out;
  out.token = token;
  out.upload_url = UploadURL(settings_.public_base_url, token);
  out.expires_at = now + kTokenLifetime;
  auto st = repo_.InsertToken(DB(), guest, hashToken(token), out.expires_at, now);
  // The guest may have gone away between the look-up and the insert.
  if (!st) return Fail(db::Translate(st.error(), foreignKeyMeans(ErrNotFound())));
  return out;
}

Result<Uuid> Service::ValidateToken(std::string_view token) {
  auto t = repo_.FindToken(DB(), hashToken(token));
  if (!t) return Fail(t.error());
  if (!*t) return Fail(ErrNotFound());
  // Used is tested before expired, so a link that is both is reported as used.
  if ((*t)->used_at) return Fail(ErrInvalid(kTokenUsed));
  // The comparison is strict: at the very instant of expiry the link still passes.
  if (Now() > (*t)->expires_at) return Fail(ErrInvalid(kTokenExpired));
  return (*t)->guest_id;
}

Status Service::RecordPhoto(std::string_view token, PhotoSide side, std::string_view key) {
  // The hash and the time are taken once, before the transaction, so its steps all work with the
  // same values.
  std::string hash = hashToken(token);
  Instant now = Now();
  return DB().InTx([&](db::Tx& tx) -> Status {
    if (side == PhotoSide::kFront) {
      // The link stays valid for the back; it must still be live when the front is recorded.
      auto guest = repo_.LockLiveToken(tx, hash, now);
      if (!guest) return Fail(guest.error());
      if (!*guest) return Fail(ErrInvalid(kTokenUsed));
      return repo_.SetFrontPhoto(tx, **guest, key, now);
    }
    // Spent first: the conditional update lets one back photo through, the others wait on the
    // row and then find it used. A missing front rolls the spending back with everything else.
    auto guest = repo_.SpendToken(tx, hash, now);
    if (!guest) return Fail(guest.error());
    if (!*guest) return Fail(ErrInvalid(kTokenUsed));
    auto photos = repo_.LockPhotos(tx, **guest);
    if (!photos) return Fail(photos.error());
    if (!*photos) return Fail(ErrNotFound());
    // Read after the link is spent, in the same transaction. The refusal carries its own code, so
    // the upload page can tell it from other invalid input.
    if ((*photos)->front.empty()) {
      return Fail(Error(ErrorKind::kInvalidInput,
                        std::string(kFrontFirst) + ": " + std::string(kInvalidInput))
                      .WithCode(std::string(kFrontFirstCode)));
    }
    return repo_.SetBackPhoto(tx, **guest, key, now);
  });
}

bool Service::HoldsPhoto(const Uuid& guest, std::string_view key) {
  auto photos = repo_.Photos(DB(), guest);
  // When unsure, keep the object: a stray file is purged later, a lost photo is not recovered.
  if (!photos) return true;
  // No record for the guest means nothing can point at the key.
  if (!*photos) return false;
  return (*photos)->front == key || (*photos)->back == key;
}

}  // namespace dorvex::guests
