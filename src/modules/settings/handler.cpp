#include "modules/settings/handler.hpp"

#include "core/http/auth.hpp"
#include "core/http/multipart.hpp"

namespace dorvex::settings {

namespace {

constexpr std::string_view kLogoRequired = "logo file is required (max 2 MB)";

// Invalid input 400 with its text, not found 404 with the handler's text, anything else 500
// with the handler's fixed text (the cause goes to the request log).
void fail(http::Context& c, const Error& e, std::string_view failed,
          std::string_view not_found = {}) {
  if (e.kind == ErrorKind::kInvalidInput && e.sqlstate.empty()) return c.Error(400, e.message);
  if (e.kind == ErrorKind::kNotFound && e.sqlstate.empty() && !not_found.empty()) {
    return c.Error(404, not_found);
  }
  c.AttachError(e.message);
  c.Error(500, failed);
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

}  // namespace

void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  authed.GET("/settings", [this](http::Context& c) { GetSettings(c); });
  authed.GET("/settings/charges", [this](http::Context& c) { ListCharges(c); });

  auto manage = authed.Group("", {http::PermissionRequired("settings:manage")});
  manage.PUT("/settings", [this](http::Context& c) { UpdateSettings(c); });
  // The transport lets a larger body through so that an oversized logo gets its own answer.
  manage.POST("/settings/logo", [this](http::Context& c) { UploadLogo(c); },
              http::RouteOptions{.body_limit = 4 * kLogoLimit});
  manage.DELETE("/settings/logo", [this](http::Context& c) { DeleteLogo(c); });
  manage.POST("/settings/charges", [this](http::Context& c) { CreateCharge(c); });
  manage.PUT("/settings/charges/:id", [this](http::Context& c) { UpdateCharge(c); });
  manage.DELETE("/settings/charges/:id", [this](http::Context& c) { DeleteCharge(c); });
}

void Handler::GetSettings(http::Context& c) {
  auto s = service_->GetSettings();
  if (!s) return fail(c, s.error(), "failed to get settings");
  c.JSON(200, ToJson(*s));
}

void Handler::UpdateSettings(http::Context& c) {
  auto req = bind(c, UpdateSettingsRequestRecord());
  if (!req) return;
  auto s = service_->UpdateSettings(*req);
  if (!s) return fail(c, s.error(), "failed to update settings");
  c.JSON(200, ToJson(*s));
}

void Handler::UploadLogo(http::Context& c) {
  if (c.req.body.size() > kLogoLimit) return c.Error(400, kLogoRequired);
  auto form = http::ParseMultipartForm(c.req);
  if (!form) return c.Error(400, kLogoRequired);
  const http::FormFile* file = form->File("logo");
  if (!file) return c.Error(400, kLogoRequired);
  auto url = service_->UploadLogo(file->content_type, file->data);
  if (!url) return fail(c, url.error(), "upload failed");
  c.JSON(200, {{"logo_url", *url}});
}

void Handler::DeleteLogo(http::Context& c) {
  if (auto st = service_->DeleteLogo(); !st) return fail(c, st.error(), "failed to delete logo");
  c.JSON(200, {{"message", "logo deleted"}});
}

void Handler::ListCharges(http::Context& c) {
  auto list = service_->ListCharges();
  if (!list) return fail(c, list.error(), "failed to list charge configs");
  nlohmann::json items = nlohmann::json::array();
  for (const auto& i : *list) items.push_back(ToJson(i));
  c.JSON(200, {{"charges", std::move(items)}, {"count", list->size()}});
}

void Handler::CreateCharge(http::Context& c) {
  auto req = bind(c, CreateChargeRequestRecord());
  if (!req) return;
  auto charge = service_->CreateCharge(*req);
  if (!charge) return fail(c, charge.error(), "failed to create charge config");
  c.JSON(201, ToJson(*charge));
}

void Handler::UpdateCharge(http::Context& c) {
  auto req = bind(c, UpdateChargeRequestRecord());
  if (!req) return;
  auto charge = service_->UpdateCharge(c.Param("id"), *req);
  if (!charge) {
    return fail(c, charge.error(), "failed to update charge config", "charge config not found");
  }
  c.JSON(200, ToJson(*charge));
}

void Handler::DeleteCharge(http::Context& c) {
  if (auto st = service_->DeleteCharge(c.Param("id")); !st) {
    return fail(c, st.error(), "failed to delete charge config", "charge config not found");
  }
  c.JSON(200, {{"status", "deleted"}});
}

}  // namespace dorvex::settings
