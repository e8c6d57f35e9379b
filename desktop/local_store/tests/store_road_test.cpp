// The road of a command to the store, driven through the command harness as
// the interface drives the program: the account status, the owner check, the
// bridge, the real worker and back.
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/process.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "testing/fake_account_service.h"

namespace ostrel::local_store {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::mode_of;
using testing::run_harness;
using ostrel::testing::TempFolder;

TEST(StoreRoad, FromACommandThroughTheBridgeToTheWorkerAndBack) {
  TempFolder data{"store"};
  ostrel::testing::FakeAccountService service;
  auto session = ostrel_account::testing::session_for("owner-1", service.issuer() + "/api/v1", {"desktop.session"},
                                                     ostrel_account::now() + 3600);
  Json sign_in = {{"keyring",
                   {{"service", "app.ostrel.desktop.ostrel-account"},
                    {"account", "ostrel-user"},
                    {"secret", std::string(ostrel_account::write_session(session).text())}}}};
  auto owner = [](const char* sub) { return Json{{"expectedOwner", sub}}; };
  // Signed out: nothing to read, and no store command gets past the owner check.
  auto signed_out = run_harness(data.path(), service.issuer(),
                                {
                                    {{"command", "ostrel_account_status"}},
                                    {{"command", "desktop_archive_status"}, {"args", owner("owner-1")}},
                                });
  ASSERT_EQ(signed_out.size(), 2u);
  EXPECT_EQ(signed_out[0], Json({{"ok", nullptr}}));
  EXPECT_EQ(signed_out[1], Json({{"error", "Sign in to Ostrel first"}}));
  EXPECT_FALSE(fs::exists(data.path() / "encrypted-life"));

  // A later run finds the sign-in in the keychain.
  auto out = run_harness(data.path(), service.issuer(),
                         {
                             sign_in,
                             {{"command", "ostrel_account_status"}},
                             {{"command", "desktop_archive_rows"},
                              {"args", {{"expectedOwner", "owner-1"}, {"collection", "people"}, {"offset", 1'000'001}}}},
                             {{"command", "desktop_archive_status"}, {"args", owner("owner-2")}},
                             {{"command", "contacts_set_access"}, {"args", {{"accessMode", "interact"}, {"request", true}}}},
                             {{"command", "contacts_set_access"}, {"args", {{"accessMode", "read_only"}}}},
                         });
  const std::vector<Json> expected = {
      {{"ok", nullptr}},
      {{"ok", {{"sub", "owner-1"}, {"email", "owner@example.com"}}}},
      {{"error", "Local storage operation failed; saved data was preserved"}},
      {{"error", "Ostrel account changed"}},
      {{"ok", {{"mode", "off"}, {"status", "unavailable"}}}},
      {{"ok", {{"mode", "read_only"}, {"status", "unavailable"}}}},
  };
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(out[i], expected[i]) << "line " << i;

  // The worker opened (and so created) the owner's store with the new key.
  fs::path folder = data.path() / "encrypted-life" / crypto::sha256_hex("owner-1");
  EXPECT_EQ(mode_of(folder / "life.db"), 0600u);
  EXPECT_FALSE(fs::exists(data.path() / "encrypted-life" / crypto::sha256_hex("owner-2")));
  EXPECT_TRUE(service.requests().empty()) << "the account status needs no service call";
}

// A store key the keyring holds but that is not a key: the command says so in
// a sentence, and the store is left alone.
TEST(StoreRoad, AKeyTheKeyringCannotUnlockIsSaidInASentence) {
  TempFolder data{"store"};
  ostrel::testing::FakeAccountService service;
  auto session = ostrel_account::testing::session_for("owner-1", service.issuer() + "/api/v1", {"desktop.session"},
                                                     ostrel_account::now() + 3600);
  auto out = run_harness(data.path(), service.issuer(),
                         {
                             {{"keyring",
                               {{"service", "app.ostrel.desktop.ostrel-account"},
                                {"account", "ostrel-user"},
                                {"secret", std::string(ostrel_account::write_session(session).text())}}}},
                             {{"keyring",
                               {{"service", "app.ostrel.desktop.local-replica-key"},
                                {"account", crypto::sha256_hex("owner-1")},
                                {"secret", std::string(16, 'k')}}}},
                             {{"command", "ostrel_account_status"}},
                             {{"command", "desktop_archive_status"}, {"args", {{"expectedOwner", "owner-1"}}}},
                         });
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[3], Json({{"error", "The keyring could not unlock local storage"}}));
  EXPECT_FALSE(fs::exists(data.path() / "encrypted-life" / crypto::sha256_hex("owner-1") / "life.db"));
}

}  // namespace
}  // namespace ostrel::local_store
