/*
 * Opens bills, puts lines, tax and payments on them, and closes them by finalising or voiding. A
 * change to lines, tax or payments takes the bill's row lock, writes its row and calls recalculate
 * before the transaction commits; a failure returned from the transaction body abandons the whole
 * change. Bills for a stay go through findOrCreateReservationBill, which locks the reservation
 * before it looks for an open bill. The methods that answer with a Bill read it back through
 * GetBill once the write is done. Payments and voids then start the cashbook refresh, and
 * MakeBridges wraps the stay operations as callbacks for other modules.
 */
#include "modules/billing/service.hpp"

#include "core/db/document_number.hpp"
#include "core/db/errors.hpp"
#include "core/kit/values.hpp"
#include "core/log/logger.hpp"
#include "core/values/text.hpp"

namespace dorvex::billing {

namespace {

using text::Lower;
using text::NormalizeCode;
using text::OneOf;
using text::Trim;

// The pattern pads the number with zeros to five digits, so 42 reads BILL-00042; a longer number
// is not cut.
const db::DocumentSeries kBillSeries{"BILL", "bills", "BILL-%05d"};

// Applied by insertBill to a failed insert: a unique violation reaches the caller as a conflict
// instead of a raw database error.
const db::Meaning kBillWrite{.unique = ErrConflict()};

// Tells "no id given" from "bad id given". A missing, empty or blank text such as "  " succeeds
// with an empty optional, while other text must parse as a UUID or the call fails. Callers
// therefore check the Result first and may still hold no id.
Result<std::optional<Uuid>> optionalId(const std::optional<std::string>& text) {
  if (!text) return std::optional<Uuid>();
  std::string t = Trim(*text);
  if (t.empty()) return std::optional<Uuid>();
  auto id = ParseID(t);
  if (!id) return Fail(id.error());
  return std::optional<Uuid>(*id);
}

}  // namespace

Result<Uuid> ParseID(std::string_view text) {
  return kit::ParseUuid(text, ErrInvalid("invalid uuid"));
}

// Runs inside the caller's transaction, so CreateBill can use it alone and
// findOrCreateReservationBill can use it under the reservation lock. It does not check created_by;
// both callers refuse 0 before they get here.
Result<Uuid> Service::insertBill(db::Tx& tx, uint64_t created_by,
                                 std::optional<Uuid> reservation_id, std::optional<Uuid> guest_id,
                                 std::string_view guest_name, std::string_view guest_mobile,
                                 std::string_view bill_type, std::string_view notes) {
  // The number is drawn under the series lock in this transaction, so concurrent creations
  // wait for each other and never draw the same number.
  auto number = db::NextDocumentNumber(tx, kBillSeries);
  if (!number) return Fail(number.error());
  Bill b;
  b.bill_number = *number;
  b.reservation_id = reservation_id;
  b.guest_id = guest_id;
  b.guest_name = Trim(guest_name);
  b.guest_mobile = Trim(guest_mobile);
  std::string type = NormalizeCode(bill_type);
  // An unknown type does not fail the call: it is stored as WALK_IN. Item types and payment
  // methods are treated differently, since an unknown one there is refused.
  b.bill_type = OneOf(type, kBillTypes) ? type : "WALK_IN";
  b.status = "OPEN";
  b.notes = Trim(notes);
  b.created_by = created_by;
  auto id = repo_.InsertBill(tx, b, now());
  if (!id) return Fail(db::Translate(id.error(), kBillWrite));
  return *id;
}

// The insert commits first and the bill is then read in a separate transaction. An error from that
// last read therefore does not mean that no bill was created.
Result<Bill> Service::CreateBill(uint64_t created_by, std::optional<Uuid> reservation_id,
                                 std::optional<Uuid> guest_id, std::string_view guest_name,
                                 std::string_view guest_mobile, std::string_view bill_type,
                                 std::string_view notes) {
  if (created_by == 0) return Fail(ErrInvalid("created_by is required"));
  auto id = deps_.db->InTx([&](db::Tx& tx) {
    return insertBill(tx, created_by, reservation_id, guest_id, guest_name, guest_mobile, bill_type,
                      notes);
  });
  if (!id) return Fail(id.error());
  return GetBill(*id);
}

// Both ids are parsed before a transaction starts, so a malformed one fails the request without
// drawing a bill number. The user is checked first, which makes a missing user the error reported
// when the ids are bad too.
Result<Bill> Service::CreateBill(uint64_t created_by, const CreateBillRequest& req) {
  if (created_by == 0) return Fail(ErrInvalid("created_by is required"));
  auto reservation = optionalId(req.ReservationID);
  if (!reservation) return Fail(reservation.error());
  auto guest = optionalId(req.GuestID);
  if (!guest) return Fail(guest.error());
  return CreateBill(created_by, *reservation, *guest, req.GuestName, req.GuestMobile, req.BillType,
                    req.Notes);
}

Result<Bill> Service::GetBill(const Uuid& id) {
  auto b = deps_.db->ReadTx([&](db::Tx& tx) { return repo_.FindBill(tx, id); });
  if (!b) return Fail(b.error());
  // Two layers are unwrapped here: the Result says whether the query worked, the optional inside
  // it whether a row was found. An empty optional becomes the not-found error.
  if (!*b) return Fail(ErrNotFound());
  return std::move(**b);
}

Result<Bill> Service::GetBillByReservationID(const Uuid& reservation_id) {
  // The lookup yields just an id, and the full bill is loaded by it in the same read transaction.
  // No open bill travels out as an empty optional and is turned into not found below, apart from
  // real query errors.
  auto b = deps_.db->ReadTx([&](db::Tx& tx) -> Result<std::optional<Bill>> {
    auto id = repo_.FindOpenBillOfReservation(tx, reservation_id);
    if (!id) return Fail(id.error());
    if (!*id) return std::optional<Bill>();
    return repo_.FindBill(tx, **id);
  });
  if (!b) return Fail(b.error());
  if (!*b) return Fail(ErrNotFound());
  return std::move(**b);
}

Result<std::vector<Bill>> Service::ListBills(const BillListQuery& q) {
  BillFilter f;
  f.status = q.status;
  // Three cases: no source leaves the filter unset and lists both kinds, "reservation" asks for
  // bills with a reservation, and another value asks for bills without one.
  if (q.source) f.with_reservation = *q.source == "reservation";
  f.paging = q.paging;
  return repo_.ListBills(db(), f);
}

Result<Service::UnifiedPage> Service::ListUnified(const UnifiedListQuery& q) {
  UnifiedFilter f;
  f.customer_type = q.customer_type;
  f.date_from = q.date_from;
  f.date_to = q.date_to;
  f.payment_status = q.payment_status;
  f.paging = q.paging;
  // The rows and the total are read in one transaction with the same filter and the same sources_,
  // so the total counts what the page was cut from. Changing the filter for one call and not the
  // other would break paging.
  return deps_.db->ReadTx([&](db::Tx& tx) -> Result<UnifiedPage> {
    UnifiedPage page;
    auto items = repo_.ListUnified(tx, f, sources_);
    if (!items) return Fail(items.error());
    auto total = repo_.CountUnified(tx, f, sources_);
    if (!total) return Fail(total.error());
    page.items = std::move(*items);
    page.total = *total;
    return page;
  });
}

// The status tested is the one LockBill returns, not one read earlier, so it cannot go stale
// before the caller's insert. Call it before insertLine in the same transaction; in another
// transaction the lock would already be gone.
Status Service::lockOpenBill(db::Tx& tx, const Uuid& bill_id) {
  auto status = repo_.LockBill(tx, bill_id);
  if (!status) return Fail(status.error());
  if (!*status) return Fail(ErrNotFound());
  if (**status != "OPEN") return Fail(ErrInvalid("can only add items to OPEN bills"));
  return Ok();
}

Status Service::insertLine(db::Tx& tx, const Uuid& bill_id, std::string_view item_type,
                           std::string_view description, std::optional<Decimal> quantity,
                           const Decimal& unit_price, std::optional<Uuid> reference_id,
                           std::string_view notes) {
  std::string type = NormalizeCode(item_type);
  if (!OneOf(type, kItemTypes)) return Fail(ErrInvalid("unsupported item_type"));
  // Negative prices are refused for every item type. A discount therefore goes in as a positive
  // price, and its DISCOUNT type is what marks it as a reduction.
  if (unit_price < Decimal(0)) return Fail(ErrInvalid("unit_price cannot be negative"));
  // LineOverflow answers with a message, and an empty one means the line fits. A missing quantity
  // counts as 0 both here and in LineFor, so the check and the stored figures see the same input.
  if (auto over = LineOverflow(quantity.value_or(Decimal(0)), unit_price); !over.empty()) {
    return Fail(ErrInvalid(over));
  }
  // The row takes quantity, price and amount from this one result rather than from the arguments,
  // which keeps the three consistent with each other.
  LineFigures fig = LineFor(quantity.value_or(Decimal(0)), unit_price);
  BillItem i;
  i.bill_id = bill_id;
  i.item_type = type;
  i.description = Trim(description);
  i.quantity = fig.quantity;
  i.unit_price = fig.unit_price;
  i.amount = fig.amount;
  i.reference_id = reference_id;
  i.notes = Trim(notes);
  return repo_.InsertItem(tx, i, now());
}

Result<Bill> Service::AddBillItem(const Uuid& bill_id, std::string_view item_type,
                                  std::string_view description, std::optional<Decimal> quantity,
                                  const Decimal& unit_price, std::optional<Uuid> reference_id,
                                  std::string_view notes) {
  // The order matters: the lock comes first, then the insert, then the totals, which must be read
  // after the new line exists. If recalculate refuses the result, the line goes with it.
  auto st = deps_.db->InTx([&](db::Tx& tx) -> Status {
    if (auto open = lockOpenBill(tx, bill_id); !open) return open;
    if (auto in = insertLine(tx, bill_id, item_type, description, quantity, unit_price,
                             reference_id, notes);
        !in) {
      return in;
    }
    return recalculate(tx, bill_id);
  });
  if (!st) return Fail(st.error());
  return GetBill(bill_id);
}

Result<Bill> Service::AddBillItem(const Uuid& bill_id, const AddBillItemRequest& req) {
  auto ref = optionalId(req.ReferenceID);
  if (!ref) return Fail(ref.error());
  // A request without a price is taken as price 0, which insertLine accepts; a missing quantity is
  // passed on as missing and becomes 0 there.
  return AddBillItem(bill_id, req.ItemType, req.Description, req.Quantity,
                     req.UnitPrice.value_or(Decimal(0)), *ref, req.Notes);
}

Result<Bill> Service::AddTaxAmount(const Uuid& bill_id, const Decimal& amount) {
  auto st = deps_.db->InTx([&](db::Tx& tx) -> Status {
    // Locks through the repository instead of lockOpenBill, which would refuse a bill that is no
    // longer OPEN. The lock is still needed so that recalculate works on figures that no
    // concurrent change is moving.
    auto status = repo_.LockBill(tx, bill_id);
    if (!status) return Fail(status.error());
    if (!*status) return Fail(ErrNotFound());
    if (auto added = repo_.AddTax(tx, bill_id, amount.Money(), now()); !added) {
      return added;
    }
    return recalculate(tx, bill_id);
  });
  if (!st) return Fail(st.error());
  return GetBill(bill_id);
}

Result<Bill> Service::AddPayment(const Uuid& bill_id, uint64_t received_by, const Decimal& amount,
                                 std::string_view method, std::string_view reference,
                                 std::string_view notes) {
  if (received_by == 0) return Fail(ErrInvalid("received_by is required"));
  auto st = deps_.db->InTx([&](db::Tx& tx) -> Status {
    auto status = repo_.LockBill(tx, bill_id);
    if (!status) return Fail(status.error());
    if (!*status) return Fail(ErrNotFound());
    // VOIDED is the one status refused, so a finalised bill can still be paid. The bill is checked
    // before the amount and method, so a missing bill is reported as not found even when those are
    // wrong too.
    if (**status == "VOIDED") return Fail(ErrInvalid("cannot add payment to voided bill"));
    if (amount <= Decimal(0)) return Fail(ErrInvalid("amount must be positive"));
    // The limit is compared with the rounded amount because that is the value stored below.
    if (amount.Money() > kMaxMoney) {
      return Fail(ErrInvalid("amount cannot exceed " + kMaxMoney.ToString(2)));
    }
    std::string m = NormalizeCode(method);
    if (!OneOf(m, kPaymentMethods)) return Fail(ErrInvalid("unsupported payment_method"));
    Payment p;
    p.bill_id = bill_id;
    p.amount = amount.Money();
    p.payment_method = m;
    p.reference = Trim(reference);
    p.notes = Trim(notes);
    p.received_by = received_by;
    auto in = repo_.InsertPayment(tx, p, now());
    // The earlier test looks at the unrounded amount: 0.004 is above zero and passes, but is
    // stored as 0.00. The database refuses it, and the caller gets the same message as for a plain
    // zero.
    if (!in) {
      // An amount that rounds to 0.00 trips the column's check.
      if (db::IsCheckViolation(in.error())) return Fail(ErrInvalid("amount must be positive"));
      return in;
    }
    return recalculate(tx, bill_id);
  });
  if (!st) return Fail(st.error());
  // The payment is committed by now, so the refresh is started even if this read fails; the read's
  // result is kept and returned afterwards.
  auto bill = GetBill(bill_id);
  refreshCashbook();
  return bill;
}

Result<Bill> Service::FinalizeBill(const Uuid& bill_id) {
  // The repository answers with the number of rows changed, and 0 is reported as not found. There
  // is no separate read beforehand, so nothing can change between a check and the update.
  auto n = repo_.Finalize(db(), bill_id, now());
  if (!n) return Fail(n.error());
  if (*n == 0) return Fail(ErrNotFound());
  return GetBill(bill_id);
}

Result<Bill> Service::VoidBill(const Uuid& bill_id) {
  auto n = repo_.Void(db(), bill_id, now());
  if (!n) return Fail(n.error());
  if (*n == 0) return Fail(ErrNotFound());
  refreshCashbook();
  return GetBill(bill_id);
}

Result<Service::OpenBill> Service::findOrCreateReservationBill(db::Tx& tx,
                                                               const Uuid& reservation_id,
                                                               uint64_t created_by,
                                                               std::optional<Uuid> guest_id,
                                                               std::string_view guest_name,
                                                               std::string_view guest_mobile) {
  // Taken before the search on purpose. Without it two callers could both find no open bill and
  // each insert one; with it the second waits, then finds the bill the first has committed.
  if (auto st = repo_.LockReservation(tx, reservation_id); !st) {
    return Fail(st.error().Wrap("check existing bill"));
  }
  auto found = repo_.FindOpenBillOfReservation(tx, reservation_id);
  if (!found) return Fail(found.error().Wrap("check existing bill"));
  if (*found) return OpenBill{**found, false};
  // The user matters just for opening a bill, so it is checked after the search: with an open bill
  // already there, a created_by of 0 is accepted.
  if (created_by == 0) return Fail(ErrInvalid("created_by is required").Wrap("create bill"));
  auto id =
      insertBill(tx, created_by, reservation_id, guest_id, guest_name, guest_mobile, "GUEST", "");
  if (!id) return Fail(id.error().Wrap("create bill"));
  return OpenBill{*id, true};
}

Status Service::OpenStayBill(const ReservationForBill& r) {
  return deps_.db->InTx([&](db::Tx& tx) -> Status {
    auto open = findOrCreateReservationBill(tx, r.id, r.created_by, r.guest_id, r.guest_name,
                                            r.guest_phone);
    if (!open) return Fail(open.error());
    // Returning here makes a repeated call harmless: the stay's existing bill keeps its lines and
    // no second set of room lines is added.
    if (!open->created) return Ok();
    // The bill is new in this transaction, yet insertLine and recalculate expect a bill locked
    // while open, so the same step is taken here as for an existing one.
    if (auto locked = lockOpenBill(tx, open->id); !locked) return locked;
    int64_t nights = StayNights(r.check_in, r.check_out);
    // The number of nights is worked out once and shared by the rooms. For 3 nights at 80.00 the
    // line gets quantity 3 and unit price 80.00. If one room fails, the new bill and the lines
    // before it are undone as well.
    for (const auto& room : r.rooms) {
      auto in = insertLine(tx, open->id, "ROOM",
                           RoomLineDescription(room.room_number, nights, room.nightly_rate),
                           Decimal(nights), room.nightly_rate, room.room_id, "");
      if (!in) return Fail(in.error().Wrap("add room line to bill"));
    }
    return recalculate(tx, open->id);
  });
}

Result<Uuid> Service::PostOrderToStayBill(const Uuid& reservation_id,
                                          const std::vector<OrderLineForBill>& lines,
                                          const Uuid& order_id, std::string_view order_number,
                                          const Decimal& discount_total,
                                          const std::vector<OrderChargeForBill>& charges,
                                          const Decimal& tax_amount, std::string_view guest_name,
                                          uint64_t user_id) {
  return deps_.db->InTx([&](db::Tx& tx) -> Result<Uuid> {
    return PostOrderToStayBill(tx, reservation_id, lines, order_id, order_number, discount_total,
                               charges, tax_amount, guest_name, user_id);
  });
}

// Neither commits nor rolls back by itself. Lines may already be written when a later step fails,
// so the caller must let its transaction fail on an error instead of carrying on.
Result<Uuid> Service::PostOrderToStayBill(db::Tx& tx, const Uuid& reservation_id,
                                          const std::vector<OrderLineForBill>& lines,
                                          const Uuid& order_id, std::string_view order_number,
                                          const Decimal& discount_total,
                                          const std::vector<OrderChargeForBill>& charges,
                                          const Decimal& tax_amount, std::string_view guest_name,
                                          uint64_t user_id) {
  {
    auto open =
        findOrCreateReservationBill(tx, reservation_id, user_id, std::nullopt, guest_name, "");
    if (!open) return Fail(open.error().Wrap("no open bill found for reservation"));
    const Uuid& bill = open->id;
    if (auto locked = lockOpenBill(tx, bill); !locked) return Fail(locked.error());
    for (const auto& l : lines) {
      // The order charged nothing for a package line, so neither does the bill.
      auto in = insertLine(tx, bill, "POS", l.name, l.quantity,
                           l.is_package ? Decimal(0) : l.unit_price, order_id, "");
      if (!in) return Fail(in.error().Wrap("add POS item to bill"));
    }
    // Adds up the discounts that arrive as charges, so that the part of discount_total they
    // already cover is not billed twice.
    Decimal charged_discount;
    for (const auto& c : charges) {
      bool discount = c.charge_type == "DISCOUNT";
      if (discount) charged_discount += c.amount;
      // A charge type other than exactly DISCOUNT goes in as SERVICE. Quantity 1 makes the
      // charge's amount the unit price, and the order number in brackets tells apart charges from
      // several orders on one bill.
      auto in = insertLine(tx, bill, discount ? "DISCOUNT" : "SERVICE",
                           c.name + " (" + std::string(order_number) + ")", Decimal(1), c.amount,
                           order_id, "");
      if (!in) return Fail(in.error().Wrap("add charge to bill"));
    }
    Decimal rest = discount_total - charged_discount;
    // With a discount_total of 15.00 and 10.00 listed among the charges, the remaining 5.00 gets
    // its own line. The small threshold keeps a leftover such as 0.0005 from becoming a line, and
    // a negative rest adds nothing either.
    if (rest > Decimal("0.001")) {
      auto in = insertLine(tx, bill, "DISCOUNT", "POS Discount (" + std::string(order_number) + ")",
                           Decimal(1), rest, order_id, "");
      if (!in) return Fail(in.error().Wrap("add POS discount to bill"));
    }
    if (tax_amount > Decimal(0)) {
      if (auto added = repo_.AddTax(tx, bill, tax_amount.Money(), now()); !added) {
        return Fail(added.error().Wrap("add POS tax to bill"));
      }
    }
    // Done once, after the lines and the tax are in, so the totals cover the whole order. Until
    // this point the stored totals lag behind the rows within the transaction.
    if (auto st = recalculate(tx, bill); !st) return Fail(st.error());
    return bill;
  }
}

// Works from the rows as they stand, not by adding a difference to the old totals, so it must
// follow the change it accounts for. The overflow check comes before the write, and its message
// goes to the caller as invalid input.
Status Service::recalculate(db::Tx& tx, const Uuid& bill_id) {
  auto fig = repo_.ReadFigures(tx, bill_id);
  if (!fig) return Fail(fig.error().Wrap("recalculate bill"));
  Totals t = ComputeTotals(fig->lines, fig->tax, fig->payments);
  if (auto over = TotalsOverflow(t); !over.empty()) return Fail(ErrInvalid(over));
  auto st = repo_.WriteTotals(tx, bill_id, t, now());
  if (!st) return Fail(st.error().Wrap("recalculate bill"));
  return Ok();
}

// After the commit and off the request: the refresh only informs, so it never delays or fails
// the answer (the runner catches and logs what it throws).
void Service::refreshCashbook() {
  // Calling an empty std::function would throw, so a service built without a refresh stops here.
  if (!refresh_) return;
  if (deps_.background) {
    deps_.background->Post("cashbook refresh", refresh_);
    return;
  }
  // The payment or void is already committed, so a failed refresh is logged rather than passed on,
  // where it would look like a failed change.
  try {
    refresh_();
  } catch (const std::exception& e) {
    log::Line(std::string("cashbook refresh failed: ") + e.what());
  }
}

// The list has no lock and ListUnified reads it while serving. Adding to it may move its storage,
// hence the rule that sources are registered before requests arrive.
void Service::AddUnifiedSource(UnifiedSource source) { sources_.push_back(std::move(source)); }

// Each callback holds its own copy of the shared pointer, so the service stays alive as long as
// one of them does.
Bridges MakeBridges(std::shared_ptr<Service> service) {
  Bridges b;
  b.create_guest_bill = [service](const ReservationForBill& r) -> Status {
    return service->OpenStayBill(r);
  };

  b.void_reservation_bill = [service](const Uuid& reservation_id) -> Status {
    auto bill = service->GetBillByReservationID(reservation_id);
    if (!bill) return Ok();
    if (auto v = service->VoidBill(bill->id); !v) return Fail(v.error());
    return Ok();
  };

  b.add_bill_payment = [service](const Uuid& reservation_id, const Decimal& amount,
                                 std::string_view method, uint64_t received_by) -> Status {
    // The lookup and the payment are separate transactions. AddPayment locks the bill and checks
    // its status again, so a bill voided in between is still refused.
    auto bill = service->GetBillByReservationID(reservation_id);
    if (!bill) return Fail(bill.error().Wrap("find bill for advance payment"));
    auto paid = service->AddPayment(bill->id, received_by, amount, method, "", "");
    if (!paid) return Fail(paid.error());
    return Ok();
  };

  b.add_to_bill =
      [service](db::Tx& tx, const Uuid& reservation_id, const std::vector<OrderLineForBill>& lines,
                const Uuid& order_id, std::string_view order_number, const Decimal& discount_total,
                const std::vector<OrderChargeForBill>& charges, const Decimal& tax_amount,
                std::string_view guest_name, uint64_t user_id) -> Result<Uuid> {
    // Passing tx picks the overload that joins the caller's transaction; without it the bill lines
    // would commit apart from the order.
    return service->PostOrderToStayBill(tx, reservation_id, lines, order_id, order_number,
                                        discount_total, charges, tax_amount, guest_name, user_id);
  };
  return b;
}

}  // namespace dorvex::billing
