#pragma once

#include <memory>

#include "core/http/router.hpp"
#include "modules/rooms/service.hpp"

namespace dorvex::rooms {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // Every route under `authed` (/api/v1 behind the access-token check), each group with its
  // permission guard: room reads, room management, the calendar, housekeeping.
  void RegisterRoutes(const http::RouteGroup& authed);

  void ListRooms(http::Context& c);
  void GetRoom(http::Context& c);
  void StatusBoard(http::Context& c);
  void ListRoomTypes(http::Context& c);
  void Calendar(http::Context& c);
  void CreateRoomType(http::Context& c);
  void UpdateRoomType(http::Context& c);
  void DeleteRoomType(http::Context& c);
  void CreateRoom(http::Context& c);
  void UpdateRoom(http::Context& c);
  void UpdateRoomStatus(http::Context& c);
  void DeleteRoom(http::Context& c);
  void CreateTask(http::Context& c);
  void ListTasks(http::Context& c);
  void UpdateTaskStatus(http::Context& c);

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace dorvex::rooms
