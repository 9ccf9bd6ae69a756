/*
 * Converts reservations to JSON and describes how request bodies map onto the request structs. The
 * two ToJson functions serve the answers, the one for a reservation calling the one for its lines.
 * The record functions pair JSON keys with struct members and, where needed, with rules and a
 * nested record, so the binding code can fill and check a request before the service sees it.
 */
#include "modules/reservations/model.hpp"

#include "core/json/json.hpp"

namespace dorvex::reservations {

nlohmann::json ToJson(const ReservationRoom& r) {
  // nlohmann makes an object out of a list whose entries are all pairs starting with a string; a
  // single entry of another shape would turn the whole answer into an array.
  return {{"id", r.id},
          {"reservation_id", r.reservation_id},
          {"room_id", r.room_id},
          {"room_rate", r.room_rate},
          {"adults", r.adults},
          {"children", r.children},
          {"total_amount", r.total_amount},
          {"created_at", json::TimeToJson(r.created_at)},
          {"updated_at", json::TimeToJson(r.updated_at)},
          {"room", {{"id", r.room.id}, {"room_number", r.room.room_number}}}};
}

nlohmann::json ToJson(const Reservation& r) {
  // Stays null when the reservation carries no guest, so the key is present either way.
  nlohmann::json guest = nullptr;
  if (r.guest) guest = guests::ToJson(*r.guest);
  // Starts as an explicit array so that a reservation without lines gives [] and not null.
  nlohmann::json rooms = nlohmann::json::array();
  for (const auto& line : r.rooms) rooms.push_back(ToJson(line));
  return {{"id", r.id},
          {"guest_id", r.guest_id},
          {"booking_type", r.booking_type},
          {"status", r.status},
          {"check_in", json::TimeToJson(r.check_in)},
          {"check_out", json::TimeToJson(r.check_out)},
          {"total_amount", r.total_amount},
          {"notes", r.notes},
          {"created_by", r.created_by},
          {"is_approved", r.is_approved},
          {"approved_by", json::OptionalToJson(r.approved_by)},
          {"approved_at", json::OptionalToJson(r.approved_at)},
          {"checked_in_at", json::OptionalToJson(r.checked_in_at)},
          {"checked_out_at", json::OptionalToJson(r.checked_out_at)},
          {"created_at", json::TimeToJson(r.created_at)},
          {"updated_at", json::TimeToJson(r.updated_at)},
          {"guest", std::move(guest)},
          {"rooms", std::move(rooms)}};
}

const json::Record<ReservationRoomInput>& ReservationRoomInputRecord() {
  using R = ReservationRoomInput;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; C++ makes this first initialisation thread-safe. The other record functions work the
  // same way. No member is required here: a missing room is left to the service to name, and
  // missing adults arrive as 0, although a ReservationRoom starts with 1.
  static const auto r = json::Record<R>("ReservationRoomInput")
                            .Field("room_id", "RoomID", &R::RoomID)
                            .Field("room_rate", "RoomRate", &R::RoomRate)
                            .Field("adults", "Adults", &R::Adults)
                            .Field("children", "Children", &R::Children);
  return r;
}

const json::Record<AdvancePaymentInput>& AdvancePaymentInputRecord() {
  using R = AdvancePaymentInput;
  static const auto r = json::Record<R>("AdvancePaymentInput")
                            .Field("amount", "Amount", &R::Amount)
                            .Field("method", "Method", &R::Method);
  return r;
}

const json::Record<CreateReservationRequest>& CreateReservationRequestRecord() {
  using R = CreateReservationRequest;
  // Dates are bound as plain strings, so `required` says only that they are present; turning them
  // into instants comes later. `min=1` refuses a booking without rooms, and the last argument
  // gives the record for the elements of the list.
  static const auto r =
      json::Record<R>("CreateReservationRequest")
          .Field("guest_id", "GuestID", &R::GuestID, "required")
          .Field("booking_type", "BookingType", &R::BookingType, "required")
          .Field("check_in", "CheckIn", &R::CheckIn, "required")
          .Field("check_out", "CheckOut", &R::CheckOut, "required")
          .Field("notes", "Notes", &R::Notes)
          .Field("rooms", "Rooms", &R::Rooms, "required,min=1,dive", ReservationRoomInputRecord());
  return r;
}

const json::Record<UpdateReservationRequest>& UpdateReservationRequestRecord() {
  using R = UpdateReservationRequest;
  // Nothing is required because the members are optionals and an absent one means "unchanged". The
  // rooms carry no `min=1` here, so an empty list is not refused by these rules.
  static const auto r =
      json::Record<R>("UpdateReservationRequest")
          .Field("guest_id", "GuestID", &R::GuestID)
          .Field("booking_type", "BookingType", &R::BookingType)
          .Field("check_in", "CheckIn", &R::CheckIn)
          .Field("check_out", "CheckOut", &R::CheckOut)
          .Field("notes", "Notes", &R::Notes)
          .Field("rooms", "Rooms", &R::Rooms, "dive", ReservationRoomInputRecord());
  return r;
}

const json::Record<WalkInRequest>& WalkInRequestRecord() {
  using R = WalkInRequest;
  // Carries the guest's own details in place of a guest id. Name and phone are required, NIC and
  // e-mail are not. The advance payment has an empty rule text, as the nested record must come
  // after the rules argument.
  static const auto r =
      json::Record<R>("WalkInRequest")
          .Field("guest_name", "GuestName", &R::GuestName, "required,max=150")
          .Field("guest_nic", "GuestNIC", &R::GuestNIC, "max=30")
          .Field("guest_phone", "GuestPhone", &R::GuestPhone, "required,max=40")
          .Field("guest_email", "GuestEmail", &R::GuestEmail)
          .Field("booking_type", "BookingType", &R::BookingType, "required")
          .Field("check_in", "CheckIn", &R::CheckIn, "required")
          .Field("check_out", "CheckOut", &R::CheckOut, "required")
          .Field("notes", "Notes", &R::Notes)
          .Field("rooms", "Rooms", &R::Rooms, "required,min=1,dive", ReservationRoomInputRecord())
          .Field("advance_payment", "AdvancePayment", &R::AdvancePayment, "",
                 AdvancePaymentInputRecord());
  return r;
}

}  // namespace dorvex::reservations
