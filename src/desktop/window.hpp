#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "desktop/startup_error.hpp"

namespace dorvex::desktop {

// The window and tray as the host sees them (`desktopUI`). Run belongs to the main thread;
// every other operation may be called from any thread: it is passed to the toolkit's main
// loop and returns at once.
class Window {
 public:
  virtual ~Window() = default;
  // The toolkit's event loop, until the application ends; the shutdown action has run when it
  // returns.
  virtual Status Run() = 0;
  // Loads the start address and shows the window; from then on a later launch can hand over.
  virtual void Open() = 0;
  virtual void Show() = 0;
  // Sets `quitting` and ends the application without asking.
  virtual void Quit() = 0;
  virtual void SetStatus(std::string text) = 0;
  // The failure dialog over the window (Restart Dorvex / folder / Quit).
  virtual void ShowFatal(startupError e) = 0;
};

struct WindowOptions {
  std::string url;              // the start address
  std::string app_id;           // the application identifier (Part of the single-instance key)
  std::string instance_socket;  // where later launches ask this instance to show itself
  std::filesystem::path data_dir;
  std::function<int()> device_count;  // other devices connected through this computer; may be empty
  std::function<void()> shutdown;     // run once when the application ends; may be empty
};

// The window toolkit, supplied by the desktop executable so that the host's library (and the
// tests and server that link it) carries no toolkit.
struct WindowToolkit {
  // On the main thread: connects to the display; false when there is none.
  std::function<bool()> open_display;
  std::function<Result<std::unique_ptr<Window>>(WindowOptions)> new_window;
  // The stand-alone failure dialog, after open_display succeeded. Answers true when the
  // launch was handed over to a running instance instead (the process then exits with 0).
  std::function<bool(const startupError& e, const std::filesystem::path& data_dir,
                     const std::string& instance_socket)>
      show_startup_error;
};

void SetWindowToolkit(WindowToolkit toolkit);
const WindowToolkit* windowToolkit();  // nullptr when none was supplied

// The local socket name on which the instance of `kind` for this install listens.
std::string instanceSocketName(std::string_view install_id, std::string_view kind);

// Creates `path` (0700) when missing; the toolkit then opens it in the file manager.
Status ensureFolder(const std::filesystem::path& path);

}  // namespace dorvex::desktop
