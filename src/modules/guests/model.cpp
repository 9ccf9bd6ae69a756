/*
 * Defines how guests look on the wire: the JSON written for them, the schemas that describe the
 * replies in the API document, and the records that bind and check request bodies. Handlers use
 * ToJson and the request records at run time, while route registration uses the schemas and the
 * same records for documentation. Nothing ties the schemas to the code that builds the replies, so
 * both sides must be edited together.
 */
#include "modules/guests/model.hpp"

namespace dorvex::guests {

// Writes the photo fields exactly as the guest holds them; a caller that wants displayable
// addresses resolves them first. Empty texts go out as "" rather than being left out, so clients
// find the same keys on every guest.
nlohmann::json ToJson(const Guest& g) {
  return {{"id", g.id},
          {"name", g.name},
          {"nic", g.nic},
          {"phone", g.phone},
          {"email", g.email},
          {"address", g.address},
          {"nationality", g.nationality},
          {"notes", g.notes},
          {"nic_photo_url", g.nic_photo_url},
          {"nic_photo_back_url", g.nic_photo_back_url},
          {"created_at", FormatRfc3339Nano(g.created_at)},
          {"updated_at", FormatRfc3339Nano(g.updated_at)}};
}

openapi::Schema GuestSchema() {
  using namespace openapi;
  // Registered under the name "Guest", so the routes share one definition. Its keys must match
  // those of ToJson.
  return Ref("Guest", Object({{"id", UuidText()},
                              {"name", String()},
                              {"nic", String()},
                              {"phone", String()},
                              {"email", String()},
                              {"address", String()},
                              {"nationality", String()},
                              {"notes", String()},
                              {"nic_photo_url", String()},
                              {"nic_photo_back_url", String()},
                              {"created_at", DateTime()},
                              {"updated_at", DateTime()}}));
}

openapi::Schema GuestPageSchema() {
  using namespace openapi;
  return Object({{"guests", ArrayOf(GuestSchema())}, {"count", Integer()}, {"total", Integer()}});
}

openapi::Schema NICPhotoURLsSchema() {
  using namespace openapi;
  return Object({{"front_url", String()}, {"back_url", String()}});
}

openapi::Schema UploadTokenSchema() {
  using namespace openapi;
  return Object({{"token", String()}, {"upload_url", String()}, {"expires_at", DateTime()}});
}

// The record is a function-local static: it is built on the first call, safely even with
// concurrent requests, and the returned reference stays valid afterwards. Name and phone must be
// present; a NIC of 31 characters breaks its max=30 rule.
const json::Record<CreateGuestRequest>& CreateGuestRequestRecord() {
  using R = CreateGuestRequest;
  static const auto r = json::Record<R>("CreateGuestRequest")
                            .Field("name", "Name", &R::Name, "required,max=150")
                            .Field("nic", "NIC", &R::NIC, "max=30")
                            .Field("phone", "Phone", &R::Phone, "required,max=40")
                            .Field("email", "Email", &R::Email)
                            .Field("address", "Address", &R::Address)
                            .Field("nationality", "Nationality", &R::Nationality)
                            .Field("notes", "Notes", &R::Notes);
  return r;
}

// No field is required, since a PATCH sends just what changes. There is no "nic" here, and
// GuestPatch has none either, so this route cannot alter a guest's NIC; adding it would take
// changes in both places.
const json::Record<UpdateGuestRequest>& UpdateGuestRequestRecord() {
  using R = UpdateGuestRequest;
  static const auto r = json::Record<R>("UpdateGuestRequest")
                            .Field("name", "Name", &R::Name, "max=150")
                            .Field("phone", "Phone", &R::Phone)
                            .Field("email", "Email", &R::Email)
                            .Field("address", "Address", &R::Address)
                            .Field("nationality", "Nationality", &R::Nationality)
                            .Field("notes", "Notes", &R::Notes);
  return r;
}

}  // namespace dorvex::guests
