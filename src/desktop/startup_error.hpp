#pragma once

#include <optional>
#include <string>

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

  RunError(Error e) : error(std::move(e)) {}  // NOLINT: errors pass through unchanged
  RunError(startupError s)
      : error(s.Err.value_or(Error(ErrorKind::kInternal, s.Title))),
        startup(std::move(s)) {}  // NOLINT
  std::string Text() const { return startup ? startup->Text() : error.message; }
};

startupError errDatabaseStart(const std::string& data_dir, std::optional<Error> cause);
startupError errAPIStart(const std::string& data_dir, std::optional<Error> cause);

}  // namespace dorvex::desktop
