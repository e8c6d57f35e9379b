#include "desktop/sources/instagram/session_store.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/sources/instagram/tests/instagram_app.h"

namespace ostrel::instagram::session {
namespace {

namespace fs = std::filesystem;
using instagram::testing::kSessionService;
using instagram::testing::mode_of;
using instagram::testing::read_file;
using instagram::testing::write_file;

constexpr char kSession[] = R"({"uuids":{"phone_id":"p"},"authorization_data":{"ds_user_id":"42","sessionid":"s"}})";
constexpr char kNormalized[] = R"({"authorization_data":{"ds_user_id":"42","sessionid":"s"},"uuids":{"phone_id":"p"}})";

ByteView bytes(std::string_view text) { return crypto::as_bytes(text); }

std::string text_of(const Loaded& loaded) {
  if (!loaded) return "error: " + loaded.error();
  if (!loaded->has_value()) return "none";
  return std::string((*loaded)->text());
}

struct StoreTest : ::testing::Test {
  std::shared_ptr<ostrel::testing::MemorySecrets> secrets = std::make_shared<ostrel::testing::MemorySecrets>();
  ostrel::testing::TempFolder folder{"instagram-session"};
  fs::path root = folder.path() / "root";
  Store store{kSessionService, *secrets};
  std::string name;

