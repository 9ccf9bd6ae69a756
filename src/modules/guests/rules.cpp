#include "modules/guests/rules.hpp"

#include <algorithm>
#include <charconv>

#include "modules/storage/storage.hpp"

namespace dorvex::guests {

std::string Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto a = s.find_first_not_of(kSpace);
  if (a == std::string_view::npos) return "";
  auto b = s.find_last_not_of(kSpace);
  return std::string(s.substr(a, b - a + 1));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string ContainsPattern(std::string_view text) {
  std::string out = "%";
  for (char ch : text) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  return out + "%";
}

namespace {
int64_t number(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}
}  // namespace

Paging ParsePaging(std::string_view limit, std::string_view offset) {
  Paging p;
  p.limit = number(Trim(limit));
  if (p.limit < 1) p.limit = 50;
  if (p.limit > 200) p.limit = 200;
  p.offset = std::max<int64_t>(0, number(Trim(offset)));
  return p;
}

std::string PhotoKey(const Uuid& guest, std::string_view side, int64_t unix_ms,
                     std::string_view ext) {
  return std::string(storage::kNICPhotoPrefix) + "/" + guest.ToString() + "_" + std::string(side) +
         "_" + std::to_string(unix_ms) + std::string(ext);
}

std::optional<std::string_view> PhotoExtension(std::string_view declared_type,
                                               std::string_view bytes) {
  static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
  static constexpr std::string_view kJpeg = "\xff\xd8\xff";
  if (declared_type.starts_with("image/png")) {
    if (bytes.starts_with(kPng)) return ".png";
    return std::nullopt;
  }
  if (declared_type.starts_with("image/jpeg")) {
    if (bytes.starts_with(kJpeg)) return ".jpg";
    return std::nullopt;
  }
  return std::nullopt;
}

std::string ResolvePhotoURL(std::string_view stored, const storage::Client* store) {
  if (stored.empty() || stored.starts_with("/") || stored.starts_with("http")) {
    return std::string(stored);
  }
  if (!store) return std::string(stored);
  return store->ObjectURL(stored);
}

std::string UploadURL(std::string_view public_base, std::string_view token) {
  std::string base(public_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) base = "http://localhost:8080";
  return base + "/public/upload/" + std::string(token);
}

}  // namespace dorvex::guests
