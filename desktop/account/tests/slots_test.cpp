#include "desktop/account/slots.h"

#include <gtest/gtest.h>

#include "desktop/account/tests/account_fixture.h"

namespace ostrel::ostrel_account {
namespace {

using testing::AccountApp;
using testing::kSlotService;
using testing::session_for;
using keychain::Interaction;

TEST(Slots, ASlotIsReadFromTheKeychainOnceAndThenFromTheCache) {
  AccountApp t;
  t.store("ostrel-user", session_for("owner-1", "https://ostrel.app/api/v1", {"desktop.session"}, 100));
  for (int i = 0; i < 3; ++i) {
    auto s = load_slot_mode(t.app, "ostrel-user", Interaction::Never);
    ASSERT_TRUE(s && *s);
    EXPECT_EQ((*s)->user.sub, "owner-1");
  }
  EXPECT_FALSE(load_slot_mode(t.app, "ostrel-mail", Interaction::Never).value());
  EXPECT_FALSE(load_slot_mode(t.app, "ostrel-mail", Interaction::Never).value());
  EXPECT_EQ(t.secrets->reads(), 2);

  ASSERT_TRUE(clear_slot(t.app, "ostrel-user"));
  EXPECT_FALSE(load_slot_mode(t.app, "ostrel-user", Interaction::Never).value());
  EXPECT_EQ(t.secrets->reads(), 2);
  EXPECT_FALSE(t.secrets->get(kSlotService, "ostrel-user"));
}

TEST(Slots, ReadFailuresHaveTheirTextsAndAreNotCached) {
  struct Case {
    const char* name;
    keychain::Status status;
    const char* text;
  };
  const Case cases[] = {
      {"needs approval", keychain::kInteractionNotAllowed, "Ostrel saved sign-in requires keyring approval"},
      {"refused", keychain::kAuthFailed, "Ostrel saved sign-in requires keyring approval"},
      {"prompt dismissed", keychain::kUserCanceled, "Ostrel saved sign-in requires keyring approval"},
      {"keyring unreachable", keychain::kNotAvailable, "Ostrel could not access the keyring"},
  };
  for (const auto& c : cases) {
    AccountApp t;
    t.store("ostrel-user", session_for("owner-1", "r", {}, 100));
    t.secrets->read_failure = c.status;
    EXPECT_EQ(load_slot_mode(t.app, "ostrel-user", Interaction::Never).error(), c.text) << c.name;
    t.secrets->read_failure.reset();
    EXPECT_TRUE(load_slot_mode(t.app, "ostrel-user", Interaction::Never).value()) << c.name;
  }
}

TEST(Slots, AnUnreadableRecordIsReportedAndLeftInPlace) {
  AccountApp t;
  t.secrets->put(kSlotService, "ostrel-user", R"({"client_id":"c"})");
  EXPECT_EQ(load_slot_mode(t.app, "ostrel-user", Interaction::Never).error(),
            "Stored sign-in is unreadable. Sign out and reconnect.");
  EXPECT_TRUE(t.secrets->get(kSlotService, "ostrel-user"));
}

TEST(Slots, OnlyTheInteractiveLoadMayAskForApproval) {
  AccountApp t;
  t.store("ostrel-user", session_for("owner-1", "r", {}, 100));
  t.secrets->needs_approval = true;
  EXPECT_EQ(load_slot_mode(t.app, "ostrel-user", Interaction::Never).error(),
            "Ostrel saved sign-in requires keyring approval");
  auto approved = load_slot_mode(t.app, "ostrel-user", Interaction::Allowed);
  ASSERT_TRUE(approved && *approved);
  EXPECT_EQ(t.secrets->interactive_reads(), 1);
}

TEST(Slots, SavingWritesTheRecordAndAFailedWriteKeepsTheEarlierSession) {
  AccountApp t;
  auto first = session_for("owner-1", "r", {"a"}, 100, "access-1");
  ASSERT_TRUE(save_slot(t.app, "ostrel-tools", first));
  EXPECT_EQ(*t.secrets->get(kSlotService, "ostrel-tools"), std::string(write_session(first).text()));

  t.secrets->write_failure = keychain::kNotAvailable;
  EXPECT_EQ(save_slot(t.app, "ostrel-tools", session_for("owner-1", "r", {"a"}, 100, "access-2")).error(),
            "Could not save sign-in in the keyring. Start or unlock your keyring (for example GNOME Keyring, which your "
            "desktop session usually starts and unlocks when you log in), then sign in again.");
  EXPECT_EQ(load_slot_mode(t.app, "ostrel-tools", Interaction::Never).value()->access_token, "access-1");

  t.secrets->remove_failure = keychain::kNotAvailable;
  EXPECT_EQ(clear_slot(t.app, "ostrel-tools").error(), "Could not remove sign-in from the keyring");
}

TEST(Slots, TheServiceAndTheDefaultResourceFollowTheConfiguration) {
  AccountApp t("http://127.0.0.1:9");
  EXPECT_EQ(service(t.app), "app.ostrel.test.ostrel-account");
  EXPECT_EQ(default_resource(t.app), "http://127.0.0.1:9/api/v1");
  t.secrets->put(kSlotService, "ostrel-user",
                 R"({"client_id":"c","access_token":"a","refresh_token":"r","expires_at":5,"user":{"sub":"o"}})");
  EXPECT_EQ(load_slot_mode(t.app, "ostrel-user", Interaction::Never).value()->resource, "http://127.0.0.1:9/api/v1");
  EXPECT_EQ(default_resource(AccountApp().app), "https://ostrel.app/api/v1");
}

}  // namespace
}  // namespace ostrel::ostrel_account
