// Start-up and shutdown of the program on the in-memory shell: the order of
// the setup step and of the exit sequence, fatal start-up failures and the
// handling of run events.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/account/message_state.h"
#include "desktop/startup/entry.h"
#include "desktop/startup/run_events.h"
#include "desktop/startup/overnight_start.h"
#include "desktop/startup/setup.h"
#include "desktop/sources/telegram/telegram_state.h"
#include "desktop/sources/linkedin/linkedin_state.h"
#include "desktop/sources/message_archive/archive_state.h"
#include "desktop/sources/interaction_sync/interaction_sync_state.h"
#include "desktop/sources/signal/signal_state.h"
#include "desktop/sources/telegram_helper/helper_state.h"
#include "desktop/sources/whatsapp_helper/whatsapp_helper_state.h"
#include "desktop/replies/reply_drafts/reply_draft_state.h"
#include "desktop/sources/instagram_scan/scan_state.h"
#include "desktop/shell/window_chrome.h"

#include <thread>
#include "testing/fake_shell.h"
#include "testing/memory_secrets.h"
#include "testing/temp_folder.h"

namespace ostrel::app {
namespace {

using ostrel::testing::FakeShell;

// Services that write down each call instead of doing the work.
struct Recorder {
  std::mutex lock;
  std::vector<std::string> calls;
  void note(std::string what) {
    std::lock_guard g(lock);
    calls.push_back(std::move(what));
  }
  std::vector<std::string> taken() {
    std::lock_guard g(lock);
    return std::exchange(calls, {});
  }

