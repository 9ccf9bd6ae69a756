#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/values/clock.hpp"
#include "modules/settings/model.hpp"
#include "modules/settings/repository.hpp"

namespace dorvex::settings {

// The refusal of a logo that is neither a JPEG nor a PNG (by declared type and by content).
inline constexpr std::string_view kLogoTypeRefused = "only JPEG and PNG files are allowed";

// Business settings, the logo file and the charge configurations. Errors are the module's:
// invalid input (400) and not found (404); anything else is a failure the handler answers with
// its fixed "failed to …" text.
class Service {
 public:
  Service(std::shared_ptr<db::Database> db, std::shared_ptr<Repository> repo,
          std::filesystem::path uploads_dir, std::shared_ptr<const Clock> clock)
      : db_(std::move(db)),
        repo_(std::move(repo)),
        uploads_dir_(std::move(uploads_dir)),
        clock_(std::move(clock)) {}

  // The settings row, created with its defaults on first read.
  Result<BusinessSettings> GetSettings();
  // Writes only the members present (the business name trimmed); the others keep what is stored,
  // even when another update of other members runs at the same moment.
  Result<BusinessSettings> UpdateSettings(const UpdateSettingsRequest& req);

  // Stores a new logo under branding/ in the uploads folder and answers its URL. The old logo
  // file goes only after the new URL is committed.
  Result<std::string> UploadLogo(std::string_view content_type, std::string_view data);
  Status DeleteLogo();

  Result<std::vector<ChargeConfig>> ListCharges();
  Result<ChargeConfig> CreateCharge(const CreateChargeRequest& req);
  Result<ChargeConfig> UpdateCharge(std::string_view id, const UpdateChargeRequest& req);
  Status DeleteCharge(std::string_view id);

  // The file a stored logo URL names, when it is one this service wrote ("/uploads/branding/"
  // followed by "logo_<digits>.png" or ".jpg"); empty otherwise, and then nothing is deleted.
  std::filesystem::path OwnedLogoFile(std::string_view url) const;

 private:
  void removeOwnedLogo(std::string_view url) const;

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<Repository> repo_;
  std::filesystem::path uploads_dir_;
  std::shared_ptr<const Clock> clock_;
};

// The logo's kind from its declared type and its first bytes: ".png" or ".jpg" when both agree,
// empty otherwise.
std::string LogoExtension(std::string_view content_type, std::string_view data);

}  // namespace dorvex::settings
