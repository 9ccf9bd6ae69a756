#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "modules/storage/storage.hpp"

namespace dorvex::storage {

// Removes identity-card photos older than 90 days from a folder store: once at start, then
// every `every` until destroyed. Results are only logged.
class NICPhotoRetention {
 public:
  NICPhotoRetention(std::shared_ptr<Client> store,
                    std::chrono::milliseconds every = std::chrono::hours(24));
  ~NICPhotoRetention();  // stops the task and waits for it
  NICPhotoRetention(const NICPhotoRetention&) = delete;
  NICPhotoRetention& operator=(const NICPhotoRetention&) = delete;

  // One purge with its log lines; answers the number removed (-1 on failure).
  static int64_t PurgeOnce(Client& store);

 private:
  std::shared_ptr<Client> store_;
  std::mutex mu_;  // guards nothing but the wait below
  std::condition_variable_any cv_;
  std::jthread thread_;
};

}  // namespace dorvex::storage
