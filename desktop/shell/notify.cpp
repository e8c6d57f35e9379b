#include "desktop/shell/notify.h"

#include <mutex>

#include <spdlog/spdlog.h>

#include "core/json.h"
#include "desktop/shell/notify_dbus.h"

namespace ostrel::notify {

namespace {

constexpr char kMainWindow[] = "main";
constexpr std::size_t kItemLength = 36;

struct Module {
  std::mutex lock;
  std::optional<app::AppHandle> app;
  std::shared_ptr<Notifier> notifier;
  CancelHandler cancel;
  LeaveHeadless leave_headless;
};

Module& module() {
  static Module m;
  return m;
}

std::shared_ptr<Notifier> notifier() {
  auto& m = module();
  std::lock_guard guard(m.lock);
  if (!m.notifier) m.notifier = make_dbus_notifier();
  return m.notifier;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The text of a UUID: 36 hexadecimal digits and hyphens, wherever they stand.
bool is_item(std::string_view item) {
  if (item.size() != kItemLength) return false;
  for (char c : item) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    if (!ok) return false;
  }
  return true;
}

void respond(const std::string& request, const std::string& action) {
  std::string_view prefix = kAutoReplyPrefix;
  if (!request.starts_with(prefix)) return;
  on_action(action == kCancelAction ? "cancel" : "review", std::string_view(request).substr(prefix.size()));
}

}  // namespace

std::vector<Action> category_actions(std::string_view category) {
  Action review{kReviewAction, "Review", false};
  Action cancel{kCancelAction, "Cancel", true};
  if (category == kCategoryBoth) return {review, cancel};
  if (category == kCategoryNeeds) return {review};
  return {};
}

void use_notifier(std::shared_ptr<Notifier> replacement) {
  auto& m = module();
  std::lock_guard guard(m.lock);
  m.notifier = std::move(replacement);
}

void set_cancel_handler(CancelHandler handler) {
  auto& m = module();
  std::lock_guard guard(m.lock);
  m.cancel = std::move(handler);
}

void install(const app::AppHandle& app, LeaveHeadless leave_headless) {
  {
    auto& m = module();
    std::lock_guard guard(m.lock);
    if (!m.app) {
      m.app = app;
      m.leave_headless = std::move(leave_headless);
    }
  }
  if (!notifier()->install(respond)) spdlog::info("no notification service: notifications are not shown");
}

bool show(std::string_view title, std::string_view body) {
  if (has_nul(title) || has_nul(body)) return false;
  return notifier()->post(Request{kPlainRequest, kPlainThread, std::nullopt, {}, std::string(title), std::string(body)});
}

bool show_auto_reply(std::string_view item, std::string_view title, std::string_view body, bool needs_owner) {
  if (has_nul(item) || has_nul(title) || has_nul(body) || item.empty()) return false;
  std::string category = needs_owner ? kCategoryNeeds : kCategoryBoth;
  return notifier()->post(Request{kAutoReplyPrefix + std::string(item), kAutoReplyThread, category,
                                  category_actions(category), std::string(title), std::string(body)});
}

void withdraw(std::string_view item) {
  if (item.empty() || has_nul(item)) return;
  notifier()->withdraw(kAutoReplyPrefix + std::string(item));
}

void on_action(std::string_view action, std::string_view item) {
  std::optional<app::AppHandle> app;
  CancelHandler cancel;
  LeaveHeadless leave_headless;
  {
    auto& m = module();
    std::lock_guard guard(m.lock);
    app = m.app;
    cancel = m.cancel;
    leave_headless = m.leave_headless;
  }
  if (!app || !is_item(item)) return;
  std::string id(item);
  if (action == "cancel") {
    if (cancel) cancel(*app, id);
    else spdlog::warn("a Cancel from a notification found no auto-reply engine to cancel its item");
    return;
  }
  if (leave_headless) leave_headless(*app);
  auto& shell = app->shell();
  if (shell.has_window(kMainWindow)) {
    shell.show_window(kMainWindow);
    shell.focus_window(kMainWindow);
  }
  app->emit(kReviewEvent, json::Json{{"id", id}});
}

void reset_for_tests() {
  auto& m = module();
  std::lock_guard guard(m.lock);
  m.app.reset();
  m.notifier.reset();
  m.cancel = nullptr;
  m.leave_headless = nullptr;
}

}  // namespace ostrel::notify
