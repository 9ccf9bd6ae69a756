#include "desktop/window.hpp"

#include <sys/stat.h>

#include <optional>

namespace dorvex::desktop {

namespace {
std::optional<WindowToolkit>& toolkitSlot() {
  static std::optional<WindowToolkit> slot;
  return slot;
}
}  // namespace

void SetWindowToolkit(WindowToolkit toolkit) { toolkitSlot() = std::move(toolkit); }

const WindowToolkit* windowToolkit() {
  auto& slot = toolkitSlot();
  return slot ? &*slot : nullptr;
}

std::string instanceSocketName(std::string_view install_id, std::string_view kind) {
  return "dorvex-hotel/" + std::string(kind) + "/" + std::string(install_id);
}

Status ensureFolder(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::create_directories(path, ec)) ::chmod(path.c_str(), 0700);
  if (ec) return Fail(ErrorKind::kInternal, "mkdir " + path.string() + ": " + ec.message());
  return Ok();
}

}  // namespace dorvex::desktop
