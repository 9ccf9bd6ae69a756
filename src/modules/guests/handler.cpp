/*
 * Serves the guest routes over HTTP by turning requests into calls on the guest service and its
 * results into JSON. A handler first reads its path id, query or body through the kit helpers and
 * stops when one yields nothing; those early returns write no reply, so they count on the helper
 * having done it. It then calls the service and answers either the result or, through ReplyError,
 * a text from the constants below. Whole guests leave through guestJson, so photo keys are
 * resolved in one place.
 */
#include "modules/guests/handler.hpp"

#include "core/http/auth.hpp"
#include "core/kit/handler.hpp"

namespace dorvex::guests {

namespace {

using kit::Answers;
using kit::ReplyError;

// Path ids that are not uuids answer the module's invalid-input text.
constexpr std::string_view kInvalidId = "invalid input: invalid uuid";
constexpr std::string_view kGuestNotFound = "guest not found";
constexpr std::string_view kPhoneTaken = "guest with given phone already exists";

// One set of reply texts per operation. The first is the fallback for failures, the second answers
// not found and the third a conflict, so the order of the arguments matters. An operation gives
// only the texts it needs: the list has no not-found text, and only create, update and delete have
// one for conflicts.
const Answers kList{"failed to list guests"};
const Answers kFind{"failed to find guest", kGuestNotFound};
const Answers kLoad{"failed to load guest", kGuestNotFound};
const Answers kCreate{"failed to create guest", kGuestNotFound, kPhoneTaken};
const Answers kUpdate{"failed to update guest", kGuestNotFound, kPhoneTaken};
// The conflict here concerns reservations that still refer to the guest, not the phone, so
// kPhoneTaken would be the wrong text.
const Answers kDelete{"failed to delete guest", kGuestNotFound,
                      "cannot delete a guest with existing reservations"};
const Answers kToken{"failed to create upload token", kGuestNotFound};

}  // namespace

// Takes the guest by value because it overwrites the photo keys with resolved addresses; the
// change stays in this copy and never reaches stored data. Callers move their guest in, as they
// have no further use for it.
nlohmann::json Handler::guestJson(Guest g) const {
  if (store_) {
    g.nic_photo_url = ResolvePhotoURL(g.nic_photo_url, store_.get());
    g.nic_photo_back_url = ResolvePhotoURL(g.nic_photo_back_url, store_.get());
  }
  return ToJson(g);
}

// The lambdas capture `this`, so the Handler must live as long as the routes can be called. The
// Doc attached to a route only describes it: when a handler's reply or error codes change, its Doc
// has to be changed by hand.
void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  using openapi::Doc;
  // Holding one of these permissions is enough, so point-of-sale staff with pos:orders:manage can
  // look guests up without any reservation permission.
  auto read = authed.Group("", {http::PermissionRequiredAny(
                                   {"reservations:view", "reservations:manage",
                                    "reservations:approve", "pos:orders:manage"})});
  read.GET(
      "/guests", [this](http::Context& c) { ListGuests(c); },
      Doc("List guests")
          .Query(GuestListQueryRecord())
          .Returns(200, GuestPageSchema()));
  read.GET(
      "/guests/by-phone", [this](http::Context& c) { GetGuestByPhone(c); },
      Doc("Find a guest by phone")
          .Query(PhoneQueryRecord())
          .Returns(200, GuestSchema())
          .Errors({404}));
  read.GET(
      "/guests/:id", [this](http::Context& c) { GetGuest(c); },
      Doc("Get a guest").Path("id", openapi::UuidText()).Returns(200, GuestSchema()).Errors({404}));
  read.GET(
      "/guests/:id/nic-photo-urls", [this](http::Context& c) { GetNICPhotoURLs(c); },
      Doc("Addresses of a guest's identity-card photos")
          .Path("id", openapi::UuidText())
          .Returns(200, NICPhotoURLsSchema())
          .Errors({404}));

