#include "desktop/sources/instagram/operation.h"

#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/account/account_state.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/sources/instagram/tests/instagram_app.h"

namespace ostrel::instagram {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::InstagramApp;
using testing::kOwner;
using testing::kSessionService;
using testing::StandInVenv;
using Result = std::expected<Json, std::string>;
using namespace std::chrono_literals;

const Json kAccount = {{"pk", "42"}, {"username", "owner.one"}, {"full_name", "Owner One"}};
constexpr char kSession[] = R"({"authorization_data":{"ds_user_id":"42","sessionid":"s"}})";

struct OperationTest : ::testing::Test {
  InstagramApp t;
  const StandInVenv* venv = nullptr;
  fs::path root;

  void SetUp() override {
    t.sign_in();
    venv = &t.install();
    venv->scenario(Json{{"account", kAccount}});
    root = account_root(t.app, kOwner).value();
  }
  void connect() { ASSERT_TRUE(session_store(t.app)->save(kOwner, root, crypto::as_bytes(kSession))); }
  Result operate(OperationRequest request) { return t.run(instagram_operation(t.app, std::move(request))); }
  Result operate(const std::string& action) { return operate(OperationRequest{.action = action}); }
  std::optional<std::string> stored() { return t.secrets->get(kSessionService, session::slot(kOwner, root)); }
};

TEST_F(OperationTest, RequestsAreCheckedBeforeAnyWorkerStarts) {
  connect();
  const std::string digits100(100, '1');
  struct Case {
    const char* name;
    OperationRequest request;
    std::string error;
  };
  const Case cases[] = {
      {"list in capitals", {.action = "profile_people", .handle = "ann", .list = "Followers"}, kChooseListText},
      {"automatic follower page", {.action = "followers", .expected_owner = kOwner, .automatic = true},
       kAutomaticText},
      {"automatic without an owner", {.action = "updates", .automatic = true}, kAutomaticText},
      {"automatic later page", {.action = "profile_thread", .handle = "ann", .cursor = "c", .expected_owner = kOwner,
                                .automatic = true}, kAutomaticText},
      {"unknown action", {.action = "send_dm"}, kUnknownActionText},
      {"another owner", {.action = "status", .expected_owner = "owner-2"}, "Ostrel account changed"},
      {"31 characters", {.action = "updates", .handle = std::string(31, 'a')}, kInvalidUsernameText},
      {"hyphen", {.action = "updates", .handle = "an-n"}, kInvalidUsernameText},
      {"a follower list of another", {.action = "followers", .handle = "ann"}, kOwnListsText},
      {"spaces only", {.action = "followers", .handle = "  "}, kInvalidUsernameText},
      {"surrounding space", {.action = "updates", .handle = " ann"}, kInvalidUsernameText},
      {"profile without handle", {.action = "profile_context"}, kChooseProfileText},
      {"control character in cursor", {.action = "profile_context", .handle = "ann", .cursor = "a\x7f"},
       kInvalidPageText},
      {"C1 control in cursor", {.action = "interactions", .handle = "ann", .cursor = "a\xc2\x85"}, kInvalidPageText},
      {"long cursor", {.action = "interactions", .handle = "ann", .cursor = std::string(2'049, 'c')},
       kInvalidPageText},
      {"thread without id", {.action = "thread"}, kChooseConversationText},
      {"thread id with a letter", {.action = "thread", .thread_id = "12a"}, kInvalidConversationText},
      {"thread id of 101 digits", {.action = "thread", .thread_id = digits100 + "1"}, kInvalidConversationText},
      {"other prefix", {.action = "likes", .media_id = "story:1"}, kChoosePostText},
      {"post without digits", {.action = "likes", .media_id = "post:"}, kInvalidPostText},
      {"post of 81 digits", {.action = "comments", .media_id = "post:" + std::string(81, '1')}, kInvalidPostText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::error_of(operate(c.request)), c.error);
  }
  EXPECT_TRUE(venv->requests().empty());
}

TEST_F(OperationTest, WithoutAnEnvironmentSetupIsAskedForAndNamesWhatIsMissing) {
  fs::remove(t.base() / "venv");
  t.state().tool_folders = std::vector<fs::path>{};
  auto reply = operate("status");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["setupRequired"], true);
  EXPECT_EQ((*reply)["setupUnavailable"], kNeedsToolsText);
}

TEST_F(OperationTest, AHandOverSessionIsStoredByTheNextStatusUnlessOthersCanReadIt) {
  EXPECT_EQ(operate("status").value(), (Json{{"connected", false}, {"setupRequired", false}}));
  testing::write_file(root / session::kHandOverName, kSession, 0644);
  EXPECT_EQ(operate("status").value()["connected"], false);
  EXPECT_FALSE(fs::exists(root / session::kHandOverName)) << "a session others could read is erased";
  testing::write_file(root / session::kHandOverName, kSession, 0600);
  auto reply = operate("status");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["connected"], true);
  EXPECT_EQ((*reply)["result"], (Json{{"inboxEnabled", false}}));
  EXPECT_EQ((*reply)["sendEnabled"], false);
  EXPECT_EQ(stored(), kSession);
  EXPECT_FALSE(fs::exists(root / session::kHandOverName));
  EXPECT_TRUE(venv->requests().empty()) << "status asks Instagram nothing";
}

TEST_F(OperationTest, AVerifiedSessionWithRotatedCookiesIsStoredAndNeverShown) {
  connect();
  venv->scenario(Json{{"account", kAccount}, {"rotate", true}});
  auto reply = operate("verify");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["cache"]["ownerId"], "42");
  EXPECT_FALSE(json::dump(*reply).find("sessionSettings") != std::string::npos);
  EXPECT_NE(stored()->find("rotated"), std::string::npos);
  EXPECT_EQ(t.shell.events().back().event, "ostrel-contacts-changed");
}

