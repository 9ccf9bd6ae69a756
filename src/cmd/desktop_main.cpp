#include "core/http/server.hpp"
#include "desktop/gtk/toolkit.hpp"
#include "desktop/host.hpp"

int main(int argc, char** argv) {
  // Client connections are descriptors: the soft limit goes up to the hard one.
  dorvex::http::RaiseDescriptorLimit();
  dorvex::desktop::InstallGtkToolkit();
  return dorvex::desktop::Main(argc, argv);
}
