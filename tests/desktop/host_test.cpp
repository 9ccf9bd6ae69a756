// The host run as a process: start, serve, stop, and the failures of its start-up.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "desktop/config.hpp"
#include "desktop/pg_server.hpp"
#include "host_process.hpp"
#include "support/pg_cluster.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace dorvex;
using dorvex::testing::HostProcess;

namespace {

constexpr uid_t kNobody = 65534;

using dorvex::testing::ReadFile;

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// A folder of its own for each test, passable for the database server's account.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "dorvex-host-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    base_ = t;
    // mkdtemp makes the folder with mode 0700, which would keep out a host or database server that
    // runs under another account.
    chmod(base_.c_str(), 0755);
    // data_ is only named here, not created, so a first start has to make it.
    data_ = base_ / "data";
  }
  void TearDown() override {
    std::error_code ec;
    // A failed test leaves its folder behind, with the host's output and logs in it.
    if (!HasFailure()) fs::remove_all(base_, ec);
  }

  // Prepares the data folder for a cluster made by the test itself, the way the host shares it.
  desktop::PgServer clusterController(std::string_view run_as = desktop::kDefaultPgSystemUser) {
    fs::create_directories(data_);
    if (geteuid() == 0) {
      EXPECT_TRUE(desktop::EnsurePgSystemUser(desktop::kDefaultPgSystemUser));
      passwd* pw = getpwnam(std::string(run_as).c_str());
      EXPECT_NE(pw, nullptr);
      // Root keeps the folder, and its group becomes that of the database account. Mode 0710 then
      // lets that group pass through to db without listing what else is here.
      EXPECT_EQ(chown(data_.c_str(), 0, pw->pw_gid), 0);
      chmod(data_.c_str(), 0710);
    }
    desktop::PgServerOptions o;
    o.data_dir = data_ / "db";
    o.runtime_dir = data_ / "pg-runtime";
    o.run_as_user = std::string(run_as);
    return desktop::PgServer(o);
  }

  HostProcess::Config config(std::vector<std::string> args = {"--headless"},
                             std::string out = "host.out") {
    HostProcess::Config c;
    c.data_dir = data_;
    c.args = std::move(args);
    c.output = base_ / out;
    return c;
  }

  // ordered_json keeps the keys as they stand in the file, which the check of their order relies
  // on.
  nlohmann::ordered_json configJson() {
    return nlohmann::ordered_json::parse(ReadFile(data_ / "config.json"));
  }

  fs::path base_;
  fs::path data_;
};

