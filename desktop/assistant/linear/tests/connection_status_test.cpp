#include "desktop/assistant/linear/connection_status.h"

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/account/secret_backend.h"
#include "desktop/assistant/linear/tests/linear_app.h"

namespace ostrel::linear {
namespace {

using testing::kLinearService;
using json::Json;
using testing::kOwner;
using testing::LinearApp;

Json status_of(LinearApp& t, const std::string& owner = kOwner) {
  auto status = t.run(linear_status(t.app, owner));
  return status ? *status : Json(status.error());
}

std::string error_of(std::expected<void, std::string> result) { return result ? "" : result.error(); }

TEST(LinearStatus, TellsWhetherAWritableConnectionIsSaved) {
  LinearApp t;
  EXPECT_EQ(status_of(t), (Json{{"connected", false}, {"source", nullptr}, {"label", nullptr},
                                {"access", "read_write"}, {"generation", 0}}));

  t.secrets->put(kLinearService, slot(kOwner), R"({"source":"codex","label":"Linear through Codex"})");
  EXPECT_EQ(status_of(t), (Json{{"connected", false}, {"source", "codex"}, {"label", "Linear through Codex"},
                                {"access", "read_write"}, {"generation", 0}}));

  ASSERT_TRUE(save(t.app, kOwner, Record{"read_write", "direct", "Linear connected directly", {}, nullptr}));
  EXPECT_EQ(status_of(t)["connected"], true);
}

TEST(LinearStatus, ReportsTheKeychainAndTheStoredBytes) {
  LinearApp t;
  t.secrets->put(kLinearService, slot(kOwner), "{not json");
  EXPECT_EQ(status_of(t), Json(kUnreadableText));
  t.secrets->read_failure = keychain::kAuthFailed;
  EXPECT_EQ(status_of(t), Json(kKeychainAccessText));
}

TEST(LinearStatus, EachOwnerHasASlotOfItsOwnAndOnlyTheSignedInOneIsAnswered) {
  LinearApp t;
  ASSERT_TRUE(save(t.app, kOwner, Record{"read_write", "codex", "Linear through Codex", {}, nullptr}));
  EXPECT_EQ(slot(kOwner), crypto::sha256_hex(kOwner));
  EXPECT_EQ(slot(kOwner).size(), 64u);
  EXPECT_EQ(status_of(t, "owner-2"), Json("Ostrel account changed"));
  t.sign_in("owner-2");
  EXPECT_EQ(status_of(t, "owner-2")["connected"], false);
  EXPECT_EQ(status_of(t, kOwner), Json("Ostrel account changed"));
  EXPECT_EQ(error_of(t.run(disconnect_linear(t.app, kOwner))), "Ostrel account changed");
  EXPECT_EQ(error_of(t.run(cancel_linear_connection(t.app, kOwner))), "Ostrel account changed");
  EXPECT_EQ(t.generation(), 0u);
  EXPECT_TRUE(t.stored(kOwner));

  t.sign_out();
  EXPECT_EQ(status_of(t, kOwner), Json("Sign in to Ostrel first"));
}

TEST(LinearDisconnect, RemovesTheRecordMovesTheGenerationAndTellsTheWindows) {
  LinearApp t;
  ASSERT_TRUE(save(t.app, kOwner, Record{"read_write", "codex", "Linear through Codex", {}, nullptr}));
  EXPECT_EQ(error_of(t.run(disconnect_linear(t.app, kOwner))), "");
  EXPECT_FALSE(t.stored());
  EXPECT_EQ(t.generation(), 1u);
  ASSERT_EQ(t.events_named(kConnectionChangedEvent), 1u);
  EXPECT_EQ(t.shell.events().back().payload, Json(kOwner));

  // Nothing saved is no failure and still tells the windows.
  EXPECT_EQ(error_of(t.run(disconnect_linear(t.app, kOwner))), "");
  EXPECT_EQ(t.generation(), 2u);
  EXPECT_EQ(t.events_named(kConnectionChangedEvent), 2u);
}

TEST(LinearDisconnect, AFailedRemovalKeepsTheRecordButNotTheGeneration) {
  LinearApp t;
  ASSERT_TRUE(save(t.app, kOwner, Record{"read_write", "codex", "Linear through Codex", {}, nullptr}));
  t.secrets->remove_failure = keychain::kNotAvailable;
  EXPECT_EQ(error_of(t.run(disconnect_linear(t.app, kOwner))), kDisconnectText);
  EXPECT_TRUE(t.stored());
  EXPECT_EQ(t.generation(), 1u);
  EXPECT_EQ(t.events_named(kConnectionChangedEvent), 0u);
}

TEST(LinearSave, AFailedWriteIsReportedAndLeavesTheEarlierItem) {
  LinearApp t;
  Record first{"read_write", "codex", "Linear through Codex", {}, nullptr};
  ASSERT_TRUE(save(t.app, kOwner, first));
  t.secrets->write_failure = keychain::kNotAvailable;
  EXPECT_EQ(error_of(save(t.app, kOwner, Record{"read_write", "direct", "x", {}, nullptr})), kSaveText);
  EXPECT_EQ(read_record(*t.stored()), first);
}

TEST(LinearCancel, OnlyMovesTheGeneration) {
  LinearApp t;
  ASSERT_TRUE(save(t.app, kOwner, Record{"read_write", "codex", "Linear through Codex", {}, nullptr}));
  EXPECT_EQ(error_of(t.run(cancel_linear_connection(t.app, kOwner))), "");
  EXPECT_EQ(error_of(t.run(cancel_linear_connection(t.app, kOwner))), "");
  EXPECT_EQ(status_of(t)["generation"], 2);
  EXPECT_TRUE(t.stored());
  EXPECT_EQ(t.events_named(kConnectionChangedEvent), 0u);
}

}  // namespace
}  // namespace ostrel::linear
