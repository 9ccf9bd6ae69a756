// Outbound e-mail and SMS against stand-ins for the two services on loopback: the exact
// requests, what is logged (and what never is), and peers that fail or hang.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/http/server.hpp"
#include "core/log/logger.hpp"
#include "modules/notify/notifier.hpp"
#include "support/auth_helpers.hpp"
#include "support/test_server.hpp"

namespace dorvex {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ApiSession;
using testing::TestServer;

// Copies of the parts of a request the tests compare, so they can be read after the request itself
// is gone.
struct Seen {
  std::string method;
  std::string target;
  std::string authorization;
  std::string content_type;
  std::string body;
};

// One stand-in for both services: records every request and answers as told.
class FakePeer {
 public:
  // Port 0 lets the system pick a free port, which is read back for Url(). Serving runs on a
  // thread of its own so the test can act as the sender meanwhile.
  FakePeer() {
    server_ = std::make_unique<http::Server>([this](http::Request& req, http::Response& res) {
      {
        // The request is recorded before it is answered. Once a blocking send has returned, its
        // request is therefore already in seen_ and Take() needs no waiting.
        std::unique_lock lock(mu_);
        seen_.push_back({req.method, req.target, req.headers.Get("Authorization"),
                         req.headers.Get("Content-Type"), req.body});
        cv_.notify_all();
        // Waiting releases the lock, so Answer, Take and Await still work while a request is held.
        // The 30 seconds are longer than the notifier's 20, so the sender gives up first. Status
        // and reply are read after the wait and are those of the latest Answer.
        if (hang_) cv_.wait_for(lock, 30s, [&] { return !hang_; });
        res.status = status_;
        res.body = reply_;
      }
      res.headers.Set("Content-Type", "text/plain");
    });
    auto listener = http::Listener::Bind("127.0.0.1:0");
    port_ = listener->Port();
    listener_ = std::make_unique<http::Listener>(std::move(*listener));
    serving_ = std::thread([this] { (void)server_->Serve(*listener_); });
  }
  // Answer comes first because it clears hang_ and wakes held handlers, which could otherwise keep
  // the shutdown waiting. The thread can be joined only after Shutdown has ended Serve.
  ~FakePeer() {
    Answer(200, "");
    server_->Shutdown(1s);
    serving_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Sets the answer for later requests and for those held at the moment. Leaving out hang releases
  // the held ones, which then reply with the new status and body.
  void Answer(int status, std::string body, bool hang = false) {
    std::lock_guard lock(mu_);
    status_ = status;
    reply_ = std::move(body);
    hang_ = hang;
    cv_.notify_all();
  }
  // Returns at once and empties the list, so the next check sees only requests that came after
  // this call.
  std::vector<Seen> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(seen_, {});
  }
  // Waits for `n` requests in all.
  std::vector<Seen> Await(size_t n, std::chrono::milliseconds limit = 5s) {
    // The count starts at the last Take or Await, since both empty the list. When the limit runs
    // out, the requests received so far are returned, which may be fewer than n or none, so
    // callers check the result.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return seen_.size() >= n; });
    return std::exchange(seen_, {});
  }

 private:
  std::unique_ptr<http::Server> server_;
  std::unique_ptr<http::Listener> listener_;
  std::thread serving_;
  uint16_t port_ = 0;
  // Guards seen_, status_, reply_ and hang_, which the server's handlers and the test's thread
  // share.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  int status_ = 200;
  std::string reply_ = "1";
  bool hang_ = false;
};

// Everything log::Line writes while it lives.
class LogCapture {
 public:
  // The lock is needed because lines can come from several threads.
  LogCapture() {
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      text_ += std::string(line) + "\n";
    });
  }
  // Resets the sink to null instead of restoring an earlier one, so captures cannot be nested.
  ~LogCapture() { log::SetSink(nullptr); }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

constexpr const char* kApiKey = "re_secret_api_key_123";
constexpr const char* kEsmsqk = "esmsqk-secret-456";

