/*
 * Serves rooms, room types and housekeeping tasks over HTTP. RegisterRoutes sorts the routes into
 * groups by the permission they ask for and documents each one. The handlers then share one path:
 * read the path id, query or body, call the service, and answer with JSON or, on failure, through
 * ReplyError with the texts for that operation. A binding helper that returns nothing is taken to
 * have answered already, so the handler just stops.
 */
#include "modules/rooms/handler.hpp"

#include "core/http/auth.hpp"
#include "core/kit/handler.hpp"
#include "core/kit/query.hpp"

namespace dorvex::rooms {

namespace {

using kit::Answers;
using kit::ReplyError;

// Path ids that are not uuids answer the module's invalid-input text.
constexpr std::string_view kInvalidId = "invalid input: invalid uuid";

// The texts go by position: the general failure, then not found, then the conflict. The {} holds
// the second place, so the conflict text does not slip into it.
const Answers kCreateType{
    "failed to create room type", {}, "room type with given code already exists"};
const Answers kListTypes{"failed to list room types"};
const Answers kUpdateType{"failed to update room type", "room type not found",
                          "room type with given code already exists"};
// The conflict text differs from the one for creating and updating: here a type is refused because
// it is in use, not because of its code.
const Answers kDeleteType{"failed to delete room type", "room type not found",
                          "room type is in use"};
const Answers kCreateRoom{
    "failed to create room", {}, "room with given room_number already exists"};
const Answers kListRooms{"failed to list rooms"};
const Answers kGetRoom{"failed to load room", "room not found"};
const Answers kUpdateRoom{"failed to update room", "room not found",
                          "room with given room_number already exists"};
const Answers kUpdateRoomStatus{"failed to update room status", "room not found"};
const Answers kDeleteRoom{"failed to delete room", "room not found"};
const Answers kCreateTask{"failed to create housekeeping task"};
const Answers kListTasks{"failed to list housekeeping tasks"};
const Answers kUpdateTask{"failed to update housekeeping task status",
                          "housekeeping task not found"};
const Answers kBoard{"failed to load room status board"};
const Answers kCalendar{"failed to load room calendar"};

}  // namespace

// The lambdas capture this, so the handler has to outlive the routes. The group a route is put in
// decides who may call it: apart from UpdateRoomStatus, the handlers look at no permissions
// themselves.
void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  using openapi::Doc;
  const auto id = openapi::UuidText();
  // One of these six permissions is enough for the reading routes. The list includes
  // pos:orders:manage, which the calendar group leaves out.
  auto read =
      authed.Group("", {http::PermissionRequiredAny(
                           {"rooms:manage", "rooms:view", "pos:orders:manage", "reservations:view",
                            "reservations:manage", "reservations:approve"})});
  read.GET(
      "/rooms", [this](http::Context& c) { ListRooms(c); },
      Doc("List rooms")
          .Query(RoomListQueryRecord())
          .Returns(200, openapi::ListAnswer("rooms", RoomSchema())));
  read.GET(
      "/rooms/:id", [this](http::Context& c) { GetRoom(c); },
      Doc("Get a room").Path("id", id).Returns(200, RoomSchema()).Errors({404}));
  // Fixed paths such as status-board, types and calendar share the shape of /rooms/:id, which is
  // registered first. The router has to prefer the fixed segment; were :id to take it, GetRoom
  // would answer with the invalid-uuid text.
  read.GET(
      "/rooms/status-board", [this](http::Context& c) { StatusBoard(c); },
      Doc("Room status board with the stays in house on a date")
          .Query(BoardQueryRecord())
          .Returns(200, openapi::ListAnswer("rooms", StatusBoardItemSchema())));
  read.GET(
      "/rooms/types", [this](http::Context& c) { ListRoomTypes(c); },
      Doc("List room types")
          .Query(TypeListQueryRecord())
          .Returns(200, openapi::ListAnswer("room_types", RoomTypeSchema())));

