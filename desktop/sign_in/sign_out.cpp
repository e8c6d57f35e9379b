#include "desktop/sign_in/sign_out.h"

#include <vector>

#include "desktop/account/account_state.h"
#include "desktop/account/grant_sessions.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/service_addresses.h"
#include "desktop/account/slots.h"
#include "desktop/app/events.h"
#include "desktop/local_store/private_store.h"
#include "desktop/account/account_neighbours.h"
#include "desktop/sign_in/grant_connection.h"
#include "desktop/sign_in/tools_grant.h"

namespace ostrel::ostrel_account {

namespace {

using keychain::Interaction;

// Reads a slot's session to be revoked later, then clears it (unless it is
// the sign-in, which is cleared last).
std::expected<void, std::string> take_slot(const app::AppHandle& app, const char* slot, bool clear,
                                           std::vector<Session>& taken) {
  auto stored = load_slot_mode(app, slot, Interaction::Never);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) taken.push_back(std::move(**stored));
  if (clear) {
    if (auto cleared = clear_slot(app, slot); !cleared) return std::unexpected(std::move(cleared.error()));
  }
  return {};
}

}  // namespace

Async<bool> disconnect_ostrel_account(app::AppHandle app) {
  auto& state = app.state<AccountState>();
  auto& neighbours = app.state<AccountNeighbours>();
  // 1. and 2. Under the account lock, the generation moves before anything else.
  auto held = co_await state.account_lock.lock();
  std::uint64_t generation = state.generation.fetch_add(1) + 1;

  // 3. to 8. What acts for the account stops.
  if (auto closed = co_await neighbours.close_whatsapp_windows(app); !closed) {
    co_return std::unexpected(std::move(closed.error()));
  }
  if (auto closed = co_await neighbours.close_linkedin_windows(app); !closed) {
    co_return std::unexpected(std::move(closed.error()));
  }
  auto shared = co_await neighbours.close_shared_web(app);
  if (!shared) co_return std::unexpected(std::move(shared.error()));
  bool confirmed = *shared;
  neighbours.photos_lock_after_sign_out(app, generation);
  neighbours.cancel_agent_turns(app);
  co_await local_store::lock_after_sign_out(app);

  // 9. to 11. Every slot is read and cleared, the sign-in last.
  std::vector<Session> taken;
  if (auto read = take_slot(app, kUserSlot, false, taken); !read) co_return std::unexpected(std::move(read.error()));
  for (const char* slot : kSignOutGrantSlots) {
    if (auto read = take_slot(app, slot, true, taken); !read) co_return std::unexpected(std::move(read.error()));
  }
  if (auto cleared = clear_slot(app, kUserSlot); !cleared) co_return std::unexpected(std::move(cleared.error()));
  // The tools grant just cleared must not pass for a fresh one: the next
  // sign-in of the same owner provisions it again at once.
  {
    ToolsProvision& record = tools_provision();
    std::lock_guard guard(record.lock);
    record.last_success.reset();
  }

  // 12. The interface hears of it before any token is revoked.
  app.emit(app::events::kAccountChanged, json::Json(nullptr));

  // 13. and 14. The forgotten tokens are revoked, one request after another,
  // each at the service that issued it: a sign-in kept from another service
  // is revoked there, and never sent to the one this program talks to now.
  auto client = http();
  for (Session& session : taken) {
    auto issuer = issuing_service(session.resource);
    if (!client || !issuer) {
      confirmed = false;
      continue;
    }
    ServiceAddresses at = service_addresses(*issuer);
    std::string refresh = session.refresh_token, access = session.access_token, id = session.client_id;
    bool revoked = co_await revoke_pair_at(app, *client, std::move(at), std::move(refresh), std::move(access),
                                         std::move(id));
    confirmed = confirmed && revoked;
  }
  co_return confirmed;
}

Async<std::monostate> disconnect_gmail_chat(app::AppHandle app, std::string expected_owner) {
  auto user = load_slot_mode(app, kUserSlot, Interaction::Never);
  if (!user) co_return std::unexpected(std::move(user.error()));
  if (!*user || (*user)->user.sub != expected_owner) co_return std::unexpected(std::string(kAccountChangedText));
  std::string purpose = "mail";
  co_return co_await clear_permission(app, expected_owner, purpose);
}

}  // namespace ostrel::ostrel_account
