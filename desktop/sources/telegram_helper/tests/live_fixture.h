// An application with the scripted helper installed as the Telegram helper,
// credentials saved, Telegram readable and archived for the owner, and the
// live link's waits for its own steps shrunk; scenarios are written into the
// owner's helper folder, where the scripted helper reads them. A wait for
// the helper's answer stays long, so that a busy machine cannot turn an
// answer into a silence: a test of a helper that never answers shrinks it
// itself (`silent_helper_waits`).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/sources/helper_supervisor/helper_files.h"
#include "desktop/sources/telegram_helper/helper_run.h"
#include "desktop/sources/telegram_helper/live_commands.h"
#include "desktop/sources/telegram_helper/live_files.h"
#include "testing/bin_dir.h"
#include "testing/temp_folder.h"

namespace ostrel::telegram_helper::testing {

using namespace ostrel::telegram_helper;
using ostrel::json::Json;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace hs = ostrel::helper_supervisor;

constexpr char kOwner[] = "owner-1";
const std::string kApiHash(32, 'a');

inline Json write(Json line) { return {{"write", ostrel::json::dump(line)}}; }
inline Json hello() {
  return write({{"type", "hello"},
                {"protocol", 1},
                {"capabilities", {{"receive", true}, {"history", true}, {"login", true}, {"send", true}, {"media", true}}}});
}
// The helper goes on as soon as the line comes; the bound only keeps a
// scenario whose line never comes from waiting for ever.
inline Json wait_for(const std::string& text) { return {{"wait_input", text}, {"ms", 60'000}}; }
inline Json connected(const std::string& account = "12345") {
  return write({{"type", "status"}, {"state", "connected"}, {"account", account}});
}

struct LiveApp {
  ostrel::testing::TempFolder root{"telegram-live"};
  ostrel::ostrel_account::testing::AccountApp account;
  ostrel::app::AppHandle app = account.app;
  TelegramHelperState& state = app.state<TelegramHelperState>();
  fs::path folder = *owner_dir(app, kOwner);
  std::optional<std::int64_t> archive = 1'600'000'000;
  std::function<void()> before_live;  // runs when a live start asks for the archive
  long handles = 0;                    // the application's holders when no run is left

  // With `own_resources`, the application's resource folder is "res" in
  // the root (a worker can be put into it).
  explicit LiveApp(bool own_resources = false)
      : account{std::nullopt, root.path(), own_resources ? std::optional<fs::path>(root.path() / "res") : std::nullopt} {
    auto helper = *helper_path(app);
    fs::create_directories(helper.parent_path());
    fs::copy_file(::ostrel::testing::bin_dir() / "ostrel-scripted-helper", helper);
    ::chmod(helper.c_str(), 0700);
    fs::create_directories(folder);
    auto& access = app.state<ostrel::source_access::SourceAccess>();
    access.set_mode("telegram", "read_only");
    access.restore_archive(kOwner, {"telegram"});
    EXPECT_TRUE(save_credentials(app, kOwner, 12345, kApiHash));
    state.gate->store(true);
    auto& t = state.timings;
    t.limits.tick = 10ms;
    t.limits.stop_grace = 300ms;
    t.limits.reply_deadline = 30s;
    t.limits.hello = 20s;  // every scenario says hello first
    t.limits.write = 500ms;
    t.limits.stop_write = 200ms;
    t.limits.exit_wait = 1s;
    t.backoff_base = 40ms;
    t.backoff_cap = 160ms;
    t.ask = 30s;
    state.archive_check = [this](const ostrel::app::AppHandle&, const std::string&,
                                 std::uint64_t) -> asio::awaitable<std::optional<std::int64_t>> {
      if (before_live) before_live();
      co_return archive;
    };
    handles = account.core.use_count();
  }
  ~LiveApp() {
    shutdown(app);
    wait_until([&] { return state.slot.idle(); }, 5s);
    // A run's thread still holds the application after it left the slot;
    // the shell it reports to goes with this fixture.
    wait_until([&] { return account.core.use_count() <= handles; }, 5s);
  }

  // The waits for an answer that a test of a silent helper sits out.
  void silent_helper_waits() {
    state.timings.ask = 300ms;
    state.timings.send = 400ms;
    state.timings.limits.reply_deadline = 500ms;
  }

  // Written whole and then renamed into place: a helper that starts while
  // a test writes its next scenario reads one scenario or the other, never
  // a cut one (which it would take for a broken script and exit).
  void scenario(std::vector<Json> steps) const {
    static std::atomic<unsigned> written{0};
    const fs::path draft = folder / (".scenario." + std::to_string(++written));
    std::ofstream(draft, std::ios::trunc) << ostrel::json::dump(Json(steps));
    fs::rename(draft, folder / "scenario.json");
  }
  std::vector<std::string> log() const {
    std::ifstream in(folder / "helper.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::optional<std::string> start(Mode mode) {
    return account.run(telegram_helper_start(mode));
  }
  asio::awaitable<std::optional<std::string>> telegram_helper_start(Mode mode) {
    co_return co_await ostrel::telegram_helper::start(app, kOwner, ostrel::ostrel_account::account_generation(app), mode);
  }

  template <typename F>
  static bool wait_until(F done, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  bool label_becomes(const std::string& wanted, std::chrono::milliseconds limit = 30s) {
    bool ok = wait_until([&] { return label(app) == wanted; }, limit);
    if (!ok) ADD_FAILURE() << "label " << label(app) << ", wanted " << wanted;
    return ok;
  }
  void input(LoginStep step, std::string value) {
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard guard(state.live_lock);
      return state.live.login_step == step;
    }, 5s));
    {
      std::lock_guard guard(state.live_lock);
      state.live.login_step = LoginStep::None;
      state.live.submitted_step = step;
    }
    auto lane = state.slot.input_sender(kOwner);
    ASSERT_TRUE(lane);
    ASSERT_TRUE(lane->try_send(login_input(step, std::move(value))));
  }
  Live live() {
    std::lock_guard guard(state.live_lock);
    return state.live;
  }

  // The owner signed in to Ostrel, as the commands' owner check wants.
  void sign_in() {
    account.store("ostrel-user", ostrel::ostrel_account::testing::session_for(kOwner, "https://id.example/api/v1", {}, 1));
  }

  // A command's answer as the interface gets it: its JSON, or its text.
  struct Answer {
    std::optional<Json> value;
    std::string error;
  };
  Answer invoke(const char* command, Json args) {
    ostrel::app::CommandTable table;
    register_commands(table);
    const auto* entry = table.find(command);
    EXPECT_TRUE(entry != nullptr && entry->async_body) << command;
    if (!args.contains("expectedOwner")) args["expectedOwner"] = kOwner;
    auto extracted = ostrel::app::extract_args(command, entry->params, args);
    if (!extracted) return {std::nullopt, extracted.error()};
    ostrel::app::CommandCall call{app, "main"};
    auto reply = account.run(entry->async_body(call, *extracted));
    if (!reply) return {std::nullopt, reply.error()};
    return {std::get<Json>(*reply), ""};
  }
};

}  // namespace ostrel::telegram_helper::testing
