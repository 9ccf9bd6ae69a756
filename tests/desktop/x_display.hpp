#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dorvex::testing {

// One Xvfb for the whole test binary (1600×1000), started on first use and stopped at exit.
// Answers its DISPLAY value (":N"), or empty when it could not start.
const std::string& SharedDisplay();

// The visible top-level windows whose title is exactly `title`.
std::vector<unsigned long> VisibleWindows(const std::string& display, const std::string& title);
// Waits until a visible window titled `title` exists; answers it.
std::optional<unsigned long> WaitForWindow(const std::string& display, const std::string& title,
                                           std::chrono::seconds limit);
// Waits until no visible window titled `title` is left.
bool WaitWindowGone(const std::string& display, const std::string& title,
                    std::chrono::seconds limit);
// "WxH" of a window.
std::string WindowSize(const std::string& display, unsigned long window);
// Gives the window the keyboard focus and types `key` (an X key name such as Escape).
bool PressKey(const std::string& display, unsigned long window, const std::string& key);
// Sends the window manager's close request (WM_PROTOCOLS / WM_DELETE_WINDOW), as a close
// button would; the window itself decides what to do with it.
bool RequestClose(const std::string& display, unsigned long window);
// A PNG of the window (ImageMagick's import); answers its number of distinct colours.
int Screenshot(const std::string& display, unsigned long window, const std::filesystem::path& png);

}  // namespace dorvex::testing
