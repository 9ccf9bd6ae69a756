#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

// The store of uploaded files (identity-card photos). Objects are addressed by keys: relative
// paths with "/" separators such as "nic-photos/<guest>_front_<ms>.jpg".
namespace dorvex::storage {

class Client {
 public:
  virtual ~Client() = default;

  // Stores `data` under `key`, replacing any earlier object. The folder store ignores the
  // content type.
  virtual Status Upload(std::string_view key, std::string_view content_type,
                        std::string_view data) = 0;
  // Stores `data` under `key` only while no object has that key: an existing object is left as
  // it was and the answer is kConflict "object already exists". Uploads from outside use this,
  // so two of them can never write over each other.
  virtual Status Create(std::string_view key, std::string_view content_type,
                        std::string_view data) = 0;
  // Removes the object; one that does not exist is not an error on the folder store.
  virtual Status Delete(std::string_view key) = 0;
  virtual bool IsLocal() const = 0;
  // The public address of an object: "/uploads/<key>" on the folder store, "<public base>/<key>"
  // on the object store, empty when the object store has no public base URL.
  virtual std::string ObjectURL(std::string_view key) const = 0;
  // Folder store: removes the files under `prefix` last modified more than `max_age` ago and
  // answers how many. The object store does nothing and answers 0.
  virtual Result<int64_t> PurgeLocal(std::string_view prefix, std::chrono::seconds max_age) = 0;
  // Object store: the bucket's one expiry rule for identity-card photos. The folder store does
  // nothing.
  virtual Status SetupNICLifecycle() = 0;
};

inline constexpr std::string_view kObjectExists = "object already exists";

// Identity-card photos live under this prefix and are kept this long.
inline constexpr std::string_view kNICPhotoPrefix = "nic-photos";
inline constexpr std::chrono::seconds kNICPhotoMaxAge{90LL * 24 * 3600};

// The folder store rooted at `root`, created (mode 0700) when missing: "create uploads dir: …".
Result<std::shared_ptr<Client>> NewLocal(const std::filesystem::path& root);

// The file a key names inside `root`. Refused ("invalid object key \"…\"") are empty keys,
// absolute keys, "." and "..", and any key that leaves the root once cleaned.
Result<std::filesystem::path> LocalPath(const std::filesystem::path& root, std::string_view key);

struct ObjectStoreSettings {
  std::string account_id;
  std::string access_key_id;
  std::string secret_access_key;  // never logged
  std::string bucket;
  std::string public_url;  // may be empty; a trailing "/" is dropped
  // Address of an S3-compatible server; empty: the account's address derived from its id.
  std::string endpoint;
  std::string region = "auto";
};

// R2_ACCOUNT_ID, R2_ACCESS_KEY_ID, R2_SECRET_ACCESS_KEY and R2_BUCKET are required,
// R2_PUBLIC_URL and R2_ENDPOINT optional.
Result<ObjectStoreSettings> ObjectStoreSettingsFrom(
    const std::function<std::string(const char*)>& env);
// Whether any R2_ value is set: the server then uses the object store.
bool ObjectStoreConfigured(const std::function<std::string(const char*)>& env);

// The object store over the S3 API, path-style addressing, static credentials.
Result<std::shared_ptr<Client>> NewClient(const ObjectStoreSettings& settings);

}  // namespace dorvex::storage
