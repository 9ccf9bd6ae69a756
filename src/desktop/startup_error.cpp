#include "desktop/startup_error.hpp"

#include <filesystem>

namespace dorvex::desktop {

namespace {
startupError withLogs(std::string title, std::string message, const std::string& data_dir,
                      std::optional<Error> cause) {
  startupError e;
  e.Title = std::move(title);
  e.Message = std::move(message);
  e.Retry = true;
  e.Folder = (std::filesystem::path(data_dir) / "logs").string();
  e.FolderLabel = "Open log folder";
  e.Err = std::move(cause);
  return e;
}
}  // namespace

startupError errDatabaseStart(const std::string& data_dir, std::optional<Error> cause) {
  return withLogs("The hotel database could not start",
                  "Nothing has been deleted. Restarting the computer and trying again often "
                  "helps. If it keeps happening, send the log files to support.",
                  data_dir, std::move(cause));
}

startupError errAPIStart(const std::string& data_dir, std::optional<Error> cause) {
  return withLogs("Dorvex Hotel could not start",
                  "Nothing has been deleted. Try again, and if it keeps happening, send the log "
                  "files to support. If this happened right after an update, the database "
                  "backup from before the update can be restored.",
                  data_dir, std::move(cause));
}

}  // namespace dorvex::desktop

namespace dorvex::desktop {

startupError errAPIStopped(const std::string& data_dir, std::optional<Error> cause) {
  return withLogs("Dorvex Hotel stopped unexpectedly",
                  "Work saved before this moment is safe. Other computers using this one are "
                  "disconnected until Dorvex runs again.",
                  data_dir, std::move(cause));
}

startupError errMainComputerNotFound(const std::string& data_dir, std::optional<Error> cause) {
  return withLogs("Can't find the main computer",
                  "Check that the main computer is switched on, that Dorvex Hotel is open there "
                  "with LAN mode on (Settings → Network), and that both computers are on the "
                  "same network.",
                  data_dir, std::move(cause));
}

Error errAlreadyRunning() { return Error(ErrorKind::kConflict, std::string(kAlreadyRunningText)); }

bool isAlreadyRunning(const std::optional<Error>& e) {
  return e && e->Is(ErrorKind::kConflict) && e->message == kAlreadyRunningText;
}

startupError asStartupError(const RunError& e, const std::string& data_dir) {
  if (e.startup) return *e.startup;
  return errAPIStart(data_dir, e.error);
}

namespace {
// The longest prefix of at most `max` bytes that does not end inside a UTF-8 sequence.
std::string_view cutOnCharacter(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  // Step back over continuation bytes to the lead byte of the character that straddles `max`.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}
}  // namespace

std::string dialogMessage(const startupError& e) {
  std::string out = e.Message;
  if (!e.Err || isAlreadyRunning(e.Err)) return out;
  constexpr std::size_t kDetailBytes = 300;
  const std::string& cause = e.Err->message;
  out += "\n\nDetails: ";
  out += cutOnCharacter(cause, kDetailBytes);
  if (cause.size() > kDetailBytes) out += "…";
  return out;
}

}  // namespace dorvex::desktop
