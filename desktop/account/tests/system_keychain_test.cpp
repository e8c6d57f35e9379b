// The desktop keyring for real: run by run_with_keyring.sh inside a private
// D-Bus session with an unlocked gnome-keyring, and once without any bus.
#include "desktop/account/system_keychain.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "desktop/account/keychain.h"

namespace ostrel::keychain {
namespace {

ByteView bytes(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

TEST(SystemKeychain, StoresReplacesAndRemovesSecretsByServiceAndAccount) {
  SystemKeychain keyring;
  const std::string secret("key\0with\xffnul", 12);
  EXPECT_EQ(keyring.read("app.ostrel.test.local-replica-key", "owner", Interaction::Never).error(), kItemNotFound);
  EXPECT_EQ(keyring.remove("app.ostrel.test.local-replica-key", "owner"), kItemNotFound);

  ASSERT_EQ(keyring.write("app.ostrel.test.local-replica-key", "owner", bytes(secret)), kSuccess);
  ASSERT_EQ(keyring.write("app.ostrel.test.local-replica-key", "other", bytes("second")), kSuccess);
  auto read = keyring.read("app.ostrel.test.local-replica-key", "owner", Interaction::Never);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->text(), secret);

  ASSERT_EQ(keyring.write("app.ostrel.test.local-replica-key", "owner", bytes("replaced")), kSuccess);
  EXPECT_EQ(keyring.read("app.ostrel.test.local-replica-key", "owner", Interaction::Never)->text(), "replaced");
  EXPECT_EQ(keyring.read("app.ostrel.test.other-service", "owner", Interaction::Never).error(), kItemNotFound);

  // Through the gate and its texts, as the program uses it.
  EXPECT_EQ(read_secret(keyring, "app.ostrel.test.local-replica-key", "other").value()->text(), "second");
  ASSERT_TRUE(delete_secret(keyring, "app.ostrel.test.local-replica-key", "owner"));
  EXPECT_EQ(read_secret(keyring, "app.ostrel.test.local-replica-key", "owner").value(), std::nullopt);
}

TEST(SystemKeychain, ALockedKeyringIsRefusedInsteadOfPrompting) {
  SystemKeychain keyring;
  ASSERT_EQ(keyring.write("app.ostrel.test.lock", "owner", bytes("s")), kSuccess);
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 0);
  g_list_free(objects);

  EXPECT_EQ(keyring.read("app.ostrel.test.lock", "owner", Interaction::Never).error(), kInteractionNotAllowed);
  EXPECT_EQ(keyring.write("app.ostrel.test.lock", "owner", bytes("t")), kInteractionNotAllowed);
  g_object_unref(collection);
  g_object_unref(service);
}

TEST(SystemKeychainUnreachable, WithoutASessionBusEveryCallSaysSo) {
  SystemKeychain keyring;
  EXPECT_EQ(keyring.read("s", "a", Interaction::Never).error(), kNotAvailable);
  EXPECT_EQ(keyring.write("s", "a", bytes("x")), kNotAvailable);
  EXPECT_EQ(keyring.remove("s", "a"), kNotAvailable);
  EXPECT_EQ(read_secret(keyring, "s", "a").error(), "Keyring unavailable");
}

}  // namespace
}  // namespace ostrel::keychain
