#pragma once

#include <memory>

#include "core/http/router.hpp"
#include "modules/guests/service.hpp"
#include "modules/storage/storage.hpp"

namespace dorvex::publicupload {

// The page a guest's phone opens from an upload link, and the photo upload it sends. No access
// token and no paired device: the link's token is the only key, and it reaches nothing but the
// photos of its own guest.
class Handler {
 public:
  Handler(std::shared_ptr<guests::Service> guests, std::shared_ptr<storage::Client> store)
      : guests_(std::move(guests)), store_(std::move(store)) {}

  // GET and POST /public/upload/:token at the root of the server.
  void RegisterRoutes(const http::RouteGroup& root);

  void Page(http::Context& c);
  void Upload(http::Context& c);

  // The whole request body a photo upload may carry.
  static constexpr size_t kMaxUploadBytes = 5 * 1024 * 1024;

 private:
  std::shared_ptr<guests::Service> guests_;
  std::shared_ptr<storage::Client> store_;
};

}  // namespace dorvex::publicupload
