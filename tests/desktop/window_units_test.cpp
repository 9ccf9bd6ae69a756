// The window's rules that need no display: failure texts, the LAN watcher and the power
// keeper, the single-instance socket, and the sleep hold against a stand-in logind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/log/logger.hpp"
#include "desktop/lan_watch.hpp"
#include "desktop/power.hpp"
#include "desktop/startup_error.hpp"
#include "desktop/window.hpp"
#include "platform/instance_socket.hpp"
#include "platform/power.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace dorvex;
using namespace dorvex::desktop;

namespace {

// The log lines written while it lives.
class LogCapture {
 public:
  // The sink keeps a pointer to this object, so the object must stay where it is until the
  // destructor takes the sink away. Lines may come from the watcher's thread, hence the lock.
  LogCapture() {
    log::SetSink([this](std::string_view line) {
      std::lock_guard l(mu_);
      // The line is copied into a string, as the view need not stay valid after the call.
      lines_.emplace_back(line);
    });
  }
  // The destructor body runs before the members are destroyed, so the sink is replaced while mu_
  // and lines_ still exist.
  ~LogCapture() { log::SetSink(nullptr); }
  // Counts the lines that contain the text, so a line that has it twice adds one.
  int Count(std::string_view text) {
    std::lock_guard l(mu_);
    int n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(FailureDialog, DetailsAreCutAt300BytesOnACharacterBoundary) {
  // The expected texts are built on the message of the same error without a cause, so a change of
  // its wording does not break the cases.
  const std::string message = errAPIStart("/d", std::nullopt).Message;
  // The limit applies to the cause's bytes, not its characters, and the ellipsis is added just
  // when something was cut. With 299 bytes before a two-byte character the cut moves back to 299;
  // with 296 before a four-byte one it falls at 300 and keeps the character. A lock conflict shows
  // no details although it has a cause.
  struct Case {
    const char* name;
    std::optional<Error> cause;
    std::string want;
  } cases[] = {
      {"no cause", std::nullopt, message},
      {"lock conflict", errAlreadyRunning(), message},
      {"short", Error(ErrorKind::kInternal, "embedded postgres: boom"),
       message + "\n\nDetails: embedded postgres: boom"},
      {"exactly 300", Error(ErrorKind::kInternal, std::string(300, 'a')),
       message + "\n\nDetails: " + std::string(300, 'a')},
      {"400 bytes", Error(ErrorKind::kInternal, std::string(400, 'b')),
       message + "\n\nDetails: " + std::string(300, 'b') + "…"},
      // "é" takes bytes 300 and 301: the cut falls before it rather than through it.
      {"two-byte character on the edge",
       Error(ErrorKind::kInternal, std::string(299, 'c') + "é" + std::string(10, 'c')),
       message + "\n\nDetails: " + std::string(299, 'c') + "…"},
      // "🐘" (4 bytes) ends exactly at byte 300: kept whole.
      {"four-byte character ending at the edge",
       Error(ErrorKind::kInternal, std::string(296, 'd') + "🐘" + "tail"),
       message + "\n\nDetails: " + std::string(296, 'd') + "🐘…"},
  };
  for (const auto& c : cases) {
    startupError e = errAPIStart("/d", c.cause);
    EXPECT_EQ(dialogMessage(e), c.want) << c.name;
  }
  EXPECT_EQ(errAPIStopped("/d", std::nullopt).Folder, "/d/logs");
  EXPECT_TRUE(errMainComputerNotFound("/d", std::nullopt).Retry);
}

TEST(FailureDialog, AnErrorThatIsNotAStartupErrorIsShownAsCouldNotStart) {
  // This error holds a plain Error with no title or buttons of its own, so asStartupError has to
  // supply them. Its message is kept and follows the title in Text().
  RunError plain(Error(ErrorKind::kInternal, "window: no display"));
  startupError shown = asStartupError(plain, "/data");
  EXPECT_EQ(shown.Title, "Dorvex Hotel could not start");
  EXPECT_TRUE(shown.Retry);
  EXPECT_EQ(shown.FolderLabel, "Open log folder");
  EXPECT_EQ(shown.Text(), "Dorvex Hotel could not start: window: no display");
}

// The quit question changes between "device is" and "devices are"; the rest, including "them", is
// the same for one device and for several.
TEST(TrayTexts, StatusLineAndQuitQuestion) {
  EXPECT_EQ(lanStatusLine(false, 0), "LAN mode: off — this computer only");
  EXPECT_EQ(lanStatusLine(true, 3), "LAN mode: on — 3 other device(s) connected");
  EXPECT_EQ(quitQuestion(1),
            "1 other device is using Dorvex through this computer. Quitting disconnects them "
            "until you open Dorvex again.");
  EXPECT_EQ(quitQuestion(2),
            "2 other devices are using Dorvex through this computer. Quitting disconnects them "
            "until you open Dorvex again.");
}

// Counts the holds that exist: the constructor adds one and the destructor takes it away. The
// keeper owns the hold through a unique_ptr, so the count shows when it lets go. The counter must
// outlive the hold.
struct FakeHold : platform::SleepHold {
  explicit FakeHold(std::atomic<int>& live) : live_(live) { ++live_; }
  ~FakeHold() override { --live_; }
  std::atomic<int>& live_;
};

TEST(LanWatcher, HoldsSleepWhileLanServesAndReportsTheStatus) {
  LogCapture logs;
  // Declared before the keeper, so that a hold still alive at the end of the test can lower the
  // count when the keeper is destroyed.
  std::atomic<int> live{0}, asked{0};
  Keeper keeper(
      [&](std::string_view why) -> Result<std::unique_ptr<platform::SleepHold>> {
        ++asked;
        EXPECT_EQ(why, "Serving Dorvex Hotel to other computers");
        return std::make_unique<FakeHold>(live);
      },
      true);
  std::atomic<bool> lan_on{false};
  std::mutex mu;
  std::vector<std::pair<bool, int>> reports;
  // Declared after everything it captures. If an assertion leaves the test early, the jthread is
  // stopped and joined before those variables go away.
  std::jthread watcher([&](std::stop_token st) {
    watchLAN(
        st,
        [&] {
          return LanSummary{lan_on.load(), lan_on ? 2 : 0};
        },
        keeper,
        [&](bool on, int n) {
          std::lock_guard l(mu);
          reports.emplace_back(on, n);
        },
        20ms);
  });
  // Tries up to 200 times with 10 ms between, about two seconds, and then gives the condition's
  // last answer.
  auto waitFor = [&](auto pred) {
    for (int i = 0; i < 200 && !pred(); ++i) std::this_thread::sleep_for(10ms);
    return pred();
  };
  // The first report proves that the watcher has made a pass with LAN off, so the check that
  // follows does not just see the keeper's initial state.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard l(mu);
    return !reports.empty();
  }));
  EXPECT_FALSE(keeper.Awake());
  lan_on = true;
  ASSERT_TRUE(waitFor([&] { return logs.Count("☕ Preventing sleep while LAN mode is on") == 1; }));
  EXPECT_TRUE(keeper.Awake());
  std::this_thread::sleep_for(100ms);  // several ticks: one hold, one line
  // 100 ms covers several of the 20 ms ticks. Each finds LAN still on, and the keeper must go on
  // with the hold it has rather than ask again.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(live, 1);
  EXPECT_EQ(logs.Count("☕"), 1);
  {
    std::lock_guard l(mu);
    EXPECT_EQ(reports.back(), std::make_pair(true, 2));
  }
  lan_on = false;
  ASSERT_TRUE(waitFor([&] { return logs.Count("💤 Sleep allowed again") == 1; }));
  // The count is read right after the log line is seen, so the hold has to be released before the
  // line is written.
  EXPECT_EQ(live, 0);
  watcher.request_stop();
  watcher.join();
}

