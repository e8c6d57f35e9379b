// Quick Ask: the small window `quick-ask` that the Quick Ask hot key opens
// over whatever is in front, and the relay of its one question at a time to
// the main window, whose page runs it and reports back. The back end never
// answers the question itself. A pending question blocks new ones for 900
// seconds; after that the next question replaces it.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::computer_input {

inline constexpr char kQuickAskLabel[] = "quick-ask";
inline constexpr char kMainLabel[] = "main";
inline constexpr char kQuickAskTitle[] = "Ostrel Quick ask";
inline constexpr int kOverlayWidth = 620;
inline constexpr int kOverlayHeight = 76;
inline constexpr int kOverlayGap = 6;
inline constexpr std::size_t kMaxQuestionBytes = 4000;
inline constexpr std::size_t kMaxReportScalars = 400;
inline constexpr std::chrono::seconds kPendingLimit{900};

inline constexpr char kQuickAskEvent[] = "ostrel-quick-ask";
inline constexpr char kQuickAskCancelEvent[] = "ostrel-quick-ask-cancel";
inline constexpr char kQuickAskFocusEvent[] = "ostrel-quick-ask-focus";
inline constexpr char kQuickAskStatusEvent[] = "ostrel-quick-ask-status";

inline constexpr char kQuickAskOffText[] = "Quick ask is off in Settings";
inline constexpr char kTypeQuestionText[] = "Type a question first";
inline constexpr char kShortenQuestionText[] = "Shorten your question (4 KB limit)";
inline constexpr char kOpenOstrelText[] = "Open Ostrel first";
inline constexpr char kQuickAskBusyText[] =
    "Ostrel is still working on your last question. Stop it or wait for it to finish.";
inline constexpr char kRelayFailedText[] = "Ostrel could not receive your question. Open Ostrel and try again.";
inline constexpr char kUnknownStateText[] = "Unknown quick ask state";

// Opens, re-shows or hides the overlay; does nothing while Quick Ask is off.
boost::asio::awaitable<void> toggle_overlay(app::AppHandle app);
std::expected<void, std::string> overlay_enabled(const app::AppHandle& app);
// The question trimmed of white space, or why it is refused.
std::expected<std::string, std::string> valid_question(std::string_view text);
// The first `count` Unicode scalars of UTF-8 `text`.
std::string first_scalars(std::string_view text, std::size_t count);

std::expected<std::string, std::string> quick_ask_submit(const app::AppHandle& app, std::string_view text);
void quick_ask_cancel(const app::AppHandle& app, const std::string& request_id);
std::expected<void, std::string> quick_ask_report(const app::AppHandle& app, const std::string& request_id,
                                                  const std::string& state, const std::optional<std::string>& run_id,
                                                  const std::optional<std::string>& message);
void quick_ask_hide(const app::AppHandle& app);
void quick_ask_open_ostrel(const app::AppHandle& app);
// Hides the overlay when it lost the focus (the shell reports focus changes).
void hide_on_focus_loss(const app::AppHandle& app, const std::string& label, bool focused);
// Closes the overlay and forgets the pending question (Quick Ask turned off).
void close_quick_ask(const app::AppHandle& app);

}  // namespace ostrel::computer_input
