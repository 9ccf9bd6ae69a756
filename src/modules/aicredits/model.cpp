/*
 * Defines how AI credit data looks on the wire: the JSON of ledger rows, the OpenAPI schemas that
 * describe them, and the binding rules of the two request bodies. The plain transaction is the
 * base in both directions, and the row with staff names adds four members to its JSON and to its
 * schema. JSON and schema are written separately, so a field added to one must be added to the
 * other.
 */
#include "modules/aicredits/model.hpp"

#include "core/json/json.hpp"

namespace dorvex::aicredits {

namespace {

using namespace openapi;

// Returns a fresh list on each call, which lets TransactionRowSchema append to its own copy. The
// members marked Nullable are the ones ToJson writes through OptionalToJson.
std::vector<Member> transactionMembers() {
  return {{"id", UuidText()},
          {"type", Enum({kTypeTopup, kTypeUsage})},
          {"source", Enum({kSourceAdmin, kSourceAIRun})},
          {"amount", Integer()},
          {"balance_after", Integer()},
          {"user_id", Nullable(Integer())},
          {"actor_id", Nullable(Integer())},
          {"thread_id", Nullable(String())},
          {"run_id", Nullable(String())},
          {"model", String()},
          {"input_tokens", Integer()},
          {"output_tokens", Integer()},
          {"note", String()},
          {"created_at", DateTime()}};
}

}  // namespace

nlohmann::json ToJson(const CreditTransaction& t) {
  return {{"id", t.id},
          {"type", t.type},
          {"source", t.source},
          {"amount", t.amount},
          {"balance_after", t.balance_after},
          {"user_id", json::OptionalToJson(t.user_id)},
          {"actor_id", json::OptionalToJson(t.actor_id)},
          {"thread_id", json::OptionalToJson(t.thread_id)},
          {"run_id", json::OptionalToJson(t.run_id)},
          {"model", t.model},
          {"input_tokens", t.input_tokens},
          {"output_tokens", t.output_tokens},
          {"note", t.note},
          {"created_at", json::TimeToJson(t.created_at)}};
}

// The names sit at the same level as the transaction's own fields, not in a nested object.
nlohmann::json ToJson(const TransactionRow& r) {
  nlohmann::json j = ToJson(r.tx);
  j["user_name"] = json::OptionalToJson(r.user_name);
  j["user_email"] = json::OptionalToJson(r.user_email);
  j["actor_name"] = json::OptionalToJson(r.actor_name);
  j["actor_email"] = json::OptionalToJson(r.actor_email);
  return j;
}

Schema CreditTransactionSchema() { return Ref("CreditTransaction", Object(transactionMembers())); }

Schema TransactionRowSchema() {
  auto members = transactionMembers();
  // These must stay the same four keys that ToJson adds for a TransactionRow.
  for (const char* name : {"user_name", "user_email", "actor_name", "actor_email"}) {
    members.push_back({name, Nullable(String())});
  }
  return Ref("CreditTransactionRow", Object(std::move(members)));
}

const json::Record<TopupRequest>& TopupRequestRecord() {
  using R = TopupRequest;
  // Built on the first call and shared afterwards, so the returned reference stays valid. An
  // amount of 500 passes; 0 and -5 are refused, so a top-up cannot lower the balance.
  static const auto r = json::Record<R>("TopupRequest")
                            .Field("amount", "Amount", &R::Amount, "required,gt=0")
                            .Field("note", "Note", &R::Note);
  return r;
}

// The texts go into columns of fixed width: a longer one is the caller's mistake, answered by the
// binder like every other rule rather than by a database failure. A user id must fit the users
// table's key.
const json::Record<DebitRequest>& DebitRequestRecord() {
  using R = DebitRequest;
  // UserID is unsigned, but its maximum is the largest signed 64-bit value, so the upper half of
  // its range is refused. The token counts are signed, and min=0 keeps negatives out while
  // allowing 0. run_id is required because a run is charged only once and is recognised by it.
  static const auto r =
      json::Record<R>("DebitRequest")
          .Field("user_id", "UserID", &R::UserID, "required,max=9223372036854775807")
          .Field("thread_id", "ThreadID", &R::ThreadID, "max=64")
          .Field("run_id", "RunID", &R::RunID, "required,max=64")
          .Field("model", "Model", &R::Model, "max=60")
          .Field("input_tokens", "InputTokens", &R::InputTokens, "min=0")
          .Field("output_tokens", "OutputTokens", &R::OutputTokens, "min=0")
          .Field("note", "Note", &R::Note);
  return r;
}

}  // namespace dorvex::aicredits