TEST_F(OperationTest, WorkerFailuresBecomeTheOwnersTexts) {
  connect();
  venv->scenario(Json{{"account", kAccount}, {"errors", {{"accounts/current_user/", "ClientNotFoundError"}}}});
  EXPECT_EQ(testing::error_of(operate("verify")), read_stopped_text("ClientNotFoundError"));
  venv->scenario(Json{{"account", kAccount}, {"errors", {{"accounts/current_user/", "ChallengeRequired"}}}});
  EXPECT_EQ(testing::error_of(operate("verify")), read_stopped_text("ChallengeRequired"));
  EXPECT_EQ(testing::error_of(operate("verify")), kPausedText) << "a challenge pauses the account";
  EXPECT_EQ(stored(), kSession) << "a session that was already there stays";
}

TEST_F(OperationTest, AnAutomaticRefreshWhileTheLockIsHeldIsSkipped) {
  connect();
  ASSERT_TRUE(t.state().operation.try_lock());
  app::AsyncLock::Guard held(&t.state().operation);
  auto reply = operate(OperationRequest{.action = "inbox", .expected_owner = kOwner, .automatic = true});
  EXPECT_EQ(reply.value(), (Json{{"refreshSkipped", true}}));
  t.state().operation_wait = std::chrono::milliseconds(200);
  EXPECT_EQ(testing::error_of(operate("status")), kBusyText);
}

TEST_F(OperationTest, ASignOutWhileTheWorkerRunsWithholdsItsResults) {
  connect();
  venv->scenario(Json{{"account", kAccount}, {"hold", true}});
  auto running = boost::asio::co_spawn(t.core->runtime.executor(),
                                       instagram_operation(t.app, OperationRequest{.action = "verify"}),
                                       boost::asio::use_future);
  for (int i = 0; i < 3000 && !fs::exists(venv->client / "held"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(venv->client / "held"));
  t.sign_out();
  testing::write_file(venv->client / "release", "");
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(testing::error_of(running.get()), kWithheldText);
  for (const auto& e : t.shell.events()) EXPECT_NE(e.event, "ostrel-contacts-changed");
}

TEST_F(OperationTest, DisconnectForgetsTheSessionAndTheSendFiles) {
  connect();
  testing::write_file(root / kSendFlagName, "1");
  EXPECT_EQ(operate("disconnect").value(), (Json{{"connected", false}, {"setupRequired", false}}));
  EXPECT_FALSE(stored());
  EXPECT_FALSE(fs::exists(root / kSendFlagName));
  EXPECT_EQ(operate("status").value()["connected"], false);
  EXPECT_TRUE(venv->requests().empty());
}

TEST_F(OperationTest, AfterADisconnectAnotherAccountCanBeConnected) {
  const fs::path file = t.data.path() / "session.json";
  t.state().picker = [&](const app::AppHandle&, const std::string&, const std::string&, const std::string&) {
    return telegram::FileChoice(std::optional<std::string>(file.string()));
  };
  testing::write_file(file, kSession, 0600);
  auto first = operate("import");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["cache"]["ownerId"], "42");
  ASSERT_TRUE(operate("disconnect"));

  const Json other = {{"pk", "43"}, {"username", "owner.two"}, {"full_name", "Owner Two"}};
  testing::write_file(file, R"({"authorization_data":{"ds_user_id":"43","sessionid":"t"}})", 0600);
  venv->scenario(Json{{"account", other}});
  auto second = operate("import");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["connected"], true);
  EXPECT_EQ((*second)["cache"]["ownerId"], "43");
  EXPECT_EQ((*second)["cache"]["owner"], "owner.two");

  // A kept session that turns out to sign in someone else is told in words.
  venv->scenario(Json{{"account", kAccount}});
  EXPECT_EQ(testing::error_of(operate("verify")), kOtherAccountText);
  EXPECT_EQ(operate("status").value()["cache"]["ownerId"], "43");
}

