/*
 * Runs the life of a purchase order from request through approval or rejection to one or more
 * receipts, and keeps the supplier records. Input is trimmed, rounded and mostly checked before a
 * transaction opens; checks that depend on stored rows run inside it, after the order is loaded.
 * Receiving first checks the whole request, then locks stock, then writes order lines, stock,
 * batches and movements, and last the order status and the bill. Inside a transaction a returned
 * error abandons the work. The staff notice and the cashbook refresh run only after the
 * transaction has succeeded.
 */
#include "modules/purchasing/service.hpp"

#include <algorithm>

#include "core/kit/query.hpp"
#include "core/db/errors.hpp"
#include "core/log/logger.hpp"
#include "core/values/text.hpp"
#include "modules/purchasing/rules.hpp"

namespace dorvex::purchasing {

namespace {

using text::Lower;
using text::Trim;
using text::Upper;

// The most a bill can hold (NUMERIC(12,2)).
const Decimal kMaxBill = Decimal::FromUnits(static_cast<__int128>(999'999'999'999) * 10'000);

constexpr std::string_view kPaymentTypes[] = {"CASH", "CHEQUE", "CREDIT", "BANK_TRANSFER"};

// A unique violation is the operation's conflict; anything else passes on, wrapped.
Error writeError(const Error& e, std::string_view context, std::optional<Error> foreign = {}) {
  const db::Meaning meaning{
      .unique = ErrConflict(), .foreign_key = std::move(foreign), .check = {}, .exclusion = {}};
  Error out = db::Translate(e, meaning);
  // An error without a sqlstate goes back as it is, so the caller sees its plain message. One that
  // still carries a sqlstate gets the context added to show which operation failed.
  return out.sqlstate.empty() ? out : out.Wrap(context);
}

// Reads the source one character at a time and appends to a separate string, so the ampersand of
// an entity just written is not escaped again.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
  return out;
}

// Keeps "not sent" apart from "sent but blank": the first stays empty as an optional, the second
// becomes a present empty string. UpdateSupplier needs the difference to refuse a blank name while
// accepting a request that leaves the name out.
std::optional<std::string> present(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return Trim(*v);
}

}  // namespace

Result<std::string> NormalizeReceiptPaymentType(std::string_view type) {
  std::string t = Upper(Trim(type));
  if (t.empty()) return std::string("CREDIT");
  if (!text::OneOf(t, kPaymentTypes)) return Fail(ErrInvalid("invalid payment_type"));
  return t;
}

// The hotel name and the order number are escaped because both are free text, and the number may
// be one the caller typed. The line count is a plain integer and needs no escaping.
std::string NewPurchaseOrderEmailHTML(std::string_view hotel, std::string_view number,
                                      std::size_t lines) {
  return "<html><body><h2>New Purchase Order Requested</h2><p>" + htmlEscape(hotel) +
         "</p><p>A new purchase order has been submitted and requires your review.</p>"
         "<table><tr><td>Order Number</td><td>" +
         htmlEscape(number) + "</td></tr><tr><td>Items</td><td>" + std::to_string(lines) +
         "</td></tr></table><p>Please log in to the dashboard to review and approve this "
         "order.</p></body></html>";
}

// Suppliers.

Result<Supplier> Service::CreateSupplier(const CreateSupplierRequest& req) {
  Supplier s;
  s.name = Trim(req.Name);
  s.contact_name = Trim(req.ContactName);
  s.contact_email = Trim(req.ContactEmail);
  s.contact_phone = Trim(req.ContactPhone);
  s.address = Trim(req.Address);
  // Tested after trimming, so a name made only of spaces is refused too.
  if (s.name.empty()) return Fail(ErrInvalid("supplier name is required"));
  auto created = repo_.InsertSupplier(*db_, s, clock_->Now());
  if (!created) return Fail(writeError(created.error(), "create supplier"));
  return created;
}

Result<std::vector<Supplier>> Service::ListSuppliers(bool include_inactive) {
  auto list = repo_.ListSuppliers(*db_, include_inactive);
  if (!list) return Fail(list.error().Wrap("list suppliers"));
  return list;
}

Result<Supplier> Service::UpdateSupplier(const Uuid& id, const UpdateSupplierRequest& req) {
  SupplierPatch p{present(req.Name), present(req.ContactName), present(req.ContactEmail),
                  present(req.ContactPhone), present(req.Address)};
  if (p.name && p.name->empty()) return Fail(ErrInvalid("supplier name cannot be empty"));
  // The load, the update and the second load share one transaction. A missing supplier is
  // recognised by the loads and not by the update's count, and the second load makes the answer
  // show the stored row instead of the patch.
  return db_->InTx([&](db::Tx& tx) -> Result<Supplier> {
    auto found = repo_.FindSupplier(tx, id, true);
    if (!found) return Fail(found.error().Wrap("load supplier for update"));
    if (!*found) return Fail(ErrNotFound());
    auto n = repo_.UpdateSupplier(tx, id, p, clock_->Now());
    if (!n) return Fail(writeError(n.error(), "update supplier"));
    auto again = repo_.FindSupplier(tx, id, false);
    if (!again) return Fail(again.error().Wrap("reload supplier after update"));
    if (!*again) return Fail(ErrNotFound());
    return std::move(**again);
  });
}

Status Service::DeleteSupplier(const Uuid& id) {
  auto n = repo_.DeactivateSupplier(*db_, id, clock_->Now());
  if (!n) return Fail(n.error().Wrap("deactivate supplier"));
  // The count of changed rows is the only sign here that the id matched nothing, so zero becomes
  // "not found".
  if (*n == 0) return Fail(ErrNotFound());
  return Ok();
}

// Orders.

Result<PurchaseOrder> Service::CreatePurchaseOrder(uint64_t user,
                                                   const CreatePurchaseOrderRequest& req) {
  if (user == 0) return Fail(ErrInvalid("requested_by is required"));
  if (req.Lines.empty()) return Fail(ErrInvalid("at least one order line is required"));
  PurchaseOrder o;
  for (const auto& in : req.Lines) {
    if (!in.OrderedQty.IsPositive()) return Fail(ErrInvalid("ordered quantity must be positive"));
    PurchaseOrderLine l;
    l.id = Uuid::NewV4();
    l.item_id = in.ItemID;
    l.ordered_qty = in.OrderedQty.Qty();
    // Tested a second time because Qty() may reduce a tiny positive amount to zero, and the
    // reduced value is the one that gets stored.
    if (!l.ordered_qty.IsPositive()) return Fail(ErrInvalid("ordered quantity must be positive"));
    // Negative costs and package figures are not refused but become zero. Costs keep four decimal
    // places, package figures three.
    l.unit_cost = NonNegative(in.UnitCost, 4);
    l.pkg_size = NonNegative(in.PkgSize, 3);
    l.pkg_qty = NonNegative(in.PkgQty, 3);
    l.pkg_unit_cost = NonNegative(in.PkgUnitCost, 4);
    l.batch_no = Trim(in.BatchNo);
    l.expiry_date = in.ExpiryDate;
    l.manufacture_date = in.ManufactureDate;
    o.lines.push_back(std::move(l));
  }
  // A blank number means that one is to be generated, and the retry loop below tests this same
  // string to tell the two cases apart.
  const std::string requested = Upper(Trim(req.OrderNumber));
  o.supplier_id = req.SupplierID;
  o.destination_id = req.DestinationID;
  o.status = std::string(kRequested);
  o.requested_by = user;
  o.notes = Trim(req.Notes);
  // One message covers all three references, because a foreign key violation is not traced back to
  // the one that failed. Both inserts below use it.
  const Error unknown = ErrInvalid("supplier, destination or item not found");

  // Each attempt runs in its own transaction: a generated number that is already taken is
  // drawn again, up to five attempts in all; a number the caller chose is a conflict at once.
  for (int attempt = 1;; ++attempt) {
    const Instant now = clock_->Now();
    o.id = Uuid::NewV4();
    o.order_number =
        requested.empty() ? TimeStampedNumber("PO", now, Uuid::NewV4()) : requested;
    o.requested_at = now;
    o.created_at = o.updated_at = now;
    // The order id and the time are new on each attempt, so the lines must be stamped again to
    // point at the current order. Their own ids can stay, since an attempt that finds its number
    // taken stops before any line is inserted.
    for (auto& l : o.lines) {
      l.purchase_order_id = o.id;
      l.created_at = l.updated_at = now;
    }
    auto inserted = db_->InTx([&](db::Tx& tx) -> Result<bool> {
      auto ok = repo_.InsertOrder(tx, o, now);
      if (!ok) return Fail(writeError(ok.error(), "create purchase order", unknown));
      // A taken number leaves the transaction as the value false and not as an error, which lets
      // the loop choose between drawing again and reporting a conflict.
      if (!*ok) return false;
      if (auto st = repo_.InsertLines(tx, o.lines, now); !st) {
        return Fail(writeError(st.error(), "create purchase order lines", unknown));
      }
      return true;
    });
    if (!inserted) return Fail(inserted.error());
    if (*inserted) break;
    if (!requested.empty() || attempt >= kNumberAttempts) return Fail(ErrConflict());
  }

  // The loop is left only after a successful insert, so staff never hear of an order that was not
  // stored. An unset hook is skipped because calling an empty std::function throws.
  if (hooks_.notify_staff) {
    const std::string& hotel = hooks_.hotel_name;
    hooks_.notify_staff("inventory:purchase_orders:approve",
                        "New Purchase Order: " + o.order_number,
                        NewPurchaseOrderEmailHTML(hotel, o.order_number, o.lines.size()),
                        "[" + hotel + "] New PO " + o.order_number +
                            " requires your approval. Please log in to the dashboard to review.");
  }
  return o;
}

Result<PurchaseOrder> Service::GetPurchaseOrder(const Uuid& id) {
  return db_->ReadTx([&](db::Tx& tx) -> Result<PurchaseOrder> {
    auto found = repo_.FindOrder(tx, id, false);
    if (!found) return Fail(found.error().Wrap("get purchase order by id"));
    if (!*found) return Fail(ErrNotFound());
    // The details are loaded into the order just found, which is then moved out as the result.
    if (auto st = repo_.LoadDetails(tx, **found); !st) {
      return Fail(st.error().Wrap("get purchase order by id"));
    }
    return std::move(**found);
  });
}

Result<std::vector<PurchaseOrder>> Service::ListPurchaseOrders(const OrderListQuery& q) {
  OrderFilter f;
  // The status is only normalised, not compared with the known ones. Blank location and supplier
  // ids leave their filters unset, while malformed ones are refused.
  f.status = Upper(Trim(q.status));
  if (std::string t = Trim(q.location_id); !t.empty()) {
    auto id = kit::ParseUuid(t, ErrInvalid("invalid location_id"));
    if (!id) return Fail(id.error());
    f.location_id = *id;
  }
  if (std::string t = Trim(q.supplier_id); !t.empty()) {
    auto id = kit::ParseUuid(t, ErrInvalid("invalid supplier_id"));
    if (!id) return Fail(id.error());
    f.supplier_id = *id;
  }
  f.search = Lower(Trim(q.search));
  f.paging.limit = kit::ReadLimit(q.limit, kit::LenientPage{kOrderPage.fallback, kOrderPage.fallback, kOrderPage.max});
  if (std::string off = Trim(q.offset); !off.empty()) {
    int64_t v = 0;
    try {
      std::size_t used = 0;
      // stoll stops at the first character it cannot use, so "12abc" gives 12 with two characters
      // used out of five; comparing the lengths catches that. Text without a number and values too
      // large for the type throw. All of these end as -1 and share the error for negative offsets.
      v = std::stoll(off, &used);
      if (used != off.size()) v = -1;
    } catch (...) {
      v = -1;
    }
    if (v < 0) return Fail(ErrInvalid("invalid pagination"));
    f.paging.offset = v;
  }
  auto list = db_->ReadTx([&](db::Tx& tx) { return repo_.ListOrders(tx, f); });
  if (!list) return Fail(list.error().Wrap("list purchase orders"));
  return list;
}

Result<PurchaseOrder> Service::ApprovePurchaseOrder(uint64_t user, const Uuid& id) {
  return decide(user, id, true);
}

Result<PurchaseOrder> Service::RejectPurchaseOrder(uint64_t user, const Uuid& id) {
  return decide(user, id, false);
}

// Approval and rejection differ only in wording, target status and the pair of fields they fill,
// so both run through here.
Result<PurchaseOrder> Service::decide(uint64_t user, const Uuid& id, bool approve) {
  const std::string_view verb = approve ? "approve" : "reject";
  if (user == 0) {
    return Fail(ErrInvalid(approve ? "approved_by is required" : "rejected_by is required"));
  }
  return db_->InTx([&](db::Tx& tx) -> Result<PurchaseOrder> {
    auto found = repo_.FindOrder(tx, id, true);
    if (!found) {
      return Fail(found.error().Wrap("load purchase order for " + std::string(verb)));
    }
    if (!*found) return Fail(ErrNotFound());
    PurchaseOrder& o = **found;
    // The order was loaded with its row locked, so of two decisions made at once the later one
    // sees the status left by the first and is refused if that one went through. Only a requested
    // order can be decided, and only once.
    if (o.status != kRequested) {
      return Fail(ErrInvalid("purchase order cannot be " +
                             std::string(approve ? "approved" : "rejected") + " from status " +
                             o.status));
    }
    const Instant now = clock_->Now();
    const std::string_view status = approve ? kApproved : kRejected;
    if (auto st = repo_.SetDecision(tx, id, status, user, now); !st) {
      return Fail(st.error().Wrap(std::string(verb) + " purchase order"));
    }
    // The row is not read again after the update, so the same changes are made by hand on the copy
    // that is returned. A column added to SetDecision has to be set here as well.
    o.status = std::string(status);
    if (approve) {
      o.approved_by = user;
      o.approved_at = now;
    } else {
      o.rejected_by = user;
      o.rejected_at = now;
    }
    o.updated_at = now;
    return std::move(o);
  });
}

Result<PurchaseOrder> Service::ReceivePurchaseOrder(uint64_t user, const Uuid& id,
                                                    const ReceivePurchaseOrderRequest& req) {
  if (user == 0) return Fail(ErrInvalid("received_by is required"));
  if (req.Lines.empty()) return Fail(ErrInvalid("at least one receive line is required"));
  struct In {
    Uuid line_id;
    Decimal qty, cost;
    std::string batch_no, note;
    std::optional<Instant> expiry, made;
  };
  // Cleaned copies of the request lines, made before the transaction so that bad input takes no
  // locks. The steps below keep pointers into this vector, so it must not change once they exist.
  std::vector<In> in;
  for (const auto& l : req.Lines) {
    if (!l.ReceivedQty.IsPositive()) return Fail(ErrInvalid("received_qty must be positive"));
    // A cost that is missing or negative ends up as zero here, which later means "use the order
    // line's cost". The quantity may also have become zero in Qty(), which is why it is tested
    // again inside the transaction.
    in.push_back({l.LineID, l.ReceivedQty.Qty(), NonNegative(l.UnitCost, 4), Trim(l.BatchNo),
                  Trim(l.ReceivedNote), l.ExpiryDate, l.ManufactureDate});
  }
  auto payment_type = NormalizeReceiptPaymentType(req.PaymentType);
  if (!payment_type) return Fail(payment_type.error());

  auto received = db_->InTx([&](db::Tx& tx) -> Result<PurchaseOrder> {
    const Instant now = clock_->Now();
    auto found = repo_.FindOrder(tx, id, true);
    if (!found) return Fail(found.error().Wrap("load purchase order for receiving"));
    if (!*found) return Fail(ErrNotFound());
    PurchaseOrder& o = **found;
    // A partly received order may be received again, so one order can go through this method
    // several times until its lines are full.
    if (o.status != kApproved && o.status != kPartialReceived) {
      return Fail(ErrInvalid("purchase order cannot be received from status " + o.status));
    }

    // Check every line against what is left of it, counting what earlier lines of this same
    // request already took, so one line sent twice cannot pass twice.
    struct Step {
      // Points into o.lines, so that vector must not grow or be reordered while steps are in use.
      // Two steps may point at the same line.
      PurchaseOrderLine* line;
      const In* in;
      Decimal cost;
    };
    std::vector<Step> steps;
    // Runs parallel to o.lines: each slot holds what this request has claimed so far from the line
    // at the same index.
    std::vector<Decimal> taking(o.lines.size());
    for (const auto& r : in) {
      auto it = std::find_if(o.lines.begin(), o.lines.end(),
                             [&](const PurchaseOrderLine& l) { return l.id == r.line_id; });
      if (it == o.lines.end()) return Fail(ErrInvalid("line not found in purchase order"));
      if (!r.qty.IsPositive()) return Fail(ErrInvalid("received quantity must be positive"));
      Decimal& pending = taking[std::size_t(it - o.lines.begin())];
      // With 10 ordered and 4 already received, request lines of 5 and 2 for the same order line
      // go like this: 5 fits into 6.0001 and becomes pending, then 2 is compared with 10 - 9 +
      // 0.0001 = 1.0001 and the request fails.
      if (!WithinRemaining(it->ordered_qty, it->received_qty + pending, r.qty)) {
        return Fail(ErrInvalid("received quantity exceeds remaining quantity"));
      }
      pending += r.qty;
      steps.push_back({&*it, &r, r.cost.IsPositive() ? r.cost : it->unit_cost});
    }

    // All the stock is locked in one call before the first write. Locking step by step would
    // follow the order of the request, and two receipts listing the same items in opposite orders
    // could then block each other.
    std::vector<inventory::StockKey> keys;
    for (const auto& s : steps) keys.push_back({s.line->item_id, o.destination_id});
    auto locked = stock_->LockForStockChange(tx, keys, true, user);
    if (!locked) return Fail(locked.error().Wrap("lock stock for receiving"));
    // An item's total is at least any of its location rows: checking the totals keeps every
    // row this receipt adds to within what NUMERIC(10,3) holds.
    for (const auto& item : *locked) {
      // Adds up the steps for the item, since two lines may each fit under the limit while their
      // sum does not.
      Decimal adding;
      for (const auto& s : steps) {
        if (s.line->item_id == item.id) adding += s.in->qty;
      }
      if (item.current_stock + adding > inventory::kMaxStock) {
        return Fail(ErrInvalid("stock cannot exceed " + inventory::kMaxStock.ToString(3)));
      }
    }

    std::vector<std::pair<Decimal, Decimal>> value;
    for (const auto& s : steps) {
      PurchaseOrderLine& line = *s.line;
      // The batch number comes from the request, else from the order line, else from the number
      // series. The result is written back to the line below, so a second step for the same line
      // without its own number reuses it.
      std::string batch = !s.in->batch_no.empty() ? s.in->batch_no : Trim(line.batch_no);
      if (batch.empty()) {
        auto n = inventory::Service::NextBatchNumber(tx);
        if (!n) return Fail(n.error().Wrap("next batch number"));
        batch = *n;
      }
      auto expiry = s.in->expiry ? s.in->expiry : line.expiry_date;
      auto made = s.in->made ? s.in->made : line.manufacture_date;
      LineReceipt lr{line.id, s.in->qty, s.cost, batch, expiry, made};
      if (auto st = repo_.ReceiveLine(tx, lr, now); !st) {
        return Fail(st.error().Wrap("update purchase order line receive quantity"));
      }
      // The copy in memory has to follow the database: the open-line test after the loop reads
      // received_qty, later steps for this line fall back on its batch and dates, and the order is
      // returned from here without another read.
      line.received_qty = (line.received_qty + s.in->qty).Qty();
      line.unit_cost = s.cost;
      line.batch_no = batch;
      line.expiry_date = expiry;
      line.manufacture_date = made;
      line.updated_at = now;

      inventory::InboundReceipt r{line.item_id, o.destination_id, user, s.in->qty, s.cost};
      if (auto st = stock_->ApplyInbound(tx, r); !st) return Fail(st.error());
      if (auto st = repo_.SetItemLastSupplier(tx, line.item_id, o.supplier_id); !st) {
        return Fail(st.error().Wrap("update item last supplier"));
      }
      inventory::InventoryBatch b;
      b.item_id = line.item_id;
      b.location_id = o.destination_id;
      b.supplier_id = o.supplier_id;
      b.purchase_order_id = o.id;
      b.batch_no = batch;
      // Holds this step's quantity, not the line's running total, so goods arriving in two
      // receipts are recorded as two batches.
      b.quantity_on_hand = s.in->qty;
      b.unit_cost = s.cost;
      b.received_at = now;
      b.expiry_date = expiry;
      b.manufacture_date = made;
      b.notes = s.in->note;
      if (auto bid = stock_->Repo().InsertBatch(tx, b); !bid) {
        return Fail(bid.error().Wrap("create inventory batch"));
      }
      inventory::StockMovement m;
      m.item_id = line.item_id;
      m.location_id = o.destination_id;
      m.quantity_change = s.in->qty;
      m.unit_cost = s.cost;
      m.movement_type = "PURCHASE";
      m.reference_id = o.id;
      m.remarks = "purchase order receiving";
      m.logged_by = user;
      if (auto mv = stock_->Repo().InsertMovement(tx, m); !mv) {
        return Fail(mv.error().Wrap("create purchase stock movement"));
      }
      // Collects only what this request took in, so the bill does not charge again for earlier
      // receipts of the order.
      value.push_back({s.in->qty, s.cost});
    }

    // Looks at the whole order, including lines this request did not touch. With 10 ordered and
    // 9.9999 received the line counts as full, because 10 is not greater than 9.9999 + 0.0001.
    const bool open = std::any_of(o.lines.begin(), o.lines.end(), [](const auto& l) {
      return LineOpen(l.ordered_qty, l.received_qty);
    });
    o.status = std::string(open ? kPartialReceived : kReceived);
    // The number is drawn at the first receipt and kept afterwards, so the bills of later partial
    // receipts carry the same one. received_at, by contrast, moves to the latest receipt.
    if (!o.grn_number) o.grn_number = TimeStampedNumber("GRN", now, Uuid::NewV4());
    o.received_at = now;
    o.updated_at = now;
    if (auto st = repo_.SetReceived(tx, o.id, o.status, *o.grn_number, now); !st) {
      return Fail(st.error().Wrap("update purchase order status after receiving"));
    }

    // Every receipt owes its supplier what it took in: its own bill, in this transaction.
    if (hooks_.create_receipt_bill) {
      const Decimal total = ReceiptValue(value);
      // Checked before the hook is called, so a total above 9,999,999,999.99 gives a readable
      // error that also undoes the stock changes above.
      if (total > kMaxBill) {
        return Fail(ErrInvalid("receipt value cannot exceed " + kMaxBill.ToString(2)));
      }
      ReceiptBill bill{o.supplier_id, o.id, *o.grn_number, *payment_type, total, user, now};
      if (auto st = hooks_.create_receipt_bill(tx, bill); !st) return Fail(st.error());
    }
    return std::move(o);
  });
  // A failed receipt returns here, so the refresh runs only for stock and bills that were really
  // stored.
  if (!received) return received;
  if (hooks_.cashbook_refresh) hooks_.cashbook_refresh();
  return received;
}

}  // namespace dorvex::purchasing
