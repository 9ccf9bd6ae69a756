/*
 * Translates between the setup types and JSON, both as values and as API schemas. The ToJson
 * functions and the schema functions describe the same keys and have to change together, while the
 * record functions name the request fields, the members they fill and which of them are required.
 * Each record is a function-local static, built on first call and shared by reference from then
 * on.
 */
#include "modules/setup/model.hpp"

namespace dorvex::setup {

nlohmann::json ToJson(const Result& r) {
  nlohmann::json out = {{"access_token", r.access_token},
                        {"refresh_token", r.refresh_token},
                        {"recovery_key", r.recovery_key}};
  if (!r.backup_key.empty()) out["backup_key"] = r.backup_key;
  return out;
}

nlohmann::json ToJson(const MainComputer& m) { return {{"name", m.name}, {"url", m.url}}; }

openapi::Schema ResultSchema() {
  using namespace openapi;
  // The second list holds "backup_key", the one key ToJson leaves out when it is empty.
  return Object({{"access_token", String()},
                 {"refresh_token", String()},
                 {"recovery_key", String()},
                 {"backup_key", String()}},
                {"backup_key"});
}

openapi::Schema MainComputerSchema() {
  using namespace openapi;
  return Object({{"name", String()}, {"url", String()}});
}

const json::Record<AdminRequest>& AdminRequestRecord() {
  using R = AdminRequest;
  static const auto r = json::Record<R>("AdminRequest")
                            .Field("name", "Name", &R::Name, "required")
                            .Field("email", "Email", &R::Email, "required")
                            .Field("password", "Password", &R::Password, "required")
                            .Field("phone", "Phone", &R::Phone);
  return r;
}

const json::Record<Request>& RequestRecord() {
  using R = Request;
  // AdminRequestRecord() is evaluated as an argument, so the nested record is built before it is
  // attached here.
  static const auto r = json::Record<R>("Request")
                            .Field("hotel_name", "HotelName", &R::HotelName, "required")
                            .Field("admin", "Admin", &R::Admin, "required", AdminRequestRecord());
  return r;
}

const json::Record<ClientModeRequest>& ClientModeRequestRecord() {
  using R = ClientModeRequest;
  static const auto r =
      json::Record<R>("ClientModeRequest").Field("url", "URL", &R::URL, "required");
  return r;
}

}  // namespace dorvex::setup
