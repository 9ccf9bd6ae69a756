#include "modules/guests/handler.hpp"

#include "core/http/auth.hpp"

namespace dorvex::guests {

namespace {

// The texts one handler answers for the module's errors; an empty text means the error cannot
// happen there and is answered as a failure.
struct Answers {
  std::string_view failed;  // 500
  std::string_view not_found = "guest not found";
  std::string_view conflict = {};  // empty: the error's own text
};

// The one place module errors become status codes: invalid input 400 with its text, not found
// 404, conflict 409, anything else 500 with the handler's fixed text (the cause goes to the
// request log, not to the client). An error still carrying a SQLSTATE is never a client error.
void fail(http::Context& c, const Error& e, const Answers& a) {
  if (e.sqlstate.empty()) {
    if (e.kind == ErrorKind::kInvalidInput) return c.Error(400, e.message);
    if (e.kind == ErrorKind::kNotFound) return c.Error(404, a.not_found);
    if (e.kind == ErrorKind::kConflict) {
      std::string_view text = e.message;
      if (auto colon = text.find(": "); colon != std::string_view::npos) {
        text = text.substr(colon + 2);
      }
      return c.Error(409, a.conflict.empty() ? text : a.conflict);
    }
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

std::optional<Uuid> pathID(http::Context& c) {
  auto id = ParseID(c.Param("id"));
  if (!id) {
    c.Error(400, id.error().message);
    return std::nullopt;
  }
  return *id;
}

const Answers kList{"failed to list guests"};
const Answers kFind{"failed to find guest"};
const Answers kLoad{"failed to load guest"};
const Answers kCreate{"failed to create guest"};
const Answers kUpdate{"failed to update guest"};
const Answers kDelete{"failed to delete guest"};
const Answers kToken{"failed to create upload token"};

}  // namespace

nlohmann::json Handler::guestJson(Guest g) const {
  if (store_) {
    g.nic_photo_url = ResolvePhotoURL(g.nic_photo_url, store_.get());
    g.nic_photo_back_url = ResolvePhotoURL(g.nic_photo_back_url, store_.get());
  }
  return ToJson(g);
}

void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  auto read = authed.Group("", {http::PermissionRequiredAny(
                                   {"reservations:view", "reservations:manage",
                                    "reservations:approve", "pos:orders:manage"})});
  read.GET("/guests", [this](http::Context& c) { ListGuests(c); });
  read.GET("/guests/by-phone", [this](http::Context& c) { GetGuestByPhone(c); });
  read.GET("/guests/:id", [this](http::Context& c) { GetGuest(c); });
  read.GET("/guests/:id/nic-photo-urls", [this](http::Context& c) { GetNICPhotoURLs(c); });

  auto manage = authed.Group("", {http::PermissionRequired("reservations:manage")});
  manage.POST("/guests", [this](http::Context& c) { CreateGuest(c); });
  manage.PATCH("/guests/:id", [this](http::Context& c) { UpdateGuest(c); });
  manage.DELETE("/guests/:id", [this](http::Context& c) { DeleteGuest(c); });
  manage.POST("/guests/:id/nic-upload-token", [this](http::Context& c) { CreateNICUploadToken(c); });
}

void Handler::ListGuests(http::Context& c) {
  GuestListQuery q{c.req.Query("search"), c.req.Query("limit"), c.req.Query("offset")};
  auto page = service_->List(q);
  if (!page) return fail(c, page.error(), kList);
  nlohmann::json list = nlohmann::json::array();
  for (auto& g : page->guests) list.push_back(guestJson(std::move(g)));
  c.JSON(200, {{"guests", list}, {"count", list.size()}, {"total", page->total}});
}

void Handler::GetGuestByPhone(http::Context& c) {
  std::string phone = c.req.Query("phone");
  if (phone.empty()) return c.Error(400, "phone query param is required");
  auto g = service_->GetByPhone(phone);
  if (!g) return fail(c, g.error(), kFind);
  c.JSON(200, guestJson(std::move(*g)));
}

void Handler::GetGuest(http::Context& c) {
  auto id = pathID(c);
  if (!id) return;
  auto g = service_->Get(*id);
  if (!g) return fail(c, g.error(), kLoad);
  c.JSON(200, guestJson(std::move(*g)));
}

void Handler::GetNICPhotoURLs(http::Context& c) {
  auto id = pathID(c);
  if (!id) return;
  auto g = service_->Get(*id);
  if (!g) return fail(c, g.error(), kLoad);
  c.JSON(200, {{"front_url", ResolvePhotoURL(g->nic_photo_url, store_.get())},
               {"back_url", ResolvePhotoURL(g->nic_photo_back_url, store_.get())}});
}

void Handler::CreateGuest(http::Context& c) {
  auto req = bind(c, CreateGuestRequestRecord());
  if (!req) return;
  auto g = service_->Create(*req);
  if (!g) return fail(c, g.error(), kCreate);
  c.JSON(201, guestJson(std::move(*g)));
}

void Handler::UpdateGuest(http::Context& c) {
  auto id = pathID(c);
  if (!id) return;
  auto req = bind(c, UpdateGuestRequestRecord());
  if (!req) return;
  auto g = service_->Update(*id, *req);
  if (!g) return fail(c, g.error(), kUpdate);
  c.JSON(200, guestJson(std::move(*g)));
}

void Handler::DeleteGuest(http::Context& c) {
  auto id = pathID(c);
  if (!id) return;
  if (auto st = service_->Delete(*id); !st) return fail(c, st.error(), kDelete);
  c.JSON(200, {{"deleted", true}});
}

void Handler::CreateNICUploadToken(http::Context& c) {
  auto id = pathID(c);
  if (!id) return;
  if (!http::GetAuthUser(c)) return c.Error(401, "unauthorized");
  auto t = service_->CreateUploadToken(*id);
  if (!t) return fail(c, t.error(), kToken);
  c.JSON(201, {{"token", t->token},
               {"upload_url", t->upload_url},
               {"expires_at", FormatRfc3339Nano(t->expires_at)}});
}

}  // namespace dorvex::guests
