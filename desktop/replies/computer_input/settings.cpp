#include "desktop/replies/computer_input/settings.h"

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include <spdlog/spdlog.h>

#include "desktop/account/owner_guard.h"
#include "desktop/replies/computer_input/ostrel_it.h"
#include "desktop/replies/computer_input/quick_ask.h"
#include "desktop/replies/reply_drafts/drafting.h"
#include "desktop/shell/menu_bar.h"

namespace ostrel::computer_input {

namespace {

using json::Json;

constexpr char kSettingsUnavailableText[] = "Computer use settings are unavailable";
constexpr std::string_view kRuntimes[] = {"claude", "cursor", "codex", "local"};

// The application the bridge's callbacks serve: the last one installed,
// held without keeping it, so that it ends with its run (as the tray's
// handles do) and a callback after that finds none.
class HandleCell {
 public:
  void set(const app::AppHandle& app) {
    std::lock_guard guard(lock_);
    core_ = app.weak();
  }
  std::optional<app::AppHandle> get() {
    std::shared_ptr<app::AppCore> core;
    {
      std::lock_guard guard(lock_);
      core = core_.lock();
    }
    if (!core) return std::nullopt;
    app::AppHandle app(std::move(core));
    // An application shutting down has let go of its states already.
    if (app.try_state<ComputerInputState>() == nullptr) return std::nullopt;
    return app;
  }

