// The program's host and the cancel command on a whole application with
// the in-memory shell and keyring.
#include <gtest/gtest.h>

#include "desktop/account/account_state.h"
#include "desktop/account/source_access.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/app/command_table.h"
#include "desktop/app/overnight_state.h"
#include "desktop/assistant/overnight_pipeline/cancel_command.h"
#include "desktop/assistant/overnight_pipeline/pipeline.h"

namespace ostrel::overnight::pipeline {
namespace {

using json::Json;
using ostrel_account::testing::AccountApp;

struct HostApp {
  AccountApp t;
  std::vector<Json> progress;
  std::unique_ptr<Host> host;

  explicit HostApp(bool photos = true) {
    AppHostConfig config;
    config.owner = "owner-1";
    config.model = "gemma4:12b";
    config.cancel = t.app.state<OvernightState>().cancelled;
    config.generation = t.account().generation.load();
    config.photos = photos;
    config.progress = [this](Json value) { progress.push_back(std::move(value)); };
    host = app_host(t.app, std::move(config));
  }
};

TEST(AppHost, ACheckpointPublishesItsSourceBeforeItIsSent) {
  HostApp h;
  // No worker ships with this application: the store fails, the progress was set first.
  auto checkpoint = h.t.run(h.host->store(Json{{"command", "overnight_checkpoint"}, {"source", "messages"}}));
  EXPECT_FALSE(checkpoint);
  ASSERT_EQ(h.progress.size(), 1u);
  EXPECT_EQ(h.progress[0], (Json{{"stage", "reading"}, {"source", "messages"}}));
  auto other = h.t.run(h.host->store(Json{{"command", "overnight_items"}}));
  EXPECT_FALSE(other);
  EXPECT_EQ(h.progress.size(), 1u);
}

TEST(AppHost, SourceAccessAndTheAccountGeneration) {
  HostApp h;
  auto& access = h.t.app.state<source_access::SourceAccess>();
  for (const char* source : {"messages", "whatsapp", "signal", "telegram", "contacts"}) access.set_mode(source, "off");
  EXPECT_TRUE(h.host->allowed("calendar"));
  EXPECT_TRUE(h.host->allowed("photos"));
  EXPECT_FALSE(h.host->allowed("messages"));
  EXPECT_FALSE(h.host->allowed("telegram"));
  EXPECT_FALSE(h.host->allowed("gmail"));
  EXPECT_FALSE(h.host->allowed("instagram"));
  access.set_mode("messages", "read_only");
  EXPECT_TRUE(h.host->allowed("messages"));
  access.set_instagram_inbox("owner-2", true);
  EXPECT_FALSE(h.host->allowed("instagram"));
  access.set_instagram_inbox("owner-1", true);
  EXPECT_TRUE(h.host->allowed("instagram"));
  EXPECT_FALSE(h.host->cancelled());

  h.t.account().generation.fetch_add(1);
  for (const char* source : {"calendar", "messages", "photos", "instagram"}) EXPECT_FALSE(h.host->allowed(source));
  EXPECT_TRUE(h.host->cancelled());

  HostApp other(false);
  EXPECT_FALSE(other.host->allowed("photos"));
}

// A run that starts before anything read the owner's Instagram folder in
// this program (the scheduled start, Run now before the Instagram page was
// opened) asks for the inbox switch kept there, as the program's wiring
// restores it, instead of finding it off.
TEST(AppHost, InstagramIsRestoredFromTheOwnersFolderBeforeItIsJudged) {
  HostApp h;
  auto& access = h.t.app.state<source_access::SourceAccess>();
  std::vector<std::string> asked;
  access.on_restore_instagram([&asked, &access](const app::AppHandle&, const std::string& owner) {
    asked.push_back(owner);
    access.restore_instagram(owner, true, false);
  });
  EXPECT_TRUE(h.host->allowed("instagram"));
  EXPECT_EQ(asked, std::vector<std::string>{"owner-1"});
  access.set_instagram_inbox("owner-1", false);
  access.on_restore_instagram(nullptr);
  EXPECT_FALSE(h.host->allowed("instagram")) << "an inbox turned off stays off";
}

TEST(OvernightCancel, SetsTheSharedFlagAndSucceedsTwice) {
  AccountApp t;
  app::CommandTable table;
  register_cancel_command(table);
  const auto* entry = table.find("overnight_cancel");
  ASSERT_TRUE(entry && entry->sync_body);
  const app::CommandCall call{t.app, "main"};
  const app::Args args(Json::object());
  auto flag = t.app.state<OvernightState>().cancelled;
  for (int i = 0; i < 2; ++i) {
    auto reply = entry->sync_body(call, args);
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::get<Json>(*reply), Json(nullptr));
    EXPECT_TRUE(flag->load());
  }
}

}  // namespace
}  // namespace ostrel::overnight::pipeline
