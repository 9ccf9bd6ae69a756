/*
 * Turns the room structs into JSON, describes that JSON for the API document and declares how
 * request bodies bind to the request structs. What a ToJson overload writes is described again by
 * hand in a schema function, so a member added, renamed or made nullable on one side has to be
 * changed on the other too. The calendar goes another way: CalendarJsonText streams its answer as
 * text, and CalendarRoomSchema describes one room of it. The record functions each build their
 * table on first use and hand out a reference to it.
 */
#include "modules/rooms/model.hpp"

#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace dorvex::rooms {

namespace {

using namespace openapi;

// Shared by the status board and the calendar, so its members must match both guestJson and the
// guest object that CalendarJsonText writes itself. The id is plain text and not UuidText because
// a stay without a guest row carries empty texts here.
Schema guestSchema() {
  return Ref("StatusBoardGuest", Object({{"id", String()},
                                         {"name", String()},
                                         {"nic", String()},
                                         {"phone", String()},
                                         {"nic_photo_url", String()}}));
}

// Serves the status board only. The stored photo key goes out unchanged under nic_photo_url; no
// URL is built from it here.
nlohmann::json guestJson(const StatusBoardGuest& g) {
  return {{"id", g.id},
          {"name", g.name},
          {"nic", g.nic},
          {"phone", g.phone},
          {"nic_photo_url", g.nic_photo_url}};
}

}  // namespace

nlohmann::json ToJson(const RoomTypeRate& r) {
  // nlohmann makes an object of these braces because every inner pair starts with a string. An
  // entry without a text key in front would turn the whole value into an array.
  return {{"id", r.id},
          {"room_type_id", r.room_type_id},
          {"booking_type", r.booking_type},
          {"enabled", r.enabled},
          {"price_1", r.price_1},
          {"price_2", r.price_2},
          {"price_3", r.price_3},
          {"price_4_plus", r.price_4_plus},
          {"created_at", json::TimeToJson(r.created_at)},
          {"updated_at", json::TimeToJson(r.updated_at)}};
}

nlohmann::json ToJson(const RoomType& t) {
  // Made an array explicitly: a default json value is null, so a type without rates would
  // otherwise answer null where the schema promises a list.
  nlohmann::json rates = nlohmann::json::array();
  // The rates keep the order they have in the struct, so the plan order comes from the query that
  // loaded them, not from here.
  for (const auto& r : t.rates) rates.push_back(ToJson(r));
  return {{"id", t.id},
          {"name", t.name},
          {"code", t.code},
          {"description", t.description},
          {"base_rate", t.base_rate},
          {"advanced_rates_enabled", t.advanced_rates_enabled},
          {"is_active", t.is_active},
          {"created_at", json::TimeToJson(t.created_at)},
          {"updated_at", json::TimeToJson(t.updated_at)},
          {"rates", std::move(rates)}};
}

// last_cleaned_at goes through OptionalToJson because a room may have no cleaning time; RoomSchema
// marks the same member Nullable.
nlohmann::json ToJson(const Room& r) {
  return {{"id", r.id},
          {"room_number", r.room_number},
          {"room_type_id", r.room_type_id},
          {"floor", r.floor},
          {"status", r.status},
          {"notes", r.notes},
          {"last_cleaned_at", json::OptionalToJson(r.last_cleaned_at)},
          {"is_active", r.is_active},
          {"created_at", json::TimeToJson(r.created_at)},
          {"updated_at", json::TimeToJson(r.updated_at)}};
}

// The three optional members, assigned_to, due_at and completed_at, are the ones TaskSchema marks
// Nullable. Making another one optional means changing both places.
nlohmann::json ToJson(const HousekeepingTask& t) {
  return {{"id", t.id},
          {"room_id", t.room_id},
          {"title", t.title},
          {"notes", t.notes},
          {"status", t.status},
          {"priority", t.priority},
          {"requested_by", t.requested_by},
          {"assigned_to", json::OptionalToJson(t.assigned_to)},
          {"due_at", json::OptionalToJson(t.due_at)},
          {"completed_at", json::OptionalToJson(t.completed_at)},
          {"created_at", json::TimeToJson(t.created_at)},
          {"updated_at", json::TimeToJson(t.updated_at)}};
}

