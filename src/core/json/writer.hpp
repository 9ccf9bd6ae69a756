#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/values/decimal.hpp"
#include "core/values/uuid.hpp"

namespace dorvex::json {

// Writes JSON text straight into a string, for answers too large to build as a document first
// (thousands of objects). The text is exactly what dumping the equivalent document would give,
// provided members are written in sorted order as a document keeps them: strings escaped the
// same way (invalid UTF-8 replaced), Decimals as DecimalToJson writes them.
class Writer {
 public:
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view key);

  Writer& String(std::string_view s);
  Writer& Int(int64_t v);
  Writer& Bool(bool v);
  Writer& Null();
  Writer& Number(const Decimal& d);
  Writer& Id(const Uuid& u);
  Writer& Value(const nlohmann::json& v);

  // Shorthands for a member.
  template <class T>
  Writer& Member(std::string_view key, const T& v) {
    Key(key);
    return put(v);
  }

  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }
  void Reserve(size_t n) { out_.reserve(n); }

 private:
  void separate();  // a comma before every element but the first
  Writer& open(char bracket);
  Writer& close(char bracket);
  Writer& put(std::string_view s) { return String(s); }
  Writer& put(const std::string& s) { return String(s); }
  Writer& put(const char* s) { return String(s); }
  Writer& put(bool v) { return Bool(v); }
  Writer& put(int64_t v) { return Int(v); }
  Writer& put(int v) { return Int(v); }
  Writer& put(size_t v) { return Int(static_cast<int64_t>(v)); }
  Writer& put(const Decimal& d) { return Number(d); }
  Writer& put(const Uuid& u) { return Id(u); }
  Writer& put(const nlohmann::json& v) { return Value(v); }

  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

}  // namespace dorvex::json
