#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "support/pg_cluster.hpp"

namespace dorvex::testing {

// The database of one API test binary. Shared() reaches the run's cluster named by
// DORVEX_TEST_PG_DIR (started by `dorvex-test-pg start`), or, when that is unset, starts a
// private cluster in a temporary folder that is stopped and removed when the process exits, so
// a binary also runs on its own. It then creates a fresh, uniquely named database for this
// process. Databases made here are dropped at exit. Failing to get a database ends the process
// with a message: no test can run without one.
class TestDatabase {
 public:
  static TestDatabase& Shared();
  ~TestDatabase();

  const std::string& url() const { return url_; }  // DATABASE_URL of this binary's database
  const std::string& name() const { return name_; }
  const ClusterInfo& cluster() const { return info_; }
  std::string UrlFor(std::string_view dbname) const { return info_.Url(dbname); }

  // Another fresh empty database; answers its URL.
  Result<std::string> CreateEmpty();
  // A fresh database copied from template `template_name` (see EnsureTemplate); answers its URL.
  Result<std::string> CreateFromTemplate(std::string_view template_name);
  // Makes template `template_name` once per cluster, even with several binaries asking at the
  // same time: the first creates an empty database, runs build(url) on it (which must close its
  // connections before returning) and marks it as a template; the others wait and reuse it. A
  // build that failed is removed so the next caller tries again.
  Status EnsureTemplate(std::string_view template_name,
                        const std::function<Status(const std::string& url)>& build);

 private:
  TestDatabase() = default;
  Status init();
  Result<std::string> create(std::string_view template_name);
  std::string uniqueName();

  std::unique_ptr<TestCluster> own_cluster_;  // set when no shared cluster was given
  std::string own_dir_;
  ClusterInfo info_;
  std::shared_ptr<db::Database> admin_;  // one connection to "postgres", for CREATE/DROP
  std::mutex mu_;                        // guards created_ and the name counter
  std::vector<std::string> created_;
  int counter_ = 0;
  std::string name_;
  std::string url_;
};

}  // namespace dorvex::testing