notify::Config Configured(const FakePeer& peer) {
  notify::Config c;
  c.resend_api_key = kApiKey;
  c.resend_from_email = "desk@hotel.test";
  c.sms_esmsqk = kEsmsqk;
  c.hotel_name = "Lake Inn";
  c.resend_base_url = peer.Url();
  // The trailing slash is on purpose: the request target checked below must still begin with a
  // single one.
  c.sms_base_url = peer.Url() + "/";
  return c;
}

TEST(Notify, EmailRequestIsExact) {
  FakePeer peer;
  LogCapture log;
  notify::Service mail(Configured(peer));
  mail.Email("guest@example.com", "Booking Successful", "<p>hi</p>");
  auto seen = peer.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/emails");
  EXPECT_EQ(seen[0].authorization, std::string("Bearer ") + kApiKey);
  EXPECT_EQ(seen[0].content_type, "application/json");
  // Compared as parsed JSON, so the order of the members does not matter. The recipient is a list
  // of one, and the sender's display name is the fixed word Hotel, not the configured hotel name.
  EXPECT_EQ(json::parse(seen[0].body), json({{"from", "Hotel <desk@hotel.test>"},
                                             {"to", {"guest@example.com"}},
                                             {"subject", "Booking Successful"},
                                             {"html", "<p>hi</p>"}}));
  // Email reports a refusal only through the log, which must hold the recipient and the status but
  // not the key.
  peer.Answer(422, "{}");
  mail.Email("guest@example.com", "Again", "<p>hi</p>");
  EXPECT_NE(log.Text().find("[notify] email error to=guest@example.com: resend API returned "
                            "status 422"),
            std::string::npos)
      << log.Text();
  EXPECT_EQ(log.Text().find(kApiKey), std::string::npos);
}

