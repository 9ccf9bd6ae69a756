#include "core/json/json.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

namespace dorvex::json {
namespace {

// Shortest text that reads back as the same double (libstdc++ uses Ryu).
std::string shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

Result<Decimal> decimalFromDouble(double v) { return Decimal::Parse(shortest(v)); }

// The parser quotes the whole token it stopped in ("last read: '...'"), which for an unclosed or
// broken string is the rest of the body; the message is answered to the client, so only the
// token's start is kept, cut on a character boundary.
constexpr std::size_t kTokenEcho = 40;

std::string shortenToken(std::string what, const std::string& token) {
  if (token.size() <= kTokenEcho) return what;
  const std::string quoted = "last read: '" + token + "'";
  auto at = what.rfind(quoted);
  if (at == std::string::npos) return what;
  std::size_t keep = kTokenEcho;
  while (keep > 0 && (static_cast<unsigned char>(token[keep]) & 0xC0) == 0x80) --keep;
  what.replace(at, quoted.size(), "last read: '" + token.substr(0, keep) + "...'");
  return what;
}

// nlohmann's DOM builder, with fractional numbers checked against their text and the parser's
// message kept.
class ExactSax : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
  ExactSax(nlohmann::json& root) : Base(root, false) {}

  bool number_float(double val, const std::string& text) {
    auto from_text = Decimal::Parse(text);
    auto from_double = decimalFromDouble(val);
    // The library's own text of a double is read back as that double, even where it is not the
    // shortest (past 1e17 it can be: 9.0000002e19 is written 9.000000199999999e+19).
    if (from_text && from_double && *from_text != *from_double &&
        nlohmann::json(val).dump() != text) {
      std::string shown = text.size() <= kTokenEcho ? text : text.substr(0, kTokenEcho) + "...";
      message = "number " + shown + " has more digits than can be read exactly";
      return false;
    }
    return Base::number_float(val, text);
  }

  template <class Exception>
  bool parse_error(std::size_t pos, const std::string& token, const Exception& ex) {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!what.empty() && what[0] == '[') {
      auto close = what.find("] ");
      if (close != std::string::npos) what.erase(0, close + 2);
    }
    message = shortenToken(std::move(what), token);
    return Base::parse_error(pos, token, ex);
  }

  std::string message;
};

}  // namespace

Result<nlohmann::json> ParseJson(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return Fail(ErrorKind::kInvalidInput, "request body is empty");
  nlohmann::json root;
  ExactSax sax(root);
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax,
                                      nlohmann::json::input_format_t::json, true);
  if (!ok || sax.is_errored()) {
    return Fail(ErrorKind::kInvalidInput,
                sax.message.empty() ? std::string("invalid JSON") : sax.message);
  }
  return root;
}

Result<Decimal> DecimalFromJson(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::number_integer:
      return Decimal(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return Decimal(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return decimalFromDouble(v.get<double>());
    default:
      return Fail(ErrorKind::kInvalidInput, std::string("expected a number, got ") + v.type_name());
  }
}

nlohmann::json DecimalToJson(const Decimal& d) {
  if (d.IsInteger()) {
    __int128 w = d.Units() / Decimal::kOne;
    if (w >= INT64_MIN && w <= INT64_MAX) return nlohmann::json(static_cast<std::int64_t>(w));
    if (w > 0 && w <= UINT64_MAX) return nlohmann::json(static_cast<std::uint64_t>(w));
  }
  // strtod picks the nearest double, whose shortest text is the Decimal's text (at most 15
  // significant digits). The library writes doubles with Grisu2, which for a small share of
  // values with ten or more digits and 4-6 decimals is not the shortest text (441339.116274 is
  // written 441339.11627400003); every reader still gets this same double back, so the value
  // stays exact. Money and quantities below 1e10 are always written in their shortest form.
  std::string text = d.ToString();
  return nlohmann::json(std::strtod(text.c_str(), nullptr));
}

}  // namespace dorvex::json

namespace dorvex {

void to_json(nlohmann::json& j, const Decimal& d) { j = json::DecimalToJson(d); }

void from_json(const nlohmann::json& j, Decimal& d) {
  auto r = json::DecimalFromJson(j);
  if (!r) throw nlohmann::json::type_error::create(302, r.error().message, &j);
  d = *r;
}

void to_json(nlohmann::json& j, const Uuid& u) { j = u.ToString(); }

void from_json(const nlohmann::json& j, Uuid& u) {
  if (!j.is_string()) {
    throw nlohmann::json::type_error::create(
        302, std::string("type must be string, but is ") + j.type_name(), &j);
  }
  auto r = Uuid::Parse(j.get_ref<const std::string&>());
  if (!r) throw nlohmann::json::type_error::create(302, r.error().message, &j);
  u = *r;
}

void to_json(nlohmann::json& j, const Date& d) { j = d.ToString(); }

void from_json(const nlohmann::json& j, Date& d) {
  if (!j.is_string()) {
    throw nlohmann::json::type_error::create(
        302, std::string("type must be string, but is ") + j.type_name(), &j);
  }
  auto r = Date::Parse(j.get_ref<const std::string&>());
  if (!r) throw nlohmann::json::type_error::create(302, r.error().message, &j);
  d = *r;
}

}  // namespace dorvex
