#include "desktop/replies/computer_input/quick_ask.h"

#include <unistd.h>

#include <mutex>

#include "core/uuid.h"
#include "desktop/replies/computer_input/computer_input_state.h"
#include "desktop/shell/window_chrome.h"

namespace ostrel::computer_input {

namespace {

using json::Json;

constexpr char kQuickAskUnavailableText[] = "Quick ask is unavailable";
constexpr char kQuickAskPage[] = "quick-ask";
constexpr int kNoScreenX = 200;
constexpr int kNoScreenY = 40;
constexpr app::Rgb kOverlayBackground{11, 11, 13};

ComputerInputState& state_of(const app::AppHandle& app) { return app.state<ComputerInputState>(); }

// One code point of UTF-8 at `at`, and its length; a byte that starts no
// valid sequence reads as itself, one byte long.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return {lead, 1};
  if (length == 1) return {lead, 1};
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {lead, 1};
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  return {value, length};
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool refused_control(char32_t c) { return (c <= 0x1F && c != 0x09 && c != 0x0A) || (c >= 0x7F && c <= 0x9F); }

struct Position {
  int x = kNoScreenX;
  int y = kNoScreenY;
};

Position overlay_position(InputBridge* bridge) {
  if (bridge == nullptr) return {};
  auto screen = bridge->pointer_screen();
  if (!screen) return {};
  return {static_cast<int>(screen->x + (screen->width - kOverlayWidth) / 2),
          static_cast<int>(screen->visible_top + kOverlayGap)};
}

}  // namespace

std::expected<void, std::string> overlay_enabled(const app::AppHandle& app) {
  if (!state_of(app).settings_copy().quick_ask) return std::unexpected(std::string(kQuickAskOffText));
  return {};
}

std::expected<std::string, std::string> valid_question(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    auto [c, length] = decode(text, begin);
    if (!white_space(c)) break;
    begin += length;
  }
  // Trailing white space: walk forward remembering where the last
  // non-space character ended.
  std::size_t last = begin;
  for (std::size_t at = begin; at < end;) {
    auto [c, length] = decode(text, at);
    at += length;
    if (!white_space(c)) last = at;
  }
  std::string_view trimmed = text.substr(begin, last - begin);
  if (trimmed.empty()) return std::unexpected(std::string(kTypeQuestionText));
  if (trimmed.size() > kMaxQuestionBytes) return std::unexpected(std::string(kShortenQuestionText));
  for (std::size_t at = 0; at < trimmed.size();) {
    auto [c, length] = decode(trimmed, at);
    if (refused_control(c)) return std::unexpected(std::string(kShortenQuestionText));
    at += length;
  }
  return std::string(trimmed);
}

std::string first_scalars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) at += decode(text, at).second;
  return std::string(text.substr(0, at));
}

boost::asio::awaitable<void> toggle_overlay(app::AppHandle app) {
  ComputerInputState& s = state_of(app);
  if (!s.settings_copy().quick_ask) co_return;
  InputBridge* bridge = s.bridge.get();
  Position at = overlay_position(bridge);
  if (bridge != nullptr) {
    std::int32_t front = bridge->frontmost_pid();
    if (front > 0 && front != static_cast<std::int32_t>(::getpid())) {
      std::lock_guard guard(s.settings_lock);
      s.settings.target_app = front;
    }
  }
  app::Shell& shell = app.shell();
  if (!shell.has_window(kQuickAskLabel)) {
    app::WindowConfig config;
    config.label = kQuickAskLabel;
    config.url = kQuickAskPage;
    config.title = kQuickAskTitle;
    config.width = kOverlayWidth;
    config.height = kOverlayHeight;
    config.x = at.x;
    config.y = at.y;
    // The panel sizes its window to its own height; a window GTK keeps
    // from resizing would stay at the web view's natural size instead.
    // Without decorations there is no frame to resize it by.
    config.resizable = true;
    config.decorations = false;
    config.keep_above = true;
    config.background = kOverlayBackground;
    if (shell.create_window(config)) window_chrome::reveal_new_window(app, kQuickAskLabel);
    co_return;
  }
  auto visible = shell.is_window_visible(kQuickAskLabel);
  auto focused = shell.is_window_focused(kQuickAskLabel);
  if (visible.value_or(false) && focused.value_or(false)) {
    shell.hide_window(kQuickAskLabel);
    co_return;
  }
  shell.move_window(kQuickAskLabel, at.x, at.y);
  shell.show_window(kQuickAskLabel);
  shell.focus_window(kQuickAskLabel);
  app.emit(kQuickAskFocusEvent, Json(nullptr));
}

