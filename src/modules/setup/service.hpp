#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/setup/model.hpp"

namespace dorvex::setup {

// First-run setup of a new install. Errors: invalid input (400), the conflicts "setup is already
// complete" and "this computer already holds a hotel" (409), "not available" (404) without
// client-mode hooks; anything else is answered 500 with its text.
class Service {
 public:
  // `client_mode` may be null: this computer cannot become a client yet.
  Service(Hooks hooks, std::string backup_key, std::shared_ptr<const ClientMode> client_mode)
      : hooks_(std::move(hooks)),
        backup_key_(std::move(backup_key)),
        client_mode_(std::move(client_mode)) {}

  dorvex::Result<bool> SetupComplete();
  bool ClientModeAvailable() const { return client_mode_ != nullptr; }

  // Creates the hotel and its administrator, signs him in and issues his recovery key. Setups
  // run one at a time: of two at once, the second finds setup complete.
  dorvex::Result<Result> Setup(const Request& req);

  dorvex::Result<std::vector<MainComputer>> MainComputers();
  // Normalises the address (see NormalizeMainComputerURL) and hands it to the host.
  Status ChooseMainComputer(std::string_view url);

 private:
  Hooks hooks_;
  const std::string backup_key_;
  std::shared_ptr<const ClientMode> client_mode_;
  std::mutex setup_mu_;  // serialises setups: the completeness test and the creation
};

// Spaces trimmed, every trailing "/" removed, "http://" put in front unless the text begins with
// "http://" or "https://".
std::string NormalizeMainComputerURL(std::string_view url);

// The setup request checked in order; the first failure is answered.
Status ValidateRequest(const std::string& hotel_name, const AdminRequest& admin);

}  // namespace dorvex::setup