  // Changing rooms and types needs rooms:manage itself; a viewing permission is not enough.
  auto manage = authed.Group("", {http::PermissionRequired("rooms:manage")});
  manage.POST(
      "/rooms/types", [this](http::Context& c) { CreateRoomType(c); },
      Doc("Create a room type")
          .Body(CreateRoomTypeRequestRecord())
          .Returns(201, RoomTypeSchema())
          .Errors({409}));
  manage.PATCH(
      "/rooms/types/:id", [this](http::Context& c) { UpdateRoomType(c); },
      Doc("Update a room type")
          .Path("id", id)
          .Body(UpdateRoomTypeRequestRecord())
          .Returns(200, RoomTypeSchema())
          .Errors({404, 409}));
  manage.DELETE(
      "/rooms/types/:id", [this](http::Context& c) { DeleteRoomType(c); },
      Doc("Delete a room type").Path("id", id).Empty().Errors({404, 409}));
  manage.POST(
      "/rooms", [this](http::Context& c) { CreateRoom(c); },
      Doc("Create a room")
          .Body(CreateRoomRequestRecord())
          .Returns(201, RoomSchema())
          .Errors({404, 409}));
  manage.PATCH(
      "/rooms/:id", [this](http::Context& c) { UpdateRoom(c); },
      Doc("Update a room")
          .Path("id", id)
          .Body(UpdateRoomRequestRecord())
          .Returns(200, RoomSchema())
          .Errors({404, 409}));
  // Housekeeping moves rooms among dirty, cleaning and available on the same route.
  auto status = authed.Group(
      "", {http::PermissionRequiredAny({"rooms:manage", "housekeeping:manage"})});
  // The group admits both kinds of holder; the narrower rule for housekeeping is applied later,
  // through the flag that UpdateRoomStatus passes to the service.
  status.PATCH(
      "/rooms/:id/status", [this](http::Context& c) { UpdateRoomStatus(c); },
      Doc("Set a room's status")
          .Describe("Holders of housekeeping:manage without rooms:manage move a room only among "
                    "DIRTY, CLEANING and AVAILABLE (403 otherwise).")
          .Path("id", id)
          .Body(UpdateRoomStatusRequestRecord())
          .Returns(200, RoomSchema())
          .Errors({403, 404}));
  manage.DELETE(
      "/rooms/:id", [this](http::Context& c) { DeleteRoom(c); },
      Doc("Delete a room").Path("id", id).Empty().Errors({404, 409}));

  // Kept apart from read because its list is shorter: a user whose only permission is
  // pos:orders:manage can open the status board but not the calendar.
  auto calendar = authed.Group(
      "", {http::PermissionRequiredAny({"rooms:manage", "rooms:view", "reservations:view",
                                        "reservations:manage", "reservations:approve"})});
  calendar.GET(
      "/rooms/calendar", [this](http::Context& c) { Calendar(c); },
      Doc("Room calendar: every room with its stays between two dates")
          .Query(CalendarQueryRecord())
          .Returns(200, openapi::ListAnswer("rooms", CalendarRoomSchema())));

  // Task routes ask for housekeeping:manage; rooms:manage, which is enough to set a room's status,
  // is not named as an alternative here.
  auto housekeeping = authed.Group("", {http::PermissionRequired("housekeeping:manage")});
  housekeeping.POST(
      "/housekeeping/tasks", [this](http::Context& c) { CreateTask(c); },
      Doc("Create a housekeeping task")
          .Body(CreateTaskRequestRecord())
          .Returns(201, TaskSchema())
          .Errors({404}));
  housekeeping.GET(
      "/housekeeping/tasks", [this](http::Context& c) { ListTasks(c); },
      Doc("List housekeeping tasks")
          .Query(TaskListQueryRecord())
          .Returns(200, openapi::ListAnswer("tasks", TaskSchema())));
  housekeeping.PATCH(
      "/housekeeping/tasks/:id/status", [this](http::Context& c) { UpdateTaskStatus(c); },
      Doc("Set a housekeeping task's status")
          .Path("id", id)
          .Body(UpdateTaskStatusRequestRecord())
          .Returns(200, TaskSchema())
          .Errors({404}));
}

void Handler::ListRooms(http::Context& c) {
  auto q = kit::BindQuery(c, RoomListQueryRecord());
  if (!q) return;
  auto rooms = service_->ListRooms(*q);
  if (!rooms) return ReplyError(c, rooms.error(), kListRooms);
  // The count is the size of the list in this answer, so it follows the query and is not a total
  // of the stored rooms.
  c.JSON(200, {{"rooms", kit::List(*rooms)}, {"count", rooms->size()}});
}

void Handler::GetRoom(http::Context& c) {
  // An id that is not a uuid ends here, before the service is asked, which keeps "room not found"
  // for well-formed ids.
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto room = service_->GetRoom(*id);
  if (!room) return ReplyError(c, room.error(), kGetRoom);
  c.JSON(200, ToJson(*room));
}

void Handler::StatusBoard(http::Context& c) {
  auto q = kit::BindQuery(c, BoardQueryRecord());
  if (!q) return;
  auto rooms = service_->StatusBoard(q->date);
  if (!rooms) return ReplyError(c, rooms.error(), kBoard);
  c.JSON(200, {{"rooms", kit::List(*rooms)}, {"count", rooms->size()}});
}

