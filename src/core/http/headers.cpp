/*
 * Stores header fields as a plain list of name and value pairs and searches it linearly. Lookups
 * ignore ASCII case, while the spelling given when a field was added is kept. Add allows repeated
 * names, which Values returns in order and Find cuts to the first.
 */
#include "core/http/headers.hpp"

#include <algorithm>

namespace dorvex::http {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folds only A to Z, independent of locale; other bytes must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Headers::Get(std::string_view name) const { return Find(name).value_or(""); }

std::optional<std::string> Headers::Find(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (EqualsIgnoreCase(k, name)) out.push_back(v);
  }
  return out;
}

bool Headers::Has(std::string_view name) const { return Find(name).has_value(); }

void Headers::Set(std::string_view name, std::string value) {
  // Removes all spellings and repeats first, so the replaced field moves to the end of the list.
  Del(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Add(std::string_view name, std::string value) {
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualsIgnoreCase(f.first, name); });
}

}  // namespace dorvex::http
