/*
 * Applies the rules for settings, the logo file and charges between the handler and the
 * repository. Requests are trimmed, checked and turned into patches or rows, and database errors
 * get a context prefix on the way back. The settings row is created on demand, so each path that
 * needs it calls EnsureSettings first or after a failed find. A logo lives in two places, a file
 * on disk and a URL in the row; the order of steps keeps a committed URL from naming a
 * half-written file.
 */
#include "modules/settings/service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/kit/values.hpp"
#include "core/values/image.hpp"
#include "core/values/text.hpp"

namespace dorvex::settings {

namespace {

using text::OneOf;
using text::Trim;
using text::Upper;

// Text that is not a UUID is refused as invalid input before any query runs.
Result<Uuid> parseID(std::string_view text) {
  return kit::ParseUuid(text, ErrInvalid("invalid id"));
}

// Reads errno, so it has to be called before anything else that may change it, such as close or a
// file removal.
Error errnoError(std::string_view context) {
  return Error(ErrorKind::kInternal, std::string(context) + ": " + std::strerror(errno));
}

// Used both to build new URLs and to recognize stored ones. If it changed, files behind URLs
// already stored would no longer be matched for removal.
constexpr std::string_view kLogoPrefix = "/uploads/branding/";

}  // namespace

std::string LogoExtension(std::string_view content_type, std::string_view data) {
  return std::string(ImageExtension(content_type, data).value_or(""));
}

Result<BusinessSettings> Service::GetSettings() {
  auto found = repo_->FindSettings(*db_);
  if (!found) return Fail(found.error().Wrap("get settings"));
  if (*found) return std::move(**found);
  // Two first reads at once both get here: the insert that loses the race does nothing.
  if (auto st = repo_->EnsureSettings(*db_, clock_->Now()); !st) {
    return Fail(st.error().Wrap("create default settings"));
  }
  // Reads the row back instead of answering defaults built in code, so the caller sees what is
  // stored, including a row inserted by a concurrent request.
  found = repo_->FindSettings(*db_);
  if (!found) return Fail(found.error().Wrap("get settings"));
  if (!*found) return Fail(Error(ErrorKind::kInternal, "get settings: settings row missing"));
  return std::move(**found);
}

Result<BusinessSettings> Service::UpdateSettings(const UpdateSettingsRequest& req) {
  SettingsPatch p;
  // The test keeps an absent name absent; the members below are copied as optionals and need none.
  if (req.BusinessName) p.business_name = Trim(*req.BusinessName);
  p.tax_rate = req.TaxRate;
  p.tax_enabled = req.TaxEnabled;
  p.discount_enabled = req.DiscountEnabled;
  p.discount_rate = req.DiscountRate;
  p.discount_min_amount = req.DiscountMinAmount;
  p.receipt_header_mode = req.ReceiptHeaderMode;

  // The insert and the update share a transaction, so an update that arrives before any read still
  // finds a row to change.
  auto updated = db_->InTx([&](db::Tx& tx) -> Result<BusinessSettings> {
    if (auto st = repo_->EnsureSettings(tx, clock_->Now()); !st) return Fail(st.error());
    auto row = repo_->UpdateSettings(tx, p, clock_->Now());
    if (!row) return Fail(row.error());
    if (!*row) return Fail(Error(ErrorKind::kInternal, "settings row missing"));
    return std::move(**row);
  });
  if (!updated) return Fail(updated.error().Wrap("update settings"));
  return updated;
}

// Works on the text alone and does not look at the disk.
// "/uploads/branding/logo_1700000000000.png" gives branding/logo_1700000000000.png in the uploads
// folder; "logo_a.png" or another prefix gives an empty path.
std::filesystem::path Service::OwnedLogoFile(std::string_view url) const {
  if (!url.starts_with(kLogoPrefix)) return {};
  std::string_view name = url.substr(kLogoPrefix.size());
  if (!name.starts_with("logo_")) return {};
  // 5 is the length of "logo_".
  std::string_view rest = name.substr(5);
  std::string_view ext;
  // Both endings are four characters long, which the cut below depends on.
  if (rest.ends_with(".png") || rest.ends_with(".jpg")) ext = rest.substr(rest.size() - 4);
  if (ext.empty()) return {};
  std::string_view digits = rest.substr(0, rest.size() - 4);
  if (digits.empty()) return {};
  // Digits alone rule out slashes and dots, so the name cannot lead out of the branding folder.
  for (char c : digits) {
    if (c < '0' || c > '9') return {};
  }
  return uploads_dir_ / "branding" / std::string(name);
}

// Called once the row has stopped naming the file. A failed removal is ignored and leaves a stray
// file, not a failed request.
void Service::removeOwnedLogo(std::string_view url) const {
  auto file = OwnedLogoFile(url);
  if (file.empty()) return;
  std::error_code ec;
  std::filesystem::remove(file, ec);  // a logo already gone is no failure
}

// Writes the complete file first, then stores its URL, then removes the old file. A failure
// reported before the URL is stored also removes the new file, so the previous logo stays in use.
Result<std::string> Service::UploadLogo(std::string_view content_type, std::string_view data) {
  std::string ext = LogoExtension(content_type, data);
  if (ext.empty()) return Fail(Error(ErrorKind::kInvalidInput, std::string(kLogoTypeRefused)));

  auto dir = uploads_dir_ / "branding";
  std::error_code ec;
  // A folder that already exists is no error. The chmod that follows sets the mode regardless of
  // the umask.
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail(Error(ErrorKind::kInternal, "create upload dir: " + ec.message()));
  ::chmod(dir.c_str(), 0755);

  // "logo_<milliseconds>": never an existing file, so two uploads in one millisecond both keep
  // their own file.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                clock_->Now().time_since_epoch())
                .count();
  std::string name;
  int fd = -1;
  // Tries up to 1000 names: if logo_1700000000000.png is taken, the next is
  // logo_1700000000001.png.
  for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt) {
    name = "logo_" + std::to_string(ms + attempt) + ext;
    // O_EXCL makes the existence check and the creation one step, so two uploads cannot open the
    // same new file.
    fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a taken name is worth another attempt; a full disk or a missing permission would fail
    // for the next name too.
    if (fd < 0 && errno != EEXIST) return Fail(errnoError("create file"));
  }
  if (fd < 0) return Fail(Error(ErrorKind::kInternal, "create file: no free file name"));
  auto path = dir / name;
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop continues from what was accepted.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure as well, since retrying without progress could loop forever.
    if (n <= 0) {
      // Built before close and remove, which may overwrite errno.
      Error e = errnoError("write file");
      ::close(fd);
      std::filesystem::remove(path, ec);
      return Fail(e);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a delayed write error only at close, so this is handled like a failed
  // write.
  if (::close(fd) != 0) {
    Error e = errnoError("write file");
    std::filesystem::remove(path, ec);
    return Fail(e);
  }

  std::string url = std::string(kLogoPrefix) + name;
  auto old = db_->InTx([&](db::Tx& tx) -> Result<std::string> {
    if (auto st = repo_->EnsureSettings(tx, clock_->Now()); !st) return Fail(st.error());
    // The row lock puts concurrent uploads in line: the second one reads the first one's URL as
    // the old logo and removes that file. Without it both could read the same old URL and leave
    // one new file behind.
    auto current = repo_->LockSettings(tx);
    if (!current) return Fail(current.error());
    if (auto st = repo_->SetLogoURL(tx, url, clock_->Now()); !st) return Fail(st.error());
    // Read before SetLogoURL, so this is the previous URL.
    return current->logo_url;
  });
  if (!old) {
    std::filesystem::remove(path, ec);
    return Fail(old.error().Wrap("save logo url"));
  }
  // The two can be equal if the stored file had vanished from disk and its name was free again;
  // removing it would then delete the logo just written.
  if (*old != url) removeOwnedLogo(*old);
  return url;
}

Status Service::DeleteLogo() {
  auto old = db_->InTx([&](db::Tx& tx) -> Result<std::string> {
    if (auto st = repo_->EnsureSettings(tx, clock_->Now()); !st) return Fail(st.error());
    auto current = repo_->LockSettings(tx);
    if (!current) return Fail(current.error());
    // With no logo set nothing is written, so updated_at stays as it was.
    if (current->logo_url.empty()) return std::string();
    if (auto st = repo_->SetLogoURL(tx, "", clock_->Now()); !st) return Fail(st.error());
    return current->logo_url;
  });
  if (!old) return Fail(old.error().Wrap("clear logo url"));
  // Runs after the commit, so a failed transaction leaves both the URL and its file in place.
  if (!old->empty()) removeOwnedLogo(*old);
  return Ok();
}

Result<std::vector<ChargeConfig>> Service::ListCharges() {
  auto list = repo_->ListCharges(*db_);
  if (!list) return Fail(list.error().Wrap("list charge configs"));
  return list;
}

// Checks run in the order name, charge type, amount type, amount, and the first failure is the one
// answered. " discount " is stored as DISCOUNT.
Result<ChargeConfig> Service::CreateCharge(const CreateChargeRequest& req) {
  ChargeConfig c;
  c.name = Trim(req.Name);
  if (c.name.empty()) return Fail(ErrInvalid("name is required"));
  c.charge_type = Upper(Trim(req.ChargeType));
  if (!OneOf(c.charge_type, kChargeTypes)) {
    return Fail(ErrInvalid("charge_type must be DISCOUNT or SERVICE_CHARGE"));
  }
  c.amount_type = Upper(Trim(req.AmountType));
  if (!OneOf(c.amount_type, kAmountTypes)) {
    return Fail(ErrInvalid("amount_type must be PERCENTAGE or FIXED"));
  }
  // The sign is tested on the amount as sent, before Money() is applied.
  if (req.Amount.IsNegative()) return Fail(ErrInvalid("amount cannot be negative"));
  c.amount = req.Amount.Money();
  c.is_active = true;
  auto stored = repo_->InsertCharge(*db_, c, clock_->Now());
  if (!stored) return Fail(stored.error().Wrap("create charge config"));
  return stored;
}

Result<ChargeConfig> Service::UpdateCharge(std::string_view id_text,
                                           const UpdateChargeRequest& req) {
  auto id = parseID(id_text);
  if (!id) return Fail(id.error());
  ChargePatch p;
  if (req.Name) {
    p.name = Trim(*req.Name);
    // An absent name is left alone, but one that is blank after trimming is refused rather than
    // stored.
    if (p.name->empty()) return Fail(ErrInvalid("name cannot be empty"));
  }
  // Types are upper-cased as sent, without trimming.
  if (req.ChargeType) {
    p.charge_type = Upper(*req.ChargeType);
    if (!OneOf(*p.charge_type, kChargeTypes)) return Fail(ErrInvalid("invalid charge_type"));
  }
  if (req.AmountType) {
    // "fixed" becomes FIXED, while " fixed" is refused here although CreateCharge accepts it.
    p.amount_type = Upper(*req.AmountType);
    if (!OneOf(*p.amount_type, kAmountTypes)) return Fail(ErrInvalid("invalid amount_type"));
  }
  if (req.Amount) {
    if (req.Amount->IsNegative()) return Fail(ErrInvalid("amount cannot be negative"));
    p.amount = req.Amount->Money();
  }
  p.is_active = req.IsActive;
  // Only the members sent are written, so two edits of different members both survive.
  auto updated = repo_->UpdateCharge(*db_, *id, p, clock_->Now());
  if (!updated) return Fail(updated.error().Wrap("update charge config"));
  // The id was well formed but no row matched the update; this check needs no separate lookup.
  if (!*updated) return Fail(ErrNotFound());
  return std::move(**updated);
}

Status Service::DeleteCharge(std::string_view id_text) {
  auto id = parseID(id_text);
  if (!id) return Fail(id.error());
  auto n = repo_->DeleteCharge(*db_, *id);
  if (!n) return Fail(n.error().Wrap("delete charge config"));
  // Zero removed rows means an unknown id or one deleted earlier.
  if (*n == 0) return Fail(ErrNotFound());
  return Ok();
}

}  // namespace dorvex::settings
