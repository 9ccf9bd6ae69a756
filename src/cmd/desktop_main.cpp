#include "desktop/host.hpp"

int main(int argc, char** argv) { return dorvex::desktop::Main(argc, argv); }
