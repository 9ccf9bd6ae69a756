/*
 * Reads single lines from standard input, with or without terminal echo. Both public readers share
 * readLine, which alternates short polls with one-byte reads so that it can notice cancellation;
 * ReadSecretLine wraps it in a change of terminal settings.
 */
#include "platform/console.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dorvex::platform {

bool StdinIsConsole() { return ::isatty(STDIN_FILENO) == 1; }

namespace {

// Byte by byte, so nothing after the line is consumed from a pipe; polls so a pending
// interrupt can end the wait.
Result<std::string> readLine(const std::atomic<bool>& cancel) {
  std::string line;
  bool any = false;
  for (;;) {
    if (cancel.load()) return Fail(ErrorKind::kUnavailable, "interrupted");
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // The 200 ms limit bounds how long a cancellation goes unnoticed while no input arrives.
    int rc = ::poll(&p, 1, 200);
    if (rc < 0 && errno != EINTR) {
      return Fail(ErrorKind::kInternal,
                  "read standard input: " + std::string(std::strerror(errno)));
    }
    if (rc <= 0) continue;
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      return Fail(ErrorKind::kInternal,
                  "read standard input: " + std::string(std::strerror(errno)));
    }
    if (n == 0) {
      // Input that ends after some text still yields that text as a line; a lone newline sets any
      // and yields an empty line, not this error.
      if (!any) return Fail(ErrorKind::kNotFound, "end of input");
      break;
    }
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

}  // namespace

Result<std::string> ReadPlainLine(const std::atomic<bool>& cancel) { return readLine(cancel); }

Result<std::string> ReadSecretLine(const std::atomic<bool>& cancel) {
  termios saved{};
  bool restore = false;
  if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    // Only echo is switched off, so the terminal's own line editing, such as backspace, keeps
    // working.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    restore = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  auto line = readLine(cancel);
  if (restore) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return line;
}

}  // namespace dorvex::platform
