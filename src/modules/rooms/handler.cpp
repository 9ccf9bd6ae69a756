#include "modules/rooms/handler.hpp"

#include "core/http/auth.hpp"

namespace dorvex::rooms {

namespace {

// The texts one handler answers for the module's errors; an empty text means the error cannot
// happen there and is answered as a failure.
struct Answers {
  std::string_view failed;  // 500
  std::string_view not_found = {};
  std::string_view conflict = {};
};

// The one place module errors become status codes: invalid input 400 with its text, not found
// 404 and conflict 409 with the handler's text, anything else 500 with the handler's fixed text
// (the cause goes to the request log, not to the client).
void fail(http::Context& c, const Error& e, const Answers& a) {
  if (e.kind == ErrorKind::kInvalidInput && e.sqlstate.empty()) return c.Error(400, e.message);
  if (e.kind == ErrorKind::kNotFound && !a.not_found.empty()) return c.Error(404, a.not_found);
  if (e.kind == ErrorKind::kConflict && e.sqlstate.empty() && !a.conflict.empty()) {
    return c.Error(409, a.conflict);
  }
  c.AttachError(e.message);
  c.Error(500, a.failed);
}

template <class T>
std::optional<T> bind(http::Context& c, const json::Record<T>& record) {
  auto r = record.Bind(c.req.body);
  if (!r) {
    c.Error(400, r.error().message);
    return std::nullopt;
  }
  return std::move(*r);
}

std::optional<Uuid> pathID(http::Context& c) {
  auto id = ParseID(c.Param("id"));
  if (!id) {
    c.Error(400, id.error().message);
    return std::nullopt;
  }
  return *id;
}

template <class T>
nlohmann::json list(const std::vector<T>& items) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& i : items) out.push_back(ToJson(i));
  return out;
}

const Answers kCreateType{
    "failed to create room type", {}, "room type with given code already exists"};
const Answers kListTypes{"failed to list room types"};
const Answers kUpdateType{"failed to update room type", "room type not found",
                          "room type with given code already exists"};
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

void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  auto read =
      authed.Group("", {http::PermissionRequiredAny(
                           {"rooms:manage", "rooms:view", "pos:orders:manage", "reservations:view",
                            "reservations:manage", "reservations:approve"})});
  read.GET("/rooms", [this](http::Context& c) { ListRooms(c); });
  read.GET("/rooms/:id", [this](http::Context& c) { GetRoom(c); });
  read.GET("/rooms/status-board", [this](http::Context& c) { StatusBoard(c); });
  read.GET("/rooms/types", [this](http::Context& c) { ListRoomTypes(c); });

  auto manage = authed.Group("", {http::PermissionRequired("rooms:manage")});
  manage.POST("/rooms/types", [this](http::Context& c) { CreateRoomType(c); });
  manage.PATCH("/rooms/types/:id", [this](http::Context& c) { UpdateRoomType(c); });
  manage.DELETE("/rooms/types/:id", [this](http::Context& c) { DeleteRoomType(c); });
  manage.POST("/rooms", [this](http::Context& c) { CreateRoom(c); });
  manage.PATCH("/rooms/:id", [this](http::Context& c) { UpdateRoom(c); });
  manage.PATCH("/rooms/:id/status", [this](http::Context& c) { UpdateRoomStatus(c); });
  manage.DELETE("/rooms/:id", [this](http::Context& c) { DeleteRoom(c); });

  auto calendar = authed.Group(
      "", {http::PermissionRequiredAny({"rooms:manage", "rooms:view", "reservations:view",
                                        "reservations:manage", "reservations:approve"})});
  calendar.GET("/rooms/calendar", [this](http::Context& c) { Calendar(c); });

  auto housekeeping = authed.Group("", {http::PermissionRequired("housekeeping:manage")});
  housekeeping.POST("/housekeeping/tasks", [this](http::Context& c) { CreateTask(c); });
  housekeeping.GET("/housekeeping/tasks", [this](http::Context& c) { ListTasks(c); });
  housekeeping.PATCH("/housekeeping/tasks/:id/status",
                     [this](http::Context& c) { UpdateTaskStatus(c); });
}

void Handler::ListRooms(http::Context& c) {
  RoomListQuery q;
  q.include_inactive = c.req.Query("include_inactive") == "true";
  q.limit = c.req.Query("limit");
  q.offset = c.req.Query("offset");
  q.room_type_id = c.req.Query("room_type_id");
  q.floor = c.req.Query("floor");
  q.status = c.req.Query("status");
  auto rooms = service_->ListRooms(q);
  if (!rooms) return fail(c, rooms.error(), kListRooms);
  c.JSON(200, {{"rooms", list(*rooms)}, {"count", rooms->size()}});
}

