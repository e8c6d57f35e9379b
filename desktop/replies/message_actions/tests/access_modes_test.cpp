// The live access modes: effective changes move the generation once and
// empty the prepared registry; everything else changes nothing.
#include <gtest/gtest.h>

#include "desktop/account/message_access.h"
#include "desktop/account/message_state.h"
#include "desktop/account/source_access.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/replies/message_actions/access_modes.h"

namespace ostrel::message_actions {
namespace {

TEST(AccessModes, EffectiveChangesMoveTheGenerationAndEmptyTheRegistry) {
  ostrel_account::testing::AccountApp t;
  auto& state = t.app.state<MessageState>();
  EXPECT_EQ(access(t.app, "messages", false).error(), "Enable the required Messages access in Ostrel first");
  EXPECT_TRUE(live(t.app, 0, 0));

  messaging_set_access(t.app, "messages", "interact");
  EXPECT_EQ(state.generation.load(), 1u);
  state.prepared["id-1"] = PreparedEntry{"owner", 0, 1, "f"};
  messaging_set_access(t.app, "messages", "interact");
  EXPECT_EQ(state.generation.load(), 1u);
  EXPECT_EQ(state.prepared.size(), 1u) << "the same mode keeps registrations";
  EXPECT_EQ(access(t.app, "messages", true).value(), 1u);
  EXPECT_EQ(send_generation(t.app, "messages").value(), 1u);

  messaging_set_access(t.app, "messages", "read_only");
  EXPECT_EQ(state.generation.load(), 2u);
  EXPECT_TRUE(state.prepared.empty());
  EXPECT_FALSE(access(t.app, "messages", true));
  EXPECT_EQ(access(t.app, "messages", false).value(), 2u);

  messaging_set_access(t.app, "whatsapp", "interactt");
  EXPECT_EQ(state.access["whatsapp"], "off");
  EXPECT_EQ(t.app.state<source_access::SourceAccess>().mode("whatsapp"), source_access::Mode::Off);
  const auto before = state.generation.load();
  messaging_set_access(t.app, "signal", "read_only");
  EXPECT_EQ(state.generation.load(), before);
  EXPECT_FALSE(state.access.contains("signal"));
  EXPECT_EQ(send_generation(t.app, "signal").value(), before);
  EXPECT_EQ(send_generation(t.app, "sms").error(), "Enable the required Messages access in Ostrel first");

  state.stop.store(true);
  EXPECT_FALSE(live(t.app, 0, before));
}

}  // namespace
}  // namespace ostrel::message_actions
