// The calendar's answer is written as text; it must read exactly as the documents would dump.
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "modules/rooms/model.hpp"

namespace dorvex::rooms {
namespace {

// The same answer built as documents, the way every other answer is built.
nlohmann::json document(const CalendarRoomItem& i) {
  nlohmann::json stays = nlohmann::json::array();
  for (const auto& r : i.reservations) {
    stays.push_back({{"id", r.id},
                     {"booking_type", r.booking_type},
                     {"status", r.status},
                     {"check_in", r.check_in},
                     {"check_out", r.check_out},
                     {"adults", r.adults},
                     {"children", r.children},
                     {"is_approved", r.is_approved},
                     {"guest",
                      {{"id", r.guest.id},
                       {"name", r.guest.name},
                       {"nic", r.guest.nic},
                       {"phone", r.guest.phone},
                       {"nic_photo_url", r.guest.nic_photo_url}}}});
  }
  return {{"id", i.id},
          {"room_number", i.room_number},
          {"floor", i.floor},
          {"status", i.status},
          {"room_type_id", i.room_type_id},
          {"room_type_name", i.room_type_name},
          {"room_type_code", i.room_type_code},
          {"base_rate", i.base_rate},
          {"reservations", std::move(stays)}};
}

std::string dumped(const std::vector<CalendarRoomItem>& rooms) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : rooms) list.push_back(document(r));
  nlohmann::json doc = {{"rooms", std::move(list)}, {"count", rooms.size()}};
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(CalendarJson, TextEqualsTheDumpedDocuments) {
  // Texts that need escaping or replacing: quotes, backslashes, control characters, Sinhala and
  // Tamil, a stray byte, a truncated sequence, an overlong form and an encoded surrogate.
  const std::vector<std::string> awkward = {
      "plain",       "say \"hi\"",       "back\\slash", "tab\there\nnew", std::string("nul\0x", 5),
      "ශ්‍රී ලංකා",   "இலங்கை",          "bad \xff byte", "cut \xe0\xb6",  "over \xc0\xaf",
      "sur \xed\xa0\x80", "del \x7f",        ""};
  std::vector<CalendarRoomItem> rooms;
  for (size_t n = 0; n < awkward.size(); ++n) {
    CalendarRoomItem room;
    room.id = Uuid::NewV4();
    room.room_number = "10" + std::to_string(n);
    room.floor = static_cast<int64_t>(n) - 1;
    room.status = awkward[n];
    room.room_type_id = Uuid::NewV4();
    room.room_type_name = awkward[(n + 1) % awkward.size()];
    room.room_type_code = "STD";
    room.base_rate = n % 2 ? Decimal("12500.50") : Decimal("9000");
    for (size_t k = 0; k < n % 3; ++k) {
      CalendarReservation r;
      r.id = Uuid::NewV4().ToString();
      r.booking_type = "BB";
      r.status = "CONFIRMED";
      r.check_in = "2026-03-01T14:00";
      r.check_out = "2026-03-03T11:00";
      r.adults = 2;
      r.children = static_cast<int64_t>(k);
      r.is_approved = k == 0;
      r.guest.name = awkward[(n + k) % awkward.size()];
      r.guest.nic = "NIC" + std::to_string(k);
      room.reservations.push_back(std::move(r));
    }
    rooms.push_back(std::move(room));
  }
  EXPECT_EQ(CalendarJsonText(rooms), dumped(rooms));
  EXPECT_EQ(CalendarJsonText({}), dumped({}));
}

TEST(JsonWriter, CommasBetweenElementsAtEveryLevel) {
  json::Writer w;
  w.BeginArray().BeginObject().Member("a", 1).Key("b").BeginArray().EndArray().EndObject();
  w.Null().Bool(false).String("x").EndArray();
  EXPECT_EQ(w.Text(), R"([{"a":1,"b":[]},null,false,"x"])");
}

}  // namespace
}  // namespace dorvex::rooms
