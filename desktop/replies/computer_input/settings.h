// Computer-input settings, hot keys and the modifier trigger: the three
// commands of the settings page (`computer_input_configure`,
// `computer_input_status`, `computer_input_request`), the registration of
// the two hot keys (slot 1 Quick Ask, slot 2 Ostrel it) and of the key
// monitor behind the double tap, and the two callbacks the input bridge
// calls on the event-loop thread. The callbacks only start background tasks.
//
// The settings are kept in memory only; until the settings page sends them,
// Quick Ask and Ostrel it are off and nothing is registered.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/replies/computer_input/computer_input_state.h"
#include "desktop/replies/computer_input/shortcuts.h"

namespace ostrel::computer_input {

inline constexpr char kChooseShortcutText[] = "Choose a supported shortcut";
inline constexpr char kChooseKeyText[] = "Choose a supported key";
inline constexpr char kChooseTriggerText[] = "Choose how to start Ostrel it";
inline constexpr char kSameShortcutText[] = "Quick ask and Ostrel it need different shortcuts";
inline constexpr char kChooseAssistantText[] = "Choose a supported assistant";
inline constexpr char kShortcutTakenText[] = "Another app already uses this shortcut. Choose a different one.";
inline constexpr char kShortcutFailedText[] = "The shortcut could not be set up. Choose a different one.";
// Without an X display there is no bridge: global shortcuts need X11.
inline constexpr char kShortcutNeedsX11Text[] =
    "Shortcuts need an X11 session. Sign in to an X11 session (not Wayland) to use them.";
inline constexpr char kTurnOnFirstText[] = "Turn on Ostrel it first";
inline constexpr char kChoosePermissionText[] = "Choose a supported permission";

inline constexpr std::chrono::seconds kMainThreadWait{3};
inline constexpr std::uint32_t kQuickAskSlot = 1;
inline constexpr std::uint32_t kOstrelItSlot = 2;

// Points the process-wide handle cell the bridge's callbacks read at `app`
// (each installation takes it over; it does not keep the application, which
// ends with its run) and places the bridge in the state.
void install(const app::AppHandle& app, std::shared_ptr<InputBridge> bridge);

// The settings the page sends, as `computer_input_configure` takes them.
struct ConfigureRequest {
  std::string expected_owner;
  bool quick_ask = false;
  std::string shortcut;
  bool ostrel_it = false;
  std::string trigger;
  std::string modifier;
  std::string ostrel_it_shortcut;
  std::string runtime_id;
  std::optional<std::string> model;
  bool writing_samples = false;
};

// Runs `work` on the shell's event-loop thread and waits at most `wait` for
// its answer: nothing when it did not come in time. `sent` is set false when
// the closure could not be handed over.
boost::asio::awaitable<std::optional<std::int64_t>> on_main_thread(const app::AppHandle& app,
                                                                   const std::function<std::int64_t()>& work,
                                                                   std::chrono::milliseconds wait,
                                                                   bool* sent = nullptr);

boost::asio::awaitable<std::expected<void, std::string>> apply_hotkey(app::AppHandle app, std::uint32_t slot,
                                                                      bool register_it, Shortcut shortcut);
boost::asio::awaitable<bool> apply_monitor(app::AppHandle app);
json::Json status(const app::AppHandle& app);

boost::asio::awaitable<std::expected<json::Json, std::string>> configure(app::AppHandle app, ConfigureRequest request);
boost::asio::awaitable<json::Json> status_command(app::AppHandle app);
boost::asio::awaitable<std::expected<json::Json, std::string>> request_permission(app::AppHandle app,
                                                                                 std::string kind);

// The bridge's callbacks, reading the handle cell.
void on_hotkey(std::uint32_t slot);
void on_key(std::uint16_t key_code, std::uint64_t flags, bool key_down, double timestamp);
// What they do for one application.
void handle_hotkey(const app::AppHandle& app, std::uint32_t slot);
// True when the event completed a double tap (and a run was started).
bool handle_key(const app::AppHandle& app, std::uint16_t key_code, std::uint64_t flags, bool key_down,
                double timestamp);

}  // namespace ostrel::computer_input
