// dorvex-test-pg start|stop <dir>: one throw-away PostgreSQL cluster for a whole test run.
// `start` returns once the server answers and leaves it running; API test binaries find it
// through DORVEX_TEST_PG_DIR=<dir> (see support/test_db.hpp). `stop` shuts it down and removes
// its data, keeping postgres.log.

#include <cstring>
#include <iostream>

#include "support/pg_cluster.hpp"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "start") != 0 && std::strcmp(argv[1], "stop") != 0)) {
    std::cerr << "usage: dorvex-test-pg start|stop <dir>\n";
    return 2;
  }
  const std::string dir = argv[2];
  if (std::strcmp(argv[1], "start") == 0) {
    auto cluster = dorvex::testing::TestCluster::Start(dir, /*stop_with_parent=*/false);
    if (!cluster) {
      std::cerr << "dorvex-test-pg: " << cluster.error().message << "\n";
      return 1;
    }
    (*cluster)->Detach();
    std::cout << "test cluster listening on 127.0.0.1:" << (*cluster)->info().port << " (" << dir
              << ")\n";
    return 0;
  }
  if (auto st = dorvex::testing::TestCluster::StopIn(dir); !st) {
    std::cerr << "dorvex-test-pg: " << st.error().message << "\n";
    return 1;
  }
  return 0;
}
