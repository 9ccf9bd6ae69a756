#include "core/log/logger.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dorvex::log {
namespace {

// An output that stops taking lines holds up the one thread writing to it; the others go on,
// and what overflows the backlog is counted in the next line written.
TEST(LoggerTest, BlockedOutputHoldsUpOnlyItsWriter) {
  std::promise<void> unblock;
  std::shared_future<void> gate = unblock.get_future().share();
  std::promise<void> blocked;
  std::mutex mu;
  std::vector<std::string> lines;
  bool first = true;
  SetSink([&](std::string_view line) {
    bool wait = false;
    {
      std::lock_guard lock(mu);
      wait = std::exchange(first, false);
    }
    if (wait) {
      blocked.set_value();
      gate.wait();
    }
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  std::thread writer([] { Line("first"); });
  blocked.get_future().wait();

  constexpr int kLines = 20'000;
  const std::string text(100, 'x');
  for (int i = 0; i < kLines; ++i) Line(text);  // returns although the output is blocked

  unblock.set_value();
  writer.join();
  SetSink(nullptr);

  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("first"), std::string::npos);
  size_t kept = 0;
  long dropped = -1;
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) ++kept;
    if (auto at = l.find(" log lines dropped"); at != std::string::npos) {
      size_t start = l.rfind(' ', at - 1) + 1;
      dropped = std::stol(l.substr(start, at - start));
    }
  }
  ASSERT_GT(dropped, 0) << "no line told of the dropped ones";
  EXPECT_EQ(kept + static_cast<size_t>(dropped), static_cast<size_t>(kLines));
  EXPECT_LT(kept, static_cast<size_t>(kLines));
}

}  // namespace
}  // namespace dorvex::log
