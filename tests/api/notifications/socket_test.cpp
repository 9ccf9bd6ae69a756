// The staff feed's live socket through the whole server, spoken to by a real WebSocket client
// (Beast's) and by raw sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/http/server.hpp"
#include "core/security/token_manager.hpp"
#include "support/auth_helpers.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "ws_client.hpp"

namespace dorvex {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::RawWs;
using testing::WsClient;
using testing::residentBytes;
using testing::ApiSession;
using testing::TestServer;

// --- through the whole server

class FeedSocket : public ::testing::Test {
 protected:
  // The server and its three sessions are built once and shared by the suite's tests. The admin
  // session must come before the other two, because it creates their accounts. The two staff
  // differ only in reservations:approve, and that difference is what the push test relies on.
  static void SetUpTestSuite() {
    http::RaiseDescriptorLimit();  // 500 sockets of each end live in this one process
    testing::UseBootstrapAdmin();
    server_ = TestServer::Start().release();
    admin_ = new ApiSession(ApiSession::Admin(server_->BaseUrl()));
    approver_ = new ApiSession(admin_->NewStaff("ws.approver@example.com",
                                                {"reservations:approve", "reservations:manage"}));
    clerk_ = new ApiSession(admin_->NewStaff("ws.clerk@example.com", {"reservations:manage"}));
  }
  // Setup released the server from its smart pointer, so these statics own their objects and must
  // be deleted here. The sessions go before the server they were opened against.
  static void TearDownTestSuite() {
    delete approver_;
    delete clerk_;
    delete admin_;
    delete server_;
  }
  static std::string Target(const std::string& token) {
    return "/api/v1/notifications/ws?token=" + token;
  }
  static uint16_t Port() { return server_->port(); }

