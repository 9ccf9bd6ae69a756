/*
 * Exposes the cashbook service over HTTP: categories, entries, a summary and transfers between
 * books. RegisterRoutes ties paths to methods that share one shape: read the input, call the
 * service, then answer with JSON or hand the error to ReplyError with that route's texts. A method
 * stops as soon as a step yields nothing, and the two that record money take the user from the
 * session before reading the body.
 */
#include "modules/cashbook/handler.hpp"

#include "core/http/auth.hpp"
#include "core/kit/handler.hpp"

namespace dorvex::cashbook {

namespace {

using kit::Answers;
using kit::ReplyError;

constexpr std::string_view kInvalidId = "invalid input: invalid uuid";

// The texts go by position: the general failure, then not found, then conflict. The empty braces
// skip the middle one, since creating a category looks nothing up.
const Answers kCreateCategory{
    "failed to create category", {}, "category with given code already exists"};
const Answers kListCategories{"failed to list categories"};
const Answers kCreateEntry{"failed to create entry"};
const Answers kListEntries{"failed to list entries"};
const Answers kGetEntry{"failed to load entry", "entry not found"};
const Answers kSummary{"failed to get summary"};
const Answers kTransfer{"failed to create transfer"};
// A missing system category is the installation's fault, not the request's: a 500 with its own
// text rather than a 404.
constexpr std::string_view kNoTransferCategories =
    "system transfer categories not found; please contact support";

}  // namespace

void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  using openapi::Doc;
  // The empty prefix leaves the paths as they are; the group exists to put the permission check on
  // the routes below. A route added to authed directly would miss it.
  auto g = authed.Group("", {http::PermissionRequired("cashbook:manage")});
  // The lambdas here capture this, so the handler object must outlive the router that holds them.
  g.POST(
      "/cashbook/categories", [this](http::Context& c) { CreateCategory(c); },
      Doc("Create a cashbook category")
          .Body(CreateCategoryRequestRecord())
          .Returns(201, CategorySchema())
          .Errors({409}));
  g.GET(
      "/cashbook/categories", [this](http::Context& c) { ListCategories(c); },
      Doc("List cashbook categories")
          .Query(CategoryListQueryRecord())
          .Returns(200, CategoryPageSchema()));
  g.POST(
      "/cashbook/entries", [this](http::Context& c) { CreateEntry(c); },
      Doc("Record a cashbook entry")
          .Body(CreateEntryRequestRecord())
          .Returns(201, EntrySchema())
          .Errors({401, 404}));
  g.GET(
      "/cashbook/entries", [this](http::Context& c) { ListEntries(c); },
      Doc("List cashbook entries")
          .Query(EntryListQueryRecord())
          .Returns(200, EntryPageSchema()));
  g.GET(
      "/cashbook/entries/:id", [this](http::Context& c) { GetEntry(c); },
      Doc("Get a cashbook entry")
          .Path("id", openapi::UuidText())
          .Returns(200, EntrySchema())
          .Errors({404}));
  g.GET(
      "/cashbook/summary", [this](http::Context& c) { GetSummary(c); },
      Doc("Cashbook totals over a period")
          .Query(SummaryQueryRecord())
          .Returns(200, SummarySchema()));
  // The documented errors leave out 404 because CreateTransfer answers missing system categories
  // with a 500.
  g.POST(
      "/cashbook/transfer", [this](http::Context& c) { CreateTransfer(c); },
      Doc("Transfer between the cash and bank books")
          .Body(TransferRequestRecord())
          .Returns(201, TransferSchema())
          .Errors({401}));
}

void Handler::CreateCategory(http::Context& c) {
  auto req = kit::Bind(c, CreateCategoryRequestRecord());
  // Returns without writing an answer, relying on the binding helper to have sent one for bad
  // input. The other methods stop the same way.
  if (!req) return;
  auto cat = service_->CreateCategory(*req);
  if (!cat) return ReplyError(c, cat.error(), kCreateCategory);
  c.JSON(201, ToJson(*cat));
}

void Handler::ListCategories(http::Context& c) {
  auto q = kit::BindQuery(c, CategoryListQueryRecord());
  if (!q) return;
  auto cats = service_->ListCategories(*q);
  if (!cats) return ReplyError(c, cats.error(), kListCategories);
  // The count is the number of rows in this answer, while the total comes from the service: a page
  // of 20 out of 45 categories gives 20 and 45.
  c.JSON(200, {{"categories", kit::List(cats->items)},
               {"count", cats->items.size()},
               {"total", cats->total}});
}

void Handler::CreateEntry(http::Context& c) {
  auto me = kit::SignedInUser(c);
  if (!me) return;
  auto req = kit::Bind(c, CreateEntryRequestRecord());
  if (!req) return;
  // The user id comes from the session, not from the body, so a request cannot name someone else
  // as the one recording the entry.
  auto e = service_->CreateEntry(me->UserID, *req);
  if (!e) return ReplyError(c, e.error(), kCreateEntry);
  c.JSON(201, ToJson(*e));
}

void Handler::ListEntries(http::Context& c) {
  auto q = kit::BindQuery(c, EntryListQueryRecord());
  if (!q) return;
  auto entries = service_->ListEntries(*q);
  if (!entries) return ReplyError(c, entries.error(), kListEntries);
  c.JSON(200, {{"entries", kit::List(entries->items)},
               {"count", entries->items.size()},
               {"total", entries->total}});
}

void Handler::GetEntry(http::Context& c) {
  // A malformed id is answered here with kInvalidId and does not reach the service, so "entry not
  // found" is kept for well-formed ids.
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto e = service_->GetEntry(*id);
  if (!e) return ReplyError(c, e.error(), kGetEntry);
  c.JSON(200, ToJson(*e));
}

void Handler::GetSummary(http::Context& c) {
  auto q = kit::BindQuery(c, SummaryQueryRecord());
  if (!q) return;
  auto s = service_->Summary(*q);
  if (!s) return ReplyError(c, s.error(), kSummary);
  c.JSON(200, ToJson(*s));
}

void Handler::CreateTransfer(http::Context& c) {
  auto me = kit::SignedInUser(c);
  if (!me) return;
  auto req = kit::Bind(c, TransferRequestRecord());
  if (!req) return;
  auto t = service_->Transfer(me->UserID, *req);
  // Singles out a not-found raised without an SQL state. It must come before the general
  // ReplyError, which would otherwise handle it as an ordinary not-found. The service's own
  // message is attached to the context, while the client gets the fixed text.
  if (!t && t.error().kind == ErrorKind::kNotFound && t.error().sqlstate.empty()) {
    c.AttachError(t.error().message);
    return c.Error(500, kNoTransferCategories);
  }
  if (!t) return ReplyError(c, t.error(), kTransfer);
  c.JSON(201, ToJson(*t));
}

}  // namespace dorvex::cashbook
