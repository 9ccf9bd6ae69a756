#include "core/security/password.hpp"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "core/values/crypto.hpp"

namespace dorvex::security {

Result<std::string> HashPassword(std::string_view password, int cost) {
  if (password.find('\0') != std::string_view::npos) {
    return Fail(ErrorKind::kInvalidInput, "password must not contain a NUL byte");
  }
  std::string entropy = RandomBytes(16);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), entropy.data(),
                       static_cast<int>(entropy.size()), setting, sizeof setting) == nullptr) {
    return Fail(ErrorKind::kInternal, std::string("crypt_gensalt: ") + std::strerror(errno));
  }
  auto data = std::make_unique<crypt_data>();
  std::string pw(password);
  const char* out = crypt_rn(pw.c_str(), setting, data.get(), sizeof(crypt_data));
  if (out == nullptr || out[0] == '*') {
    return Fail(ErrorKind::kInternal, "crypt: bcrypt hashing failed");
  }
  return std::string(out);
}

bool CheckPassword(std::string_view hash, std::string_view password) {
  if (hash.size() < 7 || hash[0] != '$' || hash[1] != '2') return false;
  if (password.find('\0') != std::string_view::npos) return false;
  auto data = std::make_unique<crypt_data>();
  std::string pw(password);
  std::string setting(hash);
  const char* out = crypt_rn(pw.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (out == nullptr || out[0] == '*') return false;
  return ConstantTimeEqual(out, hash);
}

}  // namespace dorvex::security
