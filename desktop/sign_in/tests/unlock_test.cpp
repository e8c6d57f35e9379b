// The one keychain read that may ask the owner.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "desktop/account/owner_guard.h"
#include "desktop/sign_in/sign_in_commands.h"
#include "desktop/sign_in/tests/sign_in_fixture.h"

namespace {

using namespace ostrel;
using namespace ostrel::ostrel_account;
using namespace ostrel::sign_in_testing;

TEST(Unlock, ReadsASignInThatNeedsApprovalOnceAndKeepsIt) {
  SignInApp t;
  ASSERT_TRUE(t.connect(t.main_sign_in()));
  std::string saved = *t.secrets->get(kSlotService, kUserSlot);

  // A later run: the keyring holds the sign-in but wants the owner's approval.
  SignInApp later;
  later.secrets->put(kSlotService, kUserSlot, saved);
  later.secrets->needs_approval = true;
  EXPECT_EQ(error_of(later.run(ostrel_account_status(later.app))),
            "Ostrel saved sign-in requires keyring approval");
  auto unlocked = later.run(unlock_ostrel_account(later.app));
  ASSERT_TRUE(unlocked) << unlocked.error();
  ASSERT_TRUE(*unlocked);
  EXPECT_EQ((*unlocked)->sub, kAda);
  EXPECT_EQ(later.secrets->interactive_reads(), 1);
  // Kept: background reads no longer need the owner, and a second unlock asks nothing.
  EXPECT_EQ(later.run(ostrel_account_status(later.app)).value()->sub, kAda);
  ASSERT_TRUE(later.run(unlock_ostrel_account(later.app)));
  EXPECT_EQ(later.secrets->interactive_reads(), 1);
}

TEST(Unlock, NothingSavedAndRefusals) {
  SignInApp t;
  auto none = t.run(unlock_ostrel_account(t.app));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  SignInApp denied;
  denied.secrets->read_failure = keychain::kUserCanceled;
  EXPECT_EQ(error_of(denied.run(unlock_ostrel_account(denied.app))),
            "Ostrel saved sign-in requires keyring approval");
  denied.secrets->read_failure.reset();
  EXPECT_TRUE(denied.run(unlock_ostrel_account(denied.app)));  // a refusal is not kept: asked again

  SignInApp busy;
  auto& lock = busy.account().account_lock;
  ASSERT_TRUE(lock.try_lock());
  EXPECT_EQ(error_of(busy.run(unlock_ostrel_account(busy.app))), kAccessInProgressText);
  app::AsyncLock::Guard release(&lock);
}

// A start-up task's owner check reads the stored sign-in under the account
// lock: the unlock waits for that read. Only an account access (here a bare
// holder, as a sign-out is) makes it refuse, also when a read waits behind it.
TEST(Unlock, WaitsForASessionReadAndRefusesOnlyWhileAnAccessRuns) {
  SignInApp t;
  ASSERT_TRUE(t.connect(t.main_sign_in()));
  auto& state = t.account();
  auto reading = std::make_unique<SessionRead>(state);
  ASSERT_TRUE(state.account_lock.try_lock());
  auto unlocking = t.start(unlock_ostrel_account(t.app));
  EXPECT_EQ(unlocking.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  { app::AsyncLock::Guard done(&state.account_lock); }
  reading.reset();
  auto unlocked = unlocking.get();
  ASSERT_TRUE(unlocked) << unlocked.error();
  ASSERT_TRUE(*unlocked);
  EXPECT_EQ((*unlocked)->sub, kAda);

  ASSERT_TRUE(state.account_lock.try_lock());
  auto status = t.start(ostrel_account_status(t.app));
  while (state.account_lock.users() < 2) std::this_thread::yield();
  EXPECT_EQ(error_of(t.run(unlock_ostrel_account(t.app))), kAccessInProgressText);
  { app::AsyncLock::Guard done(&state.account_lock); }
  EXPECT_EQ(status.get().value()->sub, kAda);
  EXPECT_EQ(state.account_lock.users(), 0u);
}

}  // namespace