TEST(LanWatcher, AFailingHoldIsLoggedAndAMissingLogindOnlyOnce) {
  LogCapture logs;
  Keeper failing(
      [](std::string_view) -> Result<std::unique_ptr<platform::SleepHold>> {
        return Fail(ErrorKind::kInternal, "logind: Access denied");
      },
      true);
  // Set hands the error to its caller, and a failed request must not leave the keeper believing
  // that it holds sleep off.
  EXPECT_FALSE(failing.Set(true, kKeepAwakeReason));
  EXPECT_FALSE(failing.Awake());

  // The last argument says that there is no logind, so the function must not be called at all; it
  // fails the test if it is.
  Keeper none(
      [](std::string_view) -> Result<std::unique_ptr<platform::SleepHold>> {
        ADD_FAILURE() << "a keeper without logind asked for a hold";
        return Fail(ErrorKind::kUnavailable, "none");
      },
      false);
  // Also shows that watchLAN works without a report callback.
  std::jthread watcher([&](std::stop_token st) {
    watchLAN(
        st,
        [] {
          return LanSummary{true, 1};
        },
        none, nullptr, 10ms);
  });
  // About fifteen passes with LAN on, of which just one may log that logind is missing.
  std::this_thread::sleep_for(150ms);
  watcher.request_stop();
  watcher.join();
  EXPECT_EQ(logs.Count("No logind on this computer"), 1);
  // The capture began before failing.Set, so this covers that call as well as the watcher's
  // passes.
  EXPECT_EQ(logs.Count("power: "), 0);
  EXPECT_EQ(logs.Count("☕"), 0);
  EXPECT_FALSE(none.Awake());
}

