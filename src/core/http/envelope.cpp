#include "core/http/middleware.hpp"

// The response envelope every JSON answer is wrapped in.
namespace dorvex::http {

void ApplyEnvelope(Response& res) {
  if (!res.HasBody()) return;  // the status goes out as recorded, with no body
  std::string type = res.headers.Get("Content-Type");
  for (auto& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (type.find("application/json") == std::string::npos) return;

  auto finish = [&res](std::string body) {
    res.json.reset();
    res.json_data_text = false;
    res.body = std::move(body);
    res.headers.Set("Content-Type", "application/json; charset=utf-8");
  };
  auto wrapData = [&](std::string_view data) {
    std::string out;
    out.reserve(data.size() + 64);
    out += R"({"data":)";
    out += data;
    out += R"(,"errors":null,"message":"","success":)";
    out += res.status < 400 ? "true}" : "false}";
    finish(std::move(out));
  };
  if (res.json_data_text) return wrapData(res.body);

  nlohmann::json parsed;
  if (res.json) {
    parsed = std::move(*res.json);
    res.json.reset();
  } else {
    parsed = nlohmann::json::parse(res.body, nullptr, false);
    if (parsed.is_discarded()) return;
  }
  if (parsed.is_object() && parsed.contains("success") && parsed.contains("message") &&
      parsed.contains("data") && parsed.contains("errors")) {
    if (res.body.empty()) res.json = std::move(parsed);  // already an envelope: unchanged
    return;
  }

  // The envelope's members in the order they are written (sorted, as a JSON object dumps them),
  // built as text so the data is not copied into another object first.
  auto text = [](const nlohmann::json& v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  if (!parsed.is_object() || !parsed.contains("error")) return wrapData(text(parsed));
  const auto& err = parsed["error"];
  std::string message;
  if (err.is_string()) {
    message = err.get<std::string>();
  } else {
    try {
      message = err.dump();
    } catch (...) {
      message = "unknown error";
    }
  }
  std::string quoted = text(message);
  std::string out;
  out.reserve(64 + 2 * quoted.size());
  // A failure may name what it is about (an error code and the values it names) as its data.
  const auto data = parsed.find("data");
  out += R"({"data":)";
  out += data != parsed.end() && data->is_object() ? text(*data) : std::string("{}");
  out += R"(,"errors":[)";
  out += quoted;
  out += R"(],"message":)";
  out += quoted;
  out += R"(,"success":false})";
  finish(std::move(out));
}

HandlerFunc StandardResponse() {
  return [](Context& c) {
    c.Next();
    ApplyEnvelope(c.res);
  };
}

}  // namespace dorvex::http