TEST_F(OperationTest, TheFileChoosersSayWhyNothingWasTaken) {
  const fs::path file = t.data.path() / "session.json";
  const fs::path big = t.data.path() / "big.json";
  testing::write_file(file, kSession, 0600);
  testing::write_file(big, std::string(2'000'001, ' '), 0600);
  telegram::FileChoice answer;
  std::function<void()> while_open = [] {};
  t.state().picker = [&](const app::AppHandle&, const std::string&, const std::string&, const std::string&) {
    while_open();
    return answer;
  };
  struct Case {
    const char* action;
    telegram::FileChoice chosen;
    std::string error;
  };
  const Case cases[] = {
      {"import", std::unexpected(std::string("no dialog")), "Session picker unavailable"},
      {"import", std::optional<std::string>(), "No session selected"},
      {"import", std::optional<std::string>("relative/session.json"), "No session selected"},
      {"import", std::optional<std::string>(big.string()), "Invalid session file size"},
      {"import", std::optional<std::string>((t.data.path() / "missing.json").string()), "Session file unavailable"},
      {"import_preview", std::unexpected(std::string("no dialog")), "File picker unavailable"},
      {"import_preview", std::optional<std::string>(), "No preview selected"},
      {"import_preview", std::optional<std::string>((t.data.path() / "missing.json").string()), "Preview unavailable"},
      {"import_preview", std::optional<std::string>(t.data.path().string()),
       "Choose a saved Instagram preview smaller than 2 MB"},
      {"import_preview", std::optional<std::string>(big.string()), "Choose a saved Instagram preview smaller than 2 MB"},
      // A file that is no saved preview reaches the worker, which refuses it.
      {"import_preview", std::optional<std::string>(file.string()), kPreviewFailedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.error);
    if (std::string(c.action) == "import_preview") connect();
    answer = c.chosen;
    EXPECT_EQ(testing::error_of(operate(c.action)), c.error);
    if (std::string(c.action) == "import") EXPECT_FALSE(stored());
  }

  // A change of account while a dialog is open takes nothing (a sign-out
  // moves the account generation on).
  answer = std::optional<std::string>(file.string());
  while_open = [&] {
    t.sign_out();
    t.app.state<ostrel_account::AccountState>().generation.fetch_add(1);
  };
  EXPECT_EQ(testing::error_of(operate("import_preview")), "Ostrel account changed");
  t.sign_in();
  (void)session_store(t.app)->remove(kOwner, root);
  EXPECT_EQ(testing::error_of(operate("import")), "Ostrel account changed; session not imported");
  t.sign_in();
  EXPECT_FALSE(stored());
}

TEST_F(OperationTest, AnImportedSessionThatFailsVerificationIsRemovedAgain) {
  const fs::path file = t.data.path() / "session.json";
  testing::write_file(file, kSession, 0600);
  t.state().picker = [&](const app::AppHandle&, const std::string&, const std::string&, const std::string&) {
    return telegram::FileChoice(std::optional<std::string>(file.string()));
  };
  venv->scenario(Json{{"account", kAccount}, {"errors", {{"accounts/current_user/", "LoginRequired"}}}});
  EXPECT_EQ(testing::error_of(operate("import")), read_stopped_text("LoginRequired"));
  EXPECT_FALSE(stored());
  fs::permissions(file, fs::perms(0644));
  EXPECT_EQ(testing::error_of(operate("import")), "Choose a private session file with mode 600");
}

}  // namespace
}  // namespace ostrel::instagram
