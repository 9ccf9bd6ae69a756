#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "desktop/pg_server.hpp"

namespace dorvex::testing {

// How to reach a test cluster; kept in `cluster.info` (mode 0600) inside the cluster folder.
struct ClusterInfo {
  int port = 0;
  std::string user;
  std::string password;

  std::string Url(std::string_view dbname) const;
};

inline constexpr std::string_view kClusterInfoFile = "cluster.info";

Result<ClusterInfo> ReadClusterInfo(const std::filesystem::path& dir);

// A free TCP port on 127.0.0.1 (the kernel's choice; free when asked, not reserved).
Result<int> FreeLoopbackPort();

// A throw-away PostgreSQL cluster in `dir`: data in dir/data, socket in dir/run, server output
// in dir/postgres.log, connection details in dir/cluster.info. When this process is root the
// server runs as the system user "dorvex-pg" (created when missing) and dir is handed to it
// (0700). Durability is switched off (fsync, synchronous_commit, full_page_writes): the cluster
// is never meant to survive a crash. max_connections is raised so several test binaries with
// full pools can share it.
class TestCluster {
 public:
  // Starts from scratch: anything left in dir by an earlier run is stopped and removed.
  static Result<std::unique_ptr<TestCluster>> Start(const std::filesystem::path& dir,
                                                    bool stop_with_parent);
  // Stops a cluster that another process started in dir and removes its data.
  static Status StopIn(const std::filesystem::path& dir);

  ~TestCluster();  // stops the server unless Detach()ed

  const ClusterInfo& info() const { return info_; }
  const std::filesystem::path& dir() const { return dir_; }
  desktop::PgServer& server() { return *server_; }
  void Detach();  // leave the server running after this process ends
  Status Stop();

 private:
  TestCluster() = default;
  std::filesystem::path dir_;
  ClusterInfo info_;
  std::unique_ptr<desktop::PgServer> server_;
  bool detached_ = false;
};

}  // namespace dorvex::testing
