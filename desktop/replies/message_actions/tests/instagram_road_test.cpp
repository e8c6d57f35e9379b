// A reviewed Instagram message from preparation to its outcome, through the
// real Instagram worker script in a virtual environment with the stand-in
// client.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/account/owner_guard.h"
#include "desktop/replies/message_actions/tests/road_fixture.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/operation.h"
#include "desktop/sources/instagram/sending.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/sources/instagram/tests/instagram_app.h"

namespace ostrel::message_actions {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using instagram::testing::StandInVenv;

constexpr char kPerson[] = "7";
const std::string kBroadcast = "direct_v2/threads/broadcast/text/";

struct InstagramRoad : ::testing::Test {
  RoadApp a;
  const StandInVenv* venv = &StandInVenv::shared();
  fs::path root;

  void SetUp() override {
    const fs::path base = a.data.path() / "instagram";
    fs::create_directories(base);
    fs::create_directory_symlink(venv->folder, base / "venv");
    venv->scenario(Json{{"account", {{"pk", "42"}, {"username", "owner.one"}}}});
    root = instagram::account_root(a.t.app, kOwner).value();
    ASSERT_TRUE(instagram::session_store(a.t.app)->save(
        kOwner, root, crypto::as_bytes(R"({"authorization_data":{"ds_user_id":"42"}})")));
    for (const char* action : {"inbox_enable", "verify"}) {
      auto done = a.t.run(instagram::instagram_operation(a.t.app, instagram::OperationRequest{.action = action}));
      ASSERT_TRUE(done) << done.error();
    }
    ASSERT_TRUE(instagram::save_routes(root, "42", {{kPerson, "900"}}, {}));
    ASSERT_TRUE(instagram::write_private(root / instagram::kSendFlagName, "1"));
    const Json thread = {{"thread", {{"thread_id", "900"}, {"is_group", false}, {"users", {{{"pk", kPerson}}}}}}};
    venv->scenario(Json{{"account", {{"pk", "42"}, {"username", "owner.one"}}},
                        {"answers", {{"direct_v2/threads/900/", thread},
                                     {kBroadcast, {{"payload", {{"item_id", "555"}}}}}}}});
  }
  std::size_t sends() {
    auto requests = venv->requests();
    return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), kBroadcast));
  }
};

TEST_F(InstagramRoad, AConfirmedMessageIsSubmittedOnce) {
  const auto id = message_id(1);
  auto prepared = a.prepare(id, "See you at 7", "instagram", kPerson);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ((*prepared)["draft"]["route"], "ig:900:7");
  EXPECT_EQ(sends(), 0u);
  auto sent = a.confirm(id);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["state"], "submitted");
  EXPECT_EQ((*sent)["receipt"], instagram::kSubmittedText);
  EXPECT_EQ(sends(), 1u);
  EXPECT_EQ(state_of(a.confirm(id)), "submitted");
  EXPECT_EQ(sends(), 1u) << "a final record is never sent again";
}

TEST_F(InstagramRoad, TurningSendingOffAfterTheReviewSendsNothing) {
  const auto id = message_id(2);
  ASSERT_TRUE(a.prepare(id, "See you at 7", "instagram", kPerson));
  fs::remove(root / instagram::kSendFlagName);
  auto confirmed = a.confirm(id);
  EXPECT_EQ(state_of(confirmed), "cancelled") << "the review no longer matches";
  EXPECT_EQ(sends(), 0u);
  // Past the review, the send itself still refuses without the switch.
  EXPECT_EQ(a.t.run(instagram::send_dm(a.t.app, kOwner, ostrel_account::account_generation(a.t.app), "900", kPerson,
                                       "hi", "00000000-0000-4000-8000-000000000000"))
                .state,
            "not_started");
}

}  // namespace
}  // namespace ostrel::message_actions
