#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/kit/errors.hpp"
#include "core/json/binding.hpp"
#include "core/openapi/doc.hpp"

namespace dorvex::setup {

struct AdminRequest {
  std::string Name;
  std::string Email;
  std::string Password;
  std::string Phone;
};

// What the first-run page sends: the hotel and its first administrator.
struct Request {
  std::string HotelName;
  std::optional<AdminRequest> Admin;
};

// Shown to the user once, right after setup.
struct Result {
  std::string access_token;
  std::string refresh_token;
  std::string recovery_key;
  std::string backup_key;  // left out of the answer when empty
};

// A main computer announced on the network.
struct MainComputer {
  std::string name;
  std::string url;
};

struct ClientModeRequest {
  std::string URL;
};

nlohmann::json ToJson(const Result& r);
nlohmann::json ToJson(const MainComputer& m);
// The schemas of what the ToJson functions write, for the API document.
openapi::Schema ResultSchema();
openapi::Schema MainComputerSchema();

const json::Record<AdminRequest>& AdminRequestRecord();
const json::Record<Request>& RequestRecord();
const json::Record<ClientModeRequest>& ClientModeRequestRecord();

// Errors of first-run setup: the kit's ("invalid input: detail") and its own.
using namespace kit::errors;  // ErrInvalid and its text
inline constexpr std::string_view kAlreadyComplete = "setup is already complete";
inline constexpr std::string_view kNotAvailable = "not available";
inline constexpr std::string_view kHoldsHotel = "this computer already holds a hotel";
inline constexpr std::string_view kMainComputerOnly = "setup is only available on the main computer";

// A signed-in administrator, as the identity side answers it.
struct SignedIn {
  std::string access_token;
  std::string refresh_token;
  uint64_t user_id = 0;
};

// What setup needs from the other parts of the server, given at assembly. Each is required.
struct Hooks {
  // Users that count for "setup is complete".
  std::function<dorvex::Result<int64_t>()> CountUsers;
  // Stores the hotel name as the business name; nothing else of the settings changes.
  std::function<Status(const std::string& name)> SaveHotelName;
  // Seeds roles and permissions and creates the administrator.
  std::function<Status(const std::string& email, const std::string& name,
                       const std::string& password, const std::string& phone)>
      CreateAdmin;
  std::function<dorvex::Result<SignedIn>(const std::string& email, const std::string& password)>
      SignIn;
  std::function<dorvex::Result<std::string>(uint64_t user_id)> IssueRecoveryKey;
};

// Turning this computer into a client of another main computer; given by the desktop host when
// it can do that.
struct ClientMode {
  std::function<dorvex::Result<std::vector<MainComputer>>()> Discover;
  std::function<Status(const std::string& address)> Choose;
};

}  // namespace dorvex::setup
