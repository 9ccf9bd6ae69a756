/*
 * Carries an adjustment ticket from request to booked stock change. Create checks the input and
 * the caller's location, stores a PENDING ticket and tells staff about it, without moving stock.
 * Review locks the ticket in a transaction and either marks it rejected, or runs apply and then
 * marks it applied. apply changes the location stock, the item total and the batches and writes
 * one movement, on the same transaction as the status. Create and Review finish by loading the
 * ticket again, because the names in the answer come from the joined read.
 */
#include "modules/adjustments/service.hpp"

#include "core/kit/query.hpp"
#include "core/db/errors.hpp"
#include "core/log/logger.hpp"
#include "core/values/text.hpp"

namespace dorvex::adjustments {

namespace {

using inventory::ErrInsufficientStock;
using inventory::ErrInvalid;
using inventory::ErrNotFound;
using inventory::kStockTolerance;
using text::Trim;
using text::Upper;

Error forbidden() { return Error(ErrorKind::kForbidden, "forbidden"); }

// Works in one pass over the input, so the ampersand of an entity it has just written is not
// escaped again: R&D becomes R&amp;D.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

// Compares exactly, so the caller trims and upper-cases first.
bool knownStatus(std::string_view s) {
  return s == kPending || s == kApplied || s == kApprovedFilter || s == kRejected;
}

}  // namespace

std::string NewAdjustmentTicketEmailHTML(std::string_view hotel, const Uuid& item,
                                         std::string_view reason, const Decimal& change) {
  // The sign is turned into a word: a change of -4 shows the amount 4 with "(decrease)". Zero
  // would read as an increase, but Create refuses it before any mail is built.
  std::string amount =
      change.Abs().ToString(3) + (change.IsNegative() ? " (decrease)" : " (increase)");
  return "<!DOCTYPE html><html><body><h2>" + htmlEscape(hotel) +
         "</h2><h3>Stock Adjustment Pending Approval</h3><p>A stock adjustment has been "
         "submitted and requires your approval.</p><table><tr><td>Item ID</td><td>" +
         item.ToString() + "</td></tr><tr><td>Adjustment</td><td>" + amount +
         "</td></tr><tr><td>Reason</td><td>" + htmlEscape(reason) +
         "</td></tr></table><p>Please log in to the dashboard to review this adjustment.</p>"
         "</body></html>";
}

// Without a background queue the task runs here, and a standard exception is logged instead of
// passed on: the ticket is already stored, so a failed notice must not fail the request.
void Service::inform(std::string name, std::function<void()> task) {
  if (hooks_.background) {
    hooks_.background->Post(std::move(name), std::move(task));
    return;
  }
  try {
    task();
  } catch (const std::exception& e) {
    log::Line(name + " failed: " + e.what());
  }
}

// Runs on the caller's executor, so Review checks inside its transaction. For a caller with full
// access the location is not looked up at all; an unknown one is then caught by the insert's
// foreign key.
Status Service::checkLocation(db::Executor& ex, const inventory::LocationAccess& access,
                              const std::optional<Uuid>& location) {
  if (access.all) return Ok();
  if (!location) return Fail(forbidden());
  auto code = repo_.LocationCode(ex, *location);
  if (!code) return Fail(code.error().Wrap("load location"));
  // An unknown location and one outside the caller's codes get the same answer, so the caller
  // cannot tell which it was.
  if (!*code || !access.Allows(**code)) return Fail(forbidden());
  return Ok();
}

Result<StockAdjustmentTicket> Service::Create(const inventory::LocationAccess& access,
                                              uint64_t user,
                                              const CreateAdjustmentTicketRequest& req) {
  if (user == 0) return Fail(ErrInvalid("requested_by is required"));
  StockAdjustmentTicket t;
  t.quantity_change = req.QuantityChange.Qty();
  // Tests the value after Qty(), which is the one stored, not the number as it was sent.
  if (t.quantity_change.IsZero()) return Fail(ErrInvalid("quantity_change cannot be zero"));
  t.reason = Upper(Trim(req.Reason));
  // Refusing unknown reasons here means apply later finds a movement type for the stored reason.
  if (MovementTypeOf(t.reason).empty()) return Fail(ErrInvalid("unsupported adjustment reason"));
  if (auto st = checkLocation(*db_, access, req.LocationID); !st) return Fail(st.error());
  t.item_id = req.ItemID;
  t.location_id = req.LocationID;
  t.reason_note = Trim(req.ReasonNote);
  t.status = std::string(kPending);
  t.requested_by = user;
  t.created_at = clock_->Now();
  auto id = repo_.Insert(*db_, t);
  if (!id) {
    // The item is not looked up beforehand; the insert's foreign key decides, and its violation is
    // reported as bad input rather than as a database failure.
    if (db::IsForeignKeyViolation(id.error())) {
      return Fail(ErrInvalid("item or location not found"));
    }
    return Fail(id.error().Wrap("create adjustment ticket"));
  }
  if (hooks_.notify_staff) {
    // The task owns copies of all it needs, since a background run may happen after this request
    // and its ticket are gone.
    inform("adjustment ticket notice",
           [notify = hooks_.notify_staff, hotel = hooks_.hotel_name, item = t.item_id,
            reason = t.reason, change = t.quantity_change] {
             notify("inventory:stock:approve", "Stock Adjustment Pending Approval",
                    NewAdjustmentTicketEmailHTML(hotel, item, reason, change),
                    "[" + hotel + "] Stock adjustment pending approval. Reason: " + reason +
                        ". Please log in to review.");
           });
  }
  auto found = repo_.Find(*db_, *id, false);
  if (!found) return Fail(found.error().Wrap("load adjustment ticket"));
  if (!*found) return Fail(ErrNotFound());
  return std::move(**found);
}

Result<std::vector<StockAdjustmentTicket>> Service::List(const inventory::LocationAccess& access,
                                                         const TicketListQuery& q) {
  TicketFilter f;
  f.status = Upper(Trim(q.status));
  if (!f.status.empty() && !knownStatus(f.status)) {
    return Fail(ErrInvalid("unsupported adjustment status"));
  }
  if (std::string loc = Trim(q.location_id); !loc.empty()) {
    auto id = kit::ParseUuid(loc, ErrInvalid("invalid location_id"));
    if (!id) return Fail(id.error());
    f.location = *id;
  }
  // A limit of 0 or below (or none) means the default; only a negative offset is refused.
  auto paging = kit::ParsePaging("", Trim(q.offset), kPage, ErrInvalid("invalid pagination"));
  if (!paging) return Fail(paging.error());
  f.paging = *paging;
  // Replaces the limit that ParsePaging derived from the empty text passed to it, leaving only the
  // offset from that call.
  f.paging.limit = kit::ReadLimit(Trim(q.limit), kit::LenientPage{kPage.fallback, kPage.fallback, kPage.max});
  // Narrows the result instead of refusing: the repository joins its filters with AND, so asking
  // for a location outside the caller's codes gives an empty list, not an error.
  if (!access.all) f.codes = access.codes;
  auto list = repo_.List(*db_, f);
  if (!list) return Fail(list.error().Wrap("list adjustment tickets"));
  return list;
}

Result<StockAdjustmentTicket> Service::Review(const inventory::LocationAccess& access,
                                              const Uuid& id, uint64_t reviewer,
                                              const ReviewAdjustmentTicketRequest& req) {
  if (reviewer == 0) return Fail(ErrInvalid("reviewer id is required"));
  if (!req.Approve) return Fail(ErrInvalid("approve is required"));
  const bool approve = *req.Approve;
  const std::string comment = Trim(req.ApprovalComment);
  Status st = db_->RunInTx([&](db::Tx& tx) -> Status {
    auto found = repo_.Find(tx, id, true);
    if (!found) return Fail(found.error().Wrap("load adjustment ticket"));
    if (!*found) return Fail(ErrNotFound());
    const StockAdjustmentTicket& t = **found;
    // Comes before the status test, so a caller without access to the location is refused without
    // learning whether the ticket was processed.
    if (auto s = checkLocation(tx, access, t.location_id); !s) return s;
    if (t.status != kPending) return Fail(ErrInvalid("adjustment ticket already processed"));
    Instant now = clock_->Now();
    if (!approve) {
      if (auto s = repo_.Reject(tx, id, reviewer, comment, now); !s) {
        return Fail(s.error().Wrap("reject adjustment ticket"));
      }
      return Ok();
    }
    // Stock moves first and the status last; when apply fails, the lambda returns before the
    // ticket is marked applied.
    if (auto s = apply(tx, t, reviewer); !s) return s;
    if (auto s = repo_.Apply(tx, id, reviewer, comment, now); !s) {
      return Fail(s.error().Wrap("finalize adjustment ticket"));
    }
    return Ok();
  });
  if (!st) return Fail(st.error());
  // Reads outside the finished transaction and without a lock, now with the reviewer's name joined
  // in.
  auto after = repo_.Find(*db_, id, false);
  if (!after) return Fail(after.error().Wrap("load adjustment ticket"));
  if (!*after) return Fail(ErrNotFound());
  return std::move(**after);
}

// Expects the ticket to be locked and PENDING, and the caller to give up the transaction on
// failure: a later step can fail after the location stock has already been changed.
Status Service::apply(db::Tx& tx, const StockAdjustmentTicket& t, uint64_t reviewer) {
  auto& inv = inventory_->Repo();
  const Decimal& q = t.quantity_change;
  if (t.location_id) {
    const Uuid& loc = *t.location_id;
    // An increase may be the first stock of this item at the location, so its row is created
    // before locking. A decrease creates none, and a missing row then means insufficient stock.
    if (q.IsPositive()) {
      if (auto s = inv.EnsureStockRow(tx, t.item_id, loc, reviewer); !s) {
        return Fail(s.error().Wrap("create location stock for approval"));
      }
    }
    auto rows = inv.LockStockRows(tx, {{t.item_id, loc}});
    if (!rows) return Fail(rows.error().Wrap("load location stock for approval"));
    if (rows->empty()) return Fail(ErrInsufficientStock());
    const Decimal after = rows->front().current_stock + q;
    // A result slightly below zero, down to -kStockTolerance, still passes. With 2 in stock, a
    // change of -2 leaves 0 and is accepted.
    if (after < -kStockTolerance) return Fail(ErrInsufficientStock());
    if (after > inventory::kMaxStock) {
      return Fail(ErrInvalid("stock cannot exceed " + inventory::kMaxStock.ToString(3)));
    }
    if (auto s = inv.AddToStockRow(tx, t.item_id, loc, q, reviewer); !s) {
      return Fail(s.error().Wrap("apply approved location stock change"));
    }
  }
  auto items = inv.LockItems(tx, {t.item_id}, false);
  if (!items) return Fail(items.error().Wrap("load item for approved adjustment"));
  if (items->empty()) return Fail(ErrNotFound());
  const inventory::Item& item = items->front();
  // The item's total is checked on its own, since a change that fits the location can still break
  // the total's limits. A ticket without a location changes only this total.
  const Decimal total = item.current_stock + q;
  if (total < -kStockTolerance) return Fail(ErrInsufficientStock());
  if (total > inventory::kMaxStock) {
    return Fail(ErrInvalid("stock cannot exceed " + inventory::kMaxStock.ToString(3)));
  }
  if (auto s = inv.AddToItemStock(tx, t.item_id, q); !s) {
    return Fail(s.error().Wrap("apply approved item stock change"));
  }
  if (q.IsNegative() && t.location_id) {
    // The batches give what they hold; a shortfall (stock never batched) is ignored.
    auto batches = inv.LockBatchesForDraw(tx, t.item_id, *t.location_id);
    if (!batches) return Fail(batches.error().Wrap("consume batches for adjustment"));
    Decimal held;
    for (const auto& b : *batches) held += b.quantity_on_hand;
    // For a change of -5 with 3 held in batches the draw is 3; with 8 held it is 5; with none held
    // it is 0 and the consume step is skipped.
    Decimal draw = std::min(-q, held);
    if (draw.IsPositive()) {
      auto cost = inventory_->ConsumeBatches(tx, t.item_id, *t.location_id, draw);
      if (!cost) return Fail(cost.error().Wrap("consume batches for adjustment"));
    }
  }
  inventory::StockMovement m;
  m.item_id = t.item_id;
  m.location_id = t.location_id;
  m.quantity_change = q;
  // The cost is the moving average read with the locked item; the result of ConsumeBatches is
  // checked for failure but its cost is not used here.
  m.unit_cost = item.moving_average_cost;
  // Usually the same word as the reason, but RECOUNT is booked as MANUAL_COUNT.
  m.movement_type = std::string(MovementTypeOf(t.reason));
  m.reference_id = t.id;
  m.remarks = t.reason_note;
  m.logged_by = reviewer;
  if (auto mv = inv.InsertMovement(tx, m); !mv) {
    return Fail(mv.error().Wrap("create movement for approved adjustment"));
  }
  return Ok();
}

}  // namespace dorvex::adjustments
