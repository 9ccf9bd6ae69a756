/*
 * Turns a raw query string into values, moves a request through its handlers and fills in the
 * response. Query lookups scan and decode the raw text on each call, so nothing is cached. The two
 * handler lists run as one sequence under a single index, which nested calls of Next share.
 * BodyText later picks the form in which the body was left: JSON value, static bytes or plain
 * text.
 */
#include "core/http/context.hpp"


namespace dorvex::http {

namespace {

// Decodes one query component the way forms encode it: '+' is a space, %XX a byte.
std::string decodeComponent(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  auto hex = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out.push_back(' ');
    } else if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash; a '%' without two hex digits after it is kept as it
      // stands.
      out.push_back(static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> Request::FindQuery(std::string_view name) const {
  std::string_view q = raw_query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key = decodeComponent(pair.substr(0, eq));
    if (key == name) {
      // A bare "a" or "a=" yields an empty string, while nullopt is kept for an absent name; the
      // first match wins.
      return eq == std::string_view::npos ? std::string() : decodeComponent(pair.substr(eq + 1));
    }
  }
  return std::nullopt;
}

std::string Request::Query(std::string_view name) const { return FindQuery(name).value_or(""); }

const std::string& Request::RemoteIp() const {
  static const std::string kEmpty;
  return conn ? conn->remote_ip : kEmpty;
}

std::string Response::BodyText() const {
  // Invalid UTF-8 is replaced, since the default handler would throw here.
  if (json) return json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!static_body.empty()) return std::string(static_body);
  return body;
}

void Context::Next() {
  // The index starts at the largest size_t, so the first increment wraps to 0. With two shared
  // handlers, index 2 is the route's first. A nested call leaves the index past the end, which
  // also stops the outer loop, as Abort does.
  ++index_;
  size_t n1 = first_ ? first_->size() : 0;
  size_t n2 = second_ ? second_->size() : 0;
  while (index_ < n1 + n2) {
    if (index_ < n1) {
      (*first_)[index_](*this);
    } else {
      (*second_)[index_ - n1](*this);
    }
    ++index_;
  }
}

void Context::JSON(int status, nlohmann::json body) {
  res.status = status;
  res.headers.Set("Content-Type", "application/json; charset=utf-8");
  res.body.clear();
  res.json_data_text = false;
  res.json = std::move(body);
}

void Context::JSONText(int status, std::string text) {
  res.status = status;
  res.headers.Set("Content-Type", "application/json; charset=utf-8");
  // BodyText prefers the JSON value, so an earlier one must go or it would hide this text.
  res.json.reset();
  res.body = std::move(text);
  res.json_data_text = true;
}

void Context::Error(int status, std::string_view message) {
  JSON(status, nlohmann::json{{"error", std::string(message)}});
}

void Context::Data(int status, std::string_view content_type, std::string body) {
  res.status = status;
  res.headers.Set("Content-Type", std::string(content_type));
  res.json.reset();
  res.json_data_text = false;
  res.body = std::move(body);
}

std::string Context::Param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

}  // namespace dorvex::http
