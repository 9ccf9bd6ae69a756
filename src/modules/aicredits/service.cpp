#include "modules/aicredits/service.hpp"

#include <charconv>
#include <limits>

#include "core/db/errors.hpp"

namespace dorvex::aicredits {

namespace {

constexpr int64_t kDefaultLimit = 50;
constexpr int64_t kMaxLimit = 200;

std::optional<int64_t> parseSigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The wallet cannot hold a balance past a 64-bit integer; a change that would take it there is
// refused whole rather than failing as a database error.
Error balanceError(const Error& e, std::string_view context) {
  if (e.sqlstate == db::kNumericOverflow) {
    return ErrInvalid("amount would take the balance out of range");
  }
  return e.Wrap(context);
}

}  // namespace

kit::Paging ReadLedgerPaging(std::string_view limit, std::string_view offset) {
  kit::Paging p{kDefaultLimit, 0};
  if (auto l = parseSigned(limit); l && *l >= 1 && *l <= kMaxLimit) p.limit = *l;
  if (auto o = parseSigned(offset); o && *o >= 0) p.offset = *o;
  return p;
}

Result<int64_t> Service::Balance() {
  auto wallet = db_->InTx([&](db::Tx& tx) -> Result<SystemWallet> {
    if (auto st = repo_.EnsureWallet(tx, clock_->Now()); !st) {
      return Fail(st.error().Wrap("ensure system wallet"));
    }
    auto w = repo_.GetWallet(tx);
    if (!w) return Fail(w.error().Wrap("get system wallet"));
    return *w;
  });
  if (!wallet) return Fail(wallet.error());
  return wallet->balance;
}

Result<CreditTransaction> Service::apply(CreditTransaction row) {
  const bool has_run = row.run_id && !row.run_id->empty();
  auto applied = db_->InTx([&](db::Tx& tx) -> Result<CreditTransaction> {
    if (has_run) {
      auto found = repo_.FindByRunID(tx, *row.run_id);
      if (!found) return Fail(found.error().Wrap("check run id"));
      if (*found) return std::move(**found);
    }
    if (auto st = repo_.EnsureWallet(tx, clock_->Now()); !st) {
      return Fail(st.error().Wrap("ensure system wallet"));
    }
    auto balance = repo_.AddToBalance(tx, row.amount, clock_->Now());
    if (!balance) return Fail(balanceError(balance.error(), "update wallet balance"));
    CreditTransaction out = row;
    out.balance_after = *balance;
    // Read while the wallet row is locked, so the ledger's times follow its balance chain.
    out.created_at = clock_->Now();
    auto inserted = repo_.Insert(tx, out);
    if (!inserted) return Fail(inserted.error().Wrap("insert credit transaction"));
    return std::move(*inserted);
  });
  if (!applied && has_run) {
    // A concurrent report of the same run committed first (this one met the unique index):
    // its row is the answer, and this transaction's balance change was rolled back.
    auto found = repo_.FindByRunID(*db_, *row.run_id);
    if (found && *found) return std::move(**found);
  }
  return applied;
}

Result<CreditTransaction> Service::Topup(uint64_t actor_id, const TopupRequest& req) {
  if (req.Amount <= 0) return Fail(ErrInvalid("amount must be positive"));
  CreditTransaction row;
  row.type = kTypeTopup;
  row.source = kSourceAdmin;
  row.amount = req.Amount;
  row.actor_id = actor_id;
  row.note = req.Note;
  return apply(std::move(row));
}

Result<CreditTransaction> Service::Debit(const DebitRequest& req) {
  if (req.UserID == 0 || req.RunID.empty()) {
    return Fail(ErrInvalid("user_id and run_id are required"));
  }
  if (req.UserID > uint64_t(std::numeric_limits<int64_t>::max())) {
    return Fail(ErrInvalid("user_id is out of range"));
  }
  // Priced before anything is written: counts whose price does not fit are refused here.
  auto credits = pricing_.Credits(req.InputTokens, req.OutputTokens);
  if (!credits) return Fail(credits.error());
  CreditTransaction row;
  row.type = kTypeUsage;
  row.source = kSourceAIRun;
  row.amount = -*credits;
  row.user_id = req.UserID;
  if (!req.ThreadID.empty()) row.thread_id = req.ThreadID;
  row.run_id = req.RunID;
  row.model = req.Model;
  row.input_tokens = req.InputTokens;
  row.output_tokens = req.OutputTokens;
  row.note = req.Note;
  return apply(std::move(row));
}

Result<TransactionPage> Service::ListTransactions(const TransactionListQuery& q) {
  TransactionFilter f;
  if (!q.type.empty()) f.type = q.type;
  if (!q.user_id.empty()) {
    uint64_t id = 0;
    const auto& s = q.user_id;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
    if (ec != std::errc() || end != s.data() + s.size()) {
      return Fail(ErrorKind::kInvalidInput, "invalid user_id");
    }
    // No user has an id past the key's range, so such a filter matches nothing.
    if (id > uint64_t(std::numeric_limits<int64_t>::max())) return TransactionPage{};
    f.user_id = static_cast<int64_t>(id);
  }
  f.paging = ReadLedgerPaging(q.limit, q.offset);
  return db_->ReadTx([&](db::Tx& tx) -> Result<TransactionPage> {
    TransactionPage page;
    auto count = repo_.Count(tx, f);
    if (!count) return Fail(count.error());
    page.count = *count;
    auto rows = repo_.List(tx, f);
    if (!rows) return Fail(rows.error());
    page.rows = std::move(*rows);
    return page;
  });
}

}  // namespace dorvex::aicredits
