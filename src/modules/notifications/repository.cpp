/*
 * Reads the records that wait for approval or payment and shapes each row into a NotificationItem
 * ready to show. Each source method follows the same path: ask hasTable, return an empty list if
 * the table is absent, run one limited query, then build title, subtitle and link row by row. The
 * first two columns are the id and the instant in each query, and the later ones are read by
 * position. The only shared state is the set of known tables, guarded by a mutex.
 */
#include "modules/notifications/repository.hpp"

#include "core/db/instant.hpp"

namespace dorvex::notifications {

namespace {

// Goes last in each query, after ORDER BY; the leading space separates it from the text before.
// The number is a compile-time constant, so no outside input reaches the SQL here.
std::string limit() { return " LIMIT " + std::to_string(kPerSource); }

// The source's instant, for the newest-first order; a row without one sorts last.
std::string createdAt(std::string_view alias) {
  // The epoch stands in for a missing created_at, which puts the row at the end of the
  // newest-first merge. The queries order by the raw column with NULLS LAST, so such rows are also
  // the first to fall to the limit.
  return db::InstantSql("COALESCE(" + std::string(alias) + ".created_at, to_timestamp(0))");
}

}  // namespace

// Answers from the set of known tables when it can, and asks the database otherwise. The lock is
// held only around the set and never during the query, so a slow database doesn't hold up threads
// asking about other tables. Two threads may therefore ask about the same table at once; the
// second emplace then changes nothing.
Result<bool> Repository::hasTable(db::Executor& q, std::string_view table) {
  {
    std::lock_guard lock(mu_);
    if (present_.contains(table)) return true;
  }
  // to_regclass gives NULL for an unknown name instead of raising an error. That matters because
  // the caller runs this inside a transaction, which PostgreSQL would abort on an error, failing
  // the sources that follow.
  auto row = q.QueryRow("SELECT to_regclass($1) IS NOT NULL", {std::string(table)});
  if (!row) return Fail(row.error());
  bool present = row->Bool(0);
  if (present) {
    std::lock_guard lock(mu_);
    present_.emplace(table);
  }
  return present;
}

Result<std::vector<NotificationItem>> Repository::UnapprovedReservations(db::Executor& q) {
  auto has = hasTable(q, "reservations");
  if (!has) return Fail(has.error());
  if (!*has) return std::vector<NotificationItem>{};
  // The inner SELECT DISTINCT lists a room number once even if several reservation_rooms rows lead
  // to it, and string_agg joins the numbers with ", ", the separator RoomsLabel looks for. A
  // reservation without rooms gives an empty string. Ordering by r.id after created_at makes the
  // choice of rows repeatable when instants are equal.
  auto rows = q.Query(
      "SELECT r.id::text, " + createdAt("r") +
      ", COALESCE(g.name, ''), COALESCE(to_char(r.check_in, 'DD Mon YYYY'), ''),"
      " COALESCE(to_char(r.check_out, 'DD Mon YYYY'), ''),"
      " COALESCE((SELECT string_agg(n.room_number, ', ' ORDER BY n.room_number)"
      "   FROM (SELECT DISTINCT rm.room_number FROM reservation_rooms rr"
      "         JOIN rooms rm ON rm.id = rr.room_id WHERE rr.reservation_id = r.id) n), '')"
      " FROM reservations r LEFT JOIN guests g ON g.id = r.guest_id"
      " WHERE r.is_approved = FALSE AND r.status IN ('PENDING', 'CONFIRMED', 'CHECKED_IN')"
      " ORDER BY r.created_at DESC NULLS LAST, r.id" +
      limit());
  if (!rows) return Fail(rows.error());
  std::vector<NotificationItem> out;
  for (const auto& row : *rows) {
    NotificationItem item;
    item.id = item.reference_id = row.Text(0);
    item.created_at = db::ReadInstant(row, 1);
    item.type = "reservation_approval";
    item.title = "Unapproved Reservation";
    // Columns by position: 5 rooms, 2 guest, 3 check-in, 4 check-out. Changing the SELECT list
    // means changing these too.
    item.subtitle = ReservationSubtitle(row.Text(5), row.Text(2), row.Text(3), row.Text(4));
    item.link_path = "/dashboard/reservations/list";
    out.push_back(std::move(item));
  }
  return out;
}

Result<std::vector<NotificationItem>> Repository::RequestedPurchaseOrders(db::Executor& q) {
  auto has = hasTable(q, "purchase_orders");
  if (!has) return Fail(has.error());
  if (!*has) return std::vector<NotificationItem>{};
  auto rows = q.Query("SELECT po.id::text, " + createdAt("po") +
                      ", po.order_number, s.name, po.destination_id::text"
                      " FROM purchase_orders po LEFT JOIN suppliers s ON s.id = po.supplier_id"
                      " WHERE po.status = 'REQUESTED' ORDER BY po.created_at DESC NULLS LAST, po.id" +
                      limit());
  if (!rows) return Fail(rows.error());
  std::vector<NotificationItem> out;
  for (const auto& row : *rows) {
    NotificationItem item;
    item.id = item.reference_id = row.Text(0);
    item.created_at = db::ReadInstant(row, 1);
    item.type = "purchase_order";
    item.title = "Purchase Order Pending Approval";
    item.subtitle = "PO #" + row.Text(2);
    // The supplier comes through a LEFT JOIN and may be NULL; the subtitle is then just the order
    // number, as in "PO #17".
    if (auto supplier = row.OptText(3); supplier && !supplier->empty()) {
      item.subtitle += " · " + *supplier;
    }
    item.link_path = "/dashboard/inventory/departments/" + row.OptText(4).value_or("") + "?tab=po";
    out.push_back(std::move(item));
  }
  return out;
}

Result<std::vector<NotificationItem>> Repository::PendingRequisitions(db::Executor& q) {
  auto has = hasTable(q, "internal_requisitions");
  if (!has) return Fail(has.error());
  if (!*has) return std::vector<NotificationItem>{};
  auto rows = q.Query(
      "SELECT r.id::text, " + createdAt("r") +
      ", r.requisition_no, fl.name, tl.name, r.to_location_id::text"
      " FROM internal_requisitions r"
      " LEFT JOIN locations fl ON fl.id = r.from_location_id"
      " LEFT JOIN locations tl ON tl.id = r.to_location_id"
      " WHERE r.status = 'PENDING' ORDER BY r.created_at DESC NULLS LAST, r.id" +
      limit());
  if (!rows) return Fail(rows.error());
  std::vector<NotificationItem> out;
  for (const auto& row : *rows) {
    NotificationItem item;
    item.id = item.reference_id = row.Text(0);
    item.created_at = db::ReadInstant(row, 1);
    item.type = "requisition";
    item.title = "Requisition Pending Approval";
    item.subtitle = "#" + row.Text(2);
    auto from = row.OptText(3);
    auto to = row.OptText(4);
    // Both location names must be known, otherwise neither is shown: "#17 · Store → Bar", or just
    // "#17".
    if (from && to && !from->empty() && !to->empty()) item.subtitle += " · " + *from + " → " + *to;
    // The link leads to the receiving location (to_location_id), not the one the goods come from.
    item.link_path = "/dashboard/inventory/departments/" + row.OptText(5).value_or("") +
                     "?tab=requisitions";
    out.push_back(std::move(item));
  }
  return out;
}

Result<std::vector<NotificationItem>> Repository::OpenSupplierBills(db::Executor& q) {
  auto has = hasTable(q, "supplier_bills");
  if (!has) return Fail(has.error());
  if (!*has) return std::vector<NotificationItem>{};
  // The due date is written as YYYY-MM-DD for Date::Parse below and only then put into display
  // form. A NULL due_date stays NULL through to_char.
  auto rows = q.Query("SELECT b.id::text, " + createdAt("b") +
                      ", b.bill_number, COALESCE(s.name, ''), b.balance::text,"
                      " to_char(b.due_date, 'YYYY-MM-DD')"
                      " FROM supplier_bills b LEFT JOIN suppliers s ON s.id = b.supplier_id"
                      " WHERE b.status IN ('OPEN', 'PARTIAL')"
                      " ORDER BY b.created_at DESC NULLS LAST, b.id" +
                      limit());
  if (!rows) return Fail(rows.error());
  std::vector<NotificationItem> out;
  for (const auto& row : *rows) {
    NotificationItem item;
    item.id = item.reference_id = row.Text(0);
    item.created_at = db::ReadInstant(row, 1);
    item.type = "supplier_bill";
    item.title = "Unpaid Bill: " + row.Text(2);
    auto balance = Decimal::Parse(row.Text(4));
    // A balance that doesn't parse is shown as the database wrote it, so one odd value doesn't
    // fail the whole feed. A parsed 12.5 reads "12.50".
    item.subtitle = row.Text(3) + " · Balance: " + (balance ? balance->ToString(2) : row.Text(4));
    // The due part is left out when the date is NULL or doesn't parse.
    if (auto due = row.OptText(5)) {
      if (auto date = Date::Parse(*due)) item.subtitle += " · Due: " + DayMonthYear(*date);
    }
    item.link_path = "/dashboard/accounting/supplier-bills";
    out.push_back(std::move(item));
  }
  return out;
}

Result<std::vector<NotificationItem>> Repository::PendingAdjustmentTickets(db::Executor& q) {
  auto has = hasTable(q, "stock_adjustment_tickets");
  if (!has) return Fail(has.error());
  if (!*has) return std::vector<NotificationItem>{};
  // The location for the link falls back in steps: the ticket's own, then the one with code MAIN,
  // then an empty string.
  auto rows = q.Query(
      "SELECT t.id::text, " + createdAt("t") +
      ", COALESCE(i.name, ''), t.quantity_change::text, COALESCE(t.reason, ''),"
      " COALESCE(t.location_id::text,"
      "          (SELECT l.id::text FROM locations l WHERE l.code = 'MAIN' LIMIT 1), '')"
      " FROM stock_adjustment_tickets t LEFT JOIN items i ON i.id = t.item_id"
      " WHERE t.status = 'PENDING' ORDER BY t.created_at DESC NULLS LAST, t.id" +
      limit());
  if (!rows) return Fail(rows.error());
  std::vector<NotificationItem> out;
  for (const auto& row : *rows) {
    NotificationItem item;
    item.id = item.reference_id = row.Text(0);
    item.created_at = db::ReadInstant(row, 1);
    item.type = "stock_adjustment";
    item.title = "Stock Adjustment Pending";
    auto quantity = Decimal::Parse(row.Text(3));
    // A quantity of 5 for an item named Soap gives "Soap · +5.00 units"; text that doesn't parse
    // is shown unchanged, without an added sign.
    item.subtitle = row.Text(2) + " · " + (quantity ? SignedQuantity(*quantity) : row.Text(3)) +
                    " units";
    if (std::string reason = row.Text(4); !reason.empty()) item.subtitle += " · " + reason;
    item.link_path = "/dashboard/inventory/departments/" + row.Text(5) + "?tab=adjustments";
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace dorvex::notifications
