#include "desktop/sources/instagram/sending.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/sqlite.h"
#include "desktop/account/owner_guard.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/operation.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/sources/instagram/tests/instagram_app.h"

namespace ostrel::instagram {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::InstagramApp;
using testing::kOwner;

constexpr char kSession[] = R"({"authorization_data":{"ds_user_id":"42"}})";

void bind_cache(const fs::path& root, const std::string& owner_id) {
  auto db = sqlite::Database::open((root / "cache.sqlite").string(), sqlite::OpenMode::ReadWriteCreate).value();
  ASSERT_TRUE(db.exec("CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
  auto insert = db.prepare("INSERT INTO metadata VALUES ('ownerId', ?1)").value();
  ASSERT_TRUE(insert.bind(1, std::string_view(owner_id)));
  ASSERT_TRUE(insert.run());
}

struct SendingTest : ::testing::Test {
  InstagramApp t;
  fs::path root;
  void SetUp() override {
    t.sign_in();
    root = account_root(t.app, kOwner).value();
  }
  void connect() {
    fs::create_directories(t.base() / "venv" / "bin");
    testing::write_file(t.base() / "venv" / "bin" / "python", "", 0700);
    ASSERT_TRUE(session_store(t.app)->save(kOwner, root, crypto::as_bytes(kSession)));
  }
};

TEST_F(SendingTest, TheSwitchTurnsOnOnlyWhileConnected) {
  EXPECT_EQ(testing::error_of(t.run(instagram_send_set(t.app, kOwner, true))), kConnectFirstText);
  EXPECT_EQ(testing::error_of(t.run(instagram_send_status(t.app, "owner-2"))), "Ostrel account changed");
  connect();
  EXPECT_EQ(t.run(instagram_send_set(t.app, kOwner, true)).value(),
            (Json{{"connected", true}, {"enabled", true}, {"owner", kOwner}}));
  EXPECT_EQ(testing::read_file(root / kSendFlagName), "1");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(t.run(instagram_send_set(t.app, kOwner, false)).value()["enabled"], false);
}

TEST_F(SendingTest, AReviewNeedsTheOneConversationOfTheBoundAccount) {
  connect();
  testing::write_file(root / kSendFlagName, "1");
  auto review = [&](const std::string& person) { return t.run(send_review(t.app, kOwner, person, true)); };
  EXPECT_EQ(testing::error_of(review("7")), kConnectFirstText) << "no bound account yet";
  bind_cache(root, "42");
  EXPECT_EQ(testing::error_of(review("7")), kSyncFirstText) << "no routes yet";
  ASSERT_TRUE(save_routes(root, "42", {{"7", "900"}, {"8", "901"}}, {"8"}));
  EXPECT_EQ(testing::error_of(review("42")), kChooseConversationText);
  EXPECT_EQ(testing::error_of(review("8")), kAmbiguousText);
  EXPECT_EQ(testing::error_of(review("9")), kSyncFirstText);
  auto reviewed = review("7");
  ASSERT_TRUE(reviewed) << reviewed.error();
  EXPECT_EQ(reviewed->route, "ig:900:7");
  // Switching off after the review changes what the confirmation sees.
  fs::remove(root / kSendFlagName);
  auto confirmed = t.run(send_review(t.app, kOwner, "7", false));
  ASSERT_TRUE(confirmed);
  EXPECT_NE(confirmed->fingerprint, reviewed->fingerprint);
  EXPECT_EQ(t.run(send_dm(t.app, kOwner, ostrel_account::account_generation(t.app), "900", "7", "hi",
                          "00000000-0000-4000-8000-000000000000"))
                .state,
            "not_started");
  ASSERT_TRUE(save_routes(root, "43", {{"7", "900"}}, {}));
  EXPECT_EQ(testing::error_of(t.run(send_review(t.app, kOwner, "7", false))), kSyncFirstText);
}

TEST(SendRoutes, ParseOnlyAThreadAndAPerson) {
  EXPECT_EQ(parse_route("ig:900:7"), (std::pair<std::string, std::string>("900", "7")));
  for (const char* bad : {"ig:900:7:1", "ig:900", "ig::7", "tg:900:7", "ig:9a:7", "ig:900:"}) {
    EXPECT_FALSE(parse_route(bad)) << bad;
  }
}

TEST(SendReplies, OnlyACleanSubmittedReplyCountsAsSubmitted) {
  struct Case {
    const char* output;
    bool exited_ok;
    const char* state;
  };
  const Case cases[] = {
      {R"({"result": {"state": "submitted", "messageId": "1"}})", true, "submitted"},
      {R"({"result": {"state": "submitted"}})", false, "unknown"},
      {R"({"result": {"state": "not_started", "code": "InboxDisabled"}})", true, "not_started"},
      {R"({"result": {}})", true, "unknown"},
      {"", true, "unknown"},
      {"{\"result\": {\"state\": \"submitted\"}}\n{}", true, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto outcome = parse_send(c.output, c.exited_ok);
    EXPECT_EQ(outcome.state, c.state);
    EXPECT_EQ(outcome.message.has_value(), outcome.state == "submitted");
  }
}

}  // namespace
}  // namespace ostrel::instagram
