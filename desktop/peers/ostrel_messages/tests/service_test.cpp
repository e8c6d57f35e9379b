#include "desktop/peers/ostrel_messages/service.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/crypto.h"

#include "desktop/peers/ostrel_messages/tests/records.h"
#include "testing/memory_secrets.h"

namespace ostrel::ostrel_messages {
namespace {

namespace fs = std::filesystem;

TEST(OstrelMessagesOwner, FolderAndKeyringNamesComeFromTheOwnerKey) {
  EXPECT_EQ(owner_hash("owner-1"), "391887cbcf922e19d672df700739c4a3c74e35ee3d57e7ad97506cd331cd953c");
  EXPECT_EQ(account_prefix("owner-1"), "391887cbcf922e19d672df700739c4a3");
  EXPECT_EQ(owner_hash("Zo\xC3\xAB"), "c6a12698582fc1104ea24107a2d7268145ff06ef859707729d01fd060897f067");
}

TEST(OstrelMessagesOwner, TheDeviceLabelNamesThePlatformNotTheHost) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(host_device_label(), "Ostrel for Linux");
  if (host[0] != 0) EXPECT_EQ(host_device_label().find(host), std::string::npos);
}

TEST(OstrelMessagesOwner, OffsetIsWholeMinutesOfTheLocalZone) {
  std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
  bool had = std::getenv("TZ") != nullptr;
  for (auto [zone, minutes] : {std::pair{"XST-5:45", 345}, {"YST3:30", -210}, {"UTC0", 0}}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    EXPECT_EQ(utc_offset_minutes(), minutes) << zone;
  }
  if (had) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(OstrelMessagesIds, ParseTakesThirtyTwoHexDigits) {
  auto id = parse_id("00112233445566778899AABBCCDDEEFF");
  ASSERT_TRUE(id);
  EXPECT_EQ(id_text(*id), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(parse_id("00112233445566778899aabbccddeeff"), id);
  for (std::string_view bad : {"00112233445566778899aabbccddeef", "00112233445566778899aabbccddeeff0",
                               "00112233445566778899aabbccddeefg", "+0112233445566778899aabbccddeeff", ""})
    EXPECT_FALSE(parse_id(bad)) << bad;
}

class OstrelMessagesServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("ostrel-messages-service-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  OpenedStore opened() { return std::move(*open_store_at(folder, secrets, "app.ostrel-messages", "owner-1")); }

  fs::path folder;
  std::shared_ptr<ostrel::testing::MemorySecrets> secrets = std::make_shared<ostrel::testing::MemorySecrets>();
};

TEST_F(OstrelMessagesServiceTest, OpensOnlyWithConfigurationAndIdentity) {
  auto [store, env] = opened();
  EXPECT_EQ(env.audit_path, folder / "agent-audit.log");
  EXPECT_EQ(env.request_timeout, std::chrono::seconds(8));
  EXPECT_TRUE(secrets->get("app.ostrel-messages", account_prefix("owner-1") + ".store-key"));
  EXPECT_FALSE(Service::open(store, env));

  auto me = testing::handle("me@relay.example");
  store.put(KIND_NAMED, crypto::as_bytes("config"), std::nullopt, 0,
            encode_config({me, "wss://relay.example.ts.net/v1"}));
  EXPECT_FALSE(Service::open(store, env));  // a setup that never got its identity
  store.put(KIND_NAMED, crypto::as_bytes("config"), std::nullopt, 0, crypto::as_bytes("\x02"));
  store.save_identity(testing::identity("me@relay.example"));
  EXPECT_FALSE(Service::open(store, env));  // a configuration that does not read

  store.put(KIND_NAMED, crypto::as_bytes("config"), std::nullopt, 0,
            encode_config({me, "wss://relay.example.ts.net/v1"}));
  auto service = Service::open(store, env);
  ASSERT_TRUE(service);
  EXPECT_EQ(service->client_config().relay_url, "wss://relay.example.ts.net/v1");

  store.save_contact({testing::handle("bob@relay.example"), msg::ContactState::Request, false, 1});
  store.save_contact({testing::handle("carol@relay.example"), msg::ContactState::Accepted, false, 1});
  service->error = "Can't reach your home relay right now.";
  EXPECT_EQ(service->status().to_json(),
            json::Json({{"handle", "me@relay.example"},
                        {"relayUrl", "wss://relay.example.ts.net/v1"},
                        {"connected", false},
                        {"error", "Can't reach your home relay right now."},
                        {"agentReady", false},
                        {"needsYou", 0},
                        {"requests", 1}}));

  // A store that could not save is reported before the relay.
  auto big = testing::entry(1, "bob@relay.example", 1);
  big.text.assign(70'000, 'x');
  store.put_history(big);
  EXPECT_EQ(service->status().error, "Could not save to Ostrel Messages storage");
}

TEST_F(OstrelMessagesServiceTest, ShutdownDropsTheServiceOnlyWhenTheLockIsFree) {
  auto [store, env] = opened();
  OstrelMessagesState state;
  auto install = [&] {
    state.running = std::make_unique<Running>(Running{
        Service::assemble(store, {testing::handle("me@relay.example"), "wss://r.example/v1"}, env), "owner-1",
        state.generation.fetch_add(1) + 1});
  };
  install();
  ASSERT_TRUE(state.slot.try_lock());
  {
    app::AsyncLock::Guard held(&state.slot);
    shutdown(state);
    EXPECT_TRUE(state.running);
    EXPECT_EQ(state.generation.load(), 2u);
  }
  shutdown(state);
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.generation.load(), 3u);
  ASSERT_TRUE(state.slot.try_lock());
  app::AsyncLock::Guard released(&state.slot);
}

}  // namespace
}  // namespace ostrel::ostrel_messages
