#include "modules/guests/rules.hpp"

#include <algorithm>
#include <charconv>

#include "core/values/crypto.hpp"
#include "core/values/image.hpp"
#include "core/values/text.hpp"
#include "modules/storage/storage.hpp"

namespace dorvex::guests {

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

kit::Paging GuestPaging(std::string_view limit, std::string_view offset) {
  kit::Paging p;
  p.limit = number(text::Trim(limit));
  if (p.limit < 1) p.limit = 50;
  if (p.limit > 200) p.limit = 200;
  p.offset = std::max<int64_t>(0, number(text::Trim(offset)));
  return p;
}

std::string PhotoKey(const Uuid& guest, std::string_view side, int64_t unix_ms,
                     std::string_view unique, std::string_view ext) {
  return std::string(storage::kNICPhotoPrefix) + "/" + guest.ToString() + "_" + std::string(side) +
         "_" + std::to_string(unix_ms) + "_" + std::string(unique) + std::string(ext);
}

std::string PhotoKeyNonce() { return HexEncode(RandomBytes(8)); }

std::optional<std::string_view> PhotoExtension(std::string_view declared_type,
                                               std::string_view bytes) {
  return ImageExtension(declared_type, bytes);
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
