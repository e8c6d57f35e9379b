#include "desktop/app/app_handle.h"

#include "desktop/app/link_opener.h"

namespace ostrel::app {

void AppHandle::emit(std::string_view event, const json::Json& payload) const {
  core_->shell.emit(EventTarget::all(), event, payload);
}

void AppHandle::emit_to(std::string_view label, std::string_view event, const json::Json& payload) const {
  core_->shell.emit(EventTarget::window(std::string(label)), event, payload);
}

std::expected<void, std::string> AppHandle::open_link(std::string_view url) const {
  if (!core_->options.link_opener) return std::unexpected(std::string("No link opener"));
  return core_->options.link_opener->open(url);
}

std::optional<std::filesystem::path> AppHandle::resource_folder() const {
  if (core_->options.resource_dir) return *core_->options.resource_dir;
  // The installed program carries its resources beside itself.
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return std::nullopt;
  return self.parent_path();
}

}  // namespace ostrel::app
