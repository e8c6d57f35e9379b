#include "desktop/account/owner_guard.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/account/tests/account_fixture.h"

namespace ostrel::ostrel_account {
namespace {

using testing::AccountApp;
using testing::session_for;

std::string guard_text(AccountApp& t, const std::string& owner) {
  auto r = t.run(recent_interactions::check_owner(t.app, owner));
  return r ? std::string() : r.error();
}

TEST(AccountStatus, SignedOutIsNothingAndTheGuardAsksForASignIn) {
  AccountApp t;
  EXPECT_EQ(t.run(ostrel_account_status(t.app)).value(), std::nullopt);
  EXPECT_EQ(guard_text(t, "owner-1"), "Sign in to Ostrel first");
}

TEST(AccountStatus, GivesOnlyTheIdentityAndTheGuardComparesItExactly) {
  AccountApp t;
  auto session = session_for("owner-1", "r", {}, 1);
  session.user.email.reset();
  t.store("ostrel-user", session);
  EXPECT_EQ(t.run(ostrel_account_status(t.app)).value(), (Identity{"owner-1", std::nullopt}));
  EXPECT_EQ(guard_text(t, "owner-1"), "");
  EXPECT_EQ(guard_text(t, "Owner-1"), "Ostrel account changed");
  EXPECT_EQ(guard_text(t, "owner-1 "), "Ostrel account changed");
}

TEST(AccountStatus, AKeychainThatNeedsApprovalIsReportedNotPrompted) {
  AccountApp t;
  t.store("ostrel-user", session_for("owner-1", "r", {}, 1));
  t.secrets->needs_approval = true;
  const char* text = "Ostrel saved sign-in requires keyring approval";
  EXPECT_EQ(t.run(ostrel_account_status(t.app)).error(), text);
  EXPECT_EQ(guard_text(t, "owner-1"), text);
  EXPECT_EQ(t.secrets->interactive_reads(), 0);
}

TEST(AccountStatus, TheGuardFailsWhenTheGenerationMovesWhileItWaits) {
  AccountApp t;
  t.store("ostrel-user", session_for("owner-1", "r", {}, 1));
  t.secrets->hold_next_call();
  auto guard = boost::asio::co_spawn(t.core->runtime.executor(), recent_interactions::check_owner(t.app, "owner-1"),
                                     boost::asio::use_future);
  t.secrets->wait_until_held();
  t.account().generation.fetch_add(1);  // a sign-in was cancelled meanwhile
  t.secrets->release();
  EXPECT_EQ(guard.get().error(), "Ostrel account changed");
  EXPECT_EQ(guard_text(t, "owner-1"), "");
}

}  // namespace
}  // namespace ostrel::ostrel_account
