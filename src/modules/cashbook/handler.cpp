#include "modules/cashbook/handler.hpp"

#include "core/http/auth.hpp"

namespace dorvex::cashbook {

namespace {

// The texts one handler answers for the module's errors; an empty text means the error cannot
// happen there and is answered as a failure.
struct Answers {
  std::string_view failed;  // 500
  std::string_view not_found = {};
  std::string_view conflict = {};
  int not_found_status = 404;
};

// The one place module errors become status codes: invalid input 400 with its text, not found
// and conflict with the handler's text, anything else 500 with the handler's fixed text (the
// cause goes to the request log, not to the client). An error still carrying a SQLSTATE is never
// the client's fault.
void fail(http::Context& c, const Error& e, const Answers& a) {
  if (e.kind == ErrorKind::kInvalidInput && e.sqlstate.empty()) return c.Error(400, e.message);
  if (e.kind == ErrorKind::kNotFound && e.sqlstate.empty() && !a.not_found.empty()) {
    c.AttachError(e.message);
    return c.Error(a.not_found_status, a.not_found);
  }
  if (e.kind == ErrorKind::kConflict && e.sqlstate.empty() && !a.conflict.empty()) {
    return c.Error(409, a.conflict);
  }
  c.AttachError(e.message);
  c.Error(500, a.failed);
}

template <class T>
std::optional<T> bind(http::Context& c, const json::Record<T>& record) {
  auto r = record.Bind(c.req.body);
  if (!r) {
    c.Error(400, r.error().message);
    return std::nullopt;
  }
  return std::move(*r);
}

template <class T>
nlohmann::json list(const std::vector<T>& items) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& i : items) out.push_back(ToJson(i));
  return out;
}

const Answers kCreateCategory{
    "failed to create category", {}, "category with given code already exists"};
const Answers kListCategories{"failed to list categories"};
const Answers kCreateEntry{"failed to create entry"};
const Answers kListEntries{"failed to list entries"};
const Answers kGetEntry{"failed to load entry", "entry not found"};
const Answers kSummary{"failed to get summary"};
// A missing system category is the installation's fault, not the request's.
const Answers kTransfer{"failed to create transfer",
                        "system transfer categories not found; please contact support",
                        {},
                        500};

}  // namespace

void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  auto g = authed.Group("", {http::PermissionRequired("cashbook:manage")});
  g.POST("/cashbook/categories", [this](http::Context& c) { CreateCategory(c); });
  g.GET("/cashbook/categories", [this](http::Context& c) { ListCategories(c); });
  g.POST("/cashbook/entries", [this](http::Context& c) { CreateEntry(c); });
  g.GET("/cashbook/entries", [this](http::Context& c) { ListEntries(c); });
  g.GET("/cashbook/entries/:id", [this](http::Context& c) { GetEntry(c); });
  g.GET("/cashbook/summary", [this](http::Context& c) { GetSummary(c); });
  g.POST("/cashbook/transfer", [this](http::Context& c) { CreateTransfer(c); });
}

void Handler::CreateCategory(http::Context& c) {
  auto req = bind(c, CreateCategoryRequestRecord());
  if (!req) return;
  auto cat = service_->CreateCategory(*req);
  if (!cat) return fail(c, cat.error(), kCreateCategory);
  c.JSON(201, ToJson(*cat));
}

void Handler::ListCategories(http::Context& c) {
  CategoryListQuery q;
  q.type = c.req.Query("type");
  q.limit = c.req.Query("limit");
  q.offset = c.req.Query("offset");
  auto cats = service_->ListCategories(q);
  if (!cats) return fail(c, cats.error(), kListCategories);
  c.JSON(200, {{"categories", list(cats->items)},
               {"count", cats->items.size()},
               {"total", cats->total}});
}

void Handler::CreateEntry(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto req = bind(c, CreateEntryRequestRecord());
  if (!req) return;
  auto e = service_->CreateEntry(me->UserID, *req);
  if (!e) return fail(c, e.error(), kCreateEntry);
  c.JSON(201, ToJson(*e));
}

void Handler::ListEntries(http::Context& c) {
  EntryListQuery q;
  q.type = c.req.Query("type");
  q.account_type = c.req.Query("account_type");
  q.category_id = c.req.Query("category_id");
  q.from = c.req.Query("from");
  q.to = c.req.Query("to");
  q.limit = c.req.Query("limit");
  q.offset = c.req.Query("offset");
  auto entries = service_->ListEntries(q);
  if (!entries) return fail(c, entries.error(), kListEntries);
  c.JSON(200, {{"entries", list(entries->items)},
               {"count", entries->items.size()},
               {"total", entries->total}});
}

void Handler::GetEntry(http::Context& c) {
  auto id = ParseID(c.Param("id"));
  if (!id) return c.Error(400, id.error().message);
  auto e = service_->GetEntry(*id);
  if (!e) return fail(c, e.error(), kGetEntry);
  c.JSON(200, ToJson(*e));
}

void Handler::GetSummary(http::Context& c) {
  SummaryQuery q;
  q.from = c.req.Query("from");
  q.to = c.req.Query("to");
  auto s = service_->Summary(q);
  if (!s) return fail(c, s.error(), kSummary);
  c.JSON(200, ToJson(*s));
}

void Handler::CreateTransfer(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto req = bind(c, TransferRequestRecord());
  if (!req) return;
  auto t = service_->Transfer(me->UserID, *req);
  if (!t) return fail(c, t.error(), kTransfer);
  c.JSON(201, ToJson(*t));
}

}  // namespace dorvex::cashbook