nlohmann::json ToJson(const RoomStatusBoardItem& i) {
  // Starts as null so that a room without a stay still has the current_reservation member, and
  // clients need not test whether the key exists.
  nlohmann::json current = nullptr;
  if (const auto& r = i.current_reservation) {
    // Inside a stay the guest is an object even when no guest row was found; its members are then
    // empty texts. Only the stay as a whole can be null.
    current = {{"id", r->id},
               {"booking_type", r->booking_type},
               {"status", r->status},
               {"check_in", r->check_in},
               {"check_out", r->check_out},
               {"adults", r->adults},
               {"children", r->children},
               {"guest", guestJson(r->guest)}};
  }
  return {{"id", i.id},
          {"room_number", i.room_number},
          {"floor", i.floor},
          {"status", i.status},
          {"room_type_name", i.room_type_name},
          {"room_type_code", i.room_type_code},
          {"base_rate", i.base_rate},
          {"current_reservation", std::move(current)}};
}

Schema RoomTypeSchema() {
  // RoomTypeRate has no schema function of its own, so the rate is described here and named by the
  // Ref below. It has to match the ToJson overload for RoomTypeRate.
  auto rate = Object({{"id", UuidText()},
                      {"room_type_id", UuidText()},
                      {"booking_type", EnumOf(kBookingTypes)},
                      {"enabled", Boolean()},
                      {"price_1", Number()},
                      {"price_2", Number()},
                      {"price_3", Number()},
                      {"price_4_plus", Number()},
                      {"created_at", DateTime()},
                      {"updated_at", DateTime()}});
  return Ref("RoomType", Object({{"id", UuidText()},
                                 {"name", String()},
                                 {"code", String()},
                                 {"description", String()},
                                 {"base_rate", Number()},
                                 {"advanced_rates_enabled", Boolean()},
                                 {"is_active", Boolean()},
                                 {"created_at", DateTime()},
                                 {"updated_at", DateTime()},
                                 {"rates", ArrayOf(Ref("RoomTypeRate", rate))}}));
}

Schema RoomSchema() {
  return Ref("Room", Object({{"id", UuidText()},
                             {"room_number", String()},
                             {"room_type_id", UuidText()},
                             {"floor", Integer()},
                             {"status", EnumOf(kRoomStatuses)},
                             {"notes", String()},
                             {"last_cleaned_at", Nullable(DateTime())},
                             {"is_active", Boolean()},
                             {"created_at", DateTime()},
                             {"updated_at", DateTime()}}));
}

// The enumerations come from the constants in the header, so a status or priority added there
// reaches the API document without a change here.
Schema TaskSchema() {
  return Ref("HousekeepingTask", Object({{"id", UuidText()},
                                         {"room_id", UuidText()},
                                         {"title", String()},
                                         {"notes", String()},
                                         {"status", EnumOf(kTaskStatuses)},
                                         {"priority", EnumOf(kTaskPriorities)},
                                         {"requested_by", Integer()},
                                         {"assigned_to", Nullable(Integer())},
                                         {"due_at", Nullable(DateTime())},
                                         {"completed_at", Nullable(DateTime())},
                                         {"created_at", DateTime()},
                                         {"updated_at", DateTime()}}));
}

Schema StatusBoardItemSchema() {
  // The stay's id and times are plain strings because the read model holds them as texts that are
  // empty when the joined value is missing, and an empty text is neither a UUID nor a date-time.
  // The stay is described inline, as the calendar's stay has one member more.
  auto stay = Object({{"id", String()},
                      {"booking_type", String()},
                      {"status", String()},
                      {"check_in", String()},
                      {"check_out", String()},
                      {"adults", Integer()},
                      {"children", Integer()},
                      {"guest", guestSchema()}});
  return Ref("RoomStatusBoardItem", Object({{"id", UuidText()},
                                            {"room_number", String()},
                                            {"floor", Integer()},
                                            {"status", String()},
                                            {"room_type_name", String()},
                                            {"room_type_code", String()},
                                            {"base_rate", Number()},
                                            {"current_reservation", Nullable(stay)}}));
}

