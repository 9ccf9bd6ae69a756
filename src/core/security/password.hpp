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

// Hashing and checking are CPU-bound (tens of milliseconds each at the default cost), so at most
// this many run at once in the whole process and the others wait for a turn: a burst of sign-ins
// then occupies that many cores, not every worker, and cheap requests keep moving. The limit
// starts as PASSWORD_HASH_CONCURRENCY when that is a positive integer, else the number of cores.
int HashConcurrency();
void SetHashConcurrency(int n);  // n < 1 counts as 1
// The most hashes seen running at once since the last reset, for tests and diagnostics.
int HashPeakConcurrency();
void ResetHashPeakConcurrency();

}  // namespace dorvex::security
