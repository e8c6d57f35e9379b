#include "desktop/account/source_access.h"

#include <gtest/gtest.h>

#include "desktop/account/message_access.h"
#include "desktop/account/message_state.h"
#include "desktop/account/tests/account_fixture.h"

namespace ostrel::source_access {
namespace {

using ostrel_account::testing::AccountApp;

TEST(SourceAccess, StartsWithEverySourceOff) {
  SourceAccess access;
  for (const char* source : {"messages", "whatsapp", "signal", "telegram", "contacts"}) {
    EXPECT_FALSE(access.readable(source)) << source;
    EXPECT_FALSE(access.archive_allowed("owner-1", source)) << source;
  }
  EXPECT_FALSE(access.instagram_entry());
  EXPECT_FALSE(access.interaction_sync("instagram"));
}

TEST(SourceAccess, ModesFollowTheirRules) {
  struct Step {
    const char* source;
    const char* mode;
    bool changed;
    Mode stored;  // of the source afterwards
  };
  const Step steps[] = {
      {"telegram", "interact", false, Mode::Off},
      {"telegram", "read_only", true, Mode::ReadOnly},
      {"telegram", "read_only", false, Mode::ReadOnly},
      {"whatsapp", "interact", true, Mode::Interact},
      {"Messages", "read_only", false, Mode::Off},
      {"messages", "READ_ONLY", false, Mode::Off},
      {"instagram", "read_only", false, Mode::Off},
      {"contacts", "", false, Mode::Off},
      {"whatsapp", "nonsense", true, Mode::Off},
  };
  SourceAccess access;
  for (const auto& s : steps) {
    EXPECT_EQ(access.set_mode(s.source, s.mode), s.changed) << s.source << " " << s.mode;
    EXPECT_EQ(access.mode(s.source), s.stored) << s.source << " " << s.mode;
  }
}

TEST(SourceAccess, TheInteractionSyncSwitchNeedsAMessagingSourceThatIsOn) {
  SourceAccess access;
  EXPECT_FALSE(access.set_interaction_sync("messages", true)) << "refused while off";
  EXPECT_FALSE(access.interaction_sync("messages"));
  access.set_mode("signal", "read_only");
  EXPECT_FALSE(access.set_interaction_sync("signal", true));
  EXPECT_FALSE(access.interaction_sync("signal"));

  access.set_mode("messages", "read_only");
  EXPECT_TRUE(access.set_interaction_sync("messages", true));
  EXPECT_TRUE(access.interaction_sync("messages"));
  EXPECT_TRUE(access.set_mode("messages", "off"));
  EXPECT_FALSE(access.interaction_sync("messages"));
  access.set_mode("messages", "read_only");
  EXPECT_FALSE(access.interaction_sync("messages")) << "the switch stays off";
}

TEST(SourceAccess, TheInstagramEntryBelongsToOneOwner) {
  SourceAccess access;
  EXPECT_FALSE(access.set_instagram_inbox("", true));
  EXPECT_TRUE(access.set_instagram_inbox("A", true));
  EXPECT_TRUE(access.set_instagram_sync("A", true));
  EXPECT_TRUE(access.instagram_sync("A"));
  EXPECT_TRUE(access.interaction_sync("instagram"));

  EXPECT_TRUE(access.set_instagram_sync("B", true)) << "another owner starts from nothing";
  EXPECT_EQ(access.instagram_entry(), (InstagramEntry{"B", false, false}));
  EXPECT_FALSE(access.set_instagram_sync("B", true));
  EXPECT_FALSE(access.instagram_sync("B"));

  access.restore_instagram("B", true, true);
  EXPECT_TRUE(access.set_instagram_inbox("B", false));
  EXPECT_EQ(access.instagram_entry(), (InstagramEntry{"B", false, false}));
  EXPECT_FALSE(access.restore_instagram("B", false, true)) << "sync cannot be on while the inbox is off";
  EXPECT_EQ(access.instagram_entry(), (InstagramEntry{"B", false, false}));
}

TEST(SourceAccess, TheArchiveMayUploadOnlyListedReadableSources) {
  SourceAccess access;
  EXPECT_TRUE(access.restore_archive("owner-1", {"messages", "signal", "contacts", "instagram"}));
  EXPECT_FALSE(access.restore_archive("owner-1", {"instagram", "messages"}));
  EXPECT_FALSE(access.archive_allowed("owner-1", "messages")) << "listed but off";
  access.set_mode("messages", "read_only");
  EXPECT_TRUE(access.archive_allowed("owner-1", "messages"));
  EXPECT_FALSE(access.archive_allowed("owner-2", "messages"));
  EXPECT_FALSE(access.archive_allowed("owner-1", "signal"));
  EXPECT_FALSE(access.archive_allowed("owner-1", "contacts"));
  EXPECT_FALSE(access.archive_allowed("owner-1", "instagram"));
  access.set_instagram_inbox("owner-1", true);
  EXPECT_TRUE(access.archive_allowed("owner-1", "instagram"));
  EXPECT_FALSE(access.restore_archive("", {"messages"}));
}

TEST(MessageAccess, SendsNeedInteractAndReadsNeedAnyAccess) {
  AccountApp t;
  auto& state = t.app.state<message_actions::MessageState>();
  state.access["whatsapp"] = "read_only";
  state.access["messages"] = "interact";
  state.access["telegram"] = "interact";
  state.generation = 7;
  EXPECT_EQ(message_actions::access(t.app, "whatsapp", true).error(),
            "Enable the required Messages access in Ostrel first");
  EXPECT_EQ(message_actions::access(t.app, "whatsapp", false).value(), 7u);
  EXPECT_EQ(message_actions::access(t.app, "messages", true).value(), 7u);
  EXPECT_FALSE(message_actions::access(t.app, "telegram", false));
  EXPECT_FALSE(message_actions::access(t.app, "signal", false));

  EXPECT_TRUE(message_actions::live(t.app, 0, 7));
  state.generation = 8;
  EXPECT_FALSE(message_actions::live(t.app, 0, 7));
  t.account().generation = 1;
  EXPECT_FALSE(message_actions::live(t.app, 0, 8));
  EXPECT_TRUE(message_actions::live(t.app, 1, 8));
  state.stop = true;
  EXPECT_FALSE(message_actions::live(t.app, 1, 8));
}

}  // namespace
}  // namespace ostrel::source_access
