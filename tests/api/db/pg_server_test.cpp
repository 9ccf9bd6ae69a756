// The embedded database server controller, on a cluster of its own.

#include "desktop/pg_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "core/db/database.hpp"
#include "support/pg_cluster.hpp"

namespace dorvex::desktop {
namespace {

namespace fs = std::filesystem;

class PgServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "dorvex-pgserver-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer, and tmpl
    // holds the real path afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // PostgreSQL refuses to run as root, so under root the files are expected to belong to a
    // system user; otherwise they belong to the current user.
    if (geteuid() == 0) {
      ASSERT_TRUE(EnsurePgSystemUser(kDefaultPgSystemUser));
      struct passwd* pw = getpwnam(std::string(kDefaultPgSystemUser).c_str());
      ASSERT_NE(pw, nullptr);
      run_uid_ = pw->pw_uid;
      // Only the folder's parent must be passable; the controller hands over what it creates.
      ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    } else {
      run_uid_ = geteuid();
    }
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw, so a failed cleanup cannot turn into a test failure.
    fs::remove_all(root_, ec);
  }

  // Each call names the same folders, so two controllers built from it work on the same cluster.
  // The log callback captures the fixture, so a controller must not outlive the test.
  PgServerOptions Options() {
    PgServerOptions o;
    o.data_dir = root_ / "db";
    o.runtime_dir = root_ / "pg-runtime";
    o.output_file = root_ / "server.log";
    o.log = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
    return o;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  void ClearLines() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

  fs::path root_;
  uid_t run_uid_ = 0;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// A non-loopback IPv4 address of this machine, or empty when it has none.
std::string OtherAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
    // An interface may be listed without an address, so the null test has to come before the
    // family is read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    auto* a = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) continue;
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    found = buf;
  }
  freeifaddrs(list);
  return found;
}

bool TcpConnects(const std::string& addr, int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

TEST_F(PgServerTest, InitStartAuthenticateRestartAndStop) {
  const std::string password = "Pw_0123456789abcdef-xyz";
  PgServer server(Options());
  ASSERT_TRUE(server.InitCluster("dorvex", password));
  struct stat st {};
  ASSERT_EQ(stat((root_ / "db").c_str(), &st), 0);
  // The mask drops the file type bits. PostgreSQL will not start on a data directory that is open
  // to other users.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, run_uid_);
  for (const auto& e : fs::directory_iterator(root_)) {
    EXPECT_EQ(e.path().filename().string().find(".pw-"), std::string::npos)
        << "password file left behind: " << e.path();
    EXPECT_EQ(e.path().filename().string().find(".init-"), std::string::npos) << e.path();
  }
  auto version_time = fs::last_write_time(root_ / "db" / "PG_VERSION");
  // A second call with another password must neither rebuild the cluster nor change the login. The
  // file time shows the first, and the connections below, still using the original password, show
  // the second.
  ASSERT_TRUE(server.InitCluster("dorvex", "another-password-entirely"));
  EXPECT_EQ(fs::last_write_time(root_ / "db" / "PG_VERSION"), version_time)
      << "an existing cluster is used unchanged";

  auto port = testing::FreeLoopbackPort();
  ASSERT_TRUE(port);
  auto started = server.Start(*port);
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(server.EnsureDatabase("dorvex", "dorvex", password));
  // Repeated on purpose: the database exists by now, and the call must still succeed.
  ASSERT_TRUE(server.EnsureDatabase("dorvex", "dorvex", password));

  auto db = db::Connect(LocalDatabaseUrl("dorvex", password, *port, "dorvex"));
  ASSERT_TRUE(db) << db.error().message;
  auto facts = (*db)->QueryRow(
      "SELECT current_setting('listen_addresses'), current_setting('server_encoding'),"
      " current_setting('lc_collate'),"
      " (SELECT string_agg(DISTINCT auth_method, ',') FROM pg_hba_file_rules),"
      " (SELECT datdba::regrole::text FROM pg_database WHERE datname = 'dorvex')");
  ASSERT_TRUE(facts) << facts.error().message;
  EXPECT_EQ(facts->Text(0), "127.0.0.1");
  EXPECT_EQ(facts->Text(1), "UTF8");
  EXPECT_EQ(facts->Text(2), "C");
  // The query joins the distinct methods of all the access rules, so a single name here means that
  // no rule uses another method.
  EXPECT_EQ(facts->Text(3), "scram-sha-256") << "every connection needs the password";
  EXPECT_EQ(facts->Text(4), "dorvex");
  ASSERT_TRUE((*db)->Exec("CREATE TABLE kept (id int)"));
  // Lets go of the pool so that it holds no connections when the server is stopped below.
  db->reset();

  auto wrong = db::Connect(LocalDatabaseUrl("dorvex", password + "x", *port, "dorvex"));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().message.starts_with("failed to ping database: "));
  // A machine with only loopback addresses has nothing to try, so the check is skipped there.
  if (auto other = OtherAddress(); !other.empty()) {
    EXPECT_FALSE(TcpConnects(other, *port)) << "reachable on " << other;
  }
  EXPECT_TRUE(TcpConnects("127.0.0.1", *port));

  ASSERT_TRUE(server.Stop());
  EXPECT_FALSE(server.Running());
  // A server that shuts down in order removes this file; one left behind would point to a crash.
  EXPECT_FALSE(fs::exists(root_ / "db" / "postmaster.pid"));

  // A port held by another program: the start fails instead of hanging.
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  // The holder was bound to port 0, so the port it really got is read back and handed to Start. It
  // stays open until Start has returned, which keeps the port taken throughout.
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  auto busy = server.Start(ntohs(a.sin_port));
  close(holder);
  ASSERT_FALSE(busy);
  EXPECT_FALSE(server.Running());

  // Restart on a free port: the same cluster with its data.
  auto port2 = testing::FreeLoopbackPort();
  ASSERT_TRUE(server.Start(*port2));
  auto again = db::Connect(LocalDatabaseUrl("dorvex", password, *port2, "dorvex"));
  ASSERT_TRUE(again) << again.error().message;
  // The table was created before the stop, so finding it shows that the restart opened the same
  // data directory.
  EXPECT_TRUE((*again)->Exec("SELECT * FROM kept"));
  again->reset();
  ASSERT_TRUE(server.Stop());
}