// Describes one element of the calendar's "rooms" list, without the "count" around it. Its
// counterpart is CalendarJsonText, not a ToJson overload; the different member order does not
// matter, since JSON objects are unordered.
Schema CalendarRoomSchema() {
  // check_in and check_out stay String and not DateTime: they look like "2026-03-01T14:00", with
  // neither seconds nor a zone.
  auto stay = Object({{"id", String()},
                      {"booking_type", String()},
                      {"status", String()},
                      {"check_in", String()},
                      {"check_out", String()},
                      {"adults", Integer()},
                      {"children", Integer()},
                      {"is_approved", Boolean()},
                      {"guest", guestSchema()}});
  return Ref("CalendarRoomItem", Object({{"id", UuidText()},
                                         {"room_number", String()},
                                         {"floor", Integer()},
                                         {"status", String()},
                                         {"room_type_id", UuidText()},
                                         {"room_type_name", String()},
                                         {"room_type_code", String()},
                                         {"base_rate", Number()},
                                         {"reservations", ArrayOf(stay)}}));
}

std::string CalendarJsonText(const std::vector<CalendarRoomItem>& rooms) {
  // The stays are counted in a pass of their own because the size estimate is needed before the
  // first member is written.
  size_t stays = 0;
  for (const auto& room : rooms) stays += room.reservations.size();
  json::Writer w;
  // Estimates the text's length from both counts, to spare the buffer from growing step by step.
  // Two rooms with three stays in total ask for 512 + 640 + 1260 = 2412.
  w.Reserve(512 + rooms.size() * 320 + stays * 420);
  // Members in sorted order, as the documents keep them.
  w.BeginObject().Member("count", rooms.size()).Key("rooms").BeginArray();
  for (const auto& i : rooms) {
    // Nothing sorts the members, so a new one must be put in its sorted place by hand.
    // "reservations" falls between "id" and "room_number", which is why the room's object stays
    // open across the inner loop and is finished after it.
    w.BeginObject()
        .Member("base_rate", i.base_rate)
        .Member("floor", i.floor)
        .Member("id", i.id)
        .Key("reservations")
        .BeginArray();
    for (const auto& r : i.reservations) {
      // The nested guest object sits between "children" and "id" for the same sorted order. Its
      // five members repeat those of guestJson and have to change along with them.
      w.BeginObject()
          .Member("adults", r.adults)
          .Member("booking_type", r.booking_type)
          .Member("check_in", r.check_in)
          .Member("check_out", r.check_out)
          .Member("children", r.children)
          .Key("guest")
          .BeginObject()
          .Member("id", r.guest.id)
          .Member("name", r.guest.name)
          .Member("nic", r.guest.nic)
          .Member("nic_photo_url", r.guest.nic_photo_url)
          .Member("phone", r.guest.phone)
          .EndObject()
          .Member("id", r.id)
          .Member("is_approved", r.is_approved)
          .Member("status", r.status)
          .EndObject();
    }
    // Closes the list opened before the loop; a room without stays gets an empty list here, not a
    // missing member.
    w.EndArray()
        .Member("room_number", i.room_number)
        .Member("room_type_code", i.room_type_code)
        .Member("room_type_id", i.room_type_id)
        .Member("room_type_name", i.room_type_name)
        .Member("status", i.status)
        .EndObject();
  }
  w.EndArray().EndObject();
  return w.Take();
}

// Has no rules of its own, so an unknown plan name or an odd price is not turned away by this
// table. Both room type requests use it for the entries of their "rates".
const json::Record<RoomTypeRateInput>& RoomTypeRateInputRecord() {
  using R = RoomTypeRateInput;
  // A function-local static is built once, on the first call, even when threads race for it. It
  // also lets the other records call this function while they are being built, with no worry about
  // initialization order.
  static const auto r = json::Record<R>("RoomTypeRateInput")
                            .Field("booking_type", "BookingType", &R::BookingType)
                            .Field("enabled", "Enabled", &R::Enabled)
                            .Field("price_1", "Price1", &R::Price1)
                            .Field("price_2", "Price2", &R::Price2)
                            .Field("price_3", "Price3", &R::Price3)
                            .Field("price_4_plus", "Price4Plus", &R::Price4Plus);
  return r;
}

const json::Record<CreateRoomTypeRequest>& CreateRoomTypeRequestRecord() {
  using R = CreateRoomTypeRequest;
  // "dive" applies the rate record to each entry of the list. base_rate has no "required" and its
  // member is not optional, so a body without it looks the same as one that sends the default
  // value.
  static const auto r =
      json::Record<R>("CreateRoomTypeRequest")
          .Field("name", "Name", &R::Name, "required,max=100")
          .Field("code", "Code", &R::Code, "required,max=40")
          .Field("description", "Description", &R::Description)
          .Field("base_rate", "BaseRate", &R::BaseRate)
          .Field("advanced_rates_enabled", "AdvancedRatesEnabled", &R::AdvancedRatesEnabled)
          .Field("rates", "Rates", &R::Rates, "dive", RoomTypeRateInputRecord());
  return r;
}

