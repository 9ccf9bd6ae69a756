#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace dorvex::desktop {

// A start-up failure as the operator sees it (the failure dialogs show these fields).
struct startupError {
  std::string Title;
  std::string Message;
  bool Retry = false;
  std::string Folder;        // a folder to offer opening; empty for none
  std::string FolderLabel;   // its button's label
  std::optional<Error> Err;  // the cause

  // Title alone without a cause, else "Title: cause".
  std::string Text() const { return Err ? Title + ": " + Err->message : Title; }
};

// What `run` answers on failure: a plain error, or one already dressed as a startupError.
struct RunError {
  Error error;
  std::optional<startupError> startup;
  bool dialog_shown = false;  // the window already showed this failure: no second dialog

  RunError(Error e) : error(std::move(e)) {}  // NOLINT: errors pass through unchanged
  RunError(startupError s)
      : error(s.Err.value_or(Error(ErrorKind::kInternal, s.Title))),
        startup(std::move(s)) {}  // NOLINT
  std::string Text() const { return startup ? startup->Text() : error.message; }
};

startupError errDatabaseStart(const std::string& data_dir, std::optional<Error> cause);
startupError errAPIStart(const std::string& data_dir, std::optional<Error> cause);
startupError errAPIStopped(const std::string& data_dir, std::optional<Error> cause);
startupError errMainComputerNotFound(const std::string& data_dir, std::optional<Error> cause);

// The lock conflict's cause: another process holds the data directory.
inline constexpr std::string_view kAlreadyRunningText =
    "Dorvex Hotel is already running with this data folder";
Error errAlreadyRunning();
bool isAlreadyRunning(const std::optional<Error>& e);

// The failure as a startupError: one already dressed as such, else errAPIStart around it.
startupError asStartupError(const RunError& e, const std::string& data_dir);

// The dialog text: the message, then (unless there is no cause or the cause is the lock
// conflict) a blank line and "Details: " with the cause cut to 300 bytes on a character
// boundary, "…" added when cut.
std::string dialogMessage(const startupError& e);

}  // namespace dorvex::desktop