  AreaServices services(bool headless = false, Status menu_bar = {}, Status database = {}) {
    AreaServices s = default_services();
    auto n = [this](std::string what) { return [this, what](const AppHandle&) { note(what); }; };
    s.runtime_install_root = [this](const AppHandle&) {
      note("runtime_install::root");
      return std::optional<std::filesystem::path>("/data/assistant-runtime");
    };
    s.managed_set_root = [this](const std::filesystem::path& p) { note("managed::set_root " + p.string()); };
    s.overnight_startup = [this, headless](const AppHandle&) {
      note("overnight::startup");
      return headless;
    };
    s.reveal_when_loaded = [this](const AppHandle&, const std::string& label, Seconds delay) {
      note("reveal " + label + " " + std::to_string(delay.count()).substr(0, 3));
    };
    s.app_update_enabled_for = [this](const AppHandle&) {
      note("app_update::enabled_for");
      return true;
    };
    s.app_update_spawn = n("app_update::spawn");
    s.menu_bar_install = [this, menu_bar](const AppHandle&) {
      note("menu_bar::install");
      return menu_bar;
    };
    s.notify_install = n("notify::install");
    s.computer_input_install = n("computer_input::install");
    s.local_databases.clear();
    for (std::string db : {"analytics", "chat", "calendar", "agent", "governance"}) {
      s.local_databases.push_back({db, [this, db, database](const AppHandle&) -> Status {
                                     note("init " + db);
                                     return db == "chat" ? database : Status{};
                                   }});
    }
    s.instagram_scan_spawn = n("instagram_scan::spawn");
    s.interaction_sync_spawn = n("interaction_sync::spawn");
    s.message_archive_spawn = n("message_archive::spawn");
    s.whatsapp_archive_spawn = n("whatsapp_archive::spawn");
    s.telegram_helper_spawn = n("telegram_helper::spawn");
    s.overnight_spawn = n("overnight::spawn");
    s.ai_usage_spawn = n("ai_usage::spawn");
    auto sweep = [this](std::string what) {
      return [this, what](const AppHandle&, Seconds d) { note(what + " " + std::to_string(static_cast<int>(d.count()))); };
    };
    s.social_mirror_sweep_soon = sweep("social_mirror::sweep_soon");
    s.relationships_sweep_soon = sweep("instagram_relationships_sync::sweep_soon");
    s.whatsapp_helper_shutdown = n("whatsapp_helper::shutdown");
    s.telegram_helper_shutdown = n("telegram_helper::shutdown");
    s.ostrel_messages_shutdown = n("ostrel_messages::shutdown");
    s.signal_shutdown = [this](const AppHandle& app) {
      note("signal::shutdown");
      app.state<signal::SignalState>().stopping.store(true);
    };
    s.overnight_receive = [this](const AppHandle& app, std::vector<std::string> a) {
      note("overnight::receive " + std::to_string(a.size()));
      return overnight_receive_default(app, std::move(a));
    };
    s.overnight_leave_headless = n("overnight::leave_headless");
    s.deep_links_receive = [this](const AppHandle&, std::vector<std::string> a) {
      std::string all;
      for (auto& x : a) all += " " + x;
      note("deep_links::receive" + all);
    };
    return s;
  }
  std::function<std::vector<std::string>(const AppHandle&, std::vector<std::string>)> overnight_receive_default =
      default_services().overnight_receive;
};

EntryParts parts_with(AreaServices services) {
  EntryParts parts;
  parts.register_commands = register_all_commands;
  parts.services = std::move(services);
  parts.single_instance = false;
  return parts;
}

const std::vector<std::string> kSetupOrder = {
    "runtime_install::root",
    "managed::set_root /data/assistant-runtime",
    "overnight::startup",
    "reveal main 3.0",
    "app_update::enabled_for",
    "app_update::spawn",
    "menu_bar::install",
    "notify::install",
    "computer_input::install",
    "init analytics",
    "init chat",
    "init calendar",
    "init agent",
    "init governance",
    "instagram_scan::spawn",
    "interaction_sync::spawn",
    "message_archive::spawn",
    "whatsapp_archive::spawn",
    "telegram_helper::spawn",
    "overnight::spawn",
    "ai_usage::spawn",
    "social_mirror::sweep_soon 45",
    "instagram_relationships_sync::sweep_soon 60",
};

TEST(Setup, RunsItsStepsInOrderAndTheExitSequenceInOrder) {
  Recorder r;
  FakeShell shell;
  AppHandle seen;
  shell.on_ready = [&](FakeShell& s) {
    EXPECT_EQ(r.taken(), kSetupOrder);
    s.request_exit(0);
  };
  EXPECT_EQ(run(shell, parts_with(r.services())), 0);
  EXPECT_EQ(r.taken(), (std::vector<std::string>{"whatsapp_helper::shutdown", "telegram_helper::shutdown",
                                                 "ostrel_messages::shutdown", "signal::shutdown"}));
}

TEST(Setup, AHeadlessStartNeitherRevealsNorUpdates) {
  Recorder r;
  FakeShell shell;
  shell.on_ready = [&](FakeShell& s) { s.request_exit(0); };
  EXPECT_EQ(run(shell, parts_with(r.services(/*headless=*/true))), 0);
  auto calls = r.taken();
  auto expected = kSetupOrder;
  std::erase_if(expected, [](const std::string& c) { return c.starts_with("reveal") || c.starts_with("app_update"); });
  calls.resize(expected.size());
  EXPECT_EQ(calls, expected);
}

TEST(Setup, AMenuBarOrDatabaseFailureEndsTheProgramBeforeAnyTaskStarts) {
  struct Case {
    const char* name;
    Status menu_bar, database;
    const char* last;
  };
  const Case cases[] = {
      {"menu bar", std::unexpected(std::string("no tray")), {}, "menu_bar::install"},
      {"database", {}, std::unexpected(std::string("disk I/O error")), "init chat"},
  };
  for (const auto& c : cases) {
    Recorder r;
    FakeShell shell;
    bool ready = false;
    shell.on_ready = [&](FakeShell&) { ready = true; };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(shell, parts_with(r.services(false, c.menu_bar, c.database))), 1) << c.name;
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to setup app: "), std::string::npos) << c.name;
    EXPECT_FALSE(ready) << c.name;
    auto calls = r.taken();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), c.last) << c.name;
  }
}