// Answers false for every kind of failure, a stopped server as well as a refused password. A check
// that a password is refused therefore means something only next to one that succeeds on the same
// port. The values go in unquoted and so must hold no spaces.
bool canConnect(int port, const std::string& user, const std::string& password) {
  std::string info = "host=127.0.0.1 port=" + std::to_string(port) +
                     " dbname=dorvex connect_timeout=5 user=" + user + " password=" + password;
  PGconn* c = PQconnectdb(info.c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  // PQfinish is due even after a failed connection, since PQconnectdb still returns an object to
  // be freed.
  PQfinish(c);
  return ok;
}

using dorvex::testing::Alive;
using dorvex::testing::Gone;
using dorvex::testing::PostmasterPid;

// The parameter is true for a host under an ordinary account and false for one started as root.
class HostAsUser : public HostTest, public ::testing::WithParamInterface<bool> {};

// A fresh start, its files and listeners, the single instance, the waiting lock and the stop.
TEST_P(HostAsUser, FreshStartServesLocallyAndStopsCleanly) {
  const bool plain_user = GetParam();
  if (geteuid() != 0 && !plain_user) GTEST_SKIP() << "needs root";
  std::optional<uid_t> uid;
  // Only root can hand the host to another user. The base folder goes to that user too, since the
  // host has to create data in it. When the tests themselves run unprivileged, uid stays empty and
  // the host keeps their account.
  if (plain_user && geteuid() == 0) {
    uid = kNobody;
    ASSERT_EQ(chown(base_.c_str(), kNobody, kNobody), 0);
  }
  auto cfg = config();
  cfg.uid = uid;
  HostProcess first(cfg);
  int port = first.WaitReady();
  ASSERT_GT(port, 0) << first.Output();

  struct stat st {};
  ASSERT_EQ(stat((data_ / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto j = configJson();
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"version", "jwt_secret", "db", "http_port", "backup_key"}));
  EXPECT_EQ(j["jwt_secret"].get<std::string>().size(), 86u);
  EXPECT_EQ(j["db"]["password"].get<std::string>().size(), 43u);
  EXPECT_EQ(j["db"]["user"], "dorvex");
  EXPECT_EQ(j["http_port"], port);
  const int db_port = j["db"]["port"];
  // The host may move on from a busy port, so a range of 21 ports is accepted for the database and
  // another of 21 for the web.
  EXPECT_GE(db_port, 54329);
  EXPECT_LE(db_port, 54349);
  EXPECT_GE(port, 8787);
  EXPECT_LE(port, 8807);
  EXPECT_NE(ReadFile(data_ / "logs" / "dorvex.log").find("📁 Data directory: " + data_.string()),
            std::string::npos);

  // The cluster belongs to the unprivileged account, takes passwords only, and only the right one.
  ASSERT_EQ(stat((data_ / "db").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid,
            uid ? *uid : getpwnam(std::string(desktop::kDefaultPgSystemUser).c_str())->pw_uid);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::istringstream hba(ReadFile(data_ / "db" / "pg_hba.conf"));
  // The trust method would let clients connect without a password, so no active line may name it.
  for (std::string line; std::getline(hba, line);) {
    if (line.empty() || line[0] == '#') continue;
    EXPECT_EQ(line.find("trust"), std::string::npos) << line;
  }
  const std::string password = j["db"]["password"];
  EXPECT_TRUE(canConnect(db_port, "dorvex", password));
  EXPECT_FALSE(canConnect(db_port, "dorvex", password + "x"));

  auto health = dorvex::testing::HttpGet(port, "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->headers["x-dorvex-instance"], trim(ReadFile(data_ / "install-id")));
  for (int p : {port, db_port}) {
    auto addrs = dorvex::testing::ListeningAddresses(p);
    EXPECT_FALSE(addrs.empty()) << p;
    // A listener in the tcp6 table would appear as 32 hex digits and fail this comparison, so the
    // check covers IPv6 as well.
    for (const auto& a : addrs) EXPECT_EQ(a, "0100007F") << "port " << p;
  }

  // The database server inherits neither our secrets nor our descriptors.
  pid_t pm = PostmasterPid(data_);
  ASSERT_TRUE(Alive(pm));
  std::string environ = ReadFile("/proc/" + std::to_string(pm) + "/environ");
  for (std::string secret : {password, j["jwt_secret"].get<std::string>(),
                             std::string("DATABASE_URL"), std::string("JWT_SECRET")}) {
    EXPECT_EQ(environ.find(secret), std::string::npos);
  }
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pm) + "/fd")) {
    // A descriptor may close while the folder is being listed. With an error code the link then
    // reads as an empty path, which differs from the lock file's name, instead of throwing.
    std::error_code ec;
    EXPECT_NE(fs::read_symlink(fd.path(), ec).filename(), "dorvex.lock");
  }

  // A second launch is refused at once; a waiting one takes over when the first stops.
  auto second_cfg = config({"--headless"}, "second.out");
  second_cfg.uid = uid;
  HostProcess second(second_cfg);
  EXPECT_EQ(second.Wait(30s), 1);
  EXPECT_NE(second.Output().find("Dorvex Hotel is already open"), std::string::npos)
      << second.Output();

  auto waiting_cfg = config({"--wait-lock", "--headless"}, "waiting.out");
  waiting_cfg.uid = uid;
  HostProcess waiting(waiting_cfg);
  // The check for a missing line proves nothing at once, so the waiting host first gets time in
  // which it could have started if the lock did not hold it back.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(waiting.Output().find("ready at"), std::string::npos);
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(25s), 0) << first.Output();
  EXPECT_TRUE(Gone(pm, 5s));
  EXPECT_NE(first.Output().find("🐘 Database server stopped"), std::string::npos);

  ASSERT_GT(waiting.WaitReady(), 0) << waiting.Output();
  // Read only after the takeover; before it, the pid file could still name the first host's
  // server.
  pid_t pm2 = PostmasterPid(data_);
  waiting.Signal(SIGINT);
  EXPECT_EQ(waiting.Wait(25s), 0);
  EXPECT_TRUE(Gone(pm2, 5s));
  // PostgreSQL removes its pid file when it shuts down properly, so none may be left.
  EXPECT_FALSE(fs::exists(data_ / "db" / "postmaster.pid"));
}