  void SetUp() override {
    fs::create_directories(root);
    name = store.bind("owner-1", root);
  }
  std::optional<std::string> stored() { return secrets->get(kSessionService, name); }
};

TEST_F(StoreTest, SlotNamesDependOnAccountAndFolder) {
  EXPECT_EQ(name.size(), 64u);
  EXPECT_EQ(name, slot("owner-1", root));
  EXPECT_NE(slot("owner-1", root), slot("owner-1", root / "other"));
  EXPECT_NE(slot("owner-1", root), slot("owner-2", root));
  // The length before the key keeps "ab"+"c/x" apart from "a"+"bc/x".
  EXPECT_NE(slot("ab", "c/x"), slot("a", "bc/x"));
}

TEST_F(StoreTest, SaveStoresTheNormalisedSessionAndRefusesOtherFiles) {
  EXPECT_EQ(store.save("owner-1", root, bytes(R"({"authorization_data":[1]})")).error(), kNotSessionText);
  EXPECT_EQ(store.save("owner-1", root, bytes("not json")).error(), kNotSessionText);
  ASSERT_TRUE(store.save("owner-1", root, bytes(kSession)));
  EXPECT_EQ(stored(), kNormalized);
  EXPECT_TRUE(store.present("owner-1", root));
  ASSERT_TRUE(store.remove("owner-1", root));
  EXPECT_FALSE(stored());
  EXPECT_FALSE(store.present("owner-1", root));
}

TEST_F(StoreTest, AHandOverFileMovesIntoTheKeyringOnlyWhenFitAndPrivate) {
  struct Case {
    const char* name;
    std::string contents;
    mode_t mode;
    std::string loaded;
  };
  const Case cases[] = {
      {"private session", kSession, 0600, kNormalized},
      {"readable by others", kSession, 0644, "none"},
      {"authorization is a list", R"({"authorization_data":[]})", 0600, "none"},
      {"not JSON", "{", 0600, "none"},
      {"over the limit", std::string(R"({"authorization_data":{},"x":")") + std::string(kSessionLimit, 'a') + "\"}",
       0600, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store.remove("owner-1", root));
    write_file(root / kHandOverName, c.contents, c.mode);
    EXPECT_EQ(text_of(store.load_slot(name, root)), c.loaded);
    EXPECT_FALSE(fs::exists(root / kHandOverName));
  }
}

TEST_F(StoreTest, AHandOverFileOfExactlyTheLimitIsRead) {
  std::string body = R"({"authorization_data":{},"x":")";
  body += std::string(kSessionLimit - body.size() - 2, 'a') + "\"}";
  ASSERT_EQ(body.size(), kSessionLimit);
  write_file(root / kHandOverName, body);
  EXPECT_EQ(text_of(store.load_slot(name, root)).size(), kSessionLimit);
}

TEST_F(StoreTest, ALinkNamedLikeTheHandOverIsRemovedWithoutTouchingItsTarget) {
  const fs::path target = folder.path() / "elsewhere.json";
  write_file(target, kSession);
  fs::create_symlink(target, root / kHandOverName);
  EXPECT_EQ(text_of(store.load_slot(name, root)), "none");
  EXPECT_FALSE(fs::is_symlink(root / kHandOverName));
  EXPECT_EQ(read_file(target), kSession);
}

TEST_F(StoreTest, AFailedMoveKeepsTheHandOverForTheNextLoad) {
  write_file(root / kHandOverName, kSession);
  secrets->write_failure = keychain::kNotAvailable;
  EXPECT_FALSE(store.load_slot(name, root));
  EXPECT_TRUE(fs::exists(root / kHandOverName));
  secrets->write_failure.reset();
  EXPECT_EQ(text_of(store.load_slot(name, root)), kNormalized);
  EXPECT_FALSE(fs::exists(root / kHandOverName));
}

TEST_F(StoreTest, RefreshesWriteOnlyIntoABoundSlotThatStillHoldsASession) {
  EXPECT_EQ(store.refresh_slot(name, root, bytes(kSession)).error(), kSignedOutText);  // nothing stored yet
  ASSERT_TRUE(store.save("owner-1", root, bytes(kSession)));
  const int writes = secrets->writes();
  ASSERT_TRUE(store.refresh_slot(name, root, bytes(kSession)));
  EXPECT_EQ(secrets->writes(), writes) << "an unchanged session is not written again";

  const std::string rotated = R"({"authorization_data":{"ds_user_id":"42","sessionid":"t"}})";
  EXPECT_EQ(store.refresh_slot(name, root, bytes("[]")).error(), kInvalidRefreshText);
  ASSERT_TRUE(store.refresh_slot(name, root, bytes(rotated)));
  EXPECT_EQ(stored(), rotated);

  EXPECT_EQ(store.refresh_slot(name, root / "other", bytes(rotated)).error(), kSignedOutText);
  store.bind("owner-2", root);
  EXPECT_EQ(store.refresh_slot(name, root, bytes(kSession)).error(), kSignedOutText);
  store.bind("owner-1", root);
  ASSERT_TRUE(store.remove("owner-1", root));
  EXPECT_EQ(store.refresh_slot(name, root, bytes(kSession)).error(), kSignedOutText);
  EXPECT_FALSE(stored()) << "a removed session is never recreated";
}

TEST(SessionInputLine, CarriesTheSessionAndTheReviewedMessageWithinTheirLimits) {
  const std::string session = R"({"authorization_data":{}})";
  EXPECT_EQ(input_line_with(bytes(session), std::nullopt)->text(), R"({"sessionSettings":{"authorization_data":{}}})" "\n");
  EXPECT_EQ(input_line_with(bytes(session), "{}")->text(),
            R"({"sessionSettings":{"authorization_data":{}},"sendDm":{}})" "\n");
  struct Case {
    const char* name;
    std::string session;
    std::optional<std::string> extra;
  };
  const Case refused[] = {
      {"empty session", "", std::nullopt},
      {"session with a newline", "{\n}", std::nullopt},
      {"session not an object", "[1]", std::nullopt},
      {"empty extra", session, ""},
      {"extra not an object", session, "[]"},
      {"extra too long", session, "{" + std::string(kSendLimit - 1, ' ') + "}"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> extra;
    if (c.extra) {
      extra = *c.extra;
    }
    EXPECT_EQ(input_line_with(bytes(c.session), extra).error(), kSignedOutText);
  }
  EXPECT_TRUE(input_line_with(bytes(session), "{" + std::string(kSendLimit - 2, ' ') + "}"));
}

TEST(SessionStrip, TakesTheRefreshedSessionOutOfTheReply) {
  struct Case {
    const char* name;
    std::string output;
    std::string handed_on;
    std::optional<std::string> session;
  };
  const Case cases[] = {
      {"plain reply stays byte for byte", "{\"cache\": {}, \"result\": {}}\n", "{\"cache\": {}, \"result\": {}}\n",
       std::nullopt},
      {"refreshed session", "{\"result\": {\"b\": 1, \"a\": 2}, \"sessionSettings\": {\"authorization_data\": {}}}\n",
       R"({"result":{"a":2,"b":1}})", R"({"authorization_data":{}})"},
      {"name only inside a text", "{\"text\": \"sessionSettings\"}\n", R"({"text":"sessionSettings"})", std::nullopt},
      {"settings without authorization", R"({"sessionSettings":{"x":1}})", "{}", std::nullopt},
      {"two lines", "{\"a\":1}\n{\"sessionSettings\":{}}\n", kInvalidOutput, std::nullopt},
      {"not an object", R"(["sessionSettings"])", kInvalidOutput, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stripped = strip(SecretBytes(bytes(c.output)));
    EXPECT_EQ(stripped.output, c.handed_on);
    ASSERT_EQ(stripped.session.has_value(), c.session.has_value());
    if (c.session) {
      EXPECT_EQ(stripped.session->text(), *c.session);
    }
  }
}

TEST(SessionTarget, FindsTheFolderAndTheAction) {
  EXPECT_EQ(worker_target({"w.py", "--root", "/r", "--action", "inbox", "--root", "/x"}).root, "/r");
  EXPECT_EQ(worker_target({"w.py", "--root", "/r", "--action", "inbox"}).action, "inbox");
  EXPECT_FALSE(worker_target({"-m", "venv", "/v"}).root);
  EXPECT_FALSE(worker_target({"--root"}).root);
  EXPECT_FALSE(worker_target({"--action", "in\xffox"}).action);
}

}  // namespace
}  // namespace ostrel::instagram::session
