// The window, tray and failure dialogs, driven under Xvfb: each host runs in its own session
// bus (dbus-run-session) with a time limit, so nothing it starts outlives the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "host_process.hpp"
#include "x_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace dorvex::testing;

namespace {

constexpr const char* kTitle = "Dorvex Hotel";

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = SharedDisplay();
    if (display_.empty()) GTEST_SKIP() << "no Xvfb";
    std::string t = (fs::temp_directory_path() / "dorvex-window-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    base_ = t;
    chmod(base_.c_str(), 0755);
    data_ = base_ / "data";
    fs::create_directories(base_ / "home");
    fs::create_directories(base_ / "runtime");
    chmod((base_ / "runtime").c_str(), 0700);
  }
  void TearDown() override {
    for (pid_t pid : DesktopProcesses(data_)) kill(pid, SIGKILL);
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(base_, ec);
  }

  // A windowed host (no --headless) on the shared display, in a session bus of its own.
  HostProcess::Config config(std::vector<std::string> args, const std::string& out) {
    HostProcess::Config c;
    c.data_dir = data_;
    c.args = std::move(args);
    c.output = base_ / out;
    c.prefix = {"/usr/bin/dbus-run-session", "--", "/usr/bin/timeout", "150"};
    c.env = {{"DISPLAY", display_},
             {"HOME", (base_ / "home").string()},
             {"XDG_RUNTIME_DIR", (base_ / "runtime").string()},
             {"NO_AT_BRIDGE", "1"}};
    return c;
  }

  // The host itself under its session bus and time limit.
  pid_t desktopPid(const std::string& arg = "") {
    for (int i = 0; i < 50; ++i) {
      auto pids = DesktopProcesses(data_, arg);
      if (!pids.empty()) return pids.front();
      std::this_thread::sleep_for(100ms);
    }
    return -1;
  }

  std::string display_;
  fs::path base_;
  fs::path data_;
};

// Start to sign-in page, close to the tray, a second launch bringing the window back, and a
// terminate signal that stops everything.
TEST_F(WindowTest, OpensOnSignInHidesToTrayComesBackOnSecondLaunchAndStops) {
  auto cfg = config({}, "host.out");
  cfg.env["AUTH_BOOTSTRAP_ADMIN_EMAIL"] = "owner@hotel.test";
  cfg.env["AUTH_BOOTSTRAP_ADMIN_NAME"] = "Owner";
  cfg.env["AUTH_BOOTSTRAP_ADMIN_PASSWORD"] = "First-Pass-123";
  HostProcess host(cfg);
  const int port = host.WaitReady();
  ASSERT_GT(port, 0) << host.Output();

  auto window = WaitForWindow(display_, kTitle, 30s);
  ASSERT_TRUE(window) << host.Output();
  EXPECT_EQ(WindowSize(display_, *window), "1400x900");
  ASSERT_TRUE(host.WaitOutput("🪟 Showing /login", 30s)) << host.Output();
  // The sign-in form is drawn: the picture is far from a blank page.
  int colours = 0;
  const fs::path shot = fs::path(DORVEX_SOURCE_DIR) / "test-artifacts/desktop/window-sign-in.png";
  for (int i = 0; i < 20 && colours < 50; ++i) {
    std::this_thread::sleep_for(250ms);
    colours = Screenshot(display_, *window, shot);
  }
  EXPECT_GE(colours, 50) << "the window looks blank";

  // The close button hides the window; the hotel keeps serving.
  ASSERT_TRUE(RequestClose(display_, *window));
  ASSERT_TRUE(host.WaitOutput("🪟 Window hidden; Dorvex keeps running in the tray", 10s));
  EXPECT_TRUE(WaitWindowGone(display_, kTitle, 5s));
  auto health = HttpGet(port, "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  // A second launch hands over to this one and ends with 0; no second database server.
  HostProcess second(config({}, "second.out"));
  EXPECT_EQ(second.Wait(30s), 0) << second.Output();
  EXPECT_TRUE(host.WaitOutput("🪟 Opened again: showing the window", 10s)) << host.Output();
  EXPECT_TRUE(WaitForWindow(display_, kTitle, 10s));
  EXPECT_EQ(CountPostmasters(data_), 1);

  // A terminate signal with the window open: exit 0, the database server stopped.
  const pid_t pm = PostmasterPid(data_);
  ASSERT_TRUE(Alive(pm));
  const pid_t desktop = desktopPid();
  ASSERT_GT(desktop, 0);
  kill(desktop, SIGTERM);
  EXPECT_EQ(host.Wait(40s), 0) << host.Output();
  EXPECT_TRUE(Gone(pm, 5s));
  EXPECT_FALSE(fs::exists(data_ / "db" / "postmaster.pid"));
  EXPECT_NE(host.Output().find("🪟 Window closed"), std::string::npos);
}

// The lock held by another process: the dialog says so without details; Escape quits with 1.
TEST_F(WindowTest, ALockHeldElsewhereShowsAlreadyOpenWithoutDetails) {
  fs::create_directories(data_);
  int fd = open((data_ / "dorvex.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);

  HostProcess host(config({}, "host.out"));
  auto dialog = WaitForWindow(display_, "Dorvex Hotel is already open", 30s);
  ASSERT_TRUE(dialog) << host.Output();
  const std::string out = host.Output();
  EXPECT_NE(out.find("🪟 Dorvex Hotel is already open: Dorvex Hotel is already running on this "
                     "computer, or is still starting."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Details:"), std::string::npos) << out;
  Screenshot(display_, *dialog,
             fs::path(DORVEX_SOURCE_DIR) / "test-artifacts/desktop/already-open.png");
  ASSERT_TRUE(PressKey(display_, *dialog, "Escape"));
  EXPECT_EQ(host.Wait(15s), 1) << host.Output();
  EXPECT_FALSE(fs::exists(data_ / "db"));
  close(fd);
}

// A database that cannot start: the dialog carries the cause as details, and "Try again"
// starts the program again with --wait-lock.
TEST_F(WindowTest, AFailedDatabaseStartOffersTryAgainWhichRelaunchesWaitingForTheLock) {
  fs::create_directories(data_ / "db");
  { std::ofstream(data_ / "db" / "PG_VERSION") << "14\n"; }
  HostProcess host(config({}, "host.out"));
  auto dialog = WaitForWindow(display_, "The hotel database could not start", 30s);
  ASSERT_TRUE(dialog) << host.Output();
  EXPECT_NE(host.Output().find("send the log files to support. Details: embedded postgres: "),
            std::string::npos)
      << host.Output();
  Screenshot(display_, *dialog,
             fs::path(DORVEX_SOURCE_DIR) / "test-artifacts/desktop/database-failed.png");

  ASSERT_TRUE(PressKey(display_, *dialog, "Return"));  // the default button: Try again
  EXPECT_EQ(host.Wait(15s), 1) << host.Output();
  const pid_t again = desktopPid("--wait-lock");
  ASSERT_GT(again, 0) << host.Output();
  // The new process fails the same way and asks again; Escape ends it.
  auto second = WaitForWindow(display_, "The hotel database could not start", 30s);
  ASSERT_TRUE(second) << host.Output();
  ASSERT_TRUE(PressKey(display_, *second, "Escape"));
  EXPECT_TRUE(Gone(again, 15s));
  EXPECT_EQ(ReadFile(data_ / "db" / "PG_VERSION"), "14\n");
}

}  // namespace