void hide_on_focus_loss(const app::AppHandle& app, const std::string& label, bool focused) {
  if (label == kQuickAskLabel && !focused) app.shell().hide_window(kQuickAskLabel);
}

std::expected<std::string, std::string> quick_ask_submit(const app::AppHandle& app, std::string_view text) {
  if (auto on = overlay_enabled(app); !on) return std::unexpected(on.error());
  auto question = valid_question(text);
  if (!question) return std::unexpected(question.error());
  if (!app.shell().has_window(kMainLabel)) return std::unexpected(std::string(kOpenOstrelText));
  ComputerInputState& s = state_of(app);
  auto id = uuid::random();
  if (!id) return std::unexpected(std::string(kQuickAskUnavailableText));
  std::string request_id = uuid::hyphenated(*id);
  {
    std::lock_guard guard(s.pending_lock);
    auto now = std::chrono::steady_clock::now();
    if (s.pending && std::chrono::duration_cast<std::chrono::seconds>(now - s.pending->started) < kPendingLimit) {
      return std::unexpected(std::string(kQuickAskBusyText));
    }
    s.pending = PendingQuestion{request_id, now};
  }
  // The shell's emit cannot report a lost event; the main window's
  // presence was checked above, and a window closed since loses it.
  if (!app.shell().has_window(kMainLabel)) {
    std::lock_guard guard(s.pending_lock);
    s.pending.reset();
    return std::unexpected(std::string(kRelayFailedText));
  }
  app.emit_to(kMainLabel, kQuickAskEvent, Json{{"requestId", request_id}, {"text", *question}});
  return request_id;
}

void quick_ask_cancel(const app::AppHandle& app, const std::string& request_id) {
  ComputerInputState& s = state_of(app);
  std::lock_guard guard(s.pending_lock);
  if (!s.pending || s.pending->request_id != request_id) return;
  s.pending.reset();
  app.emit_to(kMainLabel, kQuickAskCancelEvent, Json{{"requestId", request_id}});
}

std::expected<void, std::string> quick_ask_report(const app::AppHandle& app, const std::string& request_id,
                                                  const std::string& state, const std::optional<std::string>& run_id,
                                                  const std::optional<std::string>& message) {
  if (state != "accepted" && state != "rejected" && state != "finished") {
    return std::unexpected(std::string(kUnknownStateText));
  }
  ComputerInputState& s = state_of(app);
  {
    std::lock_guard guard(s.pending_lock);
    if (!s.pending || s.pending->request_id != request_id) return {};
    if (state != "accepted") s.pending.reset();
  }
  Json payload{{"message", message ? Json(first_scalars(*message, kMaxReportScalars)) : Json(nullptr)},
               {"requestId", request_id},
               {"runId", run_id ? Json(*run_id) : Json(nullptr)},
               {"state", state}};
  app.emit_to(kQuickAskLabel, kQuickAskStatusEvent, payload);
  return {};
}

void quick_ask_hide(const app::AppHandle& app) {
  if (app.shell().has_window(kQuickAskLabel)) app.shell().hide_window(kQuickAskLabel);
}

void quick_ask_open_ostrel(const app::AppHandle& app) {
  quick_ask_hide(app);
  app::Shell& shell = app.shell();
  if (!shell.has_window(kMainLabel)) return;
  (void)shell.window_step(kMainLabel, app::WindowStep::Unminimize);
  (void)shell.window_step(kMainLabel, app::WindowStep::Show);
  (void)shell.window_step(kMainLabel, app::WindowStep::Focus);
}

void close_quick_ask(const app::AppHandle& app) {
  if (app.shell().has_window(kQuickAskLabel)) app.shell().close_window(kQuickAskLabel);
  ComputerInputState& s = state_of(app);
  std::lock_guard guard(s.pending_lock);
  s.pending.reset();
}

}  // namespace ostrel::computer_input
