#include "desktop/shell/shared_web_guard.h"

#include <array>

namespace ostrel::shared_web {

namespace {

constexpr std::array<std::string_view, 5> kQuickAskCommands = {
    "quick_ask_hide", "quick_ask_submit", "quick_ask_cancel", "quick_ask_ostrel_it", "quick_ask_open_ostrel",
};

}  // namespace

bool is_builtin_page(std::string_view url) {
  std::string_view origin = app::kAssetOrigin;
  if (!url.starts_with(origin)) return false;
  std::string_view rest = url.substr(origin.size());
  // The host must end here: "ostrel-ui://localhost.evil/" is another host.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<std::string> guard(const app::Call& call) {
  bool builtin = call.page_url && is_builtin_page(*call.page_url);
  if (builtin && (call.webview == "main" || call.webview == "settings")) return std::nullopt;
  if (builtin && call.webview == "quick-ask") {
    for (auto name : kQuickAskCommands) {
      if (call.command == name) return std::nullopt;
    }
  }
  return std::string(kRefusedText);
}

}  // namespace ostrel::shared_web
