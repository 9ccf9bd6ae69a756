#pragma once

#include <cstdint>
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

namespace dorvex::cashbook {

// Entry types and money accounts, stored as their upper-case text. A stored account of NULL
// (rows written before accounts existed) counts as cash everywhere.
inline constexpr std::string_view kIncome = "INCOME";
inline constexpr std::string_view kExpense = "EXPENSE";
inline constexpr std::string_view kCash = "CASH";
inline constexpr std::string_view kBank = "BANK";
inline constexpr std::string_view kPettyCash = "PETTY_CASH";

// System categories the cashbook itself posts under.
inline constexpr std::string_view kTransferOutCode = "SYS-TRANSFER-OUT";
inline constexpr std::string_view kTransferInCode = "SYS-TRANSFER-IN";

struct CashbookCategory {
  Uuid id;
  std::string name;
  std::string type;
  std::string code;
  bool is_active = true;
  bool is_system = false;
  Instant created_at{};
  Instant updated_at{};
};

struct CashbookEntry {
  Uuid id;
  std::string entry_number;  // "CB-00001"
  Uuid category_id;
  std::string type;
  std::optional<std::string> account_type;  // absent in JSON when NULL
  Decimal amount;                           // always positive; the sign comes from `type`
  std::string description;
  std::string reference;
  Date entry_date;
  std::string notes;
  std::optional<uint64_t> created_by;  // none for automatic entries
  bool is_auto = false;
  bool is_transfer = false;
  std::string scheduler_ref;  // absent in JSON when empty
  Instant created_at{};
  Instant updated_at{};
  std::optional<CashbookCategory> category;  // loaded on reads that show it
};

// An entry as a writer hands it over: everything but the number, which the insert draws.
struct NewEntry {
  Uuid category_id;
  std::string type;          // INCOME or EXPENSE
  std::string account_type;  // CASH, BANK or PETTY_CASH
  Decimal amount;            // rounded to cents by the insert
  std::string description;
  std::string reference;
  Date entry_date;
  std::string notes;
  std::optional<uint64_t> created_by;
  bool is_auto = false;
  bool is_transfer = false;
  std::string scheduler_ref;
  // The stamp of the row: the writing service's clock. Callers that have none leave it empty and
  // the database's time is used.
  std::optional<Instant> at;
};

struct CashbookSummary {
  Decimal total_income, total_expense, net_balance;
  int64_t entry_count = 0;
  Decimal cash_income, cash_expense, cash_balance;
  Decimal bank_income, bank_expense, bank_balance;
  Decimal petty_cash_income, petty_cash_expense, petty_cash_balance;
};

struct TransferResult {
  std::string transfer_ref;
  CashbookEntry debit_entry;
  CashbookEntry credit_entry;
};

nlohmann::json ToJson(const CashbookCategory& c);
nlohmann::json ToJson(const CashbookEntry& e);  // with `category` when loaded
nlohmann::json ToJson(const CashbookSummary& s);
nlohmann::json ToJson(const TransferResult& t);
// The schemas of what the ToJson functions write, for the API document.
openapi::Schema CategorySchema();
openapi::Schema EntrySchema();
openapi::Schema SummarySchema();
openapi::Schema TransferSchema();
openapi::Schema CategoryPageSchema();  // {"categories", "count", "total"}
openapi::Schema EntryPageSchema();     // {"entries", "count", "total"}

// Errors of this module. Validation failures read "invalid input: detail".
using namespace kit::errors;  // ErrConflict, ErrInvalid, ErrNotFound and their texts

// Request records with their binding rules.
struct CreateCategoryRequest {
  std::string Name;
  std::string Type;
  std::string Code;
};

struct CreateEntryRequest {
  Uuid CategoryID;
  std::string Type;
  std::string AccountType;
  Decimal Amount;
  std::string Description;
  std::string Reference;
  std::string EntryDate;  // parsed by the service, so a bad date reads the module's text
  std::string Notes;
};

struct TransferRequest {
  std::string FromAccount;
  std::string ToAccount;
  Decimal Amount;
  std::string Description;
  std::string Reference;  // accepted, not stored: both legs carry the transfer reference
  std::string TransferDate;
  std::string Notes;
};

const json::Record<CreateCategoryRequest>& CreateCategoryRequestRecord();
const json::Record<CreateEntryRequest>& CreateEntryRequestRecord();
const json::Record<TransferRequest>& TransferRequestRecord();


}  // namespace dorvex::cashbook