INSTANTIATE_TEST_SUITE_P(RootAndPlainUser, HostAsUser, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PlainUser" : "Root"; });

TEST_F(HostTest, AServerLeftByAKilledHostIsStoppedOnTheNextStart) {
  HostProcess first(config());
  ASSERT_GT(first.WaitReady(), 0) << first.Output();
  pid_t pm = PostmasterPid(data_);
  // The signal goes to the host alone and cannot be caught, so the host has no chance to stop its
  // database server.
  first.Signal(SIGKILL);
  first.Wait(10s);
  ASSERT_TRUE(Alive(pm)) << "the postmaster should outlive a killed host";

  // Without --headless and without a display the host says so and serves all the same.
  HostProcess second(config({}, "second.out"));
  ASSERT_GT(second.WaitReady(), 0) << second.Output();
  EXPECT_NE(second.Output().find("🐘 Stopped a Postgres left running by a previous session"),
            std::string::npos);
  // HostProcess passes on just PATH and DORVEX_DATA_DIR here, so the host finds no display
  // variable even when the tests run in a desktop session.
  EXPECT_NE(second.Output().find("🪟 No display: running without a window, as with --headless"),
            std::string::npos);
  EXPECT_FALSE(Alive(pm));
  second.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(25s), 0);

  // --seed with --headless migrates and seeds, then returns without serving.
  HostProcess seed(config({"--seed", "--headless"}, "seed.out"));
  EXPECT_EQ(seed.Wait(60s), 0) << seed.Output();
  EXPECT_NE(seed.Output().find("📦 Running Database Migrations"), std::string::npos);
  EXPECT_EQ(seed.Output().find("ready at"), std::string::npos);
  EXPECT_FALSE(fs::exists(data_ / "db" / "postmaster.pid"));
}

TEST_F(HostTest, BusyPortsMoveAndTheMoveIsSaved) {
  fs::create_directories(data_);
  auto c = desktop::loadOrCreateConfig(data_);
  ASSERT_TRUE(c);
  // Two ports whose next neighbour is free, held the way another program would hold them.
  auto pick = [] {
    for (;;) {
      auto p = dorvex::testing::FreeLoopbackPort();
      // Staying below 65000 leaves room above for the host to move up to another port.
      if (p && *p < 65000) return *p;
    }
  };
  int db_port = pick(), web_port = pick();
  auto hold = [](int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(fd, 1);
    return fd;
  };
  // The sockets stay open until the host has stopped; closed earlier, the ports would count as
  // free again.
  int held_db = hold(db_port), held_web = hold(web_port);
  c->db.port = db_port;
  c->http_port = web_port;
  ASSERT_TRUE(desktop::save(*c, data_));

  HostProcess host(config());
  int port = host.WaitReady();
  ASSERT_GT(port, 0) << host.Output();
  auto j = configJson();
  EXPECT_GT(j["db"]["port"].get<int>(), db_port);
  EXPECT_GT(j["http_port"].get<int>(), web_port);
  EXPECT_EQ(j["http_port"], port);
  // Saving the new ports must keep the secret: tokens signed with the old one would not verify
  // under another.
  EXPECT_EQ(j["jwt_secret"], c->jwt_secret);
  EXPECT_NE(host.Output().find("🔌 Port " + std::to_string(db_port) +
                               " (database) is in use by another program; using "),
            std::string::npos);
  EXPECT_NE(host.Output().find("🔌 Port " + std::to_string(web_port) + " (web) is in use"),
            std::string::npos);
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(25s), 0);
  close(held_db);
  close(held_web);
}