TEST(SingleInstance, OnlyShowFromTheSameUserIsAccepted) {
  const std::string name =
      instanceSocketName("test-" + std::to_string(getpid()) + "-" + std::to_string(rand()), "main");
  // Atomic because the callback may run on a thread other than the test's.
  std::atomic<int> shows{0};
  auto listener = platform::InstanceListener::Listen(name, [&] { ++shows; });
  ASSERT_TRUE(listener) << listener.error().message;
  // The name belongs to the first listener while it lives, so a second one must fail rather than
  // take it over.
  EXPECT_FALSE(platform::InstanceListener::Listen(name, [] {}));

  EXPECT_TRUE(platform::AskToShow(name, 2s));
  // The count is read as soon as AskToShow returns, so the callback has to run before the asker
  // gets its answer.
  EXPECT_EQ(shows, 1);
  EXPECT_FALSE(platform::AskToShow(name + "-nobody", 2s));

  // Any other request is ignored.
  {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The name is in Linux's abstract namespace: the first byte of sun_path stays zero and the
    // name starts after it.
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    // The length has to end with the name. With sizeof a, the zero bytes after it would count as
    // part of an abstract name, and no listener would match.
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a),
                      offsetof(sockaddr_un, sun_path) + 1 + name.size()),
              0);
    ASSERT_EQ(write(fd, "quit\n", 5), 5);
    char buf[8];
    // Waits until the listener ends the connection. Either an end of file (0) or a reset (-1) will
    // do, as long as no answer comes back.
    EXPECT_LE(read(fd, buf, sizeof buf), 0);
    close(fd);
  }
  EXPECT_EQ(shows, 1);

  // Another user on the same computer is refused.
  if (geteuid() == 0) {
    pid_t pid = fork();
    if (pid == 0) {
      // The group is changed first, because after setuid the process no longer has the right to do
      // it. Exit code 3 means the switch failed, 1 that the request was accepted, and 0 that it
      // was refused as wanted.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      // _exit ends the child without running the destructors and exit handlers it inherited from
      // the test program.
      _exit(platform::AskToShow(name, 2s) ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(shows, 1);
  }
  // Destroys the listener while the Result stays, after which nobody answers to the name.
  listener->reset();
  EXPECT_FALSE(platform::AskToShow(name, 1s));
}

// A stand-in for logind on a private bus: answers Inhibit with one end of a pipe and notes
// what it was asked.
class FakeLogind {
 public:
  FakeLogind() {
    std::string t = (fs::temp_directory_path() / "dorvex-bus-XXXXXX").string();
    EXPECT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    const fs::path conf = dir_ / "bus.conf";
    // The stream closes at the end of the statement, so the configuration is complete before the
    // daemon starts. The policy lets any user own any name; the fake needs that to claim logind's.
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>system</type><listen>unix:path="
                        << (dir_ / "bus").string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\" "
                           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "</policy></busconfig>\n";
    daemon_ = fork();
    if (daemon_ == 0) {
      // Closes every descriptor from 3 upwards in the child, so the daemon does not keep the
      // test's own files and sockets open.
      syscall(SYS_close_range, 3u, ~0u, 0u);
      execl("/usr/bin/dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile",
            ("--config-file=" + conf.string()).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    address_ = "unix:path=" + (dir_ / "bus").string();
    // The socket file shows that the daemon is listening. The wait ends after about two seconds
    // even if it does not appear.
    for (int i = 0; i < 100 && !fs::exists(dir_ / "bus"); ++i) std::this_thread::sleep_for(20ms);

    EXPECT_GE(sd_bus_new(&bus_), 0);
    sd_bus_set_address(bus_, address_.c_str());
    // Makes sd-bus greet the daemon as a bus client, which is needed before a name can be
    // requested.
    sd_bus_set_bus_client(bus_, 1);
    EXPECT_GE(sd_bus_start(bus_), 0);
    // The object is registered before the name is requested, so a caller who finds the name also
    // finds Inhibit. The last argument comes back to inhibit as self_ptr.
    EXPECT_GE(sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", kVtable, this),
              0);
    EXPECT_GE(sd_bus_request_name(bus_, "org.freedesktop.login1", 0), 0);
    // A bus connection must not be used from several threads at once. From here on this thread has
    // bus_ to itself until the destructor joins it.
    thread_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        int r = sd_bus_process(bus_, nullptr);
        // A positive result means something was handled and more may be queued, so it goes round
        // again without waiting. Otherwise it waits at most 50 ms, which bounds how long a stop
        // request goes unnoticed.
        if (r > 0) continue;
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  ~FakeLogind() {
    // The thread has to end before the connection it uses is closed. The daemon is then stopped
    // and waited for, so it is not left as a zombie, and its directory goes last.
    thread_.request_stop();
    thread_.join();
    sd_bus_flush_close_unref(bus_);
    if (held_ >= 0) close(held_);
    kill(daemon_, SIGTERM);
    waitpid(daemon_, nullptr, 0);
    fs::remove_all(dir_);
  }
  const std::string& address() const { return address_; }

  // Guards asked and held_, which inhibit changes on the bus thread while the test reads them.
  std::mutex mu;
  std::vector<std::string> asked;  // what, who, why, mode of the last Inhibit

  // True once every copy of the descriptor handed out is closed.
  bool Released(std::chrono::milliseconds limit) {
    // The descriptor is copied under the lock and polled outside it, so a new Inhibit call is not
    // blocked for the whole limit.
    int fd;
    {
      std::lock_guard l(mu);
      fd = held_;
    }
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char c;
    // Nothing is written to the pipe, so poll wakes up when the last write end is closed, and read
    // then returns 0. A timeout means that somebody still holds one.
    return read(fd, &c, 1) == 0;
  }

 private:
  static int inhibit(sd_bus_message* m, void* self_ptr, sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(self_ptr);
    const char *what, *who, *why, *mode;
    // A negative errno from the handler becomes an error reply to the caller.
    if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -errno;
    {
      std::lock_guard l(self->mu);
      // The strings belong to the message, so they are copied before it is released.
      self->asked = {what, who, why, mode};
      if (self->held_ >= 0) close(self->held_);
      self->held_ = p[0];
    }
    int r = sd_bus_reply_method_return(m, "h", p[1]);
    // The reply carries its own duplicate of the descriptor. If this copy stayed open, the pipe
    // would have a writer for good and Released could not become true.
    close(p[1]);
    return r;
  }
  // Inhibit takes four strings and returns a descriptor ("h"). The unprivileged flag lets callers
  // without special rights use it.
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  fs::path dir_;
  pid_t daemon_ = -1;
  std::string address_;
  sd_bus* bus_ = nullptr;
  int held_ = -1;  // the read end of the last pipe handed out
  std::jthread thread_;
};

class SystemBus {
 public:
  explicit SystemBus(const std::string& address) {
    // The old value is copied, because the pointer from getenv may become invalid once setenv
    // changes the variable.
    if (const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS")) old_ = old;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SystemBus() {
    // A variable that was not set before is removed again, since an empty address is not the same
    // as none.
    if (old_)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", old_->c_str(), 1);
    else
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

 private:
  std::optional<std::string> old_;
};

TEST(SleepHold, AsksLogindForSleepAndIdleAndEndsWithTheHold) {
  FakeLogind logind;
  // Declared after the fake, so the variable is restored before the bus it points to is shut down.
  SystemBus bus(logind.address());
  EXPECT_TRUE(platform::SleepInhibitorAvailable());
  auto keeper = Keeper::New();
  ASSERT_TRUE(keeper->Set(true, kKeepAwakeReason));
  EXPECT_TRUE(keeper->Awake());
  {
    std::lock_guard l(logind.mu);
    // The four arguments of Inhibit in order: what, who, why and mode.
    EXPECT_EQ(logind.asked,
              (std::vector<std::string>{"sleep:idle", "Dorvex Hotel",
                                        "Serving Dorvex Hotel to other computers", "block"}));
  }
  // While the hold is on, the full 100 ms must pass without the pipe closing. After Set(false) it
  // has up to two seconds, since the release crosses process and thread boundaries.
  EXPECT_FALSE(logind.Released(100ms));
  ASSERT_TRUE(keeper->Set(false, kKeepAwakeReason));
  EXPECT_FALSE(keeper->Awake());
  EXPECT_TRUE(logind.Released(2000ms));
}

TEST(SleepHold, WithoutLogindNothingIsAvailable) {
  // No socket exists at this path, so connecting fails whether or not the computer has a real
  // logind.
  SystemBus bus("unix:path=/nonexistent/dorvex-test-bus");
  EXPECT_FALSE(platform::SleepInhibitorAvailable());
  auto hold = platform::HoldSleep("Dorvex Hotel", "test");
  ASSERT_FALSE(hold);
  // The kind lets a caller tell a missing logind from one that refused the request.
  EXPECT_TRUE(hold.error().Is(ErrorKind::kUnavailable));
}

}  // namespace

namespace {

// The application-menu entry passes the freedesktop checker and names the installed icon.
TEST(DesktopEntry, IsValidAndNamesTheProgramAndItsIcon) {
  const fs::path entry = fs::path(DORVEX_SOURCE_DIR) / "src/desktop/gtk/dorvex-hotel.desktop";
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  // Each text ends with a newline, so a longer value, such as Exec with an argument, does not
  // match. These checks come before the skip and run even where the checker is not installed.
  for (const char* line : {"Name=Dorvex Hotel\n", "Exec=dorvex-desktop\n", "Icon=dorvex-hotel\n",
                           "StartupWMClass=dorvex-hotel\n"}) {
    EXPECT_NE(text.str().find(line), std::string::npos) << line;
  }
  if (!fs::exists("/usr/bin/desktop-file-validate")) GTEST_SKIP() << "no desktop-file-validate";
  // popen reads just standard output, so standard error is sent there too. The quotes keep a path
  // with spaces in one piece.
  const std::string cmd = "/usr/bin/desktop-file-validate '" + entry.string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(pclose(p), 0) << out;
  // The checker can print a warning and still exit with 0, so its output must be empty as well.
  EXPECT_EQ(out, "");
}

}  // namespace
