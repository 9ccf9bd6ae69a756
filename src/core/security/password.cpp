/*
 * Hashes and checks passwords with bcrypt through the system's crypt library, while one
 * process-wide HashSlots limits how many run at once. HashPassword and CheckPassword refuse
 * unusable input and prepare their buffers first, then hold a Turn from just before crypt_rn until
 * they return. The public concurrency functions read and set the same shared object.
 */
#include "core/security/password.hpp"

#include <crypt.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/values/crypto.hpp"

namespace dorvex::security {
namespace {

int defaultConcurrency() {
  if (const char* v = std::getenv("PASSWORD_HASH_CONCURRENCY"); v != nullptr) {
    int n = 0;
    auto [end, ec] = std::from_chars(v, v + std::strlen(v), n);
    // The whole text must be a positive number: "8x", "0" and an empty value fall through to the
    // core count.
    if (ec == std::errc() && *end == '\0' && n > 0) return n;
  }
  // hardware_concurrency may return 0 when the count is unknown, and a limit of 0 would block
  // every hash.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Counts the bcrypt runs in progress; one mutex guards the counters.
class HashSlots {
 public:
  // Holds one slot for its lifetime, so each return path gives it back. It cannot be copied, since
  // a copy would release the same slot twice.
  class Turn {
   public:
    explicit Turn(HashSlots& s) : s_(s) { s_.acquire(); }
    ~Turn() { s_.release(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    HashSlots& s_;
  };

  int Limit() {
    std::lock_guard lock(mu_);
    return limit_;
  }
  void SetLimit(int n) {
    {
      std::lock_guard lock(mu_);
      limit_ = std::max(1, n);
    }
    // A higher limit can admit several waiters at once, so all are woken. A lower one does not
    // interrupt running hashes; new ones wait until enough have finished.
    cv_.notify_all();
  }
  int Peak() {
    std::lock_guard lock(mu_);
    return peak_;
  }
  void ResetPeak() {
    std::lock_guard lock(mu_);
    // Hashes still running count towards the new period, so the peak restarts from them and not
    // from 0.
    peak_ = running_;
  }

 private:
  void acquire() {
    std::unique_lock lock(mu_);
    // The condition is checked again after each wake-up, which covers spurious ones and a limit
    // lowered meanwhile.
    cv_.wait(lock, [&] { return running_ < limit_; });
    ++running_;
    peak_ = std::max(peak_, running_);
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      --running_;
    }
    cv_.notify_one();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int limit_ = defaultConcurrency();
  int running_ = 0;
  int peak_ = 0;
};

HashSlots& slots() {
  // Built on first use, which is when the environment variable is read; later changes to it have
  // no effect.
  static HashSlots s;
  return s;
}

}  // namespace

int HashConcurrency() { return slots().Limit(); }
void SetHashConcurrency(int n) { slots().SetLimit(n); }
int HashPeakConcurrency() { return slots().Peak(); }
void ResetHashPeakConcurrency() { slots().ResetPeak(); }

Result<std::string> HashPassword(std::string_view password, int cost) {
  // crypt_rn takes a C string and would stop at the NUL, so everything after it would be ignored.
  if (password.find('\0') != std::string_view::npos) {
    return Fail(ErrorKind::kInvalidInput, "password must not contain a NUL byte");
  }
  std::string entropy = RandomBytes(16);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), entropy.data(),
                       static_cast<int>(entropy.size()), setting, sizeof setting) == nullptr) {
    return Fail(ErrorKind::kInternal, std::string("crypt_gensalt: ") + std::strerror(errno));
  }
  // crypt_data is tens of kilobytes, so it lives on the heap, and each call has its own because
  // threads hash in parallel.
  auto data = std::make_unique<crypt_data>();
  std::string pw(password);
  HashSlots::Turn turn(slots());
  const char* out = crypt_rn(pw.c_str(), setting, data.get(), sizeof(crypt_data));
  // The library may report failure by a string starting with '*', which must not be stored as a
  // hash.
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
  // The stored hash serves as the setting: crypt reads the variant, cost and salt from its front,
  // so equal passwords give the same text again.
  std::string setting(hash);
  HashSlots::Turn turn(slots());
  const char* out = crypt_rn(pw.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (out == nullptr || out[0] == '*') return false;
  return ConstantTimeEqual(out, hash);
}

}  // namespace dorvex::security