void Handler::ListRoomTypes(http::Context& c) {
  auto q = kit::BindQuery(c, TypeListQueryRecord());
  if (!q) return;
  auto types = service_->ListRoomTypes(q->include_inactive);
  if (!types) return ReplyError(c, types.error(), kListTypes);
  c.JSON(200, {{"room_types", kit::List(*types)}, {"count", types->size()}});
}

void Handler::Calendar(http::Context& c) {
  auto q = kit::BindQuery(c, CalendarQueryRecord());
  if (!q) return;
  auto rooms = service_->Calendar(q->range);
  if (!rooms) return ReplyError(c, rooms.error(), kCalendar);
  // The calendar goes out as ready JSON text, not as a JSON value, so CalendarJsonText has to
  // produce the whole body, including the rooms list named in the route's documentation.
  c.JSONText(200, CalendarJsonText(*rooms));
}

void Handler::CreateRoomType(http::Context& c) {
  auto req = kit::Bind(c, CreateRoomTypeRequestRecord());
  if (!req) return;
  auto t = service_->CreateRoomType(*req);
  if (!t) return ReplyError(c, t.error(), kCreateType);
  c.JSON(201, ToJson(*t));
}

void Handler::UpdateRoomType(http::Context& c) {
  // When both the id and the body are bad, the id's error is the one answered, as the body is not
  // read until the id has passed.
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, UpdateRoomTypeRequestRecord());
  if (!req) return;
  auto t = service_->UpdateRoomType(*id, *req);
  if (!t) return ReplyError(c, t.error(), kUpdateType);
  c.JSON(200, ToJson(*t));
}

void Handler::DeleteRoomType(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  // Success has no result to show, so the answer is a bare 204, in line with Empty() in the
  // route's documentation.
  if (auto st = service_->DeleteRoomType(*id); !st) return ReplyError(c, st.error(), kDeleteType);
  c.Status(204);
}

void Handler::CreateRoom(http::Context& c) {
  auto req = kit::Bind(c, CreateRoomRequestRecord());
  if (!req) return;
  auto room = service_->CreateRoom(*req);
  if (!room) return ReplyError(c, room.error(), kCreateRoom);
  c.JSON(201, ToJson(*room));
}

void Handler::UpdateRoom(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, UpdateRoomRequestRecord());
  if (!req) return;
  auto room = service_->UpdateRoom(*id, *req);
  if (!room) return ReplyError(c, room.error(), kUpdateRoom);
  c.JSON(200, ToJson(*room));
}

void Handler::UpdateRoomStatus(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, UpdateRoomStatusRequestRecord());
  if (!req) return;
  auto user = http::GetAuthUser(c);
  // A missing user counts as housekeeping only, so the unclear case gets the narrower rights. A
  // holder of both permissions gives false; a holder of housekeeping:manage alone gives true and
  // is held to DIRTY, CLEANING and AVAILABLE.
  bool housekeeping_only = !user || !user->Has("rooms:manage");
  auto room = service_->UpdateRoomStatus(*id, *req, housekeeping_only);
  if (!room) return ReplyError(c, room.error(), kUpdateRoomStatus);
  c.JSON(200, ToJson(*room));
}

void Handler::DeleteRoom(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  if (auto st = service_->DeleteRoom(*id); !st) return ReplyError(c, st.error(), kDeleteRoom);
  c.Status(204);
}

void Handler::CreateTask(http::Context& c) {
  auto req = kit::Bind(c, CreateTaskRequestRecord());
  if (!req) return;
  // The user id handed to the service comes from the signed-in user, not from the body. The body
  // is bound first, so a malformed one is answered before the user is looked up here.
  auto me = kit::SignedInUser(c);
  if (!me) return;
  auto t = service_->CreateTask(me->UserID, *req);
  if (!t) return ReplyError(c, t.error(), kCreateTask);
  c.JSON(201, ToJson(*t));
}

void Handler::ListTasks(http::Context& c) {
  auto q = kit::BindQuery(c, TaskListQueryRecord());
  if (!q) return;
  auto tasks = service_->ListTasks(*q);
  if (!tasks) return ReplyError(c, tasks.error(), kListTasks);
  c.JSON(200, {{"tasks", kit::List(*tasks)}, {"count", tasks->size()}});
}

void Handler::UpdateTaskStatus(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, UpdateTaskStatusRequestRecord());
  if (!req) return;
  auto t = service_->UpdateTaskStatus(*id, *req);
  if (!t) return ReplyError(c, t.error(), kUpdateTask);
  c.JSON(200, ToJson(*t));
}

}  // namespace dorvex::rooms