  static inline TestServer* server_ = nullptr;
  static inline ApiSession* admin_ = nullptr;
  static inline ApiSession* approver_ = nullptr;
  static inline ApiSession* clerk_ = nullptr;
};

// A failed connection leaves status() at 0, so expecting 401 proves that the server answered the
// handshake and refused it. Both a query without a token and an empty one must count as missing.
TEST_F(FeedSocket, TheTokenIsCheckedBeforeTheUpgrade) {
  struct Case {
    std::string target;
    std::string message;
  };
  std::string token = approver_->token();
  std::string tampered = token;
  // The replacement must differ from the character it replaces: 'A' becomes 'B' and anything else
  // becomes 'A'. The length stays the same.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  // Signed with the server's secret, expired an hour ago.
  security::TokenManager past(std::getenv("JWT_SECRET"), 60s, [] {
    // The clock runs an hour behind and the lifetime is 60 seconds, so the token's time ran out
    // about 59 minutes before the real present. Signing with the server's own secret leaves expiry
    // as the reason for refusal.
    return std::chrono::system_clock::now() - 1h;
  });
  std::string expired = *past.Generate(1, "admin@example.com", false, {"reservations:approve"});
  for (const Case& c : {Case{"/api/v1/notifications/ws", "missing token"},
                        Case{Target(""), "missing token"}, Case{Target(tampered), "invalid token"},
                        Case{Target(expired), "invalid token"}}) {
    WsClient ws(Port(), c.target);
    EXPECT_FALSE(ws.open()) << c.target;
    EXPECT_EQ(ws.status(), 401) << c.target;
    EXPECT_EQ(ws.refusal()["message"], c.message) << c.target;
  }
}

// Both get their first summary; a new reservation reaches the approver within a second and
// never the clerk.
TEST_F(FeedSocket, NewReservationReachesOnlyItsApprovers) {
  WsClient approver(Port(), Target(approver_->token()));
  WsClient clerk(Port(), Target(clerk_->token()));
  ASSERT_TRUE(approver.open());
  ASSERT_TRUE(clerk.open());
  // Next() hands out messages in arrival order, so the first summary must be taken here or the
  // later wait would return it in place of the push. The count is compared with this starting
  // value because other reservations may already be waiting.
  auto first = approver.Next();
  ASSERT_TRUE(first);
  int64_t before = json::parse(*first)["total_count"];
  auto clerk_first = clerk.Next();
  ASSERT_TRUE(clerk_first);
  // A clerk is still sent a summary, but an empty one. Comparing parsed JSON makes key order and
  // spacing irrelevant.
  EXPECT_EQ(json::parse(*clerk_first), json::parse(R"({"items":[],"total_count":0})"));

  auto type = admin_->Post("/api/v1/rooms/types",
                           {{"name", "Socket"}, {"code", "SOCK"}, {"base_rate", 100}});
  auto room = admin_->Post("/api/v1/rooms",
                           {{"room_number", "S1"}, {"room_type_id", type.Json()["data"]["id"]}});
  auto guest = admin_->Post("/api/v1/guests", {{"name", "Wes Socket"}, {"phone", "0771234567"}});
  ASSERT_EQ(room.status, 201) << room.body;
  ASSERT_EQ(guest.status, 201) << guest.body;
  // The clock starts before the booking request, so the measured time covers the request as well
  // as the wait. That is why the bound is 1500 ms although Next() waits at most one second.
  auto started = std::chrono::steady_clock::now();
  auto booked = clerk_->Post("/api/v1/reservations",
                             {{"guest_id", guest.Json()["data"]["id"]},
                              {"booking_type", "BB"},
                              {"check_in", "2031-03-05"},
                              {"check_out", "2031-03-07"},
                              {"rooms", {{{"room_id", room.Json()["data"]["id"]}}}}});
  ASSERT_EQ(booked.status, 201) << booked.body;
  auto pushed = approver.Next(1s);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(pushed) << "nothing pushed within a second";
  EXPECT_LT(took, 1500ms);
  json summary = json::parse(*pushed);
  EXPECT_EQ(summary["total_count"], before + 1);
  EXPECT_EQ(summary["items"][0]["reference_id"], booked.Json()["data"]["id"]);
  EXPECT_EQ(summary["items"][0]["subtitle"], "Room S1 · Wes Socket · 05 Mar 2031 → 07 Mar 2031");
  // This runs after the approver's push has arrived, and when all is well it takes the full 500
  // ms.
  EXPECT_FALSE(clerk.Next(500ms)) << "a client without the permission was pushed to";
}

TEST_F(FeedSocket, AMessageOverTheLimitEndsTheConnection) {
  WsClient fits(Port(), Target(approver_->token()));
  WsClient over(Port(), Target(approver_->token()));
  ASSERT_TRUE(fits.open());
  ASSERT_TRUE(over.open());
  // Both sends must come before Next() or ClosedWithin(), since either one starts the reader
  // thread and sending is only allowed before that. The sizes sit on both sides of the limit: 512
  // bytes are accepted and 513 end the connection.
  fits.Send(std::string(512, 'a'));
  over.Send(std::string(513, 'a'));
  EXPECT_TRUE(over.ClosedWithin(3s));
  EXPECT_TRUE(fits.Next());  // the first summary
  EXPECT_FALSE(fits.ClosedWithin(300ms));
}

// Many idle sockets cost the server's other requests nothing.
TEST_F(FeedSocket, FiveHundredIdleSocketsLeaveHealthFast) {
  // Holding the clients in the vector keeps their descriptors open until the test ends, because
  // the RawWs destructor closes the socket.
  std::vector<std::unique_ptr<RawWs>> idle;
  // The sources rotate by i % 3, so the addresses get 167, 167 and 166 sockets.
  const char* from[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};
  for (int i = 0; i < 500; ++i) {
    idle.push_back(std::make_unique<RawWs>(Port(), Target(approver_->token()), from[i % 3]));
    ASSERT_TRUE(idle.back()->upgraded()) << "socket " << i;
  }
  testing::HttpClient health(server_->BaseUrl());
  std::vector<double> ms;
  for (int i = 0; i < 200; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = health.Get("/health");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
  }
  std::sort(ms.begin(), ms.end());
  // With 200 samples the index is 200 * 99 / 100 = 198, the second largest time, so a single slow
  // request does not fail the test.
  double p99 = ms[ms.size() * 99 / 100];
  std::printf("/health with 500 idle sockets: p50 %.2f ms, p99 %.2f ms\n", ms[ms.size() / 2], p99);
  EXPECT_LT(p99, 50.0);
}

}  // namespace
}  // namespace dorvex
