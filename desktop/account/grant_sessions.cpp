#include "desktop/account/grant_sessions.h"

#include "desktop/account/account_state.h"
#include "desktop/account/grants.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/transport_support.h"

namespace ostrel::ostrel_account {

namespace {

using keychain::Interaction;

HttpRequest revocation(const ServiceAddresses& a, const std::string& token, const std::string& client_id) {
  std::vector<std::pair<std::string, std::string>> fields = {{"token", token}, {"client_id", client_id}};
  std::string form = form_encode(fields);
  for (auto& field : fields) wipe(field.second);
  HttpRequest request = service_request(a, "POST", a.revocation_endpoint());
  request.content_type = "application/x-www-form-urlencoded";
  request.body = SecretBytes(ByteView(reinterpret_cast<const std::uint8_t*>(form.data()), form.size()));
  wipe(form);
  return request;
}

}  // namespace

bool usable_grant(const Session& session, std::string_view owner, std::string_view scope, std::string_view api_base) {
  return session.user.sub == owner && session.resource == api_base && session.has_scope(scope);
}

Async<Session> grant_session(app::AppHandle app, std::string owner, std::uint64_t generation, std::string slot,
                             std::string scope, std::string missing) {
  auto& state = app.state<AccountState>();
  SessionRead reading(state);
  auto held = co_await state.account_lock.lock();
  ServiceAddresses a = addresses(app);
  std::string api_base = a.api_base();

  auto user = load_slot_mode(app, kUserSlot, Interaction::Never);
  if (!user) co_return std::unexpected(std::move(user.error()));
  if (!*user || (*user)->user.sub != owner || generation_moved(app, generation)) {
    co_return std::unexpected(std::string(kAccountChangedText));
  }

  auto stored = load_slot_mode(app, slot, Interaction::Never);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return std::unexpected(missing);
  Session session = std::move(**stored);
  if (!usable_grant(session, owner, scope, api_base)) co_return std::unexpected(missing);
  if (fresh(session, now())) co_return session;

  auto client = http();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto answer = co_await send(app, *client, renewal_request(a, session));
  if (!answer) co_return std::unexpected(std::string(kUnreachableText));
  if (answer->status >= 500 && answer->status <= 599) co_return std::unexpected(std::string(kUnavailableText));
  if (answer->status < 200 || answer->status > 299) co_return std::unexpected(missing);
  auto tokens = read_tokens(answer->body.text());
  if (!tokens || !apply_tokens(session, *tokens, now())) {
    co_return std::unexpected(std::string(kInvalidPermissionResponseText));
  }
  if (auto saved = save_slot(app, slot, session); !saved) co_return std::unexpected(std::move(saved.error()));
  if (!usable_grant(session, owner, scope, api_base)) co_return std::unexpected(missing);
  co_return session;
}

Async<std::monostate> clear_permission(app::AppHandle app, std::string owner, std::string purpose) {
  ServiceAddresses a = addresses(app);
  auto purpose_grant = grant(a, purpose);
  if (!purpose_grant) co_return std::unexpected(std::move(purpose_grant.error()));

  std::optional<Session> removed;
  {
    auto held = co_await app.state<AccountState>().account_lock.lock();
    auto stored = load_slot_mode(app, purpose_grant->slot, Interaction::Never);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (*stored && (*stored)->user.sub == owner) {
      if (auto cleared = clear_slot(app, purpose_grant->slot); !cleared) {
        co_return std::unexpected(std::move(cleared.error()));
      }
      removed = std::move(*stored);
    }
  }

  auto client = http();
  if (removed && client) {
    // The refresh token first: it is the one that could mint new access.
    co_await send(app, *client, revocation(a, removed->refresh_token, removed->client_id));
    co_await send(app, *client, revocation(a, removed->access_token, removed->client_id));
  }
  co_return std::monostate{};
}

boost::asio::awaitable<bool> revoke_web_session(app::AppHandle app, std::string logout_token) {
  auto client = http();
  if (!client) {
    wipe(logout_token);
    co_return false;
  }
  ServiceAddresses a = addresses(app);
  HttpRequest request = service_request(a, "DELETE", a.api_base() + "/desktop/session");
  request.bearer = std::move(logout_token);
  auto answer = co_await send(app, *client, std::move(request));
  co_return answer && answer->status >= 200 && answer->status <= 299;
}

}  // namespace ostrel::ostrel_account