TEST(Notify, SmsRequestCarriesItsParametersInOrder) {
  FakePeer peer;
  LogCapture log;
  notify::Service sms(Configured(peer));
  struct Case {
    const char* phone;
    const char* list;
  };
  // Blanks, hyphens and a plus sign are dropped, and a leading 0 becomes 94: 077 123-4567 turns
  // into 0771234567 and then 94771234567. A number that starts with neither 0 nor 94 is passed on
  // as it is.
  for (Case c : {Case{"077 123-4567", "94771234567"}, Case{"+94 77 765 4321", "94777654321"},
                 Case{"771234567", "771234567"}}) {
    sms.SMS(c.phone, "Your code: 12 & more");
    auto seen = peer.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    // The message is form-encoded: a blank becomes a plus sign, and the ampersand becomes %26, as
    // a bare one would end the parameter.
    EXPECT_EQ(seen[0].target, std::string("/api/v1/message-via-url/create/url-campaign?esmsqk=") +
                                  kEsmsqk + "&list=" + c.list +
                                  "&source_address=HOTEL&message=Your+code%3A+12+%26+more");
  }
  EXPECT_EQ(log.Text(), "") << "a successful send logs nothing";
  // The gateway's verdict is in the body, so these replies are errors despite status 200. The line
  // break after 2008 must not hide the code. The third reply echoes the key, which must not reach
  // the log with the error.
  peer.Answer(200, "2008\n");
  sms.SMS("0771234567", "Secret text");
  peer.Answer(200, "9999");
  sms.SMS("0771234567", "Secret text");
  peer.Answer(200, "<html>esmsqk=" + std::string(kEsmsqk) + "</html>");
  sms.SMS("0771234567", "Secret text");
  std::string text = log.Text();
  EXPECT_NE(text.find("[notify] SMS error to=0771234567: dialog eSMS error 2008: insufficient "
                      "wallet balance or package messages"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("dialog eSMS error 9999: unknown error"), std::string::npos) << text;
  EXPECT_EQ(text.find(kEsmsqk), std::string::npos) << text;
  EXPECT_EQ(text.find("esmsqk="), std::string::npos) << text;
  EXPECT_EQ(text.find("Secret text"), std::string::npos) << text;
}

TEST(Notify, UnconfiguredOrUnsafeSendsNothing) {
  FakePeer peer;
  LogCapture log;
  // Only the addresses are set, without keys or sender. They point at the peer, so a send
  // attempted by mistake would be seen there.
  notify::Config none;
  none.resend_base_url = peer.Url();
  none.sms_base_url = peer.Url();
  notify::Service quiet(none);
  // Guest covers both channels, so one call must leave two skip lines. The quotes in the subject
  // are expected with backslashes in the log.
  quiet.Guest("guest@example.com", "0771234567", "Booking \"Successful\"", "<p/>", "hi");
  EXPECT_TRUE(peer.Take().empty());
  EXPECT_NE(log.Text().find("[notify] email not configured — skipping to=guest@example.com "
                            "subject=\"Booking \\\"Successful\\\"\""),
            std::string::npos)
      << log.Text();
  EXPECT_NE(log.Text().find("[notify] SMS not configured — skipping to=0771234567"),
            std::string::npos);
  // Plain http goes to this machine only.
  notify::Config remote = Configured(peer);
  // Everything else is a complete setup, so the refusal can only come from this address.
  remote.resend_base_url = "http://192.0.2.1";
  notify::Service refused(remote);
  EXPECT_FALSE(refused.TryEmail("guest@example.com", "s", "<p/>"));
  EXPECT_TRUE(peer.Take().empty());
}

TEST(Notify, AHungPeerIsGivenUpWithinTheTimeLimit) {
  FakePeer peer;
  LogCapture log;
  peer.Answer(200, "1", /*hang=*/true);
  notify::Service sms(Configured(peer));  // the default limits: 10 s to connect, 20 s in all
  auto t0 = std::chrono::steady_clock::now();
  // The peer accepts the connection and then stays silent, so the overall limit of 20 seconds ends
  // the call and not the one for connecting. The bounds below leave some room around it.
  EXPECT_FALSE(sms.TrySMS("0771234567", "hi"));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GT(took, 19s);
  EXPECT_LT(took, 22s);
  EXPECT_NE(log.Text().find("[notify] SMS error to=0771234567: http: "), std::string::npos)
      << log.Text();
}

// Through the whole server: guest messages escaped, business requests never wait for a peer,
// and no key, gateway key or password in the log.
class Outbound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    peer_ = new FakePeer();
    // The peer must exist first because its address goes into the environment, and the environment
    // must be complete before the server starts.
    setenv("RESEND_API_KEY", kApiKey, 1);
    setenv("RESEND_FROM_EMAIL", "desk@hotel.test", 1);
    setenv("DIALOG_SMS_ESMSQK", kEsmsqk, 1);
    setenv("HOTEL_NAME", "Lake Inn", 1);
    setenv("RESEND_BASE_URL", peer_->Url().c_str(), 1);
    setenv("DIALOG_SMS_BASE_URL", peer_->Url().c_str(), 1);
    server_ = TestServer::Start().release();
    // The server has taken its settings by now; clearing the variables keeps later suites from
    // inheriting them.
    for (const char* name : {"RESEND_API_KEY", "RESEND_FROM_EMAIL", "DIALOG_SMS_ESMSQK",
                             "HOTEL_NAME", "RESEND_BASE_URL", "DIALOG_SMS_BASE_URL"}) {
      unsetenv(name);
    }
  }
  // The server goes first, so the peer is still there while the server shuts down.
  static void TearDownTestSuite() {
    delete server_;
    delete peer_;
  }
  static inline FakePeer* peer_ = nullptr;
  static inline TestServer* server_ = nullptr;
};

