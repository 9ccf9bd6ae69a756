/*
 * Gives desktop tests an X display and the means to act on its windows. One Xvfb child is started
 * on first use and reports the display number it chose over a pipe; that string is then passed to
 * every other call. Window ids come from a search by title and feed the size, key, close and
 * screenshot calls. Most of the work is done by short-lived command-line tools run through one
 * bounded helper, while the close request goes through Xlib directly.
 */
#include "x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace dorvex::testing {

namespace {

using namespace std::chrono_literals;

struct Xvfb {
  // Stays -1 when the pipe or the fork fails, and the destructor then has no child to stop.
  pid_t pid = -1;
  std::string display;

  Xvfb() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      // Xvfb is told to write its display number to descriptor 3, so the pipe's write end is
      // copied there; the copy does not inherit O_CLOEXEC and survives the exec.
      dup2(fds[1], 3);
      syscall(SYS_close_range, 4u, ~0u, 0u);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten",
            "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent must drop its own write end, or the read below would never see end of file when
    // Xvfb exits without reporting a number.
    close(fds[1]);
    std::string got;
    char buf[32];
    ssize_t n;
    // The number may arrive in pieces, so reading goes on until a newline or end of file. This
    // also holds the constructor back until the server has answered; "99\n" ends up as ":99".
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      if (got.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!got.empty() && (got.back() == '\n' || got.back() == ' ')) got.pop_back();
    if (!got.empty()) display = ":" + got;
  }
  ~Xvfb() {
    // The guard matters because kill with pid -1 would signal every process this user may signal.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Runs a command with DISPLAY set, bounded by `timeout`; answers its standard output.
std::optional<std::string> run(const std::string& display, std::vector<std::string> args,
                               std::chrono::seconds limit = 10s) {
  // The timeout program ends an overlong command and exits with a non-zero status, which is
  // reported below as no result.
  std::vector<std::string> all = {"/usr/bin/timeout", std::to_string(limit.count())};
  all.insert(all.end(), args.begin(), args.end());
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(fds[1], 1);
    dup2(devnull, 2);
    syscall(SYS_close_range, 3u, ~0u, 0u);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string d = "DISPLAY=" + display, path = "PATH=/usr/bin:/bin";
    // The child sees these two variables and nothing else of the test's environment.
    char* envp[] = {d.data(), path.data(), nullptr};
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  // Closed before reading so that end of file arrives once the child is done. The output is
  // drained before waitpid because a child that fills the pipe would otherwise block forever.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// xdotool matches names as regular expressions, so a title such as "Bill (1)" has to become "Bill
// \(1\)" to be taken literally.
std::string regexQuote(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

const std::string& SharedDisplay() {
  static Xvfb xvfb;
  return xvfb.display;
}

std::vector<unsigned long> VisibleWindows(const std::string& display, const std::string& title) {
  std::vector<unsigned long> out;
  // The anchors turn the pattern search into an exact match. The result is empty both when nothing
  // matches and when the command fails or times out.
  auto found = run(display, {"/usr/bin/xdotool", "search", "--onlyvisible", "--name",
                             "^" + regexQuote(title) + "$"});
  if (!found) return out;
  std::istringstream in(*found);
  for (unsigned long id; in >> id;) out.push_back(id);
  return out;
}

std::optional<unsigned long> WaitForWindow(const std::string& display, const std::string& title,
                                           std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The body runs before the deadline is tested, so even a limit of zero looks once. A slow search
  // can carry the wait past the limit, since each has its own bound.
  do {
    auto w = VisibleWindows(display, title);
    if (!w.empty()) return w.front();
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool WaitWindowGone(const std::string& display, const std::string& title,
                    std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    if (VisibleWindows(display, title).empty()) return true;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string WindowSize(const std::string& display, unsigned long window) {
  auto out = run(display, {"/usr/bin/xdotool", "getwindowgeometry", std::to_string(window)});
  if (!out) return "";
  auto at = out->find("Geometry: ");
  if (at == std::string::npos) return "";
  auto end = out->find('\n', at);
  // 10 is the length of "Geometry: ", so "Geometry: 800x600" gives "800x600".
  return out->substr(at + 10, end - at - 10);
}

bool PressKey(const std::string& display, unsigned long window, const std::string& key) {
  // Both steps go in one command, and --sync waits for the focus change before the key is sent.
  return run(display, {"/usr/bin/xdotool", "windowfocus", "--sync", std::to_string(window), "key",
                       "--clearmodifiers", key})
      .has_value();
}

bool RequestClose(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window.
  Status sent = XSendEvent(d, window, False, NoEventMask, &ev);
  // Makes sure the server has processed the event before the connection is closed.
  XSync(d, False);
  XCloseDisplay(d);
  return sent != 0;
}

int Screenshot(const std::string& display, unsigned long window, const std::filesystem::path& png) {
  std::filesystem::create_directories(png.parent_path());
  // The web view draws into a surface of its own, which a grab of the window alone misses: the
  // screen is grabbed and cut to the window.
  auto where =
      run(display, {"/usr/bin/xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
  if (!where) return 0;
  // Picks one value out of the KEY=value lines: "WIDTH=800" gives "800", and a missing key gives
  // "0". An 800 by 600 window at 100,50 is cropped as "800x600+100+50".
  auto value = [&](const std::string& key) {
    auto at = where->find(key + "=");
    return at == std::string::npos
               ? std::string("0")
               : where->substr(at + key.size() + 1, where->find('\n', at) - at - key.size() - 1);
  };
  const std::string crop =
      value("WIDTH") + "x" + value("HEIGHT") + "+" + value("X") + "+" + value("Y");
  if (!run(display,
           {"/usr/bin/import", "-window", "root", "-crop", crop, "+repage", png.string()})) {
    return 0;
  }
  // A failed step anywhere gives 0, a count that no readable picture has.
  auto colours = run(display, {"/usr/bin/identify", "-format", "%k", png.string()});
  return colours ? std::atoi(colours->c_str()) : 0;
}

}  // namespace dorvex::testing