TEST_F(PgServerTest, StaleServersAreStoppedAndStalePidFilesIgnored) {
  const std::string password = "Pw_0123456789abcdef-xyz";
  {
    // A server whose owner went away without stopping it (a crashed run).
    PgServer crashed(Options());
    ASSERT_TRUE(crashed.InitCluster("dorvex", password));
    auto port = testing::FreeLoopbackPort();
    ASSERT_TRUE(crashed.Start(*port));
    // Gives up the server without stopping it, so it is still running after the controller is
    // destroyed at the end of this block.
    crashed.Detach();
  }
  ClearLines();
  PgServer next(Options());
  next.StopStale();
  EXPECT_EQ(Lines(),
            std::vector<std::string>{"🐘 Stopped a Postgres left running by a previous session"});
  EXPECT_FALSE(fs::exists(root_ / "db" / "postmaster.pid"));

  // A postmaster.pid from a crash with no server behind it: silent, and the start goes on.
  {
    std::ofstream pid(root_ / "db" / "postmaster.pid");
    // The server's own file starts the same way, with process id and then data directory. The id
    // lies just under 4194304, the Linux ceiling on 64-bit systems, so a live process is unlikely
    // to have it.
    pid << "4194000\n" << (root_ / "db").string() << "\n";
  }
  if (geteuid() == 0) {
    struct passwd* pw = getpwnam(std::string(kDefaultPgSystemUser).c_str());
    // Under root the file was just created as root's. Handing it to the system user makes it look
    // like one the server wrote itself.
    ASSERT_EQ(chown((root_ / "db" / "postmaster.pid").c_str(), pw->pw_uid, pw->pw_gid), 0);
  }
  ClearLines();
  next.StopStale();
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(Lines().empty()) << Lines().front();
  auto port = testing::FreeLoopbackPort();
  auto started = next.Start(*port);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(next.Stop());
}

}  // namespace
}  // namespace dorvex::desktop
