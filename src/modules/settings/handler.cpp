/*
 * Maps the settings, logo and charge endpoints to Service calls and turns each result into a JSON
 * answer. Reads are registered on the group handed in, changes on a subgroup that adds a
 * permission check. A handler binds or parses its input, calls the service once and stops at the
 * first failure, which goes out through kit::ReplyError with the texts of that operation. The
 * handlers share nothing but the service pointer, so they have no order among themselves.
 */
#include "modules/settings/handler.hpp"

#include "core/http/auth.hpp"
#include "core/http/multipart.hpp"
#include "core/kit/handler.hpp"

namespace dorvex::settings {

namespace {

// One answer for three failures of an upload: a body over kLogoLimit, a form that does not parse,
// and a form without a `logo` file.
constexpr std::string_view kLogoRequired = "logo file is required (max 2 MB)";

// Only the two operations on a charge id carry a second text, because their service calls are the
// ones that return ErrNotFound.
const kit::Answers kGet{"failed to get settings"};
const kit::Answers kUpdate{"failed to update settings"};
const kit::Answers kUpload{"upload failed"};
const kit::Answers kDeleteLogo{"failed to delete logo"};
const kit::Answers kListCharges{"failed to list charge configs"};
const kit::Answers kCreateCharge{"failed to create charge config"};
const kit::Answers kUpdateCharge{"failed to update charge config", "charge config not found"};
const kit::Answers kDeleteCharge{"failed to delete charge config", "charge config not found"};

}  // namespace

// The route lambdas capture `this`, so the Handler has to outlive the router that holds them.
void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  using openapi::Doc;
  authed.GET(
      "/settings", [this](http::Context& c) { GetSettings(c); },
      Doc("Business settings").Returns(200, SettingsSchema()));
  authed.GET(
      "/settings/charges", [this](http::Context& c) { ListCharges(c); },
      Doc("List charge configurations")
          .Returns(200, openapi::ListAnswer("charges", ChargeSchema())));

  // The empty prefix keeps the paths unchanged: GET and PUT on /settings share a path and differ
  // only in the permission.
  auto manage = authed.Group("", {http::PermissionRequired("settings:manage")});
  manage.PUT(
      "/settings", [this](http::Context& c) { UpdateSettings(c); },
      Doc("Update business settings")
          .Body(UpdateSettingsRequestRecord())
          .Returns(200, SettingsSchema()));
  // The transport lets a larger body through so that an oversized logo gets its own answer.
  manage.POST(
      "/settings/logo", [this](http::Context& c) { UploadLogo(c); },
      Doc("Upload the logo (a JPEG or PNG in the form field `logo`)")
          .BodySchema(openapi::Object({{"logo", openapi::Format("binary")}}), "multipart/form-data")
          .Returns(200, openapi::Object({{"logo_url", openapi::String()}})),
      http::RouteOptions{.body_limit = 4 * kLogoLimit});
  manage.DELETE(
      "/settings/logo", [this](http::Context& c) { DeleteLogo(c); },
      Doc("Remove the logo").Returns(200, openapi::Object({{"message", openapi::String()}})));
  manage.POST(
      "/settings/charges", [this](http::Context& c) { CreateCharge(c); },
      Doc("Create a charge configuration")
          .Body(CreateChargeRequestRecord())
          .Returns(201, ChargeSchema()));
  manage.PUT(
      "/settings/charges/:id", [this](http::Context& c) { UpdateCharge(c); },
      Doc("Update a charge configuration")
          .Path("id", openapi::UuidText())
          .Body(UpdateChargeRequestRecord())
          .Returns(200, ChargeSchema())
          .Errors({404}));
  manage.DELETE(
      "/settings/charges/:id", [this](http::Context& c) { DeleteCharge(c); },
      Doc("Delete a charge configuration")
          .Path("id", openapi::UuidText())
          .Returns(200, openapi::Object({{"status", openapi::String()}}))
          .Errors({404}));
}

// A read may also write: the service inserts the default row when none exists yet.
void Handler::GetSettings(http::Context& c) {
  auto s = service_->GetSettings();
  if (!s) return kit::ReplyError(c, s.error(), kGet);
  c.JSON(200, ToJson(*s));
}

void Handler::UpdateSettings(http::Context& c) {
  auto req = kit::Bind(c, UpdateSettingsRequestRecord());
  // Nothing is written to the answer here; a body that fails the record's rules is left to Bind to
  // report.
  if (!req) return;
  auto s = service_->UpdateSettings(*req);
  if (!s) return kit::ReplyError(c, s.error(), kUpdate);
  c.JSON(200, ToJson(*s));
}

void Handler::UploadLogo(http::Context& c) {
  // The route admits 4 * 2 MiB = 8 MiB, so a body between 2 and 8 MiB gets this text. The size
  // includes the multipart boundaries and part headers, so a file of exactly 2 MiB is already
  // over.
  if (c.req.body.size() > kLogoLimit) return c.Error(400, kLogoRequired);
  auto form = http::ParseMultipartForm(c.req);
  if (!form) return c.Error(400, kLogoRequired);
  const http::FormFile* file = form->File("logo");
  if (!file) return c.Error(400, kLogoRequired);
  // The declared type and the bytes go on together, since the service accepts a logo only when
  // both agree.
  auto url = service_->UploadLogo(file->content_type, file->data);
  if (!url) return kit::ReplyError(c, url.error(), kUpload);
  c.JSON(200, {{"logo_url", *url}});
}

// The answer is the same when no logo was set, because the service treats that as success.
void Handler::DeleteLogo(http::Context& c) {
  if (auto st = service_->DeleteLogo(); !st) return kit::ReplyError(c, st.error(), kDeleteLogo);
  c.JSON(200, {{"message", "logo deleted"}});
}

void Handler::ListCharges(http::Context& c) {
  auto list = service_->ListCharges();
  if (!list) return kit::ReplyError(c, list.error(), kListCharges);
  // The count is taken from the same list, so the two members cannot disagree.
  c.JSON(200, {{"charges", kit::List(*list)}, {"count", list->size()}});
}

void Handler::CreateCharge(http::Context& c) {
  auto req = kit::Bind(c, CreateChargeRequestRecord());
  if (!req) return;
  auto charge = service_->CreateCharge(*req);
  if (!charge) return kit::ReplyError(c, charge.error(), kCreateCharge);
  c.JSON(201, ToJson(*charge));
}

void Handler::UpdateCharge(http::Context& c) {
  auto req = kit::Bind(c, UpdateChargeRequestRecord());
  if (!req) return;
  // The id travels as text and is parsed by the service. As the body is bound first, a request
  // with both a bad body and a bad id is refused for the body.
  auto charge = service_->UpdateCharge(c.Param("id"), *req);
  if (!charge) {
    return kit::ReplyError(c, charge.error(), kUpdateCharge);
  }
  c.JSON(200, ToJson(*charge));
}

void Handler::DeleteCharge(http::Context& c) {
  // Deleting the same id a second time ends in the not-found answer, as the service looks at the
  // number of rows removed.
  if (auto st = service_->DeleteCharge(c.Param("id")); !st) {
    return kit::ReplyError(c, st.error(), kDeleteCharge);
  }
  c.JSON(200, {{"status", "deleted"}});
}

}  // namespace dorvex::settings
