// dorvex-server: the application server on its own, configured from its environment and an
// optional .env file in the working folder.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stop_token>
#include <string>
#include <thread>

#include "app/run.hpp"
#include "app/wire_localbackup.hpp"
#include "core/http/server.hpp"
#include "core/log/logger.hpp"

int main(int argc, char** argv) {
  // Signals are taken by one thread with sigwait, so none lands on a worker.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Every client connection is a descriptor: the default soft limit of 1,024 would let one
  // client with many connections lock everybody out.
  dorvex::http::RaiseDescriptorLimit();

  dorvex::app::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0) options.Seed = true;
    if (std::strcmp(argv[i], "--restore") == 0) {
      auto st = i + 1 < argc
                    ? dorvex::app::RestoreServer(argv[i + 1])
                    : dorvex::Status(dorvex::Fail(dorvex::ErrorKind::kInvalidInput,
                                                  "usage: dorvex-server --restore <file>"));
      if (!st) dorvex::log::Line("❌ " + st.error().message);
      return st ? 0 : 1;
    }
  }
  // Load tests and benchmarks raise the per-address limit; nothing else changes it.
  if (const char* limit = std::getenv("RATE_LIMIT"); limit && *limit) {
    options.RateLimit = std::atoi(limit);
  }

  std::stop_source stop;
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    stop.request_stop();
  });
  waiter.detach();

  auto result = dorvex::app::Run(stop.get_token(), options);
  if (!result) {
    dorvex::log::Line(result.error().message);
    return 1;
  }
  return 0;
}
