#pragma once

#include <memory>

#include "core/http/router.hpp"
#include "modules/guests/service.hpp"
#include "modules/storage/storage.hpp"

namespace dorvex::guests {

class Handler {
 public:
  // `store` may be null: photo fields are then answered as stored.
  Handler(std::shared_ptr<Service> service, std::shared_ptr<storage::Client> store)
      : service_(std::move(service)), store_(std::move(store)) {}

  // Every route under `authed` (/api/v1 behind the access-token check): the reads for
  // reservation readers, the writes for reservations:manage.
  void RegisterRoutes(const http::RouteGroup& authed);

  void ListGuests(http::Context& c);
  void GetGuestByPhone(http::Context& c);
  void GetGuest(http::Context& c);
  void GetNICPhotoURLs(http::Context& c);
  void CreateGuest(http::Context& c);
  void UpdateGuest(http::Context& c);
  void DeleteGuest(http::Context& c);
  void CreateNICUploadToken(http::Context& c);

 private:
  nlohmann::json guestJson(Guest g) const;

  std::shared_ptr<Service> service_;
  std::shared_ptr<storage::Client> store_;
};

}  // namespace dorvex::guests
