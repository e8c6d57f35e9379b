#include "desktop/app/command_table.h"

#include <set>

#include <gtest/gtest.h>

#include "desktop/startup/builtin_commands.h"
#include "desktop/startup/entry.h"

namespace ostrel::app {
namespace {

TEST(CommandList, HoldsEveryNameOnceWithASignatureThatParses) {
  std::set<std::string_view> names;
  std::size_t sync = 0;
  for (const auto& listed : command_list()) {
    EXPECT_TRUE(names.insert(listed.name).second) << listed.name;
    EXPECT_TRUE(parse_signature(listed.signature).has_value()) << listed.name;
    if (listed.execution == Execution::Sync) ++sync;
  }
  EXPECT_EQ(names.size(), kCommandCount);
  EXPECT_EQ(sync, kSyncCommandCount);
}

TEST(CommandTable, TheProgramsTablePassesItsCheck) {
  CommandTable table;
  register_all_commands(table);
  EXPECT_TRUE(table.check().has_value()) << table.check().error();
  EXPECT_TRUE(table.find("greet")->served());
  EXPECT_TRUE(table.find("instagram_relationships_sync_status")->served());
  CommandTable bare;
  EXPECT_FALSE(bare.find("greet")->served());
}

TEST(CommandTable, CheckReportsRegistrationMistakes) {
  SyncBody sync = [](const CommandCall&, const Args&) -> CommandReply { return Json(nullptr); };
  AsyncBody async = [](const CommandCall&, const Args&) -> boost::asio::awaitable<CommandReply> { co_return Json(nullptr); };
  struct Case {
    const char* name;
    std::function<void(CommandTable&)> mistake;
    const char* says;
  };
  const Case cases[] = {
      {"unknown name", [&](CommandTable& t) { t.serve("greeting", sync); }, "unknown command greeting"},
      {"two bodies", [&](CommandTable& t) { t.serve("greet", sync); t.serve("greet", sync); }, "greet has two bodies"},
      {"synchronous served as a task", [&](CommandTable& t) { t.serve("greet", async); }, "greet was registered as asynchronous"},
      {"task served synchronously", [&](CommandTable& t) { t.serve("overnight_status", sync); }, "overnight_status was registered as synchronous"},
  };
  for (const auto& c : cases) {
    CommandTable table;
    c.mistake(table);
    auto checked = table.check();
    ASSERT_FALSE(checked) << c.name;
    EXPECT_NE(checked.error().find(c.says), std::string::npos) << c.name << ": " << checked.error();
  }
  static const CommandSpec kShort[] = {{"greet", Area::Startup, Execution::Sync, "name:text"}};
  auto short_list = CommandTable(kShort).check();
  ASSERT_FALSE(short_list);
  EXPECT_NE(short_list.error().find("holds 1 commands, not 315"), std::string::npos);
}

TEST(CommandTable, UnbuiltAreasNameThemselves) {
  EXPECT_EQ(not_available_text(Area::Calendar), "The calendar is not available yet");
  EXPECT_EQ(not_available_text(Area::Telegram), "Telegram is not available yet");
}

}  // namespace
}  // namespace ostrel::app