void Handler::GetRoom(http::Context& c) {
  auto id = pathID(c);
  if (!id) return;
  auto room = service_->GetRoom(*id);
  if (!room) return fail(c, room.error(), kGetRoom);
  c.JSON(200, ToJson(*room));
}

void Handler::StatusBoard(http::Context& c) {
  auto date = ParseBoardDate(c.req.Query("date"));
  if (!date) return c.Error(400, date.error().message);
  auto rooms = service_->StatusBoard(*date);
  if (!rooms) return fail(c, rooms.error(), kBoard);
  c.JSON(200, {{"rooms", list(*rooms)}, {"count", rooms->size()}});
}

void Handler::ListRoomTypes(http::Context& c) {
  auto types = service_->ListRoomTypes(c.req.Query("include_inactive") == "true");
  if (!types) return fail(c, types.error(), kListTypes);
  c.JSON(200, {{"room_types", list(*types)}, {"count", types->size()}});
}

void Handler::Calendar(http::Context& c) {
  auto range = ParseCalendarRange(c.req.Query("start_date"), c.req.Query("end_date"));
  if (!range) return c.Error(400, range.error().message);
  auto rooms = service_->Calendar(*range);
  if (!rooms) return fail(c, rooms.error(), kCalendar);
  c.JSONText(200, CalendarJsonText(*rooms));
}

void Handler::CreateRoomType(http::Context& c) {
  auto req = bind(c, CreateRoomTypeRequestRecord());
  if (!req) return;
  auto t = service_->CreateRoomType(*req);
  if (!t) return fail(c, t.error(), kCreateType);
  c.JSON(201, ToJson(*t));
}

void Handler::UpdateRoomType(http::Context& c) {
  auto id = pathID(c);
  if (!id) return;
  auto req = bind(c, UpdateRoomTypeRequestRecord());
  if (!req) return;
  auto t = service_->UpdateRoomType(*id, *req);
  if (!t) return fail(c, t.error(), kUpdateType);
  c.JSON(200, ToJson(*t));
}

void Handler::DeleteRoomType(http::Context& c) {
  auto id = pathID(c);
  if (!id) return;
  if (auto st = service_->DeleteRoomType(*id); !st) return fail(c, st.error(), kDeleteType);
  c.Status(204);
}

void Handler::CreateRoom(http::Context& c) {
  auto req = bind(c, CreateRoomRequestRecord());
  if (!req) return;
  auto room = service_->CreateRoom(*req);
  if (!room) return fail(c, room.error(), kCreateRoom);
  c.JSON(201, ToJson(*room));
}

void Handler::UpdateRoom(http::Context& c) {
  auto id = pathID(c);
  if (!id) return;
  auto req = bind(c, UpdateRoomRequestRecord());
  if (!req) return;
  auto room = service_->UpdateRoom(*id, *req);
  if (!room) return fail(c, room.error(), kUpdateRoom);
  c.JSON(200, ToJson(*room));
}

void Handler::UpdateRoomStatus(http::Context& c) {
  auto id = pathID(c);
  if (!id) return;
  auto req = bind(c, UpdateRoomStatusRequestRecord());
  if (!req) return;
  auto room = service_->UpdateRoomStatus(*id, *req);
  if (!room) return fail(c, room.error(), kUpdateRoomStatus);
  c.JSON(200, ToJson(*room));
}

void Handler::DeleteRoom(http::Context& c) {
  auto id = pathID(c);
  if (!id) return;
  if (auto st = service_->DeleteRoom(*id); !st) return fail(c, st.error(), kDeleteRoom);
  c.Status(204);
}

void Handler::CreateTask(http::Context& c) {
  auto req = bind(c, CreateTaskRequestRecord());
  if (!req) return;
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto t = service_->CreateTask(me->UserID, *req);
  if (!t) return fail(c, t.error(), kCreateTask);
  c.JSON(201, ToJson(*t));
}

void Handler::ListTasks(http::Context& c) {
  TaskListQuery q;
  q.limit = c.req.Query("limit");
  q.offset = c.req.Query("offset");
  q.room_id = c.req.Query("room_id");
  q.status = c.req.Query("status");
  auto tasks = service_->ListTasks(q);
  if (!tasks) return fail(c, tasks.error(), kListTasks);
  c.JSON(200, {{"tasks", list(*tasks)}, {"count", tasks->size()}});
}

void Handler::UpdateTaskStatus(http::Context& c) {
  auto id = pathID(c);
  if (!id) return;
  auto req = bind(c, UpdateTaskStatusRequestRecord());
  if (!req) return;
  auto t = service_->UpdateTaskStatus(*id, *req);
  if (!t) return fail(c, t.error(), kUpdateTask);
  c.JSON(200, ToJson(*t));
}

}  // namespace dorvex::rooms