TEST(Entry, AContextThatCannotBeBuiltExitsWithStatus101) {
  Recorder r;
  FakeShell shell;
  auto parts = parts_with(r.services());
  parts.context = []() -> std::expected<AppContext, std::string> { return std::unexpected(std::string("broken")); };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(shell, std::move(parts)), kContextFailedStatus);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("generated application context failed"), std::string::npos);
  EXPECT_TRUE(r.taken().empty());  // setup never ran
}

// A state object that keeps a handle to the application, as the callbacks
// that areas leave in their states do, and notes its end.
struct KeepsTheApp {
  KeepsTheApp(AppHandle app, bool& gone) : app(std::move(app)), gone(gone) {}
  ~KeepsTheApp() { gone = true; }
  AppHandle app;
  bool& gone;
};

// However the run ends, the application is freed by the time it returns,
// its state objects and what its options hold with it, though a state keeps
// a handle to it.
TEST(Entry, TheApplicationIsFreedWhenItsRunEnds) {
  struct Case {
    const char* name;
    bool context_fails;
    int status;
  };
  const Case cases[] = {
      {"an exit request", false, 0},
      {"a context that cannot be built", true, kContextFailedStatus},
  };
  for (const auto& c : cases) {
    Recorder r;
    FakeShell shell;
    shell.on_ready = [](FakeShell& s) { s.request_exit(0); };
    auto parts = parts_with(r.services());
    auto secrets = std::make_shared<ostrel::testing::MemorySecrets>();
    std::weak_ptr<ostrel::testing::MemorySecrets> options_held = secrets;
    parts.options.secrets = std::move(secrets);
    bool state_gone = false;
    parts.assembled = [&state_gone](const AppHandle& app) { app.states().add<KeepsTheApp>(app, state_gone); };
    if (c.context_fails) {
      parts.context = []() -> std::expected<AppContext, std::string> { return std::unexpected(std::string("broken")); };
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(shell, std::move(parts)), c.status) << c.name;
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(state_gone) << c.name;
    EXPECT_TRUE(options_held.expired()) << c.name;
  }
}

TEST(Entry, TheMainWindowIsCreatedHiddenAndRevealedWithinItsDelay) {
  FakeShell shell;
  EntryParts parts;
  parts.register_commands = register_all_commands;
  parts.single_instance = false;
  ostrel::testing::TempFolder data("entry");  // the plain local database goes here
  parts.options.data_dir = data.path();
  shell.on_ready = [](FakeShell& s) {
    EXPECT_FALSE(s.window("main")->visible);
    s.report(PageLoaded{"main"});
    s.post([&s] {
      EXPECT_TRUE(s.window("main")->visible);
      EXPECT_TRUE(s.window("main")->focused);
      s.request_exit(0);
    });
  };
  EXPECT_EQ(run(shell, std::move(parts)), 0);
}

TEST(Entry, AWindowWhosePageNeverLoadsIsShownAfterTheDelay) {
  FakeShell shell;
  EntryParts parts;
  parts.register_commands = register_all_commands;
  parts.single_instance = false;
  ostrel::testing::TempFolder data("entry");  // the plain local database goes here
  parts.options.data_dir = data.path();
  parts.services.reveal_when_loaded = [](const AppHandle& app, const std::string& label, Seconds) {
    window_chrome::reveal_when_loaded(app, label, Seconds(0.05));
  };
  bool shown = false;
  shell.on_ready = [&shown](FakeShell& s) {
    std::thread([&s, &shown] {
      for (int i = 0; i < 200 && !shown; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        shown = s.window("main")->visible;
      }
      s.request_exit(0);
    }).detach();
  };
  EXPECT_EQ(run(shell, std::move(parts)), 0);
  EXPECT_TRUE(shown);
}

