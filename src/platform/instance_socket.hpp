#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace dorvex::platform {

// The running instance's end of the single-instance hand-over: a local socket in the abstract
// namespace (no file), on which it accepts exactly the request "show", and only from a process
// of the same user. Each accepted request calls `on_show` on the listener's own thread.
class InstanceListener {
 public:
  // Fails with kConflict when another process already listens under `name`.
  static Result<std::unique_ptr<InstanceListener>> Listen(const std::string& name,
                                                          std::function<void()> on_show);
  ~InstanceListener();  // stops listening; on_show is not called afterwards

  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  struct State;
  explicit InstanceListener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A later launch's end: asks the instance listening under `name` to show its window. True
// when it agreed; false when nobody listens there, it refused, or `timeout` passed.
bool AskToShow(const std::string& name, std::chrono::milliseconds timeout);

}  // namespace dorvex::platform