TEST_F(HostTest, ADamagedConfigStopsTheStartAndIsLeftAlone) {
  fs::create_directories(data_);
  // The text breaks off inside the db object, so it cannot be parsed although the fields before it
  // look whole.
  const std::string damaged = "{\"version\": 1, \"jwt_secret\": \"abc\", \"db\": {\"user\": ";
  { std::ofstream(data_ / "config.json", std::ios::binary) << damaged; }
  HostProcess host(config());
  EXPECT_EQ(host.Wait(30s), 1);
  EXPECT_NE(host.Output().find("❌ Dorvex's settings file is damaged: config.json is damaged: "),
            std::string::npos)
      << host.Output();
  EXPECT_EQ(ReadFile(data_ / "config.json"), damaged);
  // The host gives up before it reaches the database, so no cluster has been made.
  EXPECT_FALSE(fs::exists(data_ / "db"));
}

TEST_F(HostTest, ALegacyClusterMovesToTheInstallsOwnPasswordOnce) {
  auto pg = clusterController();
  // No config.json is written in this test, so the host meets an existing cluster without any
  // settings and has to take it over from its old password.
  ASSERT_TRUE(pg.InitCluster("dorvex", "vevari"));

  HostProcess first(config());
  ASSERT_GT(first.WaitReady(), 0) << first.Output();
  EXPECT_NE(first.Output().find("🔑 Database password changed to this install's own"),
            std::string::npos);
  EXPECT_EQ(first.Output().find("vevari"), std::string::npos) << "the legacy password is logged";
  auto j = configJson();
  EXPECT_FALSE(j["db"].contains("legacy_password"));
  const int db_port = j["db"]["port"];
  EXPECT_TRUE(canConnect(db_port, "dorvex", j["db"]["password"]));
  EXPECT_FALSE(canConnect(db_port, "dorvex", "vevari"));
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(25s), 0);
  // The server log never saw the new password in clear.
  EXPECT_EQ(first.Output().find(j["db"]["password"].get<std::string>()), std::string::npos);

  HostProcess second(config({"--headless"}, "second.out"));
  ASSERT_GT(second.WaitReady(), 0) << second.Output();
  // The key sign stands in the line that reports the password change, so its absence shows that
  // the second start does not repeat it.
  EXPECT_EQ(second.Output().find("🔑"), std::string::npos);
  second.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(25s), 0);
}

TEST_F(HostTest, ADatabaseThatIsNotUtf8IsRefusedUnchanged) {
  auto password = desktop::randomSecret(32);
  ASSERT_TRUE(password);
  {
    auto pg = clusterController();
    ASSERT_TRUE(pg.InitCluster("dorvex", *password));
    auto port = dorvex::testing::FreeLoopbackPort();
    ASSERT_TRUE(port);
    ASSERT_TRUE(pg.Start(*port));
    std::string info = "host=127.0.0.1 dbname=postgres user=dorvex port=" + std::to_string(*port) +
                       " password=" + *password;
    PGconn* c = PQconnectdb(info.c_str());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK);
    // PostgreSQL accepts an encoding that differs from the template's only with template0 as the
    // source.
    PGresult* r = PQexec(c, "CREATE DATABASE dorvex ENCODING 'SQL_ASCII' TEMPLATE template0");
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    // The host starts the same cluster itself, so this server has to be down first.
    ASSERT_TRUE(pg.Stop());
  }
  auto c = desktop::loadOrCreateConfig(data_);
  ASSERT_TRUE(c);
  // With the cluster's real password in place and the legacy flag off, the start can reach the
  // encoding check without a password change on the way.
  c->db.legacy_password = false;
  c->db.password = *password;
  ASSERT_TRUE(desktop::save(*c, data_));
  const std::string before = ReadFile(data_ / "config.json");

  HostProcess host(config());
  EXPECT_EQ(host.Wait(60s), 1);
  EXPECT_NE(host.Output().find("❌ This hotel database can't be used: this hotel database is not "
                               "UTF-8: it uses SQL_ASCII"),
            std::string::npos)
      << host.Output();
  EXPECT_FALSE(fs::exists(data_ / "db" / "postmaster.pid"));
  EXPECT_EQ(ReadFile(data_ / "config.json"), before);
}

