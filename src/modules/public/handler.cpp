#include "modules/public/handler.hpp"

#include "core/http/multipart.hpp"
#include "core/values/text.hpp"
#include "modules/public/upload_page.hpp"

namespace dorvex::publicupload {

namespace {

constexpr std::string_view kLinkDead = "link expired or already used";
constexpr std::string_view kPhotoRequired = "photo file is required (max 5 MB)";

// A link the guest can no longer use (unknown, used, expired) as opposed to a failure here.
bool linkDead(const Error& e) {
  return e.sqlstate.empty() &&
         (e.kind == ErrorKind::kNotFound || e.kind == ErrorKind::kInvalidInput);
}

}  // namespace

void Handler::RegisterRoutes(const http::RouteGroup& root) {
  root.GET(
      "/public/upload/:token", [this](http::Context& c) { Page(c); },
      openapi::Doc("The identity-card photo upload page of a one-time link")
          .ReturnsContent(200, "text/html; charset=utf-8")
          .ErrorContent(410, "text/html; charset=utf-8"));
  // The transport lets a little more than the limit through so that an oversized photo is
  // answered with the page's own message rather than a bare refusal.
  root.POST(
      "/public/upload/:token", [this](http::Context& c) { Upload(c); },
      openapi::Doc("Upload identity-card photos through a one-time link")
          .BodySchema(openapi::Object({{"side", openapi::Enum({"front", "back"})},
                                       {"photo", openapi::Format("binary")}}),
                      "multipart/form-data")
          .Returns(200,
                   openapi::Object({{"step", openapi::String()}, {"message", openapi::String()}}))
          .Errors({410}),
      http::RouteOptions{2 * kMaxUploadBytes});
}

void Handler::Page(http::Context& c) {
  auto guest = guests_->ValidateToken(c.Param("token"));
  if (!guest) {
    if (linkDead(guest.error())) {
      return c.Data(410, "text/html; charset=utf-8", std::string(ExpiredPage()));
    }
    c.AttachError(guest.error().message);
    return c.Error(500, "internal error");
  }
  c.Data(200, "text/html; charset=utf-8", std::string(UploadPage()));
}

void Handler::Upload(http::Context& c) {
  std::string token = c.Param("token");
  auto guest = guests_->ValidateToken(token);
  if (!guest) {
    if (linkDead(guest.error())) return c.Error(410, kLinkDead);
    c.AttachError(guest.error().message);
    return c.Error(500, "upload failed");
  }
  if (c.req.body.size() > kMaxUploadBytes) return c.Error(400, kPhotoRequired);
  auto form = http::ParseMultipartForm(c.req);
  if (!form) return c.Error(400, kPhotoRequired);

  std::string side = text::Trim(form->Value("side").value_or(""));
  if (side != "front" && side != "back") return c.Error(400, "side must be 'front' or 'back'");
  const http::FormFile* photo = form->File("photo");
  if (!photo || photo->data.empty()) return c.Error(400, kPhotoRequired);
  // The declared type decides the extension; the first bytes must agree with it, so a text or
  // script file declared as an image is refused.
  auto ext = guests::PhotoExtension(photo->content_type, photo->data);
  if (!ext) return c.Error(400, "only JPEG and PNG files are allowed");
  if (!store_) return c.Error(500, "file storage not configured");

  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                guests_->Now().time_since_epoch())
                .count();
  std::string key = guests::PhotoKey(*guest, side, ms, guests::PhotoKeyNonce(), *ext);
  if (auto st = store_->Create(key, photo->content_type, photo->data); !st) {
    c.AttachError(st.error().message);
    return c.Error(500, "upload failed");
  }

  auto recorded = guests_->RecordPhoto(
      token, side == "front" ? guests::PhotoSide::kFront : guests::PhotoSide::kBack, key);
  if (!recorded) {
    const Error& e = recorded.error();
    // The key is this upload's own, but never remove what the guest holds.
    if (!guests_->HoldsPhoto(*guest, key)) {
      if (auto st = store_->Delete(key); !st) c.AttachError("remove " + key + ": " + st.error().message);
    }
    if (e.Is(guests::kFrontFirstCode)) {
      return c.Error(400, "please upload the front photo first");
    }
    if (linkDead(e)) return c.Error(410, kLinkDead);
    c.AttachError(e.message);
    return c.Error(500, "upload failed");
  }
  if (side == "front") {
    return c.JSON(200, {{"step", "back"},
                        {"message", "Front photo saved. Now upload the back of the NIC."}});
  }
  c.JSON(200, {{"step", "done"}, {"message", "Both NIC photos uploaded successfully!"}});
}

}  // namespace dorvex::publicupload
