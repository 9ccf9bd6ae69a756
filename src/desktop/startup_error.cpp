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