TEST_F(HostTest, AClusterOfAnotherMajorVersionIsNeverTouched) {
  fs::create_directories(data_ / "db");
  { std::ofstream(data_ / "db" / "PG_VERSION") << "14\n"; }
  HostProcess host(config());
  EXPECT_EQ(host.Wait(30s), 1);
  EXPECT_NE(host.Output().find("❌ The hotel database could not start: embedded postgres: "),
            std::string::npos)
      << host.Output();
  EXPECT_EQ(ReadFile(data_ / "db" / "PG_VERSION"), "14\n");
  // PG_VERSION is the one entry put there, so a count of 1 shows that the host added nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_ / "db"), fs::directory_iterator()), 1);
}

TEST_F(HostTest, ResetAdminTakesThePasswordFromAPipeAndStopsTheDatabaseAgain) {
  auto boot = config();
  boot.env = {{"AUTH_BOOTSTRAP_ADMIN_EMAIL", "owner@hotel.test"},
              {"AUTH_BOOTSTRAP_ADMIN_NAME", "Owner"},
              {"AUTH_BOOTSTRAP_ADMIN_PASSWORD", "First-Pass-123"}};
  {
    // This first start creates the owner account from the variables. It has to end before the
    // reset, since a second host on the same folder is refused.
    HostProcess host(boot);
    ASSERT_GT(host.WaitReady(), 0) << host.Output();
    host.Signal(SIGTERM);
    ASSERT_EQ(host.Wait(25s), 0);
  }
  auto reset = config({"--reset-admin", "Owner@Hotel.test"}, "reset.out");
  // The input has a CRLF line ending and a second line, yet the reset has to succeed. The address
  // in the arguments differs from the stored one only in case and still has to match.
  reset.stdin_text = "Second-Pass-456\r\nignored\n";
  HostProcess host(reset);
  EXPECT_EQ(host.Wait(60s), 0) << host.Output();
  const std::string out = host.Output();
  EXPECT_NE(out.find("✅ Password changed for owner@hotel.test. They are signed out everywhere."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("New recovery key (store it safely; the old one no longer works):"),
            std::string::npos);
  // Standard input is a file here, not a terminal, so the prompt must not be printed.
  EXPECT_EQ(out.find("New password:"), std::string::npos);
  EXPECT_EQ(out.find("Second-Pass-456"), std::string::npos);
  EXPECT_FALSE(fs::exists(data_ / "db" / "postmaster.pid"));

  struct Case {
    std::vector<std::string> args;
    // Without a value the host reads /dev/null and meets the end of input at once.
    std::optional<std::string> input;
    std::string message;
  } failures[] = {
      {{"--reset-admin"}, "x\n", "❌ usage: dorvex-desktop --reset-admin <email>"},
      {{"--reset-admin", "nobody@hotel.test"}, "Pass-789\n", "no user with email"},
      {{"--reset-admin", "owner@hotel.test"}, std::nullopt, "❌ no password on standard input"},
  };
  int n = 0;
  for (const auto& c : failures) {
    // The counter gives each case an output file of its own, failure0.out to failure2.out, so no
    // message from an earlier case can match.
    auto cfg = config(c.args, "failure" + std::to_string(n++) + ".out");
    cfg.stdin_text = c.input;
    HostProcess failing(cfg);
    EXPECT_EQ(failing.Wait(60s), 1);
    EXPECT_NE(failing.Output().find(c.message), std::string::npos) << failing.Output();
    EXPECT_FALSE(fs::exists(data_ / "db" / "postmaster.pid"));
  }
}

}  // namespace
