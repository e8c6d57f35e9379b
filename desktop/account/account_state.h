// The account state: one object for the whole run, reached through the
// application handle.
//
// - The session cache of the slots, behind the short blocking cache lock
//   that every slot operation holds for its whole run.
// - The account lock, an asynchronous lock held across awaits: it
//   serialises reading, renewing and saving stored sessions, sign-out, the
//   clearing of a permission and the grant operations.
// - The account generation: a counter that only sign-out and a cancelled
//   sign-in move (by one, never back). Operations capture it when they start
//   and give up with "Ostrel account changed" when it has moved. Only its
//   changes carry meaning; it is read without any lock.
// - The sign-in permit: one sign-in or grant connection at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "desktop/account/session_cache.h"
#include "desktop/app/async_lock.h"

namespace ostrel::ostrel_account {

struct AccountState {
  std::mutex cache_lock;
  keychain::SessionCache sessions;
  app::AsyncLock account_lock;
  std::atomic<std::uint64_t> generation{0};
  app::AsyncLock sign_in_permit;
};

}  // namespace ostrel::ostrel_account
