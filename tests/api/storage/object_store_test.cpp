/*
 * Checks photo and backup uploads end to end against a moto_server process on loopback. The
 * fixture starts that process once for the suite, and each test is skipped when it does not
 * answer. The tests drive the storage client, a whole application server or the backup service,
 * then read the result back through Call, which signs its own requests and so shows what the
 * bucket really holds. The bucket server's state is shared by the tests, so each creates a bucket
 * under its own name.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "modules/localbackup/format.hpp"
#include "modules/localbackup/service.hpp"
#include "modules/storage/backup.hpp"
#include "modules/storage/s3.hpp"
#include "modules/storage/storage.hpp"
#include "support/auth_helpers.hpp"
#include "support/http_client.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

extern char** environ;

namespace dorvex {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using storage::SendSigned;
using storage::SignedRequest;

// The port in addr stays 0, so the kernel picks an unused one at bind and getsockname reads it
// back. The socket is closed before returning so that moto_server can bind the same number.
uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// An S3-compatible stand-in (moto) on loopback for the whole suite.
class ObjectStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = freePort();
    std::string port = std::to_string(port_);
    const char* argv[] = {"moto_server", "-H", "127.0.0.1", "-p", port.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = ::posix_spawnp(&pid_, "moto_server", &actions, nullptr, const_cast<char**>(argv),
                            environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error instead of setting errno. With pid_ at 0 TearDownTestSuite
    // skips the kill, and ready_ stays false, so the tests skip.
    if (rc != 0) {
      pid_ = 0;
      return;
    }
    // The server needs time to begin listening. 240 tries with 250 ms between them give it about
    // 60 seconds, plus the time the calls take; a refused connection just counts as one more try.
    for (int i = 0; i < 240; ++i) {
      auto r = Call("GET", "/");
      if (r && r->status == 200) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(250ms);
    }
  }
  static void TearDownTestSuite() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "moto_server (Python moto) is not available on PATH";
  }

  static std::string Endpoint() { return "http://127.0.0.1:" + std::to_string(port_); }
  // The path goes into the URL as it stands, so callers do the percent-encoding and add the query
  // themselves, as in /photos?lifecycle.
  static Result<storage::SignedResponse> Call(const std::string& method, const std::string& path,
                                              const std::string& region = "auto") {
    SignedRequest req;
    req.method = method;
    req.url = Endpoint() + path;
    req.region = region;
    req.access_key_id = "test-key";
    req.secret_access_key = "test-secret";
    return SendSigned(req);
  }
  static storage::ObjectStoreSettings Settings(const std::string& bucket) {
    storage::ObjectStoreSettings s;
    s.endpoint = Endpoint();
    s.access_key_id = "test-key";
    s.secret_access_key = "test-secret";
    s.bucket = bucket;
    return s;
  }
  // ASSERT_* returns from the enclosing function, which has to be void. A failure here is recorded
  // but ends only this helper, and the calling test goes on.
  static void MakeBucket(const std::string& bucket) {
    // The stand-in creates buckets without a location only in its default region.
    auto r = Call("PUT", "/" + bucket, "us-east-1");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->status, 200) << r->body;
  }

  static inline pid_t pid_ = 0;
  static inline uint16_t port_ = 0;
  static inline bool ready_ = false;
};

TEST_F(ObjectStore, ReceivesObjectsDeletesAndTheOneExpiryRule) {
  MakeBucket("photos");
  auto client = storage::NewClient(Settings("photos"));
  ASSERT_TRUE(client);
  storage::Client& s = **client;
  const std::string bytes = std::string("\xff\xd8\xff", 3) + std::string(70000, 'j');
  ASSERT_TRUE(s.Upload("nic-photos/g 1_front_1.jpg", "image/jpeg", bytes));
  // The key holds a space, which this raw path has to write as %20. Finding the object here shows
  // that the client encoded the key for the request without changing the stored name.
  auto got = Call("GET", "/photos/nic-photos/g%201_front_1.jpg");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, bytes);

  ASSERT_TRUE(s.Delete("nic-photos/g 1_front_1.jpg"));
  EXPECT_EQ(Call("GET", "/photos/nic-photos/g%201_front_1.jpg")->status, 404);

  auto rule = s.SetupNICLifecycle();
  ASSERT_TRUE(rule) << rule.error().message;
  auto lifecycle = Call("GET", "/photos?lifecycle");
  ASSERT_TRUE(lifecycle);
  EXPECT_EQ(lifecycle->status, 200) << lifecycle->body;
  for (const char* part : {"<ID>nic-photos-90day-expiry</ID>", "<Prefix>nic-photos/</Prefix>",
                           "<Status>Enabled</Status>", "<Days>90</Days>"}) {
    EXPECT_NE(lifecycle->body.find(part), std::string::npos) << part << "\n" << lifecycle->body;
  }
  // The first and the last match are at the same position only when there is a single rule.
  EXPECT_EQ(lifecycle->body.find("<Rule>"), lifecycle->body.rfind("<Rule>"));

  // An upload into a bucket that was not created comes back as an error value, whose text has to
  // name the object key and the HTTP status.
  auto missing = (*storage::NewClient(Settings("no-such-bucket")))->Upload("nic-photos/x.jpg",
                                                                          "image/jpeg", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("r2 upload nic-photos/x.jpg: status 404"))
      << missing.error().message;
}

TEST_F(ObjectStore, ServerKeepsPhotosInTheBucketAndLinksThemByThePublicAddress) {
  MakeBucket("hotel-photos");
  setenv("R2_ENDPOINT", Endpoint().c_str(), 1);
  setenv("R2_ACCESS_KEY_ID", "test-key", 1);
  setenv("R2_SECRET_ACCESS_KEY", "test-secret", 1);
  setenv("R2_BUCKET", "hotel-photos", 1);
  // The address ends in a slash, yet the link checked below has just one slash before nic-photos/.
  setenv("R2_PUBLIC_URL", "https://photos.example.com/", 1);
  setenv("BACKUP_ENABLED", "false", 1);
  testing::UseBootstrapAdmin();
  testing::TestServer::Config config;
  config.configure = [](app::Options& o) { o.LocalStorage = false; };
  auto server = testing::TestServer::Start(config);
  // setenv changes the whole test process, so the names are removed once the server has started
  // and do not reach tests that run later.
  for (const char* name : {"R2_ENDPOINT", "R2_ACCESS_KEY_ID", "R2_SECRET_ACCESS_KEY", "R2_BUCKET",
                           "R2_PUBLIC_URL", "BACKUP_ENABLED"}) {
    unsetenv(name);
  }
  // The expiry rule is installed at start.
  EXPECT_NE(Call("GET", "/hotel-photos?lifecycle")->body.find("nic-photos-90day-expiry"),
            std::string::npos);

  auto admin = testing::ApiSession::Admin(server->BaseUrl());
  auto guest = admin.Post("/api/v1/guests", {{"name", "Cloud Guest"}, {"phone", "0779990001"}});
  ASSERT_EQ(guest.status, 201) << guest.body;
  std::string id = guest.Json()["data"]["id"];
  std::string token =
      admin.Post("/api/v1/guests/" + id + "/nic-upload-token", json::object()).Json()["data"]["token"];

  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "cloud";
  const std::string boundary = "b0undary";
  // Each part opens with -- and the boundary, and the closing line adds another -- at its end. The
  // CRLF before a boundary belongs to the delimiter, not to the part, so the stored photo has to
  // equal png without those two bytes.
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"side\"\r\n\r\nfront\r\n--" +
                     boundary +
                     "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"f.png\"\r\n"
                     "Content-Type: image/png\r\n\r\n" +
                     png + "\r\n--" + boundary + "--\r\n";
  testing::HttpClient phone(server->BaseUrl());
  auto sent = phone.Request("POST", "/public/upload/" + token, body,
                            {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 200) << sent->body;

  std::string url = admin.Get("/api/v1/guests/" + id).Json()["data"]["nic_photo_url"];
  const std::string base = "https://photos.example.com/";
  ASSERT_TRUE(url.starts_with(base + "nic-photos/" + id + "_front_")) << url;
  // Cutting the 27 characters of base leaves the object key, which is then read from the bucket
  // itself; the public address is not contacted here.
  auto stored = Call("GET", "/hotel-photos/" + url.substr(base.size()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200);
  EXPECT_EQ(stored->body, png);
}

TEST_F(ObjectStore, DatabaseBackupGoesEncryptedIntoThePrivateBucketOnly) {
  MakeBucket("hotel-backups");
  const std::string backup_key = localbackup::GenerateKey();
  // Settings are looked up through this function, so the process environment is left alone. A name
  // it does not know answers an empty string.
  auto env = [&](const char* name) -> std::string {
    std::string n = name;
    if (n == "R2_ENDPOINT") return Endpoint();
    if (n == "R2_ACCESS_KEY_ID") return "test-key";
    if (n == "R2_SECRET_ACCESS_KEY") return "test-secret";
    if (n == "R2_BUCKET") return "hotel-photos";
    if (n == "R2_PUBLIC_URL") return "https://photos.example.com";
    if (n == "R2_BACKUP_BUCKET") return "hotel-backups";
    if (n == "BACKUP_KEY") return backup_key;
    return "";
  };
  storage::BackupService service(storage::BackupSettingsFrom(env),
                                 testing::TestDatabase::Shared().url(),
                                 localbackup::EncryptedDump);
  auto key = service.BackupOnce();
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_TRUE(key->starts_with("backups/") && key->ends_with(".dorvexbak")) << *key;
  auto object = Call("GET", "/hotel-backups/" + *key);
  ASSERT_TRUE(object);
  ASSERT_EQ(object->status, 200);
  // Nothing of the dump is readable in the bucket; the key opens it.
  EXPECT_EQ(object->body.find("PGDMP"), std::string::npos);
  EXPECT_EQ(object->body.find("CREATE TABLE"), std::string::npos);
  std::string tmpl = (std::filesystem::temp_directory_path() / "dorvex-cloud-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(tmpl.data());
  // The temporary stream is closed at the end of the statement, so the file is complete when
  // Unpack opens it.
  std::ofstream(dir / "b.dorvexbak", std::ios::binary) << object->body;
  std::string dump;
  localbackup::Consumer c;
  c.data = [&](std::string_view d) -> Status {
    dump.append(d);
    return Ok();
  };
  auto opened = localbackup::Unpack(dir / "b.dorvexbak", backup_key, c);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->kind, "cloud");
  // PGDMP is how a pg_dump archive in custom format begins. Finding it here, and not in the stored
  // object, shows that the upload was encrypted and that the key gives the dump back.
  EXPECT_TRUE(dump.starts_with("PGDMP"));
  std::filesystem::remove_all(dir);
  EXPECT_EQ(Call("GET", "/hotel-photos/" + *key)->status, 404);

  // Without a bucket of its own, or without a key, nothing is uploaded.
  for (const char* missing : {"R2_BACKUP_BUCKET", "BACKUP_KEY"}) {
    // Each pass hides one variable and passes the others through env, so the refusal can be tied
    // to that one; its name has to appear in the message.
    storage::BackupService refused(storage::BackupSettingsFrom([&](const char* name) {
                                     return std::string(name) == missing ? "" : env(name);
                                   }),
                                   testing::TestDatabase::Shared().url(),
                                   localbackup::EncryptedDump);
    auto none = refused.BackupOnce();
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().message.find(missing), std::string::npos) << none.error().message;
  }
}

}  // namespace
}  // namespace dorvex
