/*
 * Defines the JSON forms of the settings and charges: what goes out, how the API document
 * describes it, and what a request body may contain. Each ToJson function has a schema with the
 * same keys, and nothing but care keeps the pair equal, so a new key has to be added to both. The
 * request records check presence, length and numeric range at binding. Rules on charge types,
 * blank names and negative charge amounts are left to the service, which runs afterwards.
 */
#include "modules/settings/model.hpp"

namespace dorvex::settings {

// Every key is written in each answer: a missing logo appears as an empty logo_url, and a row
// without a stamp still gets an updated_at, formatted from the default Instant.
nlohmann::json ToJson(const BusinessSettings& s) {
  return {{"id", s.id},
          {"business_name", s.business_name},
          {"tax_rate", s.tax_rate},
          {"tax_enabled", s.tax_enabled},
          {"discount_enabled", s.discount_enabled},
          {"discount_rate", s.discount_rate},
          {"discount_min_amount", s.discount_min_amount},
          {"logo_url", s.logo_url},
          {"receipt_header_mode", s.receipt_header_mode},
          {"updated_at", FormatRfc3339Nano(s.updated_at)}};
}

nlohmann::json ToJson(const ChargeConfig& c) {
  return {{"id", c.id},
          {"name", c.name},
          {"charge_type", c.charge_type},
          {"amount_type", c.amount_type},
          {"amount", c.amount},
          {"is_active", c.is_active},
          {"created_at", FormatRfc3339Nano(c.created_at)},
          {"updated_at", FormatRfc3339Nano(c.updated_at)}};
}

// receipt_header_mode is described as a plain string, not an enumeration, because updates accept
// other texts of up to 20 characters too.
openapi::Schema SettingsSchema() {
  using namespace openapi;
  return Ref("BusinessSettings", Object({{"id", Integer()},
                                         {"business_name", String()},
                                         {"tax_rate", Number()},
                                         {"tax_enabled", Boolean()},
                                         {"discount_enabled", Boolean()},
                                         {"discount_rate", Number()},
                                         {"discount_min_amount", Number()},
                                         {"logo_url", String()},
                                         {"receipt_header_mode", String()},
                                         {"updated_at", DateTime()}}));
}

// The enumerations come from the same arrays the service validates against, so a type added there
// changes the document and the check together.
openapi::Schema ChargeSchema() {
  using namespace openapi;
  return Ref("ChargeConfig", Object({{"id", UuidText()},
                                     {"name", String()},
                                     {"charge_type", EnumOf(kChargeTypes)},
                                     {"amount_type", EnumOf(kAmountTypes)},
                                     {"amount", Number()},
                                     {"is_active", Boolean()},
                                     {"created_at", DateTime()},
                                     {"updated_at", DateTime()}}));
}

// Values are stored as sent, but only what their columns hold: wider texts and numbers that
// overflow numeric(5,2), numeric(12,2) and numeric(10,2) after rounding are refused as input
// rather than failed at the database.
constexpr std::string_view kRate = "gt=-999.995,lt=999.995";
// numeric(12,2) leaves ten digits before the point. 9999999999.994 rounds to 9999999999.99 and
// fits, while 9999999999.995 would round up to 10000000000.00, hence the exclusive bound.
constexpr std::string_view kAmount12 = "gt=-9999999999.995,lt=9999999999.995";
// There is no lower bound, so a negative amount passes the record and meets the service's own
// "amount cannot be negative".
constexpr std::string_view kAmount10 = "lt=99999999.995";

const json::Record<UpdateSettingsRequest>& UpdateSettingsRequestRecord() {
  using R = UpdateSettingsRequest;
  // Built on the first call and then shared; initialization of a local static is thread-safe, so
  // concurrent first requests are fine. Lengths are judged before the service trims, so
  // surrounding spaces count towards the 150.
  static const auto r =
      json::Record<R>("UpdateSettingsRequest")
          .Field("business_name", "BusinessName", &R::BusinessName, "max=150")
          .Field("tax_rate", "TaxRate", &R::TaxRate, kRate)
          .Field("tax_enabled", "TaxEnabled", &R::TaxEnabled)
          .Field("discount_enabled", "DiscountEnabled", &R::DiscountEnabled)
          .Field("discount_rate", "DiscountRate", &R::DiscountRate, kRate)
          .Field("discount_min_amount", "DiscountMinAmount", &R::DiscountMinAmount, kAmount12)
          .Field("receipt_header_mode", "ReceiptHeaderMode", &R::ReceiptHeaderMode, "max=20");
  return r;
}

// The two types are only required here, not compared with the allowed values, because the service
// first trims and upper-cases them: " fixed " is a valid amount_type.
const json::Record<CreateChargeRequest>& CreateChargeRequestRecord() {
  using R = CreateChargeRequest;
  static const auto r = json::Record<R>("CreateChargeRequest")
                            .Field("name", "Name", &R::Name, "required,max=100")
                            .Field("charge_type", "ChargeType", &R::ChargeType, "required")
                            .Field("amount_type", "AmountType", &R::AmountType, "required")
                            .Field("amount", "Amount", &R::Amount, kAmount10);
  return r;
}

// No member is required, so an absent one stays empty and its column is left alone. is_active
// exists only here, as a new charge always starts active.
const json::Record<UpdateChargeRequest>& UpdateChargeRequestRecord() {
  using R = UpdateChargeRequest;
  static const auto r = json::Record<R>("UpdateChargeRequest")
                            .Field("name", "Name", &R::Name, "max=100")
                            .Field("charge_type", "ChargeType", &R::ChargeType)
                            .Field("amount_type", "AmountType", &R::AmountType)
                            .Field("amount", "Amount", &R::Amount, kAmount10)
                            .Field("is_active", "IsActive", &R::IsActive);
  return r;
}

}  // namespace dorvex::settings