const json::Record<UpdateRoomTypeRequest>& UpdateRoomTypeRequestRecord() {
  using R = UpdateRoomTypeRequest;
  // Nothing is required, as each member is optional and an absent one means "leave as it is"; the
  // length limits are those of the create request. is_active appears only here, since a new type
  // is inserted as active.
  static const auto r =
      json::Record<R>("UpdateRoomTypeRequest")
          .Field("name", "Name", &R::Name, "max=100")
          .Field("code", "Code", &R::Code, "max=40")
          .Field("description", "Description", &R::Description)
          .Field("base_rate", "BaseRate", &R::BaseRate)
          .Field("is_active", "IsActive", &R::IsActive)
          .Field("advanced_rates_enabled", "AdvancedRatesEnabled", &R::AdvancedRatesEnabled)
          .Field("rates", "Rates", &R::Rates, "dive", RoomTypeRateInputRecord());
  return r;
}

const json::Record<CreateRoomRequest>& CreateRoomRequestRecord() {
  using R = CreateRoomRequest;
  // Only the number and the type are required. A status left out arrives as an empty text, and the
  // status text is not checked against kRoomStatuses by this table.
  static const auto r = json::Record<R>("CreateRoomRequest")
                            .Field("room_number", "RoomNumber", &R::RoomNumber, "required,max=20")
                            .Field("room_type_id", "RoomTypeID", &R::RoomTypeID, "required")
                            .Field("floor", "Floor", &R::Floor)
                            .Field("status", "Status", &R::Status)
                            .Field("notes", "Notes", &R::Notes);
  return r;
}

const json::Record<UpdateRoomRequest>& UpdateRoomRequestRecord() {
  using R = UpdateRoomRequest;
  // Floor and status have no member here, so this body cannot change them; the status goes through
  // UpdateRoomStatusRequest.
  static const auto r = json::Record<R>("UpdateRoomRequest")
                            .Field("room_number", "RoomNumber", &R::RoomNumber, "max=20")
                            .Field("room_type_id", "RoomTypeID", &R::RoomTypeID)
                            .Field("notes", "Notes", &R::Notes);
  return r;
}

const json::Record<UpdateRoomStatusRequest>& UpdateRoomStatusRequestRecord() {
  using R = UpdateRoomStatusRequest;
  // cleaned_at is optional so that its absence can be told from a given time;
  // Repository::UpdateRoomStatus then falls back to another time or keeps the stored one.
  static const auto r = json::Record<R>("UpdateRoomStatusRequest")
                            .Field("status", "Status", &R::Status, "required")
                            .Field("notes", "Notes", &R::Notes)
                            .Field("cleaned_at", "CleanedAt", &R::CleanedAt);
  return r;
}

const json::Record<CreateTaskRequest>& CreateTaskRequestRecord() {
  using R = CreateTaskRequest;
  // The record's name is a text of its own and differs from the struct's, so renaming the C++ type
  // does not change it.
  static const auto r = json::Record<R>("CreateHousekeepingTaskRequest")
                            .Field("room_id", "RoomID", &R::RoomID, "required")
                            .Field("title", "Title", &R::Title, "required,max=120")
                            .Field("notes", "Notes", &R::Notes)
                            .Field("priority", "Priority", &R::Priority)
                            .Field("assigned_to", "AssignedTo", &R::AssignedTo)
                            .Field("due_at", "DueAt", &R::DueAt);
  return r;
}

const json::Record<UpdateTaskStatusRequest>& UpdateTaskStatusRequestRecord() {
  using R = UpdateTaskStatusRequest;
  // There is no field for the completion time: Repository::UpdateTaskStatus sets it in the same
  // statement that stores the status.
  static const auto r = json::Record<R>("UpdateHousekeepingTaskStatusRequest")
                            .Field("status", "Status", &R::Status, "required")
                            .Field("notes", "Notes", &R::Notes);
  return r;
}

}  // namespace dorvex::rooms
