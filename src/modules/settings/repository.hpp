#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "modules/settings/model.hpp"

namespace dorvex::settings {

// The settings columns an update writes; absent ones keep their stored value.
struct SettingsPatch {
  std::optional<std::string> business_name;
  std::optional<Decimal> tax_rate;
  std::optional<bool> tax_enabled;
  std::optional<bool> discount_enabled;
  std::optional<Decimal> discount_rate;
  std::optional<Decimal> discount_min_amount;
  std::optional<std::string> receipt_header_mode;
};

struct ChargePatch {
  std::optional<std::string> name, charge_type, amount_type;
  std::optional<Decimal> amount;
  std::optional<bool> is_active;
};

// SQL of the settings and charge tables. Failures are the database's errors, classified by
// SQLSTATE. Every method runs where its caller says.
class Repository {
 public:
  // Inserts the default row unless it exists; never overwrites.
  Status EnsureSettings(db::Executor& ex, Instant now);
  Result<std::optional<BusinessSettings>> FindSettings(db::Executor& ex);
  // Locks the row (which must exist) for the rest of the caller's transaction.
  Result<BusinessSettings> LockSettings(db::Executor& ex);
  // One UPDATE of the present columns and updated_at; answers the row as stored, or nothing when
  // the row does not exist.
  Result<std::optional<BusinessSettings>> UpdateSettings(db::Executor& ex,
                                                          const SettingsPatch& patch, Instant now);
  Status SetLogoURL(db::Executor& ex, std::string_view url, Instant now);

  Result<std::vector<ChargeConfig>> ListCharges(db::Executor& ex);  // oldest first
  Result<ChargeConfig> InsertCharge(db::Executor& ex, const ChargeConfig& c, Instant now);
  // Nothing when there is no such configuration.
  Result<std::optional<ChargeConfig>> UpdateCharge(db::Executor& ex, const Uuid& id,
                                                   const ChargePatch& patch, Instant now);
  Result<std::optional<ChargeConfig>> FindCharge(db::Executor& ex, const Uuid& id);
  Result<int64_t> DeleteCharge(db::Executor& ex, const Uuid& id);
};

}  // namespace dorvex::settings
