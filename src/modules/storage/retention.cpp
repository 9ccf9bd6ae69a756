/*
 * Runs a background thread that purges expired identity-card photos from the store, then sleeps
 * until the interval passes or the destructor requests a stop.
 */
#include "modules/storage/retention.hpp"

#include "core/log/logger.hpp"

namespace dorvex::storage {

NICPhotoRetention::NICPhotoRetention(std::shared_ptr<Client> store,
                                     std::chrono::milliseconds every)
    : store_(std::move(store)) {
  thread_ = std::jthread([this, every](std::stop_token stop) {
    while (!stop.stop_requested()) {
      PurgeOnce(*store_);
      std::unique_lock lock(mu_);
      // The predicate never holds, so only the timeout or a stop request ends this wait; without
      // the token, shutdown could block for a whole interval.
      cv_.wait_for(lock, stop, every, [] { return false; });
    }
  });
}

NICPhotoRetention::~NICPhotoRetention() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

int64_t NICPhotoRetention::PurgeOnce(Client& store) {
  auto removed = store.PurgeLocal(kNICPhotoPrefix, kNICPhotoMaxAge);
  if (!removed) {
    log::Line("NIC photo cleanup: " + removed.error().message);
    return -1;
  }
  if (*removed > 0) {
    log::Line("🧹 Removed " + std::to_string(*removed) + " NIC photo(s) older than 90 days");
  }
  return *removed;
}

}  // namespace dorvex::storage
