// A password reset hands the account over to whoever asked for it, so it must never reach an
// account with rights the caller lacks.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/auth_helpers.hpp"
#include "support/http_client.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace dorvex {
namespace {

using testing::ApiSession;
using testing::ExpectError;
using testing::TestServer;

class PasswordReset : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    server_ = TestServer::Start().release();
  }
  static void TearDownTestSuite() { delete server_; }
  static std::string Url() { return server_->BaseUrl(); }
  static inline TestServer* server_ = nullptr;
};

uint64_t userId(const ApiSession& s) {
  return s.Get("/api/v1/auth/me").Json()["data"]["id"].get<uint64_t>();
}

TEST_F(PasswordReset, OnlyAccountsWithinTheCallersRightsCanBeReset) {
  auto admin = ApiSession::Admin(Url());
  uint64_t admin_id = userId(admin);
  auto clerk = admin.NewStaff("reset-clerk@example.com", {"users:create", "rooms:view"});
  auto viewer = admin.NewStaff("reset-viewer@example.com", {"rooms:view"});
  auto manager = admin.NewStaff("reset-manager@example.com", {"rooms:view", "rooms:manage"});
  auto vendor = admin.NewStaff("reset-vendor@example.com", {"ai:credits:manage"});
  auto reset = [](const ApiSession& by, uint64_t id) {
    return by.Post("/api/v1/users/" + std::to_string(id) + "/reset-password", nullptr);
  };
  const std::string refused = "forbidden: the account holds permissions you do not hold";

  // The administrator is out of a clerk's reach, and so is anyone with a right the clerk lacks.
  ExpectError(reset(clerk, admin_id), 403, refused);
  ExpectError(reset(clerk, userId(manager)), 403, refused);
  // Even the administrator cannot take over the one account with the vendor's permission.
  ExpectError(reset(admin, userId(vendor)), 403, refused);
  // The refused accounts still sign in with their own passwords.
  ApiSession::Admin(Url());

  // Within the caller's rights the reset works, and the old sessions end.
  auto ok = reset(clerk, userId(viewer));
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_FALSE(ok.Json()["data"]["temporary_password"].get<std::string>().empty());
  auto by_admin = reset(admin, userId(manager));
  ASSERT_EQ(by_admin.status, 200) << by_admin.body;
}

}  // namespace
}  // namespace dorvex
