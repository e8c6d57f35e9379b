// The account state: one object for the whole run, reached through the
// application handle.
//
// - The session cache of the slots, behind the short blocking cache lock
//   that every slot operation holds for its whole run.
// - The account lock, an asynchronous lock held across awaits: it
//   serialises reading, renewing and saving stored sessions, sign-out, the
//   clearing of a permission and the grant operations. A read or renewal of
//   the stored sessions holds it as a `SessionRead`: an unlock waits for
//   those and refuses only while an account access (another unlock, a
//   sign-out, a permission clearing, a grant operation, a window's account
//   command) holds or waits for it.
// - The account generation: a counter that only sign-out and a cancelled
//   sign-in move (by one, never back). Operations capture it when they start
//   and give up with "Ostrel account changed" when it has moved. Only its
//   changes carry meaning; it is read without any lock.
// - The sign-in permit: one sign-in or grant connection at a time.
#pragma once

#include <atomic>
#include <cstddef>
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
  // Reads and renewals counted among the account lock's users.
  std::atomic<std::size_t> session_reads{0};

  // Whether someone other than session reads holds or waits for the
  // account lock. Readers count themselves before they join the lock and
  // leave it before they stop counting, so a read is never taken for an
  // access.
  bool access_in_progress() const { return account_lock.users() > session_reads.load(); }
};

// Marks the holder of the account lock declared after it as a session read:
//   SessionRead reading(state);
//   auto held = co_await state.account_lock.lock();
class SessionRead {
 public:
  explicit SessionRead(AccountState& state) : reads_(state.session_reads) { reads_.fetch_add(1); }
  SessionRead(const SessionRead&) = delete;
  SessionRead& operator=(const SessionRead&) = delete;
  ~SessionRead() { reads_.fetch_sub(1); }

 private:
  std::atomic<std::size_t>& reads_;
};

}  // namespace ostrel::ostrel_account
