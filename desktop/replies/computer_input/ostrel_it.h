// Ostrel it: from any app, one press photographs the screen under the
// pointer, has the owner's chosen assistant draft a short text in the
// owner's voice, and pastes it into the app in front through the clipboard,
// which is put back afterwards. Nothing is ever sent or submitted.
//
// `run_ostrel_it` is the run proper, written against `OstrelItDriver`, so
// tests drive it on a scripted driver; the program's driver is `AppTap`.
// `ostrel_it` admits one run at a time (the working flag) and reports the
// outcome in the menu-bar title and the "ostrel-it" event; a request while a
// run works is dropped silently.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/replies/computer_input/answer_kind.h"
#include "desktop/replies/computer_input/computer_input_state.h"
#include "native/input_bridge.h"
#include "desktop/replies/reply_drafts/drafting.h"

namespace ostrel::computer_input {

inline constexpr char kOstrelItEvent[] = "ostrel-it";
inline constexpr char kMenuBarId[] = "ostrel-tray";
inline constexpr char kOstrelingTitle[] = "Ostreling…";
inline constexpr char kOstreledTitle[] = "Ostreled";
inline constexpr char kNotOstreledTitle[] = "Not ostreled";
inline constexpr char kScreenName[] = "screen.jpg";
inline constexpr char kScreenSmallName[] = "screen-small.jpg";
inline constexpr int kReducedLongest = 1600;
inline constexpr int kReducedQuality = 70;
inline constexpr std::size_t kSampleCount = 25;
inline constexpr std::chrono::seconds kDraftLimit{120};
inline constexpr std::chrono::milliseconds kWatchEvery{250};
inline constexpr std::chrono::milliseconds kPasteSettle{700};
inline constexpr std::chrono::seconds kTitleHold{3};
inline constexpr std::chrono::seconds kActivateWait{2};
inline constexpr std::chrono::milliseconds kAfterActivate{350};

inline constexpr char kOffText[] = "Ostrel it is off. Nothing was captured.";
// What the desktop lacks, between these two: "Ostrel it needs an X11
// session. Nothing was captured."
inline constexpr char kNeedsText[] = "Ostrel it needs ";
inline constexpr char kNothingCapturedEnd[] = ". Nothing was captured.";
inline constexpr char kX11SessionWords[] = "an X11 session";
// Reading the screen needs no permission in an X11 session; a session that
// still refuses the read (a display that hides its picture) is named.
inline constexpr char kAllowScreenText[] =
    "Ostrel it cannot read the screen: your X11 session refused to let Ostrel capture it. Nothing was captured.";
inline constexpr char kOpenAppText[] = "Open the app you want to Ostrel, then try again. Nothing was captured.";
inline constexpr char kPasswordFieldText[] = "Ostrel does not paste into password fields. Nothing was pasted.";
inline constexpr char kNoDisplayText[] = "No display is available to capture";
inline constexpr char kCaptureFailedText[] = "The screen could not be captured: your X11 session refused to let Ostrel read it.";
inline constexpr char kCaptureUnreadText[] = "The screen could not be captured";
inline constexpr char kScreenshotTooLargeText[] = "The screenshot was too large to send. Nothing was pasted.";
inline constexpr char kLocalRuntimeText[] =
    "Ostrel it needs Codex or Claude Code, because local models in Ostrel do not take images yet.";
inline constexpr char kTooLongText[] = "Drafting took too long, so nothing was pasted. Try again.";
inline constexpr char kNothingToWriteText[] =
    "Ostrel could not find anything to write on this screen. Nothing was pasted.";
inline constexpr char kFormText[] =
    "This looks like a form. Filling forms from your life graph is coming soon. Nothing was filled.";
inline constexpr char kSwitchedAppsText[] = "You switched apps while Ostrel was drafting, so nothing was pasted.";
inline constexpr char kTurnOnInSettingsText[] = "Turn on Ostrel it in Settings → Computer use first";
inline constexpr char kNoTargetText[] = "Open the app you want to Ostrel, then open Quick ask again";
inline constexpr char kCouldNotReturnText[] = "Ostrel could not return to your app. Click into it, then try again";
inline constexpr char kReplyPastedText[] = "Ostreled: reply pasted. Review it before you send. Ostrel never sends.";
inline constexpr char kTextPastedText[] = "Ostreled: text pasted. Review it before you keep it. Ostrel never submits.";
inline constexpr char kOnClipboardText[] =
    "Ostreled: the text is on your clipboard, because this app may not paste it for Ostrel. Paste it yourself and "
    "review it there. Ostrel never sends or submits.";
inline constexpr char kNotPastedText[] =
    "Ostrel could not paste into your app, so the text is on your clipboard. Paste it yourself and review it there.";

struct PasteFlags {
  bool posted = false;
  bool restored = false;
};

struct OstrelItResult {
  std::string summary;
  bool posted = false;
  bool restored = false;
  Kind kind = Kind::Reply;
  // The app in front pastes with another keystroke: the text was left on
  // the clipboard for the owner to paste.
  bool left_on_clipboard = false;
};

template <typename T>
using Outcome = std::expected<T, std::string>;

class OstrelItDriver {
 public:
  virtual ~OstrelItDriver() = default;
  virtual bool enabled() = 0;
  // The platform queries, in the order the run asks them.
  virtual InputBridge& bridge() = 0;
  // Runs `work` (the bridge's queries that may wait on other programs) off
  // the task threads and the event loop, and resumes once it is done.
  virtual boost::asio::awaitable<void> off_loop(const std::function<void()>& work) = 0;
  // This program's own process id.
  virtual std::int32_t own_pid() = 0;
  virtual boost::asio::awaitable<Outcome<json::Json>> capture() = 0;
  virtual boost::asio::awaitable<Outcome<std::vector<std::string>>> samples() = 0;
  virtual boost::asio::awaitable<Outcome<reply_drafts::ModelReply>> complete(std::string prompt,
                                                                             json::Json image) = 0;
  // With `keystroke` false the text is only put on the clipboard and left
  // there.
  virtual boost::asio::awaitable<Outcome<PasteFlags>> paste(std::string text, bool keystroke) = 0;
};

// The clipboard write of the paste sequence.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  virtual std::int64_t write_text(const std::string& text) = 0;
};

