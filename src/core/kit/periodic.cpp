#include "core/kit/periodic.hpp"

#include <exception>

#include "core/log/logger.hpp"

namespace dorvex::kit {

Periodic::Periodic(const Clock& clock, Options options, Job job)
    : clock_(clock), options_(std::move(options)), job_(std::move(job)) {
  next_ = clock_.Now() + std::chrono::duration_cast<Instant::duration>(options_.first_after);
}

Periodic::~Periodic() { Stop(); }

void Periodic::Start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      Tick();
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, stop, options_.poll, [] { return false; });
    }
  });
}

void Periodic::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  cv_.notify_all();
  thread_.join();
}

bool Periodic::Tick() {
  std::lock_guard run(run_mu_);
  const Instant now = clock_.Now();
  {
    std::lock_guard lock(mu_);
    if (now < next_) return false;
    // The next run counts from the due time, so a slow run does not drift the schedule; runs
    // missed while the machine slept are not made up one by one.
    const auto every = std::chrono::duration_cast<Instant::duration>(options_.every);
    while (next_ <= now && every.count() > 0) next_ += every;
    ++runs_;
  }
  try {
    job_(now);
  } catch (const std::exception& e) {
    log::Line("[periodic] " + options_.name + " failed: " + e.what());
  } catch (...) {
    log::Line("[periodic] " + options_.name + " failed");
  }
  return true;
}

Instant Periodic::NextRun() const {
  std::lock_guard lock(mu_);
  return next_;
}

std::int64_t Periodic::Runs() const {
  std::lock_guard lock(mu_);
  return runs_;
}

}  // namespace dorvex::kit
