#include "desktop/app/app_handle.h"

namespace ostrel::app {

void AppHandle::emit(std::string_view event, const json::Json& payload) const {
  core_->shell.emit(EventTarget::all(), event, payload);
}

void AppHandle::emit_to(std::string_view label, std::string_view event, const json::Json& payload) const {
  core_->shell.emit(EventTarget::window(std::string(label)), event, payload);
}

}  // namespace ostrel::app