// The clipboard through the input bridge; NUL characters are dropped.
class NativeBoard : public Pasteboard {
 public:
  explicit NativeBoard(InputBridge& bridge) : bridge_(bridge) {}
  std::int64_t write_text(const std::string& text) override;

 private:
  InputBridge& bridge_;
};

boost::asio::awaitable<Outcome<OstrelItResult>> run_ostrel_it(OstrelItDriver& driver);
std::string ostrel_it_prompt(const std::vector<std::string>& samples);
// The event payload of one outcome.
json::Json ostrel_it_payload(const Outcome<OstrelItResult>& outcome);

// Snapshot, write, paste keystroke, settle for `settle`, then restore when
// nobody wrote to the clipboard meanwhile. Without `keystroke`, or when the
// keystroke could not be posted, the text stays on the clipboard: the draft
// is never lost. Blocks its thread.
PasteFlags paste_sequence(InputBridge& bridge, Pasteboard& board, const std::string& text,
                          std::chrono::milliseconds settle = kPasteSettle, bool keystroke = true);

// Whether the app whose window class this is pastes with the paste
// keystroke the bridge posts; terminals take another one.
bool takes_paste_keystroke(std::string_view window_class);

// The capture steps for one rectangle: picture, best-effort reduction, the
// image object checked as an attachment; the folder is removed afterwards.
Outcome<json::Json> capture_into(InputBridge& bridge, const std::filesystem::path& folder, const ScreenFrame& frame);
// Rounds halves away from zero, NaN to 0, saturating.
std::int64_t rounded(double value);

void tray_title(const app::AppHandle& app, std::optional<std::string> title);

// What a run began with: the settings' owner, the account generation the
// owner check gave, and a copy of the settings.
struct RunStart {
  std::string owner;
  std::uint64_t generation = 0;
  Config settings;
};
using DriverFactory = std::function<std::unique_ptr<OstrelItDriver>(const app::AppHandle&, const RunStart&)>;
// The program's driver for one run.
std::unique_ptr<OstrelItDriver> make_app_tap(const app::AppHandle& app, const RunStart& start);

// The entry: one admitted run with its report, on the program's driver.
boost::asio::awaitable<void> ostrel_it(app::AppHandle app);
// The same on a chosen driver, with the title hold after the report.
boost::asio::awaitable<void> ostrel_it_with(app::AppHandle app, DriverFactory make, std::chrono::milliseconds hold);
// The Quick Ask button: back to the app the overlay was opened over, then
// one run; answers once the run and its title hold are over.
boost::asio::awaitable<std::expected<void, std::string>> quick_ask_ostrel_it(
    app::AppHandle app, DriverFactory make = make_app_tap, std::chrono::milliseconds hold = kTitleHold);

}  // namespace ostrel::computer_input
