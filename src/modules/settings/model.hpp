#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/kit/errors.hpp"
#include "core/json/binding.hpp"
#include "core/openapi/doc.hpp"
#include "core/values/date.hpp"
#include "core/values/decimal.hpp"
#include "core/values/uuid.hpp"

namespace dorvex::settings {

// The one row of business settings (id 1). Rates are percents.
struct BusinessSettings {
  int64_t id = 1;
  std::string business_name = "Dorvex Hotel";
  Decimal tax_rate = Decimal(12);
  bool tax_enabled = true;
  bool discount_enabled = true;
  Decimal discount_rate = Decimal(10);
  Decimal discount_min_amount = Decimal(1000);  // the bill amount from which the discount applies
  std::string logo_url;                         // empty, or "/uploads/branding/<file>"
  std::string receipt_header_mode = "BOTH";     // BOTH, LOGO_ONLY, NAME_ONLY; stored as sent
  Instant updated_at{};
};

struct ChargeConfig {
  Uuid id;
  std::string name;
  std::string charge_type;  // DISCOUNT or SERVICE_CHARGE
  std::string amount_type;  // PERCENTAGE or FIXED
  Decimal amount;           // a percent or a sum of money; never negative
  bool is_active = true;
  Instant created_at{};
  Instant updated_at{};
};

nlohmann::json ToJson(const BusinessSettings& s);
nlohmann::json ToJson(const ChargeConfig& c);
// The schemas of what the ToJson functions write, for the API document.
openapi::Schema SettingsSchema();
openapi::Schema ChargeSchema();

inline constexpr std::string_view kChargeTypes[] = {"DISCOUNT", "SERVICE_CHARGE"};
inline constexpr std::string_view kAmountTypes[] = {"PERCENTAGE", "FIXED"};

// Errors of this module. Validation failures read "invalid input: detail".
using namespace kit::errors;  // ErrInvalid, ErrNotFound and their texts

// Request records. Every member of an update is optional: only the members sent are written.
struct UpdateSettingsRequest {
  std::optional<std::string> BusinessName;
  std::optional<Decimal> TaxRate;
  std::optional<bool> TaxEnabled;
  std::optional<bool> DiscountEnabled;
  std::optional<Decimal> DiscountRate;
  std::optional<Decimal> DiscountMinAmount;
  std::optional<std::string> ReceiptHeaderMode;
};

struct CreateChargeRequest {
  std::string Name;
  std::string ChargeType;
  std::string AmountType;
  Decimal Amount;
};

struct UpdateChargeRequest {
  std::optional<std::string> Name;
  std::optional<std::string> ChargeType;
  std::optional<std::string> AmountType;
  std::optional<Decimal> Amount;
  std::optional<bool> IsActive;
};

const json::Record<UpdateSettingsRequest>& UpdateSettingsRequestRecord();
const json::Record<CreateChargeRequest>& CreateChargeRequestRecord();
const json::Record<UpdateChargeRequest>& UpdateChargeRequestRecord();

}  // namespace dorvex::settings