 private:
  std::mutex lock_;
  std::weak_ptr<app::AppCore> core_;
};

HandleCell& cell() {
  static auto* c = new HandleCell;
  return *c;
}

ComputerInputState& state_of(const app::AppHandle& app) { return app.state<ComputerInputState>(); }

bool known_runtime(std::string_view id) {
  for (std::string_view r : kRuntimes) {
    if (r == id) return true;
  }
  return false;
}

}  // namespace

void install(const app::AppHandle& app, std::shared_ptr<InputBridge> bridge) {
  cell().set(app);
  if (!state_of(app).bridge) state_of(app).bridge = std::move(bridge);
}

boost::asio::awaitable<std::optional<std::int64_t>> on_main_thread(const app::AppHandle& app,
                                                                   const std::function<std::int64_t()>& work,
                                                                   std::chrono::milliseconds wait, bool* sent) {
  auto promise = std::make_shared<std::promise<std::int64_t>>();
  auto answer = promise->get_future();
  app.shell().post([promise, work] {
    try {
      promise->set_value(work());
    } catch (const std::exception& error) {
      spdlog::error("computer input: a step on the main thread failed: {}", error.what());
    }
  });
  if (sent != nullptr) *sent = true;
  auto ready = co_await app.runtime().blocking([&] { return answer.wait_for(wait) == std::future_status::ready; });
  if (!ready) co_return std::nullopt;
  try {
    co_return answer.get();
  } catch (const std::future_error&) {
    co_return std::nullopt;
  }
}

boost::asio::awaitable<std::expected<void, std::string>> apply_hotkey(app::AppHandle app, std::uint32_t slot,
                                                                      bool register_it, Shortcut shortcut) {
  auto bridge = state_of(app).bridge;
  if (!bridge) co_return std::unexpected(std::string(kShortcutNeedsX11Text));
  std::function<std::int64_t()> work = [bridge, slot, register_it, shortcut]() -> std::int64_t {
    if (!register_it) {
      bridge->hotkey_unregister(slot);
      return 0;
    }
    return bridge->hotkey_register(slot, shortcut.key_code, shortcut.modifiers, on_hotkey);
  };
  auto answer = co_await on_main_thread(app, work, kMainThreadWait);
  if (answer && *answer == 0) co_return std::expected<void, std::string>{};
  if (answer && *answer == kShortcutTaken) co_return std::unexpected(std::string(kShortcutTakenText));
  co_return std::unexpected(std::string(kShortcutFailedText));
}

boost::asio::awaitable<bool> apply_monitor(app::AppHandle app) {
  ComputerInputState& s = state_of(app);
  Config config = s.settings_copy();
  bool wanted = config.ostrel_it && !config.use_shortcut;
  auto bridge = s.bridge;
  bool listening = false;
  if (bridge) {
    bool start = wanted && bridge->ax_trusted(false);
    std::function<std::int64_t()> work = [bridge, start]() -> std::int64_t {
      if (start) return bridge->modifier_monitor_start(on_key) ? 1 : 0;
      bridge->modifier_monitor_stop();
      return 0;
    };
    auto answer = co_await on_main_thread(app, work, kMainThreadWait);
    listening = answer && *answer == 1;
  }
  {
    std::lock_guard guard(s.settings_lock);
    s.settings.listening = listening;
  }
  {
    std::lock_guard guard(s.tap_lock);
    s.tap.reset();
  }
  co_return listening;
}

json::Json status(const app::AppHandle& app) {
  ComputerInputState& s = state_of(app);
  Config config = s.settings_copy();
  InputBridge* bridge = s.bridge.get();
  bool trusted = bridge != nullptr && bridge->ax_trusted(false);
  bool screen = bridge != nullptr && bridge->screen_capture_granted();
  auto text_or_null = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
  // No system pane grants these here: the page says what the desktop lacks.
  std::optional<std::string> missing;
  if (bridge == nullptr) {
    missing = kX11SessionWords;
  } else if (!trusted || !screen) {
    missing = bridge->missing_trust();
    if (missing->empty()) missing.reset();
  }
  return Json{
      {"accessibility", trusted},
      {"missing", text_or_null(missing)},
      {"ostrelIt",
       {{"enabled", config.ostrel_it},
        // A monitor the system ended after it started hears nothing.
        {"listening", config.listening && bridge != nullptr && bridge->modifier_monitor_running()},
        {"shortcutError", text_or_null(config.ostrel_it_error)},
        {"working", s.working.load()}}},
      {"quickAsk",
       {{"enabled", config.quick_ask},
        {"error", text_or_null(config.quick_ask_error)},
        {"registered", config.quick_ask && !config.quick_ask_error}}},
      {"screenRecording", screen},
  };
}

boost::asio::awaitable<std::expected<json::Json, std::string>> configure(app::AppHandle app, ConfigureRequest r) {
  using Failure = std::unexpected<std::string>;
  auto shortcut = Shortcut::parse(r.shortcut);
  if (!shortcut) co_return Failure(kChooseShortcutText);
  auto trigger_key = parse_trigger_key(r.modifier);
  if (!trigger_key) co_return Failure(kChooseKeyText);
  if (r.trigger != "shortcut" && r.trigger != "double_tap") co_return Failure(kChooseTriggerText);
  auto ostrel_it_shortcut = Shortcut::parse(r.ostrel_it_shortcut);
  if (!ostrel_it_shortcut) co_return Failure(kChooseShortcutText);
  const bool use_shortcut = r.trigger == "shortcut";
  if (r.quick_ask && r.ostrel_it && use_shortcut && *shortcut == *ostrel_it_shortcut) {
    co_return Failure(kSameShortcutText);
  }
  if (!known_runtime(r.runtime_id)) co_return Failure(kChooseAssistantText);
  auto model = reply_drafts::valid_model(r.model);
  if (!model) co_return Failure(model.error());
  auto owner = co_await ostrel_account::owner_generation(app, r.expected_owner);
  if (!owner) co_return Failure(owner.error());

  auto quick_ask_hotkey = co_await apply_hotkey(app, kQuickAskSlot, r.quick_ask, *shortcut);
  const bool ostrel_it_hotkey_wanted = r.ostrel_it && use_shortcut;
  auto ostrel_it_hotkey = co_await apply_hotkey(app, kOstrelItSlot, ostrel_it_hotkey_wanted, *ostrel_it_shortcut);

  ComputerInputState& s = state_of(app);
  {
    std::lock_guard guard(s.settings_lock);
    Config next;
    next.runtime = r.runtime_id;
    next.owner = r.expected_owner;
    next.model = *model;
    next.quick_ask = r.quick_ask;
    next.ostrel_it = r.ostrel_it;
    next.use_shortcut = use_shortcut;
    next.writing_samples = r.writing_samples;
    next.trigger_key = *trigger_key;
    if (r.quick_ask && !quick_ask_hotkey) next.quick_ask_error = quick_ask_hotkey.error();
    if (ostrel_it_hotkey_wanted && !ostrel_it_hotkey) next.ostrel_it_error = ostrel_it_hotkey.error();
    s.settings = std::move(next);
  }
  if (!r.quick_ask) close_quick_ask(app);
  if (auto entry = menu_bar::ostrel_it_entry()) (void)entry->set_enabled(r.ostrel_it);
  co_await apply_monitor(app);
  co_return status(app);
}

boost::asio::awaitable<json::Json> status_command(app::AppHandle app) {
  ComputerInputState& s = state_of(app);
  Config config = s.settings_copy();
  // Starts the monitor once trust arrives, and again when the system ended
  // a running one.
  if (config.ostrel_it && !config.use_shortcut && s.bridge &&
      (!config.listening || !s.bridge->modifier_monitor_running()) && s.bridge->ax_trusted(false)) {
    co_await apply_monitor(app);
  }
  co_return status(app);
}

boost::asio::awaitable<std::expected<json::Json, std::string>> request_permission(app::AppHandle app,
                                                                                 std::string kind) {
  ComputerInputState& s = state_of(app);
  if (!s.settings_copy().ostrel_it) co_return std::unexpected(std::string(kTurnOnFirstText));
  InputBridge* bridge = s.bridge.get();
  // On this desktop nothing asks the owner: the extensions and the bus are
  // there or not, and the status record says which is missing.
  if (kind == "screen_recording") {
    if (bridge != nullptr) (void)bridge->screen_capture_request();
  } else if (kind == "accessibility") {
    if (bridge != nullptr) (void)bridge->ax_trusted(true);
  } else {
    co_return std::unexpected(std::string(kChoosePermissionText));
  }
  co_await apply_monitor(app);
  co_return status(app);
}

void handle_hotkey(const app::AppHandle& app, std::uint32_t slot) {
  if (slot == kQuickAskSlot) {
    app.runtime().spawn(toggle_overlay(app));
  } else if (slot == kOstrelItSlot) {
    app.runtime().spawn(ostrel_it(app));
  }
}

bool handle_key(const app::AppHandle& app, std::uint16_t key_code, std::uint64_t flags, bool key_down,
                double timestamp) {
  ComputerInputState& s = state_of(app);
  int trigger = 0;
  {
    std::lock_guard guard(s.settings_lock);
    if (!s.settings.ostrel_it || s.settings.use_shortcut) return false;
    trigger = s.settings.trigger_key;
  }
  bool recognised = false;
  {
    std::lock_guard guard(s.tap_lock);
    recognised = s.tap.feed(kTriggerKeys[trigger], key_code, flags, key_down, timestamp);
  }
  if (recognised) app.runtime().spawn(ostrel_it(app));
  return recognised;
}

// The callbacks run inside the bridge's event dispatch: nothing may unwind
// into it, so a failure ends the program.
void on_hotkey(std::uint32_t slot) {
  try {
    if (auto app = cell().get()) handle_hotkey(*app, slot);
  } catch (...) {
    std::terminate();
  }
}

void on_key(std::uint16_t key_code, std::uint64_t flags, bool key_down, double timestamp) {
  try {
    if (auto app = cell().get()) handle_key(*app, key_code, flags, key_down, timestamp);
  } catch (...) {
    std::terminate();
  }
}

}  // namespace ostrel::computer_input
