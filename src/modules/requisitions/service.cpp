/*
 * Takes requisitions from creation through approval or rejection to fulfilment, and moves stock
 * when one is fulfilled. Approve, Reject and Fulfil share one pattern: inside a transaction they
 * load the row under a lock, check access and status, write the change, and set the same values on
 * the object they return. Results pass through complete, which attaches lines, items and
 * locations; the access check compares location codes, so it must come after that. Fulfilment does
 * its stock work line by line in the same transaction as the status change.
 */
#include "modules/requisitions/service.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "core/kit/query.hpp"
#include "core/db/errors.hpp"
#include "core/log/logger.hpp"
#include "core/values/text.hpp"

namespace dorvex::requisitions {

namespace {

using inventory::ErrInsufficientStock;
using inventory::ErrInvalid;
using inventory::ErrNotFound;
using inventory::kStockTolerance;
using inventory::StockKey;
using text::Trim;
using text::Upper;

Error forbidden() { return Error(ErrorKind::kForbidden, "forbidden"); }

// Access to either end is enough. The codes come from the loaded location objects, so complete
// must have run on r first.
bool reaches(const inventory::LocationAccess& access, const InternalRequisition& r) {
  return access.all || access.Allows(r.from_location.code) || access.Allows(r.to_location.code);
}

// Ignores case and outer spaces, so " main " counts too. Fulfilment uses this to decide whether
// stock may be drawn from the destination instead.
bool isMain(const inventory::Location& l) { return Upper(Trim(l.code)) == "MAIN"; }

// Works in a single pass, so the ampersands it writes are not escaped again. Single quotes pass
// through unchanged, so the result suits element text and double-quoted attributes.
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

}  // namespace

// Joins the UTC date and time with six random hex digits: 09:05:07 gives the time part 090507. Two
// numbers drawn in the same second differ only in those digits and can collide, which is why
// Create retries.
std::string NewRequisitionNumber(Instant now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // gmtime_r fills a local struct, so concurrent calls don't share a buffer as they might with
  // gmtime.
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  return "REQ-" + std::string(stamp) + "-" + Upper(Uuid::NewV4().ToString().substr(0, 6));
}

std::string NewRequisitionEmailHTML(std::string_view hotel, std::string_view number,
                                    std::size_t items) {
  return "<!DOCTYPE html><html><body><h2>" + htmlEscape(hotel) +
         "</h2><h3>New Requisition Request</h3><p>A new internal requisition has been submitted "
         "and requires your review.</p><table><tr><td>Requisition No.</td><td>" +
         htmlEscape(number) + "</td></tr><tr><td>Items</td><td>" + std::to_string(items) +
         "</td></tr></table><p>Please log in to the dashboard to review this requisition.</p>"
         "</body></html>";
}

// Hands the task to the background queue when there is one, and otherwise runs it here. In that
// case a standard exception is logged and goes no further, so a failed notice does not fail the
// request that caused it. The name is moved only on the queue path, so the log line can still use
// it.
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

// Loads the lines of the whole list with one query, then attaches items and locations. The two
// maps live for one call and make each item or location be fetched once, however many lines or
// requisitions share it. A database error stops the work, but an id with no row just gives a
// zero-valued object.
Status Service::complete(db::Executor& ex, std::vector<InternalRequisition>& list) {
  std::vector<Uuid> ids;
  for (const auto& r : list) ids.push_back(r.id);
  auto lines = repo_.Lines(ex, ids);
  if (!lines) return Fail(lines.error());
  std::map<Uuid, inventory::Item> items;
  std::map<Uuid, inventory::Location> locations;
  auto location = [&](const Uuid& id) -> Result<inventory::Location> {
    if (auto it = locations.find(id); it != locations.end()) return it->second;
    auto l = inventory_->Repo().FindLocation(ex, id);
    if (!l) return Fail(l.error());
    inventory::Location found = *l ? **l : inventory::Location{};
    locations.emplace(id, found);
    return found;
  };
  // Lines are appended as the query returned them, so each requisition keeps its lines in creation
  // order.
  std::map<Uuid, std::vector<RequisitionLine>> by_requisition;
  for (auto& l : *lines) {
    auto it = items.find(l.item_id);
    if (it == items.end()) {
      auto item = inventory_->Repo().FindItem(ex, l.item_id, false);
      if (!item) return Fail(item.error());
      it = items.emplace(l.item_id, *item ? **item : inventory::Item{}).first;
    }
    l.item = it->second;
    by_requisition[l.requisition_id].push_back(std::move(l));
  }
  for (auto& r : list) {
    // Replaces whatever lines r held. For a requisition with no lines, operator[] supplies an
    // empty vector.
    r.lines = std::move(by_requisition[r.id]);
    auto from = location(r.from_location_id);
    if (!from) return Fail(from.error());
    r.from_location = *from;
    auto to = location(r.to_location_id);
    if (!to) return Fail(to.error());
    r.to_location = *to;
  }
  return Ok();
}

Result<InternalRequisition> Service::Create(const inventory::LocationAccess& access, uint64_t user,
                                            const CreateRequisitionRequest& req) {
  if (user == 0) return Fail(ErrInvalid("requested_by is required"));
  if (req.FromLocationID == req.ToLocationID) {
    return Fail(ErrInvalid("from and to locations must be different"));
  }
  if (req.Lines.empty()) return Fail(ErrInvalid("at least one line is required"));
  for (const auto& l : req.Lines) {
    // Tests the value after Qty(), which is also the value stored below, so the check and the
    // stored quantity cannot disagree.
    if (!l.RequestedQty.Qty().IsPositive()) {
      return Fail(ErrInvalid("requested quantity must be positive"));
    }
  }
  if (!access.all) {
    // The request carries location ids, but access is decided by codes. A throwaway requisition
    // with just the two ends goes through complete to fetch them, before anything is written.
    // Callers with full access skip this.
    InternalRequisition probe;
    probe.from_location_id = req.FromLocationID;
    probe.to_location_id = req.ToLocationID;
    std::vector<InternalRequisition> one{probe};
    if (auto st = complete(*db_, one); !st) return Fail(st.error().Wrap("create requisition"));
    if (!reaches(access, one.front())) return Fail(forbidden());
  }

  InternalRequisition r;
  r.id = Uuid::NewV4();
  r.from_location_id = req.FromLocationID;
  r.to_location_id = req.ToLocationID;
  r.status = std::string(kPending);
  r.requested_by = user;
  r.notes = Trim(req.Notes);
  r.created_at = clock_->Now();
  std::vector<RequisitionLine> lines;
  // Line i is stamped i microseconds after the requisition, so the third line gets +2. The line
  // query sorts by this time; with equal stamps the order would fall to the random ids.
  for (std::size_t i = 0; i < req.Lines.size(); ++i) {
    RequisitionLine l;
    l.id = Uuid::NewV4();
    l.requisition_id = r.id;
    l.item_id = req.Lines[i].ItemID;
    l.requested_qty = req.Lines[i].RequestedQty.Qty();
    // Lines keep the order they were sent in.
    l.created_at = r.created_at + std::chrono::microseconds(i);
    lines.push_back(l);
  }
  // Each attempt draws a new number and repeats the whole transaction; the ids and the lines stay
  // the same. A unique violation on the last permitted attempt is returned as an error.
  for (int attempt = 1;; ++attempt) {
    r.requisition_no = NewRequisitionNumber(clock_->Now());
    Status st = db_->RunInTx([&](db::Tx& tx) -> Status {
      if (auto s = repo_.Insert(tx, r); !s) return Fail(s.error().Wrap("create requisition"));
      if (auto s = repo_.InsertLines(tx, lines); !s) {
        return Fail(s.error().Wrap("create requisition lines"));
      }
      return Ok();
    });
    if (st) break;
    if (db::IsUniqueViolation(st.error()) && attempt < kNumberAttempts) continue;
    // An unknown location or item is found by the database's foreign keys, not by a lookup
    // beforehand, and is reported as invalid input.
    if (db::IsForeignKeyViolation(st.error())) {
      return Fail(ErrInvalid("location or item not found"));
    }
    return Fail(st.error());
  }

  // Runs after the commit, so staff are not told of a requisition that was rolled back.
  if (hooks_.notify_staff) {
    std::string number = r.requisition_no;
    std::size_t count = lines.size();
    // The task owns copies of all it needs, because a queued one may run after Create has
    // returned.
    inform("requisition notice",
           [notify = hooks_.notify_staff, hotel = hooks_.hotel_name, number, count] {
             notify("inventory:requisitions:approve", "New Requisition: " + number,
                    NewRequisitionEmailHTML(hotel, number, count),
                    "[" + hotel + "] New requisition " + number +
                        " requires your review. Please log in to the dashboard.");
           });
  }
  // The header is the one just written; complete reads the lines and locations back. The
  // requisition is already committed here, so an error from this read does not undo it.
  auto loaded = db_->ReadTx([&](db::Tx& tx) -> Result<InternalRequisition> {
    std::vector<InternalRequisition> one{r};
    one.front().lines.clear();
    if (auto st = complete(tx, one); !st) return Fail(st.error());
    return std::move(one.front());
  });
  if (!loaded) return Fail(loaded.error().Wrap("get requisition"));
  return loaded;
}

Result<InternalRequisition> Service::Get(const inventory::LocationAccess& access, const Uuid& id) {
  return db_->ReadTx([&](db::Tx& tx) -> Result<InternalRequisition> {
    auto found = repo_.Find(tx, id, false);
    if (!found) return Fail(found.error().Wrap("get requisition"));
    if (!*found) return Fail(ErrNotFound());
    std::vector<InternalRequisition> one{std::move(**found)};
    if (auto st = complete(tx, one); !st) return Fail(st.error().Wrap("get requisition"));
    if (!reaches(access, one.front())) return Fail(forbidden());
    return std::move(one.front());
  });
}

Result<std::vector<InternalRequisition>> Service::List(const inventory::LocationAccess& access,
                                                       const RequisitionListQuery& q) {
  RequisitionFilter f;
  f.status = Upper(Trim(q.status));
  if (std::string loc = Trim(q.location_id); !loc.empty()) {
    auto id = kit::ParseUuid(loc, ErrInvalid("invalid location_id"));
    if (!id) return Fail(id.error());
    f.location = *id;
  }
  // A limit of 0 or below (or none) means the default; only a negative offset is refused.
  auto paging = kit::ParsePaging("", Trim(q.offset), kPage, ErrInvalid("invalid pagination"));
  if (!paging) return Fail(paging.error());
  f.paging = *paging;
  f.paging.limit = kit::ReadLimit(Trim(q.limit), kit::LenientPage{kPage.fallback, kPage.fallback, kPage.max});
  // Restricting by code inside the query, not by dropping rows afterwards, makes limit and offset
  // count only requisitions the caller may see.
  if (!access.all) f.codes = access.codes;
  return db_->ReadTx([&](db::Tx& tx) -> Result<std::vector<InternalRequisition>> {
    auto list = repo_.List(tx, f);
    if (!list) return Fail(list.error().Wrap("list requisitions"));
    if (auto st = complete(tx, *list); !st) return Fail(st.error().Wrap("list requisitions"));
    return std::move(*list);
  });
}

// The row lock comes before the status is read. Of two requests for the same requisition, the
// second waits for the first to finish, so both cannot act on the same old status. Checking the
// status is left to the caller, since the required one differs.
Result<InternalRequisition> Service::loadLocked(db::Tx& tx, const inventory::LocationAccess& access,
                                                const Uuid& id, std::string_view context) {
  auto found = repo_.Find(tx, id, true);
  if (!found) return Fail(found.error().Wrap(context));
  if (!*found) return Fail(ErrNotFound());
  std::vector<InternalRequisition> one{std::move(**found)};
  if (auto st = complete(tx, one); !st) return Fail(st.error().Wrap(context));
  if (!reaches(access, one.front())) return Fail(forbidden());
  return std::move(one.front());
}

Result<InternalRequisition> Service::Approve(const inventory::LocationAccess& access,
                                             const Uuid& id, uint64_t user) {
  if (user == 0) return Fail(ErrInvalid("approver_id is required"));
  return db_->InTx([&](db::Tx& tx) -> Result<InternalRequisition> {
    auto r = loadLocked(tx, access, id, "load requisition for approve");
    if (!r) return Fail(r.error());
    if (r->status != kPending) {
      return Fail(ErrInvalid("requisition cannot be approved from status " + r->status));
    }
    Instant now = clock_->Now();
    if (auto st = repo_.Approve(tx, id, user, now); !st) {
      return Fail(st.error().Wrap("approve requisition"));
    }
    // Mirrors the update on the loaded object, which saves a second read.
    r->status = std::string(kApproved);
    r->approved_by = user;
    r->approved_at = now;
    return r;
  });
}

Result<InternalRequisition> Service::Reject(const inventory::LocationAccess& access,
                                            const Uuid& id) {
  return db_->InTx([&](db::Tx& tx) -> Result<InternalRequisition> {
    auto r = loadLocked(tx, access, id, "load requisition for reject");
    if (!r) return Fail(r.error());
    if (r->status != kPending) {
      return Fail(ErrInvalid("requisition cannot be rejected from status " + r->status));
    }
    if (auto st = repo_.Reject(tx, id); !st) return Fail(st.error().Wrap("reject requisition"));
    r->status = std::string(kRejected);
    return r;
  });
}

Result<InternalRequisition> Service::Fulfil(const inventory::LocationAccess& access, const Uuid& id,
                                            uint64_t user, const FulfilRequisitionRequest& req) {
  if (user == 0) return Fail(ErrInvalid("fulfiller_id is required"));
  if (req.Lines.empty()) return Fail(ErrInvalid("at least one line is required"));
  // Works on a copy, since each quantity is replaced by its Qty() value, and that is what gets
  // compared, moved and stored.
  std::vector<FulfilRequisitionLineRequest> lines = req.Lines;
  std::set<Uuid> seen;
  for (auto& l : lines) {
    l.FulfilledQty = l.FulfilledQty.Qty();
    if (!l.FulfilledQty.IsPositive()) return Fail(ErrInvalid("fulfilled_qty must be positive"));
    // A line named twice would move its stock twice but record one quantity.
    if (!seen.insert(l.LineID).second) return Fail(ErrInvalid("duplicate line in request"));
  }
  // After a successful run the status is FULFILLED, so a repeated request fails the check below
  // and cannot move the stock twice. Lines the request leaves out keep their stored quantity, yet
  // the requisition as a whole is closed.
  return db_->InTx([&](db::Tx& tx) -> Result<InternalRequisition> {
    auto r = loadLocked(tx, access, id, "load requisition for fulfil");
    if (!r) return Fail(r.error());
    if (r->status != kApproved) {
      return Fail(ErrInvalid("requisition cannot be fulfilled from status " + r->status));
    }
    if (auto st = fulfilLines(tx, *r, user, lines); !st) return Fail(st.error());
    Instant now = clock_->Now();
    if (auto st = repo_.Finalize(tx, id, user, now); !st) {
      return Fail(st.error().Wrap("finalize requisition"));
    }
    r->status = std::string(kFulfilled);
    r->fulfilled_by = user;
    r->fulfilled_at = now;
    return r;
  });
}

// First checks the lines and collects stock keys, then creates and locks the stock rows, and last
// moves the stock line by line. Must run inside the caller's transaction, because a later line can
// fail after earlier ones have moved.
Status Service::fulfilLines(db::Tx& tx, InternalRequisition& r, uint64_t user,
                            const std::vector<FulfilRequisitionLineRequest>& lines) {
  auto& inv = inventory_->Repo();
  std::map<Uuid, RequisitionLine*> by_id;
  // Pointers into r.lines stay valid because the vector is not resized here. Writing through them
  // puts the new quantities into the requisition that Fulfil returns.
  for (auto& l : r.lines) by_id[l.id] = &l;
  std::vector<StockKey> keys;
  for (const auto& want : lines) {
    auto it = by_id.find(want.LineID);
    if (it == by_id.end()) return Fail(ErrInvalid("line not found in requisition"));
    // Fulfilling less than requested is allowed; more is accepted only within the tolerance.
    if (want.FulfilledQty > it->second->requested_qty + kStockTolerance) {
      return Fail(ErrInvalid("fulfilled quantity exceeds requested quantity"));
    }
    // Both ends are needed: one is drawn from and the other added to, and the two may trade places
    // below.
    keys.emplace_back(it->second->item_id, r.from_location_id);
    keys.emplace_back(it->second->item_id, r.to_location_id);
  }
  // Sorting gives requests the same order for creating rows. Two lines with the same item would
  // repeat its keys, so duplicates are dropped.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  // Rows this request had to create did not exist before it: they are the "no row" cases.
  auto created = repo_.CreateMissingStockRows(tx, keys, user);
  if (!created) return Fail(created.error().Wrap("load from-location stock"));
  // These rows now exist with stock 0, so a lookup alone could no longer tell a missing row from
  // an empty one.
  std::set<StockKey> absent(created->begin(), created->end());
  auto locked = inventory_->LockForStockChange(tx, keys, false, user);
  if (!locked) return Fail(locked.error().Wrap("load from-location stock"));
  std::map<Uuid, inventory::Item> items;
  for (auto& i : *locked) items.emplace(i.id, std::move(i));

  // Reads the row afresh on each call, so a second line for the same item sees what the first one
  // moved.
  auto stockAt = [&](const Uuid& item, const Uuid& location,
                     std::string_view context) -> Result<Decimal> {
    auto row = inv.FindStockRow(tx, item, location);
    if (!row) return Fail(row.error().Wrap(context));
    if (!*row) return Fail(ErrInsufficientStock());
    return (*row)->current_stock;
  };

  const bool to_is_main = isMain(r.to_location);
  for (const auto& want : lines) {
    RequisitionLine& line = *by_id[want.LineID];
    const Decimal q = want.FulfilledQty;
    auto item_it = items.find(line.item_id);
    if (item_it == items.end()) return Fail(ErrNotFound().Wrap("load item for orphan stock check"));
    const inventory::Item& item = item_it->second;
    // The direction is held in two pointers. The fallback to MAIN swaps them, and the deduction,
    // batches and movements below all follow.
    const inventory::Location* src = &r.from_location;
    const inventory::Location* dst = &r.to_location;
    bool swapped = false;
    Decimal src_stock;

    if (absent.contains({item.id, r.from_location_id})) {
      if (!to_is_main) {
        // Stock not held at any location is placed at the source when first drawn.
        auto allocated = repo_.AllocatedStock(tx, item.id);
        if (!allocated) return Fail(allocated.error().Wrap("sum allocated location stock"));
        Decimal unallocated = (item.current_stock - *allocated).Qty();
        // The location rows can add up to more than the item total; then nothing is left to place.
        if (unallocated.IsNegative()) unallocated = Decimal();
        if (q > unallocated + kStockTolerance) return Fail(ErrInsufficientStock());
        // Places the whole unallocated amount, not just q. With an item total of 100 and 70 held
        // in location rows, the source gets 30; moving 20 then leaves 10 there.
        if (auto st = repo_.SetStockRow(tx, item.id, r.from_location_id, unallocated, user); !st) {
          return Fail(st.error().Wrap("create location stock for orphan sync"));
        }
        // From here the row counts as present, so a later line for this item reads its stock
        // instead of placing the remainder again.
        absent.erase({item.id, r.from_location_id});
        src_stock = unallocated;
      } else {
        // Neither end had a row before this request, so there is nothing to draw from.
        if (absent.contains({item.id, r.to_location_id})) return Fail(ErrInsufficientStock());
        auto main_stock = stockAt(item.id, r.to_location_id, "load fallback from-location stock");
        if (!main_stock) return Fail(main_stock.error());
        // The source never held the item and the destination is MAIN, so stock goes the other way:
        // out of MAIN and into the from-location.
        std::swap(src, dst);
        swapped = true;
        src_stock = *main_stock;
      }
    } else {
      auto stock = stockAt(item.id, r.from_location_id, "load from-location stock");
      if (!stock) return Fail(stock.error());
      src_stock = *stock;
    }

    // Second chance for a source row that holds too little: when the destination is MAIN, draw
    // from there. With 3 at the source, 50 at MAIN and q of 10, MAIN ends at 40 and the source at
    // 13. A line already swapped has tried MAIN, so it fails.
    if (q > src_stock + kStockTolerance) {
      if (swapped || !to_is_main) return Fail(ErrInsufficientStock());
      if (absent.contains({item.id, r.to_location_id})) return Fail(ErrInsufficientStock());
      auto main_stock =
          stockAt(item.id, r.to_location_id, "load fallback stock when source insufficient");
      if (!main_stock) return Fail(main_stock.error());
      if (q > *main_stock + kStockTolerance) return Fail(ErrInsufficientStock());
      std::swap(src, dst);
      swapped = true;
    }

    if (auto st = inv.AddToStockRow(tx, item.id, src->id, -q, user); !st) {
      return Fail(st.error().Wrap("deduct from-location stock"));
    }
    // The destination row exists: created above when it was missing, with stock 0.
    absent.erase({item.id, dst->id});
    if (auto st = inv.AddToStockRow(tx, item.id, dst->id, q, user); !st) {
      return Fail(st.error().Wrap("add to-location stock"));
    }
    if (auto st = inventory_->TransferBatches(tx, item.id, src->id, dst->id, q); !st) {
      return Fail(st.error().Wrap("transfer batches"));
    }
    // The two movements form a pair with opposite quantities, tied to the requisition by
    // reference_id. The cost is the item's average as loaded when the rows were locked, so both
    // sides carry the same value.
    inventory::StockMovement out;
    out.item_id = item.id;
    out.location_id = src->id;
    out.quantity_change = -q;
    out.unit_cost = item.moving_average_cost;
    out.movement_type = "TRANSFER_OUT";
    out.reference_id = r.id;
    out.remarks = "transfer to " + dst->code;
    out.logged_by = user;
    if (auto m = inv.InsertMovement(tx, out); !m) {
      return Fail(m.error().Wrap("create transfer-out movement"));
    }
    // Copying the first movement keeps item, cost, reference and user the same on both sides.
    inventory::StockMovement in = out;
    in.location_id = dst->id;
    in.quantity_change = q;
    in.movement_type = "TRANSFER_IN";
    in.remarks = "transfer from " + src->code;
    if (auto m = inv.InsertMovement(tx, in); !m) {
      return Fail(m.error().Wrap("create transfer-in movement"));
    }
    Instant now = clock_->Now();
    if (auto st = repo_.SetFulfilled(tx, line.id, q, now); !st) {
      return Fail(st.error().Wrap("update requisition line fulfilled qty"));
    }
    // Keeps the returned line in step with the row just updated.
    line.fulfilled_qty = q;
    line.updated_at = now;
  }
  return Ok();
}

}  // namespace dorvex::requisitions
