#include "core/http/server.hpp"
#include "desktop/host.hpp"

int main(int argc, char** argv) {
  // Client connections are descriptors: the soft limit goes up to the hard one.
  dorvex::http::RaiseDescriptorLimit();
  return dorvex::desktop::Main(argc, argv);
}
