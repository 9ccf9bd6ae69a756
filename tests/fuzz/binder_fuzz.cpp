// Request bodies against every request record the server binds, plus the JSON reader and writer
// they rest on. Run through tests/fuzz/run (make fuzz).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/binding.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "modules/billing/model.hpp"
#include "modules/cashbook/model.hpp"
#include "modules/guests/model.hpp"
#include "modules/identity/model.hpp"
#include "modules/inventory/model.hpp"
#include "modules/reservations/model.hpp"
#include "modules/rooms/model.hpp"
#include "modules/settings/model.hpp"

namespace {

using namespace dorvex;

// Hides the record's type behind two callables, so that records of unrelated types fit in one
// list.
struct Binder {
  std::function<void(std::string_view)> from_text;
  std::function<void(const nlohmann::json&)> from_parsed;
};

// Takes the accessor function, not the record, and calls it anew for each input. The outcome of
// Bind is thrown away, because refusing a body is as valid as accepting it; what counts is that
// binding neither crashes nor throws.
template <class T>
Binder bind(const json::Record<T>& (*record)()) {
  return {[record](std::string_view text) { (void)record().Bind(text); },
          [record](const nlohmann::json& parsed) { (void)record().Bind(parsed); }};
}

// Every request record of every module: a module with request records adds one line per record.
const std::vector<Binder>& records() {
  // Built once, on the first input. The order has a meaning: the fuzz entry point picks the record
  // at index 1 for its text path, so new lines belong after the first two.
  static const std::vector<Binder> all = {
      bind(rooms::RoomTypeRateInputRecord),
      bind(rooms::CreateRoomTypeRequestRecord),
      bind(rooms::UpdateRoomTypeRequestRecord),
      bind(rooms::CreateRoomRequestRecord),
      bind(rooms::UpdateRoomRequestRecord),
      bind(rooms::UpdateRoomStatusRequestRecord),
      bind(rooms::CreateTaskRequestRecord),
      bind(rooms::UpdateTaskStatusRequestRecord),
      bind(identity::LoginRequestRecord),
      bind(identity::RefreshRequestRecord),
      bind(identity::PasswordResetRequestRecord),
      bind(identity::PasswordResetConfirmRequestRecord),
      bind(identity::ChangePasswordRequestRecord),
      bind(identity::RecoverRequestRecord),
      bind(identity::CreatePermissionRequestRecord),
      bind(identity::RoleRequestRecord),
      bind(identity::OnboardUserRequestRecord),
      bind(identity::UpdateUserRequestRecord),
      bind(inventory::CreateItemCategoryRequestRecord),
      bind(inventory::CreateItemRequestRecord),
      bind(inventory::CreateLocationRequestRecord),
      bind(inventory::StockAdjustmentRequestRecord),
      bind(inventory::UpdateItemCategoryRequestRecord),
      bind(inventory::UpdateItemRequestRecord),
      bind(inventory::UpdateLocationRequestRecord),
      bind(inventory::UpsertLocationStockRequestRecord),
      bind(cashbook::CreateCategoryRequestRecord),
      bind(cashbook::CreateEntryRequestRecord),
      bind(cashbook::TransferRequestRecord),
      bind(guests::CreateGuestRequestRecord),
      bind(guests::UpdateGuestRequestRecord),
      bind(settings::CreateChargeRequestRecord),
      bind(settings::UpdateChargeRequestRecord),
      bind(settings::UpdateSettingsRequestRecord),
      bind(billing::AddBillItemRequestRecord),
      bind(billing::AddPaymentRequestRecord),
      bind(billing::CreateBillRequestRecord),
      bind(reservations::ReservationRoomInputRecord),
      bind(reservations::AdvancePaymentInputRecord),
      bind(reservations::CreateReservationRequestRecord),
      bind(reservations::UpdateReservationRequestRecord),
      bind(reservations::WalkInRequestRecord),
  };
  return all;
}

// Aborting is what makes the fuzzer record the input as a failure, and unlike assert it also works
// in builds with NDEBUG.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// Compact output with non-ASCII text left as it is. The replace handler puts U+FFFD in place of
// invalid UTF-8, where the default would throw on the arbitrary bytes tested here.
std::string dump(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Significant digits of a decimal's text ("-0.00120" has 2).
size_t significant(const Decimal& d) {
  // For "-0.00120" the digits are "000120"; the first non-zero is at index 3 and the last at index
  // 4, which gives 2.
  std::string t = d.ToString();
  std::string digits;
  for (char c : t)
    if (c >= '0' && c <= '9') digits += c;
  auto first = digits.find_first_not_of('0');
  // Zero has no non-zero digit and counts as 0 significant digits.
  if (first == std::string::npos) return 0;
  auto last = digits.find_last_not_of('0');
  return last - first + 1;
}

// A number read from a body is written back as the same amount: every whole number that JSON
// integers hold, and anything of up to 15 significant digits (all money and quantities).
void checkNumbers(const nlohmann::json& root) {
  // An explicit stack replaces recursion, so deeply nested input cannot exhaust the call stack.
  // The pointers stay valid because the document is not changed during the walk.
  std::vector<const nlohmann::json*> todo{&root};
  while (!todo.empty()) {
    const nlohmann::json& v = *todo.back();
    todo.pop_back();
    if (v.is_structured()) {
      for (const auto& e : v) todo.push_back(&e);
    } else if (v.is_number()) {
      auto d = json::DecimalFromJson(v);
      // A number that does not convert to a decimal makes no promise about being written back.
      if (!d) continue;
      // True for whole numbers from INT64_MIN to UINT64_MAX. 12345678901234567 has 17 digits but
      // is checked because it is whole; 0.1234567890123456 has 16 and is skipped, as a double is
      // sure to keep only 15.
      const bool whole64 = d->IsInteger() && d->Abs() <= Decimal(UINT64_MAX) &&
                           *d >= Decimal(INT64_MIN);
      if (!whole64 && significant(*d) > 15) continue;
      // Goes through real text, so the writing and the parsing are both part of the round trip.
      auto back = json::ParseJson(dump(json::DecimalToJson(*d)));
      check(back.has_value(), "a written number reads back");
      auto again = json::DecimalFromJson(*back);
      check(again && *again == *d, "a number keeps its value through writing");
    }
  }
}

}  // namespace

// Each input is used twice: as the raw content of one string, whatever its bytes, and as a JSON
// document if it parses as one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The writer's own string escaping must equal the document's.
  json::Writer w;
  w.String(text);
  check(w.Text() == dump(nlohmann::json(std::string(text))), "Writer::String matches dump");

  auto parsed = json::ParseJson(text);
  if (parsed) {
    // The decimal round trip is checked on the parsed tree, before the two writers are compared on
    // the same tree.
    checkNumbers(*parsed);
    json::Writer v;
    v.Value(*parsed);
    check(v.Text() == dump(*parsed), "Writer::Value matches dump");
  }
  // One parse serves all records, which keeps the cost of an input low although it meets every one
  // of them.
  for (const auto& r : records()) {
    if (parsed) r.from_parsed(*parsed);
  }
  // The text path (parse included) once, with the record most routes look like.
  records()[1].from_text(text);
  return 0;
}
