/*
 * Builds a PostgreSQL cluster inside one folder, publishes how to reach it and tears it down
 * again. Start empties the folder, initialises the cluster with a random password, tries ports
 * until the server starts and writes the connection file last; ReadClusterInfo parses that file,
 * also from another process. Start and StopIn both take their paths from serverOptions, so the
 * folder alone is enough to address a server that another process started.
 */
#include "support/pg_cluster.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace dorvex::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRole = "dorvex";

// Each byte becomes two hex digits, so the 24 bytes Start asks for give a 48-character password.
// Hex digits need no escaping in a URL and cannot break the key=value lines of the info file.
Result<std::string> randomHex(std::size_t bytes) {
  std::ifstream in("/dev/urandom", std::ios::binary);
  std::string raw(bytes, '\0');
  if (!in.read(raw.data(), static_cast<std::streamsize>(bytes))) {
    return Fail(ErrorKind::kInternal, "read /dev/urandom");
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps both indexes within 0 to 15: byte 0xAF gives 'a', then 'f'. A negative
  // signed char would shift to a negative index.
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Writes a temporary file and renames it within the same folder, so a concurrent reader finds a
// complete file or none, not a half-written one.
Status writeInfo(const fs::path& dir, const ClusterInfo& info) {
  const fs::path file = dir / kClusterInfoFile;
  const fs::path tmp = dir / (std::string(kClusterInfoFile) + ".tmp");
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(ErrorKind::kInternal, "write " + tmp.string() + ": " + strerror(errno));
  std::string text = "port=" + std::to_string(info.port) + "\nuser=" + info.user +
                     "\npassword=" + info.password + "\n";
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
    return Fail(ErrorKind::kInternal, "write " + file.string());
  }
  return Ok();
}

// Start and StopIn must agree on these paths, or StopIn would look for the server in the wrong
// place.
desktop::PgServerOptions serverOptions(const fs::path& dir) {
  desktop::PgServerOptions o;
  o.data_dir = dir / "data";
  o.runtime_dir = dir / "run";
  o.output_file = dir / "postgres.log";
  o.settings = {{"fsync", "off"},
                {"synchronous_commit", "off"},
                {"full_page_writes", "off"},
                {"max_connections", "600"},
                {"shared_buffers", "64MB"}};
  return o;
}

}  // namespace

std::string ClusterInfo::Url(std::string_view dbname) const {
  return desktop::LocalDatabaseUrl(user, password, port, dbname);
}

Result<ClusterInfo> ReadClusterInfo(const fs::path& dir) {
  std::ifstream in(dir / kClusterInfoFile);
  if (!in) {
    return Fail(ErrorKind::kNotFound,
                "no " + std::string(kClusterInfoFile) + " in " + dir.string());
  }
  ClusterInfo info;
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so a value may itself contain one: "password=a=b" yields "a=b".
    // Lines without '=' and unknown keys are skipped.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "port") info.port = std::atoi(value.c_str());
    if (key == "user") info.user = value;
    if (key == "password") info.password = value;
  }
  // A missing port stays 0 and atoi turns non-numeric text into 0, so both are rejected here.
  if (info.port <= 0 || info.user.empty() || info.password.empty()) {
    return Fail(ErrorKind::kInternal, "incomplete " + (dir / kClusterInfoFile).string());
  }
  return info;
}

Result<int> FreeLoopbackPort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return Fail(ErrorKind::kInternal, std::string("socket: ") + strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel pick a free port at bind; getsockname then reads the choice back into
  // addr, in network byte order.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    close(s);
    return Fail(ErrorKind::kInternal, std::string("bind: ") + strerror(err));
  }
  close(s);
  return static_cast<int>(ntohs(addr.sin_port));
}

Result<std::unique_ptr<TestCluster>> TestCluster::Start(const fs::path& dir_in,
                                                        bool stop_with_parent) {
  const fs::path dir = fs::absolute(dir_in).lexically_normal();
  // A server left from an earlier run has to stop before its files are deleted under it. The
  // result is ignored, since the folder may hold no running server.
  if (fs::exists(dir)) {
    (void)StopIn(dir);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) return Fail(ErrorKind::kInternal, "clear " + dir.string() + ": " + ec.message());
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(ErrorKind::kInternal, "create " + dir.string() + ": " + ec.message());

  auto opts = serverOptions(dir);
  opts.stop_with_parent = stop_with_parent;
  if (geteuid() == 0) {
    if (auto st = desktop::EnsurePgSystemUser(opts.run_as_user); !st) return Fail(st.error());
    // The server's account must reach its folders; root reaches them regardless of owner.
    struct passwd* pw = getpwnam(opts.run_as_user.c_str());
    if (pw == nullptr || chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      return Fail(ErrorKind::kInternal, "hand " + dir.string() + " to " + opts.run_as_user);
    }
  }
  // create_directories leaves the mode to the umask; this narrows the folder to its owner, which
  // under root is by now the server's account.
  chmod(dir.c_str(), 0700);

  // From here on an early return destroys c, whose destructor stops the server if one was created.
  std::unique_ptr<TestCluster> c(new TestCluster());
  c->dir_ = dir;
  c->info_.user = std::string(kRole);
  auto pw = randomHex(24);
  if (!pw) return Fail(pw.error());
  c->info_.password = *pw;
  c->server_ = std::make_unique<desktop::PgServer>(opts);
  if (auto st = c->server_->InitCluster(c->info_.user, c->info_.password); !st) {
    return Fail(st.error());
  }
  // The port is free when chosen but not reserved: another process may take it before the
  // server binds it, so a start that fails that way is tried again on another port.
  Status started = Fail(ErrorKind::kInternal, "not started");
  // Up to five tries, each on a newly chosen port. The port is recorded only on success, and after
  // the last failure started still holds that try's error.
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    auto port = FreeLoopbackPort();
    if (!port) return Fail(port.error());
    started = c->server_->Start(*port);
    if (started) c->info_.port = *port;
  }
  if (!started) {
    std::ifstream log(dir / "postgres.log");
    std::stringstream ss;
    ss << log.rdbuf();
    return Fail(started.error().Wrap("start test cluster (" + ss.str() + ")"));
  }
  // Written only once the server has started, so the file never names a port that was merely
  // tried.
  if (auto st = writeInfo(dir, c->info_); !st) return Fail(st.error());
  return c;
}

// Works from the folder alone, through a fresh PgServer. Only data and run are removed, so
// postgres.log stays readable; the status is that of the stop, and removal errors are not
// reported.
Status TestCluster::StopIn(const fs::path& dir) {
  desktop::PgServer server(serverOptions(fs::absolute(dir)));
  auto st = server.Stop();
  std::error_code ec;
  fs::remove_all(dir / "data", ec);
  fs::remove_all(dir / "run", ec);
  return st;
}

// Call before Stop(), which clears server_. The flag keeps the destructor from stopping the
// server.
void TestCluster::Detach() {
  detached_ = true;
  server_->Detach();
}

// server_ is released even when stopping fails, so a second call, including the destructor's, does
// nothing and returns Ok.
Status TestCluster::Stop() {
  if (!server_) return Ok();
  auto st = server_->Stop();
  server_.reset();
  return st;
}

TestCluster::~TestCluster() {
  if (!detached_) (void)Stop();
}

}  // namespace dorvex::testing