TEST(RunEvents, ExitSetsEveryStopFlagAndAdvancesGenerations) {
  FakeShell shell;
  shell.on_ready = [](FakeShell& s) { s.request_exit(3); };
  // The flags set before Signal's shutdown are looked at from inside it.
  Recorder r;
  auto services = r.services();
  bool checked = false;
  services.signal_shutdown = [&checked](const AppHandle& a) {
    EXPECT_TRUE(a.state<message_actions::MessageState>().stop.load());
    EXPECT_EQ(a.state<message_actions::MessageState>().generation.load(), 1u);
    EXPECT_TRUE(a.state<interaction_sync::InteractionSyncState>().stop.load());
    EXPECT_TRUE(a.state<message_archive::MessageArchiveState>().stop.load());
    EXPECT_TRUE(a.state<instagram_scan::ScanState>().stop.load());
    EXPECT_EQ(a.state<telegram::TelegramState>().access_generation->load(), 0u);  // advanced after Signal
    checked = true;
  };
  EXPECT_EQ(run(shell, parts_with(std::move(services))), 3);
  EXPECT_TRUE(checked);
}

TEST(RunEvents, FocusSweepsOpenedAddressesAndReopen) {
  Recorder r;
  FakeShell shell;
  shell.on_ready = [&](FakeShell& s) {
    r.taken();
    s.report(WindowFocused{"settings", true});
    s.report(WindowFocused{"main", false});
    s.report(AddressesOpened{{"ostrel://overnight?run=scheduled"}});
    s.report(AddressesOpened{{"ostrel://open?url=x", "ostrel://overnight/?run=scheduled"}});
    s.report(Reopened{});
    s.post([&s] { s.request_exit(0); });
  };
  EXPECT_EQ(run(shell, parts_with(r.services())), 0);
  auto calls = r.taken();
  calls.resize(9);
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "social_mirror::sweep_soon 2",
                       "instagram_relationships_sync::sweep_soon 3",
                       "overnight::receive 1",
                       "deep_links::receive",
                       "overnight::receive 2",
                       "overnight::leave_headless",
                       "deep_links::receive ostrel://open?url=x",
                       "overnight::leave_headless",
                       "whatsapp_helper::shutdown",
                   }));
  EXPECT_TRUE(shell.window("main")->visible);
}

TEST(RunEvents, AFirstStartsAddressesTakeTheRoadOfOpenedOnes) {
  Recorder r;
  FakeShell shell;
  shell.on_ready = [&](FakeShell& s) { s.post([&s] { s.request_exit(0); }); };
  auto parts = parts_with(r.services());
  parts.options.args = {"--flag", "ostrel://open?url=x", "https://elsewhere/"};
  EXPECT_EQ(run(shell, std::move(parts)), 0);
  auto calls = r.taken();
  std::erase_if(calls, [](const std::string& c) {
    return !c.starts_with("overnight::receive") && !c.starts_with("overnight::leave") && !c.starts_with("deep_links");
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"overnight::receive 1", "overnight::leave_headless",
                                             "deep_links::receive ostrel://open?url=x"}));
}

TEST(Sweeps, ARequestWithinTheQuietPeriodIsDropped) {
  SweepClock clock;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(accept_sweep(clock, t0));
  EXPECT_FALSE(accept_sweep(clock, t0 + std::chrono::seconds(2)));
  EXPECT_FALSE(accept_sweep(clock, t0 + std::chrono::seconds(119)));
  EXPECT_TRUE(accept_sweep(clock, t0 + std::chrono::seconds(120)));
}

TEST(Overnight, OnlyTheExactScheduledAddressIsAnOvernightOne) {
  for (const char* yes : {"ostrel://overnight?run=scheduled", "ostrel://overnight/?run=scheduled",
                          "ostrel://overnight?run=scheduled#from-timer", "ostrel://overnight/?run=scheduled#"}) {
    EXPECT_TRUE(overnight::is_overnight_address(yes)) << yes;
  }
  for (const char* no : {"ostrel://overnight?run=now", "ostrel://overnight?run=scheduled&x=1", "ostrel://overnight/x?run=scheduled",
                         "OSTREL://overnight?run=scheduled", "ostrel://open?url=x",
                         "ostrel://overnight#?run=scheduled", "ostrel://overnight:1?run=scheduled",
                         "ostrel://overnight?run=manual"}) {
    EXPECT_FALSE(overnight::is_overnight_address(no)) << no;
  }
}

}  // namespace
}  // namespace ostrel::app
