/*
 * Turns cashbook records into JSON, describes that JSON for the API document and declares how
 * request bodies are bound. Each ToJson function has a schema that repeats its keys by hand, so a
 * key added, renamed or made optional on one side must be changed on the other. Nested values go
 * through their own ToJson and schema: a transfer holds two entries, and an entry may hold its
 * category. The binding rules cover presence and length, while the meaning of types, accounts and
 * dates is left to the service.
 */
#include "modules/cashbook/model.hpp"

#include "core/json/json.hpp"

namespace dorvex::cashbook {

namespace {

// One place for the format of row stamps, so created_at and updated_at keep their fractional
// seconds in both categories and entries.
nlohmann::json time(Instant t) { return FormatRfc3339Nano(t); }

}  // namespace

nlohmann::json ToJson(const CashbookCategory& c) {
  // nlohmann::json reads a braced list as an object when every element is a pair that starts with
  // a string, which is what makes these pairs keys and values.
  return {{"id", c.id},
          {"name", c.name},
          {"type", c.type},
          {"code", c.code},
          {"is_active", c.is_active},
          {"is_system", c.is_system},
          {"created_at", time(c.created_at)},
          {"updated_at", time(c.updated_at)}};
}

nlohmann::json ToJson(const CashbookEntry& e) {
  // Keys in this list are written for every entry. created_by is among them and becomes null when
  // there is no creator; its value is wrapped in nlohmann::json so that both branches of the
  // conditional have one type.
  nlohmann::json j = {{"id", e.id},
                      {"entry_number", e.entry_number},
                      {"category_id", e.category_id},
                      {"type", e.type},
                      {"amount", e.amount},
                      {"description", e.description},
                      {"reference", e.reference},
                      // The business date as midnight UTC of that day.
                      {"entry_date", FormatRfc3339(e.entry_date.ToTimePoint())},
                      {"notes", e.notes},
                      {"created_by", e.created_by ? nlohmann::json(*e.created_by) : nullptr},
                      {"is_auto", e.is_auto},
                      {"is_transfer", e.is_transfer},
                      {"created_at", time(e.created_at)},
                      {"updated_at", time(e.updated_at)}};
  // The remaining keys are added only when they have a value, so a reader sees them missing rather
  // than null. EntrySchema lists the same three as optional.
  if (e.account_type) j["account_type"] = *e.account_type;
  // The repository reads a NULL scheduler_ref as empty text, so empty here means that the entry
  // has none.
  if (!e.scheduler_ref.empty()) j["scheduler_ref"] = e.scheduler_ref;
  if (e.category) j["category"] = ToJson(*e.category);
  return j;
}

// Only copies figures: the sums and balances are worked out by Repository::Summary.
nlohmann::json ToJson(const CashbookSummary& s) {
  return {{"total_income", s.total_income},
          {"total_expense", s.total_expense},
          {"net_balance", s.net_balance},
          {"entry_count", s.entry_count},
          {"cash_income", s.cash_income},
          {"cash_expense", s.cash_expense},
          {"cash_balance", s.cash_balance},
          {"bank_income", s.bank_income},
          {"bank_expense", s.bank_expense},
          {"bank_balance", s.bank_balance},
          {"petty_cash_income", s.petty_cash_income},
          {"petty_cash_expense", s.petty_cash_expense},
          {"petty_cash_balance", s.petty_cash_balance}};
}

nlohmann::json ToJson(const TransferResult& t) {
  // Both legs are written in full, with their categories when those were loaded.
  return {{"transfer_ref", t.transfer_ref},
          {"debit_entry", ToJson(t.debit_entry)},
          {"credit_entry", ToJson(t.credit_entry)}};
}

openapi::Schema CategorySchema() {
  using namespace openapi;
  return Ref("CashbookCategory", Object({{"id", UuidText()},
                                         {"name", String()},
                                         {"type", String()},
                                         {"code", String()},
                                         {"is_active", Boolean()},
                                         {"is_system", Boolean()},
                                         {"created_at", DateTime()},
                                         {"updated_at", DateTime()}}));
}

openapi::Schema EntrySchema() {
  using namespace openapi;
  // The second argument names the keys that ToJson may leave out. created_by is not among them
  // because its key is present even when the value is null, hence Nullable.
  return Ref("CashbookEntry", Object({{"id", UuidText()},
                                      {"entry_number", String()},
                                      {"category_id", UuidText()},
                                      {"type", String()},
                                      {"account_type", String()},
                                      {"amount", Number()},
                                      {"description", String()},
                                      {"reference", String()},
                                      {"entry_date", DateTime()},
                                      {"notes", String()},
                                      {"created_by", Nullable(Integer())},
                                      {"is_auto", Boolean()},
                                      {"is_transfer", Boolean()},
                                      {"scheduler_ref", String()},
                                      {"created_at", DateTime()},
                                      {"updated_at", DateTime()},
                                      {"category", CategorySchema()}},
                                     {"account_type", "scheduler_ref", "category"}));
}

openapi::Schema SummarySchema() {
  using namespace openapi;
  std::vector<Member> m;
  // The twelve money figures share one type, so they are added in a loop; entry_count is a whole
  // number and is added on its own below.
  for (const char* k :
       {"total_income", "total_expense", "net_balance", "cash_income", "cash_expense",
        "cash_balance", "bank_income", "bank_expense", "bank_balance", "petty_cash_income",
        "petty_cash_expense", "petty_cash_balance"}) {
    m.push_back({k, Number()});
  }
  m.push_back({"entry_count", Integer()});
  return Ref("CashbookSummary", Object(std::move(m)));
}

openapi::Schema TransferSchema() {
  using namespace openapi;
  // Described in place, without a Ref name of its own; the two legs still refer to the
  // CashbookEntry schema.
  return Object({{"transfer_ref", String()},
                 {"debit_entry", EntrySchema()},
                 {"credit_entry", EntrySchema()}});
}

openapi::Schema CategoryPageSchema() {
  using namespace openapi;
  return Object(
      {{"categories", ArrayOf(CategorySchema())}, {"count", Integer()}, {"total", Integer()}});
}

openapi::Schema EntryPageSchema() {
  using namespace openapi;
  return Object({{"entries", ArrayOf(EntrySchema())}, {"count", Integer()}, {"total", Integer()}});
}

const json::Record<CreateCategoryRequest>& CreateCategoryRequestRecord() {
  using R = CreateCategoryRequest;
  // A function-local static is built once, on the first call, and C++ makes that initialisation
  // safe between threads. The returned reference stays valid for the rest of the program.
  static const auto r = json::Record<R>("CreateCategoryRequest")
                            .Field("name", "Name", &R::Name, "required,max=100")
                            .Field("type", "Type", &R::Type, "required")
                            .Field("code", "Code", &R::Code, "required,max=40");
  return r;
}

const json::Record<CreateEntryRequest>& CreateEntryRequestRecord() {
  using R = CreateEntryRequest;
  // account_type, reference and notes carry no rule and may be left out; EntryAccount then turns
  // an empty account into CASH. The length of reference is checked by the service after trimming,
  // and entry_date is bound as plain text for ParseBusinessDate.
  static const auto r =
      json::Record<R>("CreateEntryRequest")
          .Field("category_id", "CategoryID", &R::CategoryID, "required")
          .Field("type", "Type", &R::Type, "required")
          .Field("account_type", "AccountType", &R::AccountType)
          .Field("amount", "Amount", &R::Amount, "required")
          .Field("description", "Description", &R::Description, "required,max=250")
          .Field("reference", "Reference", &R::Reference)
          .Field("entry_date", "EntryDate", &R::EntryDate, "required")
          .Field("notes", "Notes", &R::Notes);
  return r;
}

const json::Record<TransferRequest>& TransferRequestRecord() {
  using R = TransferRequest;
  // The limit of 250 on description is only the outer bound. Service::Transfer puts a prefix
  // before the text on each leg and refuses what no longer fits, so a transfer from CASH to BANK
  // has room for 230 characters.
  static const auto r =
      json::Record<R>("TransferRequest")
          .Field("from_account", "FromAccount", &R::FromAccount, "required")
          .Field("to_account", "ToAccount", &R::ToAccount, "required")
          .Field("amount", "Amount", &R::Amount, "required")
          .Field("description", "Description", &R::Description, "required,max=250")
          .Field("reference", "Reference", &R::Reference)
          .Field("transfer_date", "TransferDate", &R::TransferDate, "required")
          .Field("notes", "Notes", &R::Notes);
  return r;
}

}  // namespace dorvex::cashbook
