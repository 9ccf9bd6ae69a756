// Identity-card photos uploaded through a link: each upload is stored under a key of its own and
// never over another object, so a refused upload cannot replace the photo the guest holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/values/clock.hpp"
#include "modules/storage/storage.hpp"
#include "support/auth_helpers.hpp"
#include "support/http_client.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ApiSession;
using testing::HttpClient;
using testing::HttpResponse;
using testing::TestDatabase;
using testing::TestServer;

// Every upload happens in the same millisecond.
class StoppedClock final : public Clock {
 public:
  Instant Now() const override { return at_; }

 private:
  // Fixed once, when the clock is built, so the millisecond in a photo's key cannot tell two
  // uploads apart.
  Instant at_ = std::chrono::system_clock::now();
};

HttpResponse uploadPhoto(HttpClient& client, const std::string& link, const std::string& side,
                         const std::string& bytes) {
  // The body is built by hand: each part opens with "--" and the boundary, and the last line adds
  // a closing "--". The Content-Type header has to name the same boundary.
  const std::string boundary = "dorvexSafetyBoundary";
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"side\"\r\n\r\n" + side +
                     "\r\n--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"card.jpg\""
                     "\r\nContent-Type: image/jpeg\r\n\r\n" +
                     bytes + "\r\n--" + boundary + "--\r\n";
  auto r = client.Request("POST", link, body,
                          {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
  // A failed transfer is recorded here and an empty response returned, so the caller's own status
  // check still has something to read.
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? *r : HttpResponse{};
}

std::string jpeg(const std::string& tag) {
  // Opens with the bytes of a JPEG header; the tag makes each photo's content different, so a
  // stored file shows which upload wrote it.
  return std::string("\xff\xd8\xff\xe0", 4) + "JFIF-" + tag;
}

std::string readFile(const fs::path& p) {
  // A file that cannot be opened gives "", so a missing photo shows up as a mismatch in the
  // comparison.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class PhotoUploads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the server starts, since the configure callback reads uploads_. The process id
    // keeps parallel test processes in separate folders.
    uploads_ = new fs::path(fs::temp_directory_path() /
                            ("dorvex-safety-uploads-" + std::to_string(::getpid())));
    testing::UseBootstrapAdmin();
    TestServer::Config config;
    config.configure = [](app::Options& o) {
      o.UploadsDir = uploads_->string();
      o.Clock = std::make_shared<StoppedClock>();
    };
    server_ = TestServer::Start(config).release();
    db_ = new std::shared_ptr<db::Database>(*db::Connect(TestDatabase::Shared().url()));
  }
  static void TearDownTestSuite() {
    // The server goes before the folder it writes to, and the error_code overload keeps a failed
    // removal from throwing.
    delete server_;
    delete db_;
    std::error_code ec;
    fs::remove_all(*uploads_, ec);
    delete uploads_;
  }
  static std::string Url() { return server_->BaseUrl(); }

  // A guest and a fresh upload link for it.
  std::pair<std::string, std::string> guestWithLink(const ApiSession& admin, int n) {
    // n keeps the guests of the shared database apart: 0 gives the phone 0779000010 and 9 gives
    // 0779000019. The race uses 0 to 3 and the key test 9, so they do not meet.
    auto g = admin.Post("/api/v1/guests", {{"name", "Upload Guest " + std::to_string(n)},
                                           {"phone", "07790000" + std::to_string(10 + n)}});
    EXPECT_EQ(g.status, 201) << g.body;
    std::string id = g.Json()["data"]["id"];
    auto t = admin.Post("/api/v1/guests/" + id + "/nic-upload-token", json::object());
    EXPECT_EQ(t.status, 201) << t.body;
    return {id, "/public/upload/" + t.Json()["data"]["token"].get<std::string>()};
  }

  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  static inline fs::path* uploads_ = nullptr;
};

TEST_F(PhotoUploads, BackPhotosRacingInOneMillisecondKeepTheWinnersBytes) {
  auto admin = ApiSession::Admin(Url());
  constexpr int kRacers = 6;
  for (int round = 0; round < 4; ++round) {
    auto [id, link] = guestWithLink(admin, round);
    HttpClient phone(Url());
    ASSERT_EQ(uploadPhoto(phone, link, "front", jpeg("front")).status, 200);

    auto results = testing::ParallelRequests(
        kRacers,
        [&, link = link](int i, HttpClient& client) -> Result<HttpResponse> {
          return uploadPhoto(client, link, "back", jpeg("back-" + std::to_string(i)));
        },
        Url());
    // The check against -1 inside the loop catches a second accepted photo, and the one after the
    // loop catches a round with none.
    int winner = -1;
    for (int i = 0; i < kRacers; ++i) {
      ASSERT_TRUE(results[i]);
      if (results[i]->status == 200) {
        EXPECT_EQ(winner, -1) << "two back photos accepted";
        winner = i;
      } else {
        EXPECT_EQ(results[i]->status, 410) << results[i]->body;
      }
    }
    ASSERT_NE(winner, -1);

    auto held = (*db_)->QueryRow(
        "SELECT nic_photo_url, nic_photo_back_url FROM guests WHERE id = $1", {id});
    ASSERT_TRUE(held);
    // The recorded back photo holds what the accepted upload sent, and the refused uploads left
    // nothing behind.
    EXPECT_EQ(readFile(*uploads_ / held->Text(1)), jpeg("back-" + std::to_string(winner)))
        << "round " << round;
    std::set<std::string> stored;
    // The rounds share this folder, so only names starting with this guest's id are kept.
    // Comparing whole sets then catches a leftover file as well as a missing one.
    for (const auto& e : fs::directory_iterator(*uploads_ / "nic-photos")) {
      std::string name = e.path().filename().string();
      if (name.starts_with(id)) stored.insert("nic-photos/" + name);
    }
    EXPECT_EQ(stored, (std::set<std::string>{held->Text(0), held->Text(1)}));
  }
}

TEST_F(PhotoUploads, KeysOfOneMillisecondDifferAndCarryARandomPart) {
  auto admin = ApiSession::Admin(Url());
  auto [id, link] = guestWithLink(admin, 9);
  HttpClient phone(Url());
  std::set<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    // A front photo leaves the link usable, so one link takes three in a row. The key is read
    // after each upload because the next one replaces it in the guest's row.
    ASSERT_EQ(uploadPhoto(phone, link, "front", jpeg("front-" + std::to_string(i))).status, 200);
    keys.insert((*db_)->QueryRow("SELECT nic_photo_url FROM guests WHERE id = $1", {id})->Text(0));
  }
  // Guest, side and millisecond are the same in all three keys, so only the last part can make
  // them differ.
  ASSERT_EQ(keys.size(), 3u);
  for (const auto& k : keys) {
    // nic-photos/<guest>_front_<ms>_<16 hex digits>.jpg
    std::string rest = k.substr(std::string("nic-photos/" + id + "_front_").size());
    // rest is "<ms>_<16 digits>.jpg", so 16 + 4 = 20 characters must follow the underscore. Only
    // their number is checked, not that they are hex.
    auto underscore = rest.find('_');
    ASSERT_NE(underscore, std::string::npos) << k;
    EXPECT_EQ(rest.substr(underscore + 1).size(), 16u + 4u) << k;
  }
}

