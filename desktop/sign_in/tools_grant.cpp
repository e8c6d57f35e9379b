#include "desktop/sign_in/tools_grant.h"

#include <limits>

#include <boost/asio/this_coro.hpp>

#include "core/bytes.h"
#include "desktop/account/account_state.h"
#include "desktop/account/grants.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/transport_support.h"
#include "desktop/sign_in/grant_connection.h"
#include "desktop/sign_in/loopback_callback.h"
#include "desktop/sign_in/pkce.h"
#include "desktop/sign_in/sign_in_requests.h"

namespace ostrel::ostrel_account {

namespace {

namespace asio = boost::asio;
using keychain::Interaction;

constexpr char kToolsSlot[] = "ostrel-tools";
constexpr RegistrationRules kToolsRegistration{kToolsRegistrationUnreachableText, true};

template <typename T>
using ToolsAsync = asio::awaitable<std::expected<T, ToolsGrantFailure>>;

std::unexpected<ToolsGrantFailure> fail(std::string text, ToolsGrantFault fault = ToolsGrantFault::Other) {
  return std::unexpected(ToolsGrantFailure{fault, std::move(text)});
}
bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

// What the sign-in check hands on: copies of the sign-in's token and client.
struct SignIn {
  std::string access_token;
  std::string client_id;
  ~SignIn() { wipe(access_token); }
};

// Step 3: the owner's sign-in must carry "desktop.session", renewed when due.
ToolsAsync<SignIn> check_sign_in(app::AppHandle app, std::string owner, std::shared_ptr<HttpClient> client) {
  auto held = co_await app.state<AccountState>().account_lock.lock();
  auto stored = load_slot_mode(app, kUserSlot, Interaction::Never);
  if (!stored) co_return fail(std::move(stored.error()));
  if (!*stored || (*stored)->user.sub != owner) co_return fail(kAccountChangedText);
  Session session = std::move(**stored);
  if (!tools_built_in(session, owner)) co_return fail(kSignInAgainText, ToolsGrantFault::SignInAgain);
  auto renewed = co_await refresh_session(app, session, client);
  if (!renewed) {
    if (renewed.error().fault == RefreshFault::Refused) co_return fail(kSignInAgainText, ToolsGrantFault::SignInAgain);
    co_return fail(std::move(renewed.error().text));
  }
  if (!tools_built_in(session, owner)) co_return fail(kSignInAgainText, ToolsGrantFault::SignInAgain);
  SignIn copy;
  copy.access_token = session.access_token;
  copy.client_id = session.client_id;
  co_return copy;
}

// Step 7: the service's code for the tools grant.
ToolsAsync<std::string> tools_code(app::AppHandle app, std::shared_ptr<HttpClient> client,
                                   std::string access_token, std::string client_id, std::string challenge,
                                   std::string redirect_uri) {
  HttpRequest request = tools_grant_request(addresses(app), access_token, client_id, challenge, redirect_uri);
  wipe(access_token);
  auto answer = co_await send(app, client, std::move(request));
  if (!answer) co_return fail(kPasswordUnreachableText);
  if (auto ok = tools_grant_status(answer->status); !ok) co_return std::unexpected(std::move(ok.error()));
  auto body = parse_json(answer->body);
  std::expected<std::string, ToolsGrantFailure> code = fail(kInvalidOstrelResponseText);
  if (body && body->is_object()) {
    auto it = body->find("code");
    if (it != body->end() && it->is_string() && !it->get_ref<const std::string&>().empty() &&
        it->get_ref<const std::string&>().size() <= kMaxToolsCodeBytes) {
      code = it->get<std::string>();
    }
  }
  if (body) wipe_strings(*body);
  co_return code;
}

}  // namespace

ToolsProvision& tools_provision() {
  static ToolsProvision record;
  return record;
}

ToolsAsync<std::monostate> provision_tools_grant(app::AppHandle app, std::string owner, bool force) {
  // 1. One provisioning at a time, and no repeat within the debounce.
  ToolsProvision& record = tools_provision();
  auto gate = co_await record.gate.lock();
  if (!force) {
    std::lock_guard guard(record.lock);
    if (record.last_success && record.last_success->first == owner &&
        record.clock() - record.last_success->second < kToolsDebounce) {
      co_return std::monostate{};
    }
  }

  // 2. and 3. The generation, the client and the sign-in.
  auto& state = app.state<AccountState>();
  std::uint64_t g0 = state.generation.load();
  auto shared = http();
  if (!shared) co_return fail(std::move(shared.error()));
  std::shared_ptr<HttpClient> client = *shared;
  auto sign_in = co_await check_sign_in(app, owner, client);
  if (!sign_in) co_return std::unexpected(std::move(sign_in.error()));

  // 4. A loopback port for the redirect address; nothing listens on it.
  std::string redirect_uri;
  {
    auto listener = CallbackListener::open(co_await asio::this_coro::executor);
    if (!listener) co_return fail(kNoCalendarPortText);
    redirect_uri = listener->redirect_uri();
  }

  // 5. and 6. The tools client, which must not be the sign-in's.
  ServiceAddresses a = addresses(app);
  std::string resource = a.tool_endpoint();
  std::string scope = kToolsScope;
  auto client_id = co_await registered_client(app, client, resource, scope, redirect_uri, kToolsRegistration);
  if (!client_id) co_return fail(std::move(client_id.error()));
  if (*client_id == sign_in->client_id) co_return fail(kSameClientText);

  // 7. The code, under the sign-in's token.
  auto verifier = nonce();
  if (!verifier) co_return fail(kNoRandomText);
  std::string challenged = challenge(*verifier);
  auto code = co_await tools_code(app, client, sign_in->access_token, *client_id, challenged, redirect_uri);
  if (!code) {
    wipe(*verifier);
    co_return std::unexpected(std::move(code.error()));
  }

  // 8. The exchange.
  HttpRequest exchange = code_exchange_request(a, *client_id, redirect_uri, *code, *verifier, resource);
  wipe(*code);
  wipe(*verifier);
  auto exchanged = co_await send(app, client, std::move(exchange));
  if (!exchanged) co_return fail(kToolsExchangeUnreachableText);
  if (!success(exchanged->status)) co_return fail(kToolsNotNowText);
  auto tokens = read_tokens(exchanged->body.text());
  if (!tokens) co_return fail(kInvalidTokenResponseText);

  // 9. Exactly the tools scopes.
  std::vector<std::string> granted = tokens->scope ? scope_words(*tokens->scope) : std::vector<std::string>{};
  if (!tools_scopes_complete(granted)) co_return fail(kDifferentAccessText);

  // 10. The owner's grant.
  HttpRequest info = user_info_request(a, tokens->access_token);
  auto answered = co_await send(app, client, std::move(info));
  if (!answered || !success(answered->status)) co_return fail(kVerifyFailedText);
  auto identity = read_identity(answered->body);
  if (!identity) co_return fail(kInvalidIdentityText);
  if (identity->sub != owner) co_return fail(kSameAccountText);

  // 11. The new session.
  std::uint64_t issued = now();
  if (tokens->expires_in > std::numeric_limits<std::uint64_t>::max() - issued) co_return fail(kInvalidTokenResponseText);
  Session session;
  session.client_id = *client_id;
  session.access_token = std::move(tokens->access_token);
  session.refresh_token = std::move(tokens->refresh_token);
  session.expires_at = issued + tokens->expires_in;
  session.granted_scopes = std::move(granted);
  session.resource = resource;
  session.user = std::move(*identity);

  // 12. The save, for the owner still signed in.
  std::optional<Session> previous;
  {
    auto held = co_await state.account_lock.lock();
    if (state.generation.load() != g0) co_return fail(kAccountChangedText);
    auto user = load_slot_mode(app, kUserSlot, Interaction::Never);
    if (!user) co_return fail(std::move(user.error()));
    if (!*user || (*user)->user.sub != owner) co_return fail(kAccountChangedText);
    auto before = load_slot_mode(app, kToolsSlot, Interaction::Never);
    if (!before) co_return fail(std::move(before.error()));
    previous = std::move(*before);
    if (auto saved = save_slot(app, kToolsSlot, session); !saved) co_return fail(std::move(saved.error()));
  }
  {
    std::lock_guard guard(record.lock);
    record.last_success.emplace(owner, record.clock());
  }
  gate.release();

  // 13. The previous grant of another client is retired.
  if (previous && previous->client_id != *client_id) {
    std::string refresh = previous->refresh_token, access = previous->access_token, id = previous->client_id;
    co_await revoke_pair(app, client, refresh, access, id);
  }
  co_return std::monostate{};
}

void prefetch_tools_grant(const app::AppHandle& app, std::string owner) {
  auto task = [](app::AppHandle app, std::string owner) -> asio::awaitable<void> {
    auto outcome = co_await provision_tools_grant(app, owner, false);
    (void)outcome;
  };
  app::AppHandle handle = app;
  app.runtime().spawn(task(handle, std::move(owner)));
}

}  // namespace ostrel::ostrel_account
