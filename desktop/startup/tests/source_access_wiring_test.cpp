// A changed access mode wakes the interaction sync through the wiring of the
// program's state objects.
#include <gtest/gtest.h>

#include "desktop/account/source_access.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/sources/interaction_sync/interaction_sync_state.h"

namespace ostrel::source_access {
namespace {

using ostrel_account::testing::AccountApp;

TEST(SourceAccess, RecordingAChangedModeWakesTheInteractionSync) {
  AccountApp t;
  auto& wake = t.app.state<interaction_sync::InteractionSyncState>().wake;
  record(t.app, "messages", "read_only");
  EXPECT_TRUE(wake.exchange(false));
  record(t.app, "messages", "read_only");
  EXPECT_FALSE(wake.exchange(false));
}

}  // namespace
}  // namespace ostrel::source_access