// The folder store never writes over an object through Create.
TEST(FolderStore, CreateRefusesATakenKeyAndKeepsItsBytes) {
  fs::path root = fs::temp_directory_path() / ("dorvex-safety-store-" + std::to_string(::getpid()));
  auto store = storage::NewLocal(root);
  ASSERT_TRUE(store) << store.error().message;
  ASSERT_TRUE((*store)->Create("nic-photos/a.jpg", "image/jpeg", "first"));
  auto again = (*store)->Create("nic-photos/a.jpg", "image/jpeg", "second");
  ASSERT_FALSE(again);
  // The S3 client reports the same kind when its store answers 412, so a caller can treat a taken
  // key alike with either store.
  EXPECT_EQ(again.error().kind, ErrorKind::kConflict);
  EXPECT_EQ(readFile(root / "nic-photos/a.jpg"), "first");
  // Nothing else is left in the folder (no temporary files).
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root / "nic-photos")) ++files;
  EXPECT_EQ(files, 1);
  // Upload still replaces, as the backups rely on.
  ASSERT_TRUE((*store)->Upload("nic-photos/a.jpg", "image/jpeg", "third"));
  EXPECT_EQ(readFile(root / "nic-photos/a.jpg"), "third");
  fs::remove_all(root);
}

}  // namespace
}  // namespace dorvex
