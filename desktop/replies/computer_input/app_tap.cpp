// The program's Ostrel-it driver and the entry that admits one run at a time.
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/replies/computer_input/ostrel_it.h"
#include "desktop/replies/computer_input/quick_ask.h"
#include "desktop/replies/computer_input/settings.h"
#include "desktop/replies/reply_drafts/runners.h"
#include "desktop/sources/messages/message_commands.h"
#include "runtime-connections/managed_resolution.h"

namespace ostrel::computer_input {

namespace {

using json::Json;
namespace asio = boost::asio;

ComputerInputState& state_of(const app::AppHandle& app) { return app.state<ComputerInputState>(); }

// Whether a run begun under `start` may still act.
bool still_allowed(const app::AppHandle& app, const RunStart& start) {
  if (ostrel_account::account_generation(app) != start.generation) return false;
  Config now = state_of(app).settings_copy();
  return now.ostrel_it && now.owner && *now.owner == start.owner;
}

// Stops a drafting turn at once, then every 250 ms, when the feature is
// turned off, the account changes or the limit passes; ends with the turn.
struct TurnWatch {
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::atomic<bool> timed_out{false};
};

asio::awaitable<void> watch_turn(app::AppHandle app, std::uint64_t generation, std::shared_ptr<TurnWatch> watch) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + kDraftLimit;
  while (!watch->done) {
    if (!state_of(app).settings_copy().ostrel_it || ostrel_account::account_generation(app) != generation) {
      watch->stop = true;
      co_return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      watch->timed_out = true;
      watch->stop = true;
      co_return;
    }
    timer.expires_after(kWatchEvery);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

class AppTap : public OstrelItDriver {
 public:
  AppTap(app::AppHandle app, RunStart start) : app_(std::move(app)), start_(std::move(start)) {}

  bool enabled() override { return still_allowed(app_, start_); }
  InputBridge& bridge() override { return *state_of(app_).bridge; }
  asio::awaitable<void> off_loop(const std::function<void()>& work) override {
    auto run = [&work] {
      work();
      return true;
    };
    co_await app_.runtime().blocking(run);
  }
  std::int32_t own_pid() override { return static_cast<std::int32_t>(::getpid()); }

  asio::awaitable<Outcome<Json>> capture() override {
    auto screen = bridge().pointer_screen();
    if (!screen) co_return std::unexpected(std::string(kNoDisplayText));
    auto folder = reply_drafts::private_folder(app_);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto shared = state_of(app_).bridge;
    auto work = [shared, path = *folder, frame = *screen]() { return capture_into(*shared, path, frame); };
    co_return co_await app_.runtime().blocking(work);
  }

  asio::awaitable<Outcome<std::vector<std::string>>> samples() override {
    std::vector<std::string> none;
    if (!start_.settings.writing_samples) co_return none;
    if (!app_.state<source_access::SourceAccess>().readable("messages")) co_return none;
    co_return co_await imessage_view::own_sent_samples(app_, start_.owner, kSampleCount);
  }

  asio::awaitable<Outcome<reply_drafts::ModelReply>> complete(std::string prompt, Json image) override {
    if (start_.settings.runtime == "local") co_return std::unexpected(std::string(kLocalRuntimeText));
    auto program = runtimes::managed::adapter_binary(start_.settings.runtime);
    if (!program) co_return std::unexpected(std::move(program.error()));
    auto folder = reply_drafts::private_folder(app_);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto watch = std::make_shared<TurnWatch>();
    app_.runtime().spawn(watch_turn(app_, start_.generation, watch));
    auto turn = [watch, program = *program, runtime = start_.settings.runtime, model = start_.settings.model,
                 folder = *folder, prompt = std::move(prompt), image = std::move(image)]() {
      return reply_drafts::run_turn_with_images(model, program, runtime, folder, prompt, {image}, watch->stop);
    };
    auto reply = co_await app_.runtime().blocking(turn);
    watch->stop = true;
    watch->done = true;
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
    if (watch->timed_out) co_return std::unexpected(std::string(kTooLongText));
    co_return reply;
  }

  asio::awaitable<Outcome<PasteFlags>> paste(std::string text, bool keystroke) override {
    auto shared = state_of(app_).bridge;
    auto work = [shared, text = std::move(text), keystroke]() {
      NativeBoard board(*shared);
      return paste_sequence(*shared, board, text, kPasteSettle, keystroke);
    };
    co_return co_await app_.runtime().blocking(work);
  }

 private:
  app::AppHandle app_;
  RunStart start_;
};

// Steps before the run: the switch, the owner and the owner check.
asio::awaitable<Outcome<RunStart>> begin_run(const app::AppHandle& app) {
  RunStart start;
  start.settings = state_of(app).settings_copy();
  if (!start.settings.ostrel_it) co_return std::unexpected(std::string(kOffText));
  if (!start.settings.owner) co_return std::unexpected(std::string(ostrel_account::kSignInFirstText));
  start.owner = *start.settings.owner;
  auto generation = co_await ostrel_account::owner_generation(app, start.owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  start.generation = *generation;
  co_return start;
}

}  // namespace

std::unique_ptr<OstrelItDriver> make_app_tap(const app::AppHandle& app, const RunStart& start) {
  if (!state_of(app).bridge) return nullptr;
  return std::make_unique<AppTap>(app, start);
}

boost::asio::awaitable<void> ostrel_it_with(app::AppHandle app, DriverFactory make, std::chrono::milliseconds hold) {
  ComputerInputState& s = state_of(app);
  if (s.working.exchange(true)) co_return;
  Outcome<OstrelItResult> outcome = std::unexpected(std::string(kOffText));
  auto start = co_await begin_run(app);
  if (!start) {
    outcome = std::unexpected(std::move(start.error()));
  } else if (auto driver = make(app, *start)) {
    tray_title(app, kOstrelingTitle);
    outcome = co_await run_ostrel_it(*driver);
  } else {
    // No bridge: the program did not start in an X11 session.
    outcome = std::unexpected(kNeedsText + std::string(kX11SessionWords) + kNothingCapturedEnd);
  }
  tray_title(app, outcome ? kOstreledTitle : kNotOstreledTitle);
  app.emit(kOstrelItEvent, ostrel_it_payload(outcome));
  s.working = false;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(hold);
  co_await timer.async_wait(asio::use_awaitable);
  if (!s.working) tray_title(app, std::nullopt);
}

boost::asio::awaitable<void> ostrel_it(app::AppHandle app) {
  co_await ostrel_it_with(std::move(app), make_app_tap, kTitleHold);
}

boost::asio::awaitable<std::expected<void, std::string>> quick_ask_ostrel_it(app::AppHandle app, DriverFactory make,
                                                                             std::chrono::milliseconds hold) {
  ComputerInputState& s = state_of(app);
  Config config = s.settings_copy();
  if (!config.ostrel_it) co_return std::unexpected(std::string(kTurnOnInSettingsText));
  if (!config.target_app) co_return std::unexpected(std::string(kNoTargetText));
  quick_ask_hide(app);
  auto bridge = s.bridge;
  bool activated = false;
  if (bridge) {
    const std::int32_t target = *config.target_app;
    std::function<std::int64_t()> work = [bridge, target]() -> std::int64_t {
      return bridge->activate_pid(target) ? 1 : 0;
    };
    auto answer = co_await on_main_thread(app, work, kActivateWait);
    activated = answer && *answer == 1;
  }
  if (!activated) co_return std::unexpected(std::string(kCouldNotReturnText));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(kAfterActivate);
  co_await timer.async_wait(asio::use_awaitable);
  co_await ostrel_it_with(app, make, hold);
  co_return std::expected<void, std::string>{};
}

}  // namespace ostrel::computer_input
