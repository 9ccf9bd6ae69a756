/*
 * Appends JSON text straight to one output string, without building a tree first. Each value goes
 * through separate(), which decides on the comma from a stack with one flag per open bracket.
 * Nothing checks the nesting, so the caller must pair every open with its close and follow each
 * Key with exactly one value.
 */
#include "core/json/writer.hpp"

#include <charconv>

#include "core/json/json.hpp"

namespace dorvex::json {

namespace {

// True when the text is valid UTF-8 and holds nothing JSON escapes, so it can be copied as is.
bool plain(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto ch = static_cast<unsigned char>(s[i]);
    if (ch < 0x20 || ch == '"' || ch == '\\') return false;
    if (ch < 0x80) continue;
    // 0xc0, 0xc1 and bytes from 0xf5 up never start valid UTF-8, and a stray continuation byte
    // also gets length 0.
    int len = ch >= 0xc2 && ch < 0xe0 ? 2 : ch >= 0xe0 && ch < 0xf0 ? 3 : ch >= 0xf0 && ch < 0xf5 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    // Overlong forms and surrogates take the careful path.
    auto next = static_cast<unsigned char>(s[i + 1]);
    if ((ch == 0xe0 && next < 0xa0) || (ch == 0xed && next >= 0xa0) || (ch == 0xf0 && next < 0x90) ||
        (ch == 0xf4 && next >= 0x90)) {
      return false;
    }
    i += len - 1;
  }
  return true;
}

}  // namespace

// After a key the value takes no comma, and the flag is used up. For [1,2] the first call only
// clears the bracket's flag; the second finds it false and writes the comma.
void Writer::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

Writer& Writer::open(char bracket) {
  separate();
  out_.push_back(bracket);
  first_.push_back(true);
  return *this;
}

Writer& Writer::close(char bracket) {
  out_.push_back(bracket);
  first_.pop_back();
  return *this;
}

Writer& Writer::BeginObject() { return open('{'); }
Writer& Writer::EndObject() { return close('}'); }
Writer& Writer::BeginArray() { return open('['); }
Writer& Writer::EndArray() { return close(']'); }

Writer& Writer::Key(std::string_view key) {
  String(key);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

Writer& Writer::String(std::string_view s) {
  separate();
  if (plain(s)) {
    out_.push_back('"');
    out_.append(s);
    out_.push_back('"');
  } else {
    // Invalid UTF-8 becomes U+FFFD here; the default handler would throw.
    out_ += nlohmann::json(std::string(s)).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
  }
  return *this;
}

Writer& Writer::Int(int64_t v) {
  separate();
  // The longest int64_t, the minimum, takes 20 characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::Bool(bool v) {
  separate();
  out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  separate();
  out_ += "null";
  return *this;
}

// Value calls separate(); calling it here too would write a stray comma inside an array.
Writer& Writer::Number(const Decimal& d) { return Value(DecimalToJson(d)); }

Writer& Writer::Id(const Uuid& u) {
  separate();
  out_.push_back('"');
  out_ += u.ToString();
  out_.push_back('"');
  return *this;
}

Writer& Writer::Value(const nlohmann::json& v) {
  separate();
  out_ += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return *this;
}

}  // namespace dorvex::json
