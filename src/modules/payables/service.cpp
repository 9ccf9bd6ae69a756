/*
 * Applies the rules for billing and paying suppliers on top of the repository. Request fields are
 * checked before a transaction opens; inside it the bill is inserted or locked, and pay() then
 * writes a cashbook entry, a payment row and the new bill amounts together. Bills that are not on
 * credit are settled as they are created, whether by request or from a goods receipt. Create comes
 * first, since it looks up the cashbook category that payment entries are booked under.
 */
#include "modules/payables/service.hpp"

#include "core/kit/query.hpp"
#include "core/db/errors.hpp"
#include "core/values/text.hpp"
#include "modules/inventory/rules.hpp"

namespace dorvex::payables {

namespace {

using text::Trim;
using text::Upper;

constexpr std::string_view kTypes[] = {kCash, kBankTransfer, kCheque, kCredit};
constexpr std::string_view kMethods[] = {kCash, kBankTransfer, kCheque};
// A balance below this counts as nothing left to pay, and a payment may exceed the balance by at
// most this much.
const Decimal kHalfCent = Decimal::FromUnits(5000);  // 0.005

// Context is added only to errors that carry an SQL state. Errors without one pass through
// unchanged, so their message stays as it was written.
Error wrapped(const Error& e, std::string_view context) {
  return e.sqlstate.empty() ? e : e.Wrap(context);
}

Result<Date> parseDate(std::string_view text, std::string_view what) {
  auto d = Date::Parse(Trim(text));
  if (!d) return Fail(ErrInvalid(what));
  return *d;
}

}  // namespace

bool IsBillPaymentType(std::string_view type) { return text::OneOf(type, kTypes); }
bool IsPaymentMethod(std::string_view method) { return text::OneOf(method, kMethods); }

// Any method other than the two bank ones lands in the CASH account, so CREDIT must be kept out
// before this point; CreateBill, PayBill and CreateReceiptBill do that.
std::string AccountFor(std::string_view method) {
  return method == kBankTransfer || method == kCheque ? "BANK" : "CASH";
}

std::string PaymentDescription(std::string_view supplier, std::string_view invoice) {
  std::string out = "AP Payment: " + std::string(supplier);
  if (!invoice.empty()) out += " \u2014 " + std::string(invoice);
  return out;
}

// Works from the paid sum, not from the old balance. Total 100.00 with 30.00 paid and 70.00 added
// gives paid 100.00, balance 0 and PAID; adding 20.00 instead gives paid 50.00, balance 50.00 and
// PARTIAL. If the paid sum goes above the total, the balance is held at zero.
BillAfterPayment ApplyPayment(const Decimal& total, const Decimal& paid, const Decimal& amount) {
  BillAfterPayment out;
  out.paid = (paid + amount).Money();
  Decimal left = (total - out.paid).Money();
  out.balance = left.IsNegative() ? Decimal() : left;
  out.status = std::string(out.balance < kHalfCent ? kPaid : kPartial);
  return out;
}

// Looks up the category once, and the service keeps its id. Both a failed query and a missing
// category stop creation, so no service is returned without a category to book payments under.
Result<std::shared_ptr<APService>> APService::Create(std::shared_ptr<db::Database> db,
                                                     std::shared_ptr<const Clock> clock,
                                                     Hooks hooks) {
  APRepository repo;
  auto id = repo.FindCategoryByCode(*db, kAPCategoryCode);
  if (!id) return Fail(id.error().Wrap("resolve AP cashbook category (run seed first)"));
  if (!*id) return Fail(ErrNotFound().Wrap("resolve AP cashbook category (run seed first)"));
  return std::make_shared<APService>(std::move(db), std::move(clock), std::move(hooks), **id);
}

// Runs inside the caller's transaction and relies on the caller having checked the bill's status
// and the amount. The cashbook entry comes first because the payment row stores its id. `bill`
// must hold current amounts, since the new ones are computed from it; it is updated in place once
// they are written.
Result<SupplierPayment> APService::pay(db::Tx& tx, SupplierBill& bill, const PaymentInput& in,
                                       uint64_t user, Instant now) {
  CashEntry e{category_, AccountFor(in.method), in.amount, in.description, in.reference, in.date};
  if (!hooks_.insert_entry) return Fail(Error(ErrorKind::kInternal, "no cashbook writer"));
  auto entry = hooks_.insert_entry(tx, e);
  if (!entry) return Fail(wrapped(entry.error(), "create cashbook entry"));
  SupplierPayment p;
  p.bill_id = bill.id;
  p.amount = in.amount;
  p.payment_method = in.method;
  p.reference = in.reference;
  p.payment_date = in.date;
  p.notes = in.notes;
  p.cashbook_entry_id = entry->id;
  p.cashbook_entry_number = entry->entry_number;
  p.recorded_by = user;
  auto saved = repo_.InsertPayment(tx, p, now);
  if (!saved) return Fail(saved.error().Wrap("create supplier payment"));
  BillAfterPayment after = ApplyPayment(bill.total_amount, bill.paid_amount, in.amount);
  if (auto st = repo_.SetAmounts(tx, bill.id, after.paid, after.balance, after.status, now); !st) {
    return Fail(st.error().Wrap("update supplier bill"));
  }
  bill.paid_amount = after.paid;
  bill.balance = after.balance;
  bill.status = after.status;
  return saved;
}

// Inserts the bill as OPEN and, unless it is on credit, pays it in full in the same transaction.
// The bill is read back only after that transaction has ended, so the result includes the
// supplier, order and payments.
Result<SupplierBill> APService::CreateBill(uint64_t user, const CreateSupplierBillRequest& req) {
  if (user == 0) return Fail(ErrInvalid("created_by is required"));
  const std::string type = Upper(Trim(req.PaymentType));
  if (!IsBillPaymentType(type)) {
    return Fail(ErrInvalid("payment_type must be CASH, BANK_TRANSFER, CHEQUE, or CREDIT"));
  }
  if (!req.TotalAmount.IsPositive()) return Fail(ErrInvalid("total_amount must be positive"));
  auto bill_date = parseDate(req.BillDate, "invalid bill_date (use YYYY-MM-DD)");
  if (!bill_date) return Fail(bill_date.error());
  std::optional<Date> due;
  if (!Trim(req.DueDate).empty()) {
    auto d = parseDate(req.DueDate, "invalid due_date (use YYYY-MM-DD)");
    if (!d) return Fail(d.error());
    due = *d;
  }
  // The other types are paid on creation, so only a credit bill needs a due date.
  if (type == kCredit && !due) {
    return Fail(ErrInvalid("due_date is required for CREDIT payment type"));
  }
  const Decimal total = req.TotalAmount.Money();
  // Tested again after Money(), because a tiny positive amount can become zero there.
  if (!total.IsPositive()) return Fail(ErrInvalid("total_amount must be positive"));

  // Gives constraint failures a meaning for the caller: a duplicate becomes a conflict, an unknown
  // supplier or order an invalid input.
  static const db::Meaning kWrite{
      .unique = ErrConflict(),
      .foreign_key = ErrInvalid("supplier or purchase order not found"),
      .check = {},
      .exclusion = {}};
  auto id = db_->InTx([&](db::Tx& tx) -> Result<Uuid> {
    const Instant now = clock_->Now();
    auto number = db::NextDocumentNumber(tx, kBillSeries);
    if (!number) return Fail(number.error().Wrap("count supplier bills"));
    SupplierBill b;
    b.bill_number = *number;
    b.supplier_id = req.SupplierID;
    b.purchase_order_id = req.PurchaseOrderID;
    b.supplier_invoice = Trim(req.SupplierInvoice);
    b.bill_date = *bill_date;
    b.due_date = due;
    b.total_amount = total;
    b.balance = total;
    b.status = std::string(kOpen);
    b.payment_type = type;
    b.notes = Trim(req.Notes);
    b.created_by = user;
    auto bill_id = repo_.InsertBill(tx, b, now);
    if (!bill_id) return Fail(wrapped(db::Translate(bill_id.error(), kWrite), "create supplier bill"));
    b.id = *bill_id;
    if (type != kCredit) {
      // Paid in the same transaction: a failed payment leaves no unpaid bill behind.
      auto name = repo_.SupplierName(tx, b.supplier_id);
      if (!name) return Fail(name.error().Wrap("auto-pay bill: load supplier"));
      PaymentInput in{total, type, "", "Paid on receipt", b.bill_date,
                      PaymentDescription(*name, b.supplier_invoice)};
      if (auto p = pay(tx, b, in, user, now); !p) return Fail(p.error().Wrap("auto-pay bill"));
    }
    return b.id;
  });
  if (!id) return Fail(id.error());
  return GetBill(*id);
}

// An empty filter is left out of the query. The status is not checked against the known ones, so a
// status that no bill has gives an empty page, while a malformed id or date is rejected.
Result<BillPage> APService::ListBills(const BillListQuery& q) {
  BillFilter f;
  f.status = Upper(Trim(q.status));
  if (std::string t = Trim(q.supplier_id); !t.empty()) {
    auto id = kit::ParseUuid(t, ErrInvalid("invalid uuid"));
    if (!id) return Fail(id.error());
    f.supplier_id = *id;
  }
  if (std::string t = Trim(q.purchase_order_id); !t.empty()) {
    auto id = kit::ParseUuid(t, ErrInvalid("invalid uuid"));
    if (!id) return Fail(id.error());
    f.purchase_order_id = *id;
  }
  if (std::string t = Trim(q.from); !t.empty()) {
    auto d = parseDate(t, "invalid from date");
    if (!d) return Fail(d.error());
    f.from = *d;
  }
  if (std::string t = Trim(q.to); !t.empty()) {
    auto d = parseDate(t, "invalid to date");
    if (!d) return Fail(d.error());
    f.to = *d;
  }
  f.paging.limit = kit::ReadLimit(q.limit, kit::LenientPage{kBillPage.fallback, kBillPage.fallback, kBillPage.max});
  f.paging.offset = 0;
  if (std::string off = Trim(q.offset); !off.empty()) {
    auto p = kit::ParsePaging("", off, kBillPage, ErrInvalid("invalid pagination"));
    if (!p) return Fail(p.error());
    f.paging.offset = p->offset;
  }
  auto page = db_->ReadTx([&](db::Tx& tx) { return repo_.ListBills(tx, f); });
  if (!page) return Fail(page.error().Wrap("list supplier bills"));
  return page;
}

Result<SupplierBill> APService::GetBill(const Uuid& id) {
  return db_->ReadTx([&](db::Tx& tx) -> Result<SupplierBill> {
    auto b = repo_.FindBill(tx, id, false);
    if (!b) return Fail(b.error().Wrap("get supplier bill"));
    if (!*b) return Fail(ErrNotFound());
    if (auto st = repo_.LoadDetails(tx, **b, true); !st) {
      return Fail(st.error().Wrap("get supplier bill"));
    }
    return std::move(**b);
  });
}

Status APService::UpdateBill(const Uuid& id, const UpdateSupplierBillRequest& req) {
  BillPatch p;
  if (req.PaymentType) {
    std::string t = Upper(Trim(*req.PaymentType));
    if (!IsBillPaymentType(t)) return Fail(ErrInvalid("invalid payment_type"));
    p.payment_type = t;
  }
  if (req.SupplierInvoice) p.supplier_invoice = Trim(*req.SupplierInvoice);
  if (req.Notes) p.notes = Trim(*req.Notes);
  if (req.DueDate) {
    std::string t = Trim(*req.DueDate);
    if (t.empty()) {
      // Present but empty: the column is set to NULL. Leaving p.due_date itself unset would keep
      // the old date.
      p.due_date = std::optional<Date>();
    } else {
      auto d = parseDate(t, "invalid due_date");
      if (!d) return Fail(d.error());
      p.due_date = std::optional<Date>(*d);
    }
  }
  // The update is one statement, so no explicit transaction or prior read is needed; a count of
  // zero rows is what reveals an unknown id.
  auto n = repo_.UpdateBill(*db_, id, p, clock_->Now());
  if (!n) return Fail(n.error().Wrap("update supplier bill"));
  if (*n == 0) return Fail(ErrNotFound());
  return Ok();
}

Result<SupplierPayment> APService::PayBill(uint64_t user, const Uuid& id,
                                           const PaySupplierBillRequest& req) {
  if (user == 0) return Fail(ErrInvalid("recorded_by is required"));
  const std::string method = Upper(Trim(req.PaymentMethod));
  if (!IsPaymentMethod(method)) {
    return Fail(ErrInvalid("payment_method must be CASH, BANK_TRANSFER, or CHEQUE"));
  }
  if (!req.Amount.IsPositive()) return Fail(ErrInvalid("amount must be positive"));
  auto date = parseDate(req.PaymentDate, "invalid payment_date (use YYYY-MM-DD)");
  if (!date) return Fail(date.error());
  const Decimal amount = req.Amount.Money();
  if (!amount.IsPositive()) return Fail(ErrInvalid("amount must be positive"));
  const std::string reference = Trim(req.Reference);
  const std::string notes = Trim(req.Notes);
  const std::string invoice = Trim(req.SupplierInvoice);

  return db_->InTx([&](db::Tx& tx) -> Result<SupplierPayment> {
    const Instant now = clock_->Now();
    // The lock makes concurrent payments of one bill take turns: the second waits, then checks the
    // status and balance that the first has left. Without it both could pass the checks and pay
    // the same balance twice.
    auto found = repo_.FindBill(tx, id, true);
    if (!found) return Fail(found.error().Wrap("get supplier bill"));
    if (!*found) return Fail(ErrNotFound());
    SupplierBill& b = **found;
    if (b.status == kVoided) return Fail(ErrInvalid("bill is voided"));
    if (b.status == kPaid) return Fail(ErrInvalid("bill is already fully paid"));
    // With a balance of 50.00 the limit is 50.005, so 50.00 passes and 50.01 is refused.
    if (amount > b.balance + kHalfCent) {
      return Fail(ErrInvalid("payment " + amount.ToString(2) + " exceeds outstanding balance " +
                             b.balance.ToString(2)));
    }
    // An invoice number already on the bill wins over the one sent with the payment. The copy in
    // memory is updated too, because the payment description below is built from it.
    if (!invoice.empty() && b.supplier_invoice.empty()) {
      if (auto st = repo_.SetSupplierInvoice(tx, b.id, invoice); !st) {
        return Fail(st.error().Wrap("update supplier invoice"));
      }
      b.supplier_invoice = invoice;
    }
    auto name = repo_.SupplierName(tx, b.supplier_id);
    if (!name) return Fail(name.error().Wrap("load supplier"));
    PaymentInput in{amount, method, reference, notes, *date,
                    PaymentDescription(*name, b.supplier_invoice)};
    return pay(tx, b, in, user, now);
  });
}

Status APService::VoidBill(const Uuid& id) {
  return db_->RunInTx([&](db::Tx& tx) -> Status {
    // Locked so that no payment can come in between the status check and the write. Voiding does
    // not undo payments, which is why a partially or fully paid bill is refused.
    auto found = repo_.FindBill(tx, id, true);
    if (!found) return Fail(found.error().Wrap("get supplier bill"));
    if (!*found) return Fail(ErrNotFound());
    const std::string& status = (*found)->status;
    if (status == kPaid) return Fail(ErrInvalid("cannot void a paid bill"));
    if (status == kPartial) {
      return Fail(ErrInvalid("cannot void a partially paid bill \u2014 reverse the payments first"));
    }
    if (status == kVoided) return Fail(ErrInvalid("bill is already voided"));
    if (auto st = repo_.SetStatus(tx, id, kVoided, clock_->Now()); !st) {
      return Fail(st.error().Wrap("update supplier bill"));
    }
    return Ok();
  });
}

// Works inside the caller's transaction, so the bill and its payment are kept or dropped together
// with the caller's own work. An order that has a voided bill is skipped and reported as success,
// so voiding stops further automatic bills for that order. The receipt time, not the clock, dates
// the bill and its payment.
Status APService::CreateReceiptBill(db::Tx& tx, const GoodsReceipt& r) {
  auto voided = repo_.OrderHasVoidedBill(tx, r.purchase_order_id);
  if (!voided) return Fail(voided.error().Wrap("check existing bills"));
  if (*voided) return Ok();
  auto day = repo_.BusinessDate(tx, r.received_at);
  if (!day) return Fail(day.error().Wrap("auto-create supplier bill"));
  auto number = db::NextDocumentNumber(tx, kBillSeries);
  if (!number) return Fail(number.error().Wrap("count supplier bills for auto-create"));
  SupplierBill b;
  b.bill_number = *number;
  b.supplier_id = r.supplier_id;
  b.purchase_order_id = r.purchase_order_id;
  b.bill_date = *day;
  b.total_amount = r.total.Money();
  b.balance = b.total_amount;
  b.status = std::string(kOpen);
  b.payment_type = r.payment_type;
  b.notes = "Auto-created on GRN: " + r.grn_number;
  b.created_by = r.received_by;
  auto id = repo_.InsertBill(tx, b, r.received_at);
  if (!id) return Fail(id.error().Wrap("auto-create supplier bill"));
  b.id = *id;
  // A credit bill stays OPEN for a later PayBill.
  if (b.payment_type == kCredit) return Ok();
  if (!b.total_amount.IsPositive()) {
    // Nothing to pay: a receipt of no value is settled without a payment or an entry.
    if (auto st = repo_.SetAmounts(tx, b.id, Decimal(), Decimal(), kPaid, r.received_at); !st) {
      return Fail(st.error().Wrap("update supplier bill"));
    }
    return Ok();
  }
  auto name = repo_.SupplierName(tx, b.supplier_id);
  if (!name) return Fail(name.error().Wrap("load supplier for auto-pay"));
  PaymentInput in{b.total_amount, b.payment_type, "", "Paid on receipt", *day,
                  "AP Payment on GRN: " + b.notes + " \u2014 " + *name};
  auto p = pay(tx, b, in, r.received_by, r.received_at);
  if (!p) return Fail(p.error());
  return Ok();
}

}  // namespace dorvex::payables