  // Writes sit in their own group because the read group's wider permission list must not open
  // them: a user with only reservations:view can list guests but not change one.
  auto manage = authed.Group("", {http::PermissionRequired("reservations:manage")});
  manage.POST(
      "/guests", [this](http::Context& c) { CreateGuest(c); },
      Doc("Create a guest")
          .Body(CreateGuestRequestRecord())
          .Returns(201, GuestSchema())
          .Errors({409}));
  manage.PATCH(
      "/guests/:id", [this](http::Context& c) { UpdateGuest(c); },
      Doc("Update a guest")
          .Path("id", openapi::UuidText())
          .Body(UpdateGuestRequestRecord())
          .Returns(200, GuestSchema())
          .Errors({404, 409}));
  manage.DELETE(
      "/guests/:id", [this](http::Context& c) { DeleteGuest(c); },
      Doc("Delete a guest without reservations")
          .Path("id", openapi::UuidText())
          .Returns(200, openapi::Object({{"deleted", openapi::Boolean()}}))
          .Errors({404, 409}));
  manage.POST(
      "/guests/:id/nic-upload-token", [this](http::Context& c) { CreateNICUploadToken(c); },
      Doc("Create a one-time link for uploading identity-card photos")
          .Path("id", openapi::UuidText())
          .Returns(201, UploadTokenSchema())
          .Errors({401, 404}));
}

void Handler::ListGuests(http::Context& c) {
  auto q = kit::BindQuery(c, GuestListQueryRecord());
  if (!q) return;
  auto page = service_->List(*q);
  if (!page) return ReplyError(c, page.error(), kList);
  nlohmann::json list = nlohmann::json::array();
  // Moves each guest out of the page, which leaves page->guests with emptied entries; only
  // page->total is read after this loop.
  for (auto& g : page->guests) list.push_back(guestJson(std::move(g)));
  // `count` is the size of this page and `total` the number of matches, so a page of 20 out of 45
  // matches answers count 20 and total 45. The list is copied into the reply; moving it there
  // would make the size read after it 0.
  c.JSON(200, {{"guests", list}, {"count", list.size()}, {"total", page->total}});
}

void Handler::GetGuestByPhone(http::Context& c) {
  auto q = kit::BindQuery(c, PhoneQueryRecord());
  if (!q) return;
  auto g = service_->GetByPhone(q->phone);
  if (!g) return ReplyError(c, g.error(), kFind);
  c.JSON(200, guestJson(std::move(*g)));
}

void Handler::GetGuest(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto g = service_->Get(*id);
  if (!g) return ReplyError(c, g.error(), kLoad);
  c.JSON(200, guestJson(std::move(*g)));
}

void Handler::GetNICPhotoURLs(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto g = service_->Get(*id);
  if (!g) return ReplyError(c, g.error(), kLoad);
  // Sends only the two photo addresses, not the guest, resolved anew from the stored keys on each
  // request.
  c.JSON(200, {{"front_url", ResolvePhotoURL(g->nic_photo_url, store_.get())},
               {"back_url", ResolvePhotoURL(g->nic_photo_back_url, store_.get())}});
}

void Handler::CreateGuest(http::Context& c) {
  auto req = kit::Bind(c, CreateGuestRequestRecord());
  if (!req) return;
  auto g = service_->Create(*req);
  if (!g) return ReplyError(c, g.error(), kCreate);
  c.JSON(201, guestJson(std::move(*g)));
}

void Handler::UpdateGuest(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  // The body is read only after the id has proved to be a uuid, so a bad id is answered first even
  // when the body is faulty too.
  auto req = kit::Bind(c, UpdateGuestRequestRecord());
  if (!req) return;
  auto g = service_->Update(*id, *req);
  if (!g) return ReplyError(c, g.error(), kUpdate);
  c.JSON(200, guestJson(std::move(*g)));
}

void Handler::DeleteGuest(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  if (auto st = service_->Delete(*id); !st) return ReplyError(c, st.error(), kDelete);
  c.JSON(200, {{"deleted", true}});
}

void Handler::CreateNICUploadToken(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  // Used purely as a check that someone is signed in: the user is not passed on, and the token is
  // tied to the guest alone.
  if (!kit::SignedInUser(c)) return;
  auto t = service_->CreateUploadToken(*id);
  if (!t) return ReplyError(c, t.error(), kToken);
  // The plain token leaves the server in this reply. Since only its hash is stored, it cannot be
  // looked up again later; a lost link means creating a new token.
  c.JSON(201, {{"token", t->token},
               {"upload_url", t->upload_url},
               {"expires_at", FormatRfc3339Nano(t->expires_at)}});
}

}  // namespace dorvex::guests
