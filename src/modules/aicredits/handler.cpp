/*
 * Exposes the AI credit wallet over HTTP, to staff and to the assistant service. Staff routes are
 * guarded by permissions and internal routes by a shared secret, and both balance routes end in
 * the same method. Each handler reads its request, makes one service call and answers with JSON,
 * or hands the error to ReplyError. The routes capture a plain pointer to the handler, so it must
 * outlive the router they are registered on.
 */
#include "modules/aicredits/handler.hpp"

#include "core/http/auth.hpp"
#include "core/kit/handler.hpp"

namespace dorvex::aicredits {

namespace {

using kit::Answers;
using kit::ReplyError;

// Each handler passes its own entry to ReplyError together with the service's error, so a new
// endpoint needs its own text.
const Answers kBalance{"failed to get credit balance"};
const Answers kList{"failed to list credit transactions"};
const Answers kTopup{"failed to top up credits"};
const Answers kDebit{"failed to debit credits"};

openapi::Schema balanceSchema() { return openapi::Object({{"balance", openapi::Integer()}}); }

}  // namespace

void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  using openapi::Doc;
  // Two groups share one path because the permissions differ: ai:assistant:use opens the balance,
  // while the ledger and top-ups need ai:credits:manage.
  auto use = authed.Group("/ai/credits", {http::PermissionRequired("ai:assistant:use")});
  use.GET(
      "/balance", [this](http::Context& c) { GetBalance(c); },
      Doc("The AI credit balance").Returns(200, balanceSchema()));

  auto manage = authed.Group("/ai/credits", {http::PermissionRequired("ai:credits:manage")});
  manage.GET(
      "/transactions", [this](http::Context& c) { ListTransactions(c); },
      Doc("List AI credit transactions, newest first")
          .Query("type", openapi::Enum({kTypeTopup, kTypeUsage}))
          .Query("user_id", openapi::Integer(), "the staff user whose runs used the credits")
          .Query("limit", openapi::Integer(), "page size 1–200; otherwise 50")
          .Query("offset", openapi::Integer(), "rows to skip; negative is 0")
          .Returns(200, openapi::ListAnswer("transactions", TransactionRowSchema()))
          .Errors({400}));
  manage.POST(
      "/topup", [this](http::Context& c) { Topup(c); },
      Doc("Add AI credits to the wallet")
          .Body(TopupRequestRecord())
          .Returns(200, openapi::Object({{"transaction", CreditTransactionSchema()},
                                         {"balance", openapi::Integer()}})));
}

void Handler::RegisterInternalRoutes(const http::RouteGroup& root, std::string secret) {
  using openapi::Doc;
  auto internal =
      root.Group("/internal/ai/credits", {http::InternalSecretRequired(std::move(secret))});
  internal.GET(
      "/balance", [this](http::Context& c) { GetBalance(c); },
      Doc("The AI credit balance, for the assistant service").Returns(200, balanceSchema()));
  internal.POST(
      "/debit", [this](http::Context& c) { Debit(c); },
      Doc("Charge the credits of one assistant run")
          .Body(DebitRequestRecord())
          .Returns(200, openapi::Object({{"credits_debited", openapi::Integer()},
                                         {"balance_after", openapi::Integer()}}))
          .Describe("A run id already charged answers its first charge and debits nothing."));
}

void Handler::GetBalance(http::Context& c) {
  auto balance = service_->Balance();
  if (!balance) return ReplyError(c, balance.error(), kBalance);
  c.JSON(200, {{"balance", *balance}});
}

void Handler::ListTransactions(http::Context& c) {
  TransactionListQuery q;
  q.type = c.req.Query("type");
  q.user_id = c.req.Query("user_id");
  q.limit = c.req.Query("limit");
  q.offset = c.req.Query("offset");
  auto page = service_->ListTransactions(q);
  if (!page) return ReplyError(c, page.error(), kList);
  // The count is taken from the service's page, not worked out from the rows sent.
  c.JSON(200, {{"transactions", kit::List(page->rows)}, {"count", page->count}});
}

// The signed-in user is recorded as the one who topped up; the request body has no field for it.
// That is why a missing user ends in 401 before the body is read.
void Handler::Topup(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto req = kit::Bind(c, TopupRequestRecord());
  // The binder has already answered a bad body, so nothing more may be written here.
  if (!req) return;
  auto row = service_->Topup(me->UserID, *req);
  if (!row) return ReplyError(c, row.error(), kTopup);
  // The balance comes from the new ledger row, not from a second read, so it matches this top-up
  // even if another change follows at once.
  c.JSON(200, {{"transaction", ToJson(*row)}, {"balance", row->balance_after}});
}

// Has no signed-in user: the user to charge comes from the body, and the group's secret check is
// what admits the call.
void Handler::Debit(http::Context& c) {
  auto req = kit::Bind(c, DebitRequestRecord());
  if (!req) return;
  auto row = service_->Debit(*req);
  if (!row) return ReplyError(c, row.error(), kDebit);
  // Usage is stored as a negative amount, so the sign is flipped: a row of -12 answers 12 credits
  // debited. For a run charged before, the row is that first charge, and balance_after is the
  // balance as it stood then.
  c.JSON(200, {{"credits_debited", -row->amount}, {"balance_after", row->balance_after}});
}

}  // namespace dorvex::aicredits