TEST_F(Outbound, GuestMessagesAreEscapedAndNeverHoldTheBooking) {
  LogCapture log;
  ApiSession admin = ApiSession::Admin(server_->BaseUrl());
  auto type = admin.Post("/api/v1/rooms/types",
                         {{"name", "Mail"}, {"code", "MAIL"}, {"base_rate", 100}});
  auto room = admin.Post("/api/v1/rooms",
                         {{"room_number", "M1"}, {"room_type_id", type.Json()["data"]["id"]}});
  auto guest = admin.Post("/api/v1/guests", {{"name", "<b>x</b>"},
                                             {"phone", "077 123-4567"},
                                             {"email", "bx@example.com"}});
  ASSERT_EQ(guest.status, 201) << guest.body;
  // Drops whatever the setup has sent, so the waits below count only requests made from here on.
  peer_->Take();

  // The peer hangs: the booking is answered at once all the same.
  peer_->Answer(200, "1", /*hang=*/true);
  auto t0 = std::chrono::steady_clock::now();
  auto booked = admin.Post("/api/v1/reservations",
                           {{"guest_id", guest.Json()["data"]["id"]},
                            {"booking_type", "BB"},
                            {"check_in", "2031-04-01"},
                            {"check_out", "2031-04-02"},
                            {"rooms", {{{"room_id", room.Json()["data"]["id"]}}}}});
  ASSERT_EQ(booked.status, 201) << booked.body;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "the booking waited for the peer";
  auto first = peer_->Await(1);
  ASSERT_FALSE(first.empty());
  // Releases the request held so far and lets later ones through.
  peer_->Answer(200, "1");
  // The guest's SMS follows the e-mail; when the e-mail went first it is still held by the hung
  // peer, and the SMS comes only once that send gives up (20 s).
  auto rest = peer_->Await(1, 25s);
  // Either message may come first, so both batches are searched together by content and not by
  // position.
  first.insert(first.end(), rest.begin(), rest.end());
  bool mailed = false;
  bool texted = false;
  for (const auto& s : first) {
    if (s.target == "/emails" && json::parse(s.body)["to"][0] == "bx@example.com") {
      mailed = true;
      std::string html = json::parse(s.body)["html"];
      // The guest's name holds markup, and the mail must carry it only in escaped form.
      EXPECT_EQ(html.find("<b>x</b>"), std::string::npos);
      EXPECT_NE(html.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
    }
    // The guest's phone 077 123-4567 in the gateway's form.
    if (s.target.find("list=94771234567") != std::string::npos) texted = true;
  }
  EXPECT_TRUE(mailed);
  EXPECT_TRUE(texted);

  // Onboarding sends the temporary password by e-mail and SMS; it is never logged.
  peer_->Answer(500, "no");
  // Onboarding needs the id of an existing role. The peer now answers 500, so both sends fail and
  // write error lines, which is where a password could slip into the log.
  auto role = admin.Post("/api/v1/roles", {{"name", "Mail role"},
                                           {"description", "d"},
                                           {"permission_keys", {"rooms:view"}}});
  auto user = admin.Post("/api/v1/users/onboard", {{"email", "new.staff@example.com"},
                                                   {"name", "New"},
                                                   {"phone", "0779999999"},
                                                   {"role_ids", {role.Json()["data"]["id"]}}});
  ASSERT_EQ(user.status, 201) << user.body;
  // Taken from the response, so the log can be searched for the actual password.
  std::string temp = user.Json()["data"]["temp_password"];
  peer_->Await(2);
  // The peer records a request before answering it, so the sender's error line is written only
  // after Await has returned. The pause gives it time to appear before the log is read.
  std::this_thread::sleep_for(200ms);
  std::string text = log.Text();
  EXPECT_EQ(text.find(temp), std::string::npos) << text;
  EXPECT_EQ(text.find(kApiKey), std::string::npos) << text;
  EXPECT_EQ(text.find(kEsmsqk), std::string::npos) << text;
  EXPECT_EQ(text.find("esmsqk="), std::string::npos) << text;
}

}  // namespace
}  // namespace dorvex
