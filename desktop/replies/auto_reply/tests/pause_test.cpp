// The pause switch: the marker read once at the first question, each change
// written through with its event, the menu entry brought in line, the
// status fields, and the notification Cancel without a tick.
#include "desktop/replies/auto_reply/pause.h"

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/account/message_state.h"
#include "desktop/account/source_access.h"
#include "testing/program_states.h"
#include "desktop/replies/auto_reply/auto_reply.h"
#include "desktop/shell/menu_bar.h"
#include "testing/fake_shell.h"
#include "testing/temp_folder.h"

namespace ostrel::auto_reply {
namespace {

using json::Json;

struct PauseApp {
  ostrel::testing::TempFolder data{"auto-reply-pause"};
  ostrel::testing::FakeShell shell;
  std::shared_ptr<app::AppCore> core;
  app::AppHandle app;

  explicit PauseApp(bool with_folder = true) {
    app::AppOptions options;
    if (with_folder) options.data_dir = data.path();
    core = std::make_shared<app::AppCore>(shell, std::move(options));
    ostrel::testing::register_program_states(core->states);
    app = app::AppHandle(core);
  }
  ~PauseApp() { core->shut_down(); }
  std::filesystem::path marker() const { return data.path() / kPauseMarker; }
  std::vector<Json> changes() {
    std::vector<Json> out;
    for (auto& e : shell.events()) {
      if (e.event == kAutoReplyChangedEvent) out.push_back(e.payload);
    }
    return out;
  }
};

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AutoReplyPause, MarkerIsReadOnceAndEveryChangeIsWrittenWithItsEvent) {
  {
    PauseApp a;
    std::ofstream(a.marker()) << "anything";
    EXPECT_TRUE(paused(a.app));
    std::filesystem::remove(a.marker());
    EXPECT_TRUE(paused(a.app));  // read once per run
  }
  PauseApp a;
  EXPECT_FALSE(paused(a.app));
  set_paused(a.app, true);
  set_paused(a.app, true);
  EXPECT_TRUE(paused(a.app));
  EXPECT_EQ(read_file(a.marker()), "paused\n");
  set_paused(a.app, false);  // no error, and again with no marker left
  set_paused(a.app, false);
  EXPECT_FALSE(std::filesystem::exists(a.marker()));
  const auto changes = a.changes();
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0], (Json{{"owner", nullptr}, {"paused", true}}));
  EXPECT_EQ(changes[1], (Json{{"owner", nullptr}, {"paused", true}}));
  EXPECT_EQ(changes[3], (Json{{"owner", nullptr}, {"paused", false}}));

  record_owner(a.app, "owner-1");
  EXPECT_TRUE(auto_reply_pause(a.app, true));
  EXPECT_EQ(a.changes().back(), (Json{{"owner", "owner-1"}, {"paused", true}}));
}

TEST(AutoReplyPause, AFolderAtTheMarkerPathPausesEveryStart) {
  PauseApp a;
  std::filesystem::create_directory(a.marker());
  EXPECT_TRUE(paused(a.app));
  set_paused(a.app, false);
  EXPECT_FALSE(paused(a.app));
  EXPECT_TRUE(std::filesystem::is_directory(a.marker()));

  PauseApp without(false);
  EXPECT_FALSE(pause_file(without.app));
  set_paused(without.app, true);
  EXPECT_TRUE(paused(without.app));
  EXPECT_EQ(without.changes().size(), 1u);
}

TEST(AutoReplyPause, StatusFieldsFollowTheFlagAndTheAccessSettings) {
  PauseApp a;
  Json s = with_status(a.app, Json{{"paused", "old"}, {"items", Json::array()}});
  EXPECT_EQ(s["paused"], false);
  EXPECT_EQ(s["canSend"], false);
  EXPECT_EQ(s["canRead"], false);
  EXPECT_TRUE(s["items"].is_array());
  a.app.state<source_access::SourceAccess>().set_mode("messages", "read_only");
  s = with_status(a.app, Json::object());
  EXPECT_EQ(s["canRead"], true);
  EXPECT_EQ(s["canSend"], false);
  {
    auto& m = a.app.state<message_actions::MessageState>();
    std::lock_guard lock(m.access_lock);
    m.access["messages"] = "interact";
  }
  EXPECT_EQ(with_status(a.app, Json::object())["canSend"], true);
}

// The only test here that installs the menu: its handles are process-wide.
TEST(AutoReplyPause, TheMenuEntryTogglesAndShowsTheFlag) {
  PauseApp a;
  menu_bar::Actions actions;
  actions.toggle_auto_reply_pause = toggle_pause_from_menu;
  ASSERT_TRUE(menu_bar::install(a.app, actions));
  EXPECT_FALSE(a.shell.menu_bar.menu()[1].enabled);

  ASSERT_TRUE(a.shell.menu_bar.choose(menu_bar::kAutoReplyPause));
  EXPECT_TRUE(paused(a.app));
  EXPECT_TRUE(std::filesystem::exists(a.marker()));
  EXPECT_TRUE(a.shell.menu_bar.menu()[1].enabled);
  EXPECT_TRUE(a.shell.menu_bar.menu()[1].checked);

  ASSERT_TRUE(a.shell.menu_bar.choose(menu_bar::kAutoReplyPause));
  EXPECT_FALSE(paused(a.app));
  EXPECT_FALSE(std::filesystem::exists(a.marker()));
  EXPECT_TRUE(a.shell.menu_bar.menu()[1].enabled);
  EXPECT_FALSE(a.shell.menu_bar.menu()[1].checked);

  auto_reply_pause(a.app, true);
  EXPECT_TRUE(a.shell.menu_bar.menu()[1].checked);
  EXPECT_EQ(a.changes().size(), 3u);
}

boost::asio::awaitable<void> cancel_then_mark(app::AppHandle app, std::atomic<bool>* done) {
  co_await notification_action(app, "00000000-0000-0000-0000-000000000000", std::nullopt);
  done->store(true);
}

TEST(AutoReplyPause, NotificationCancelBeforeAnyTickDoesNothing) {
  PauseApp a;
  std::atomic<bool> done{false};
  a.core->runtime.spawn(cancel_then_mark(a.app, &done));
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(done);
  EXPECT_TRUE(a.changes().empty());
}

}  // namespace
}  // namespace ostrel::auto_reply
