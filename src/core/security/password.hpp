#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace dorvex::security {

inline constexpr int kBcryptCost = 10;

// bcrypt ("$2b$") of `password` with a fresh salt. bcrypt reads at most 72 bytes of it.
Result<std::string> HashPassword(std::string_view password, int cost = kBcryptCost);

// True when `password` matches `hash` ($2a$, $2b$ and $2y$ hashes are understood). A malformed
// hash never matches.
bool CheckPassword(std::string_view hash, std::string_view password);

}  // namespace dorvex::security
