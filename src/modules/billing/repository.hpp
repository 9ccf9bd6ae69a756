#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/db/sql.hpp"
#include "core/error.hpp"
#include "core/kit/values.hpp"
#include "modules/billing/model.hpp"
#include "modules/billing/rules.hpp"

namespace dorvex::billing {

struct BillFilter {
  std::optional<std::string> status;
  std::optional<bool> with_reservation;  // nullopt: both
  kit::Paging paging;
};

struct UnifiedFilter {
  std::optional<std::string> customer_type;
  std::optional<Date> date_from, date_to;
  std::optional<std::string> payment_status;  // "open" or "paid"
  kit::Paging paging;
};

// Another module's rows in the unified list (the point of sale's orders not charged to a bill),
// so billing never names their tables. `select` answers a SELECT of its rows in the list's
// columns, in this order and these types:
//   id text, number text, source text, customer_name text, customer_phone text,
//   customer_type text, raw_status text, grand_total numeric, paid_amount numeric,
//   balance numeric, payment_method text, pay_later boolean, comp_reason text, notes text,
//   created_at timestamptz
// under the filter's customer type, dates and payment status ("open", "paid"), with its values
// added to `args`; or an empty text when it has no rows to add yet (its table does not exist).
// A row whose source is not "BILL" reads its payment status as an order's (OrderPaymentStatus).
struct UnifiedSource {
  std::function<Result<std::string>(db::Executor& ex, const UnifiedFilter& f, db::Args& args)>
      select;
};

// What a recalculation reads of one bill.
struct BillFigures {
  std::vector<LineAmount> lines;
  Decimal tax;
  std::vector<Decimal> payments;
};

// SQL of the bill tables. Every method runs on the executor it is given, so a statement always
// belongs to its caller's transaction. Failures are the database's errors, classified by SQLSTATE.
class Repository {
 public:
  Result<Uuid> InsertBill(db::Executor& q, const Bill& b, Instant now);
  // The bill with its lines, payments and user names; nothing when there is no such bill.
  Result<std::optional<Bill>> FindBill(db::Executor& q, const Uuid& id);
  // Locks the bill's row; answers its status, or nothing when there is no such bill.
  Result<std::optional<std::string>> LockBill(db::Executor& q, const Uuid& id);
  // The reservation's oldest OPEN bill.
  Result<std::optional<Uuid>> FindOpenBillOfReservation(db::Executor& q,
                                                        const Uuid& reservation_id);
  // Serialises the callers that find-or-create one reservation's bill, until the transaction ends.
  Status LockReservation(db::Executor& q, const Uuid& reservation_id);
  Result<std::vector<Bill>> ListBills(db::Executor& q, const BillFilter& f);

  Status InsertItem(db::Executor& q, const BillItem& i, Instant now);
  Status InsertPayment(db::Executor& q, const Payment& p, Instant now);
  Status AddTax(db::Executor& q, const Uuid& id, const Decimal& amount, Instant now);

  Result<BillFigures> ReadFigures(db::Executor& q, const Uuid& id);
  Status WriteTotals(db::Executor& q, const Uuid& id, const Totals& t, Instant now);

  // Rows changed.
  Result<int64_t> Finalize(db::Executor& q, const Uuid& id, Instant now);
  Result<int64_t> Void(db::Executor& q, const Uuid& id, Instant now);

  // Bills and the point-of-sale orders not posted to a bill, newest first; and how many in all.
  // Bills and the rows of `sources`, newest first.
  Result<std::vector<UnifiedListItem>> ListUnified(db::Executor& q, const UnifiedFilter& f,
                                                   const std::vector<UnifiedSource>& sources);
  Result<int64_t> CountUnified(db::Executor& q, const UnifiedFilter& f,
                               const std::vector<UnifiedSource>& sources);
};

}  // namespace dorvex::billing
