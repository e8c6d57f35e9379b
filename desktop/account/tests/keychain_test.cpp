#include "desktop/account/keychain.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/account/session_cache.h"
#include "testing/memory_secrets.h"

namespace ostrel::keychain {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::MemorySecrets;

ByteView bytes(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

TEST(KeychainGate, BackgroundOperationsQueueBehindEachOther) {
  MemorySecrets secrets;
  secrets.put("svc", "a", "one");
  secrets.hold_next_call();
  std::thread first([&] { EXPECT_EQ(read_password(secrets, "svc", "a")->text(), "one"); });
  secrets.wait_until_held();
  std::thread second([&] { EXPECT_EQ(write_password(secrets, "svc", "b", bytes("two")), kSuccess); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(secrets.writes(), 0) << "the second operation must wait for the first";
  secrets.release();
  first.join();
  second.join();
  EXPECT_EQ(secrets.get("svc", "b"), "two");
}

TEST(KeychainGate, TheInteractiveReadNeitherWaitsNorIsWaitedFor) {
  MemorySecrets secrets;
  secrets.put("svc", "a", "one");

  secrets.hold_next_call();
  std::thread background([&] { EXPECT_TRUE(read_password(secrets, "svc", "a")); });
  secrets.wait_until_held();
  EXPECT_EQ(unlock_password(secrets, "svc", "a").error(), kInteractionNotAllowed);
  secrets.release();
  background.join();

  secrets.hold_next_call();
  std::thread interactive([&] { EXPECT_EQ(unlock_password(secrets, "svc", "a")->text(), "one"); });
  secrets.wait_until_held();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read_password(secrets, "svc", "a").error(), kInteractionNotAllowed);
  EXPECT_EQ(write_password(secrets, "svc", "a", bytes("x")), kInteractionNotAllowed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  secrets.release();
  interactive.join();

  // The gate is idle again after a failing call.
  secrets.read_failure = kNotAvailable;
  EXPECT_EQ(read_password(secrets, "svc", "a").error(), kNotAvailable);
  secrets.read_failure.reset();
  EXPECT_TRUE(unlock_password(secrets, "svc", "a"));
  EXPECT_EQ(secrets.interactive_reads(), 2);
}

TEST(KeychainTexts, MissingItemsAreNoErrorAndFailuresHaveTheirTexts) {
  MemorySecrets secrets;
  EXPECT_EQ(read_secret(secrets, "svc", "a").value(), std::nullopt);
  EXPECT_TRUE(delete_secret(secrets, "svc", "a"));
  ASSERT_TRUE(write_secret(secrets, "svc", "a", bytes("first")));
  ASSERT_TRUE(write_secret(secrets, "svc", "a", bytes("second")));
  EXPECT_EQ(read_secret(secrets, "svc", "a").value()->text(), "second");

  secrets.read_failure = kInteractionNotAllowed;
  secrets.write_failure = kAuthFailed;
  secrets.remove_failure = kNotAvailable;
  EXPECT_EQ(read_secret(secrets, "svc", "a").error(), "Keyring unavailable");
  EXPECT_EQ(write_secret(secrets, "svc", "a", bytes("x")).error(), "Could not save to the keyring");
  EXPECT_EQ(delete_secret(secrets, "svc", "a").error(), "Could not remove from the keyring");
  EXPECT_EQ(namespace_name("public-oauth-clients"), "public-oauth-clients");
}

TEST(SessionCache, RemembersSecretsAndAbsencesButNeverFailures) {
  SessionCache cache;
  int loads = 0;
  auto found = [&]() -> std::expected<SessionCache::Value, std::string> {
    ++loads;
    return SessionCache::Value(SecretBytes(bytes("secret")));
  };
  auto absent = [&]() -> std::expected<SessionCache::Value, std::string> {
    ++loads;
    return SessionCache::Value();
  };
  auto failing = [&]() -> std::expected<SessionCache::Value, std::string> {
    ++loads;
    return std::unexpected(std::string("Keyring unavailable"));
  };

  EXPECT_EQ((*cache.read("a", found))->text(), "secret");
  EXPECT_EQ((*cache.read("a", failing))->text(), "secret");
  EXPECT_EQ(loads, 1);

  EXPECT_FALSE(cache.read("b", absent).value());
  EXPECT_FALSE(cache.read("b", found).value());
  EXPECT_EQ(loads, 2);

  EXPECT_EQ(cache.read("c", failing).error(), "Keyring unavailable");
  EXPECT_EQ((*cache.read("c", found))->text(), "secret");
  EXPECT_EQ(loads, 4);

  auto refused = []() -> std::expected<void, std::string> { return std::unexpected(std::string("no")); };
  EXPECT_EQ(cache.save("a", bytes("newer"), refused).error(), "no");
  EXPECT_EQ((*cache.read("a", failing))->text(), "secret");
  ASSERT_TRUE(cache.save("a", bytes("newer"), {}));
  EXPECT_EQ((*cache.read("a", failing))->text(), "newer");

  ASSERT_TRUE(cache.remove("a", {}));
  EXPECT_FALSE(cache.read("a", found).value());
  cache.forget("a");
  EXPECT_TRUE(cache.read("a", found).value());
  EXPECT_EQ(loads, 5);
}

}  // namespace
}  // namespace ostrel::keychain
