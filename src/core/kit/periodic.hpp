#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/values/clock.hpp"

// One runner for jobs that repeat (the daily scheduler, backups, purges), deciding by the
// injected clock so a test moves time instead of waiting for it:
//
//   kit::Periodic purge(clock, {.name = "purge", .every = 24h}, [&](Instant now) { ... });
//   purge.Start();            // a thread that looks at the clock every `poll`
//   ...
//   purge.Stop();             // ends the thread; a run in progress finishes first
//
// Tick() runs the job when it is due and is what the thread calls; a test drives it directly
// with a ManualClock. A job that throws is logged and the next run keeps its time.
namespace dorvex::kit {

class Periodic {
 public:
  struct Options {
    std::string name;
    std::chrono::nanoseconds every = std::chrono::hours(24);
    // The first run is this long after construction (0: at the first tick).
    std::chrono::nanoseconds first_after = std::chrono::nanoseconds(0);
    // How often the thread looks at the clock.
    std::chrono::nanoseconds poll = std::chrono::seconds(1);
  };
  using Job = std::function<void(Instant now)>;

  // `clock` must outlive the runner.
  Periodic(const Clock& clock, Options options, Job job);
  ~Periodic();
  Periodic(const Periodic&) = delete;
  Periodic& operator=(const Periodic&) = delete;

  void Start();
  void Stop();
  // Runs the job once if its time has come; true when it ran.
  bool Tick();

  Instant NextRun() const;
  std::int64_t Runs() const;

 private:
  const Clock& clock_;
  const Options options_;
  const Job job_;
  mutable std::mutex mu_;  // guards next_, runs_ and the wake-up; a run holds run_mu_ only
  std::mutex run_mu_;      // one run at a time, whether from the thread or a direct Tick
  std::condition_variable_any cv_;
  Instant next_;
  std::int64_t runs_ = 0;
  std::jthread thread_;
};

}  // namespace dorvex::kit
