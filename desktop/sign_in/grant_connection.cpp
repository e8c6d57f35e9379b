#include "desktop/sign_in/grant_connection.h"

#include <limits>

#include <boost/asio/this_coro.hpp>

#include "core/bytes.h"
#include "desktop/account/account_state.h"
#include "desktop/account/grants.h"
#include "desktop/account/keychain.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/transport_support.h"
#include "desktop/app/events.h"
#include "desktop/account/account_neighbours.h"
#include "desktop/sign_in/oauth_client.h"
#include "desktop/sign_in/pkce.h"
#include "desktop/sign_in/sign_in_requests.h"

namespace ostrel::ostrel_account {

namespace {

namespace asio = boost::asio;
using keychain::Interaction;

constexpr char kMainWindow[] = "main";
constexpr std::uint16_t kOk = 200;

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

bool refused(std::uint16_t status) { return status >= 400 && status <= 599; }
bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

// A text that is wiped however the flow ends.
struct SecretText {
  std::string value;
  SecretText() = default;
  explicit SecretText(std::string v) : value(std::move(v)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(value); }
};

void report(const app::AppHandle& app, const GrantConnection& c, std::string_view phase) {
  if (c.attempt) c.attempt->progress(app, phase);
}

// Whether the flow must stop: the account generation moved (a cancelled
// sign-in or a sign-out), or whoever ran it has abandoned it.
// The sign-in permit handed to an attempt for the flow's run; the flow's end
// lets go of it, when the attempt has not already.
class PermitWithAttempt {
 public:
  PermitWithAttempt(std::shared_ptr<permission_connect::Attempt> attempt, app::AsyncLock::Guard permit)
      : attempt_(std::move(attempt)) {
    attempt_->hold_permit(std::move(permit));
  }
  PermitWithAttempt(const PermitWithAttempt&) = delete;
  PermitWithAttempt& operator=(const PermitWithAttempt&) = delete;
  ~PermitWithAttempt() { attempt_->release_permit(); }

 private:
  std::shared_ptr<permission_connect::Attempt> attempt_;
};

bool halted(const app::AppHandle& app, const GrantConnection& c, std::uint64_t start) {
  return generation_moved(app, start) || (c.attempt && c.attempt->abandoned());
}

// The owner of the sign-in slot, or nothing when it is empty.
std::expected<std::optional<std::string>, std::string> signed_in_owner(const app::AppHandle& app) {
  auto stored = load_slot_mode(app, kUserSlot, Interaction::Never);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::optional<std::string>();
  return std::optional<std::string>((*stored)->user.sub);
}

// The expected owner must be the one signed in.
std::expected<void, std::string> check_expected(const app::AppHandle& app, const std::optional<std::string>& expected) {
  if (!expected) return {};
  auto owner = signed_in_owner(app);
  if (!owner) return std::unexpected(std::move(owner.error()));
  if (!*owner || **owner != *expected) return fail(kAccountChangedText);
  return {};
}

// The authorization code of a password sign-in.
Async<std::string> password_code(app::AppHandle app, std::shared_ptr<HttpClient> client, const PasswordSignIn& mode,
                                 std::string client_id, std::string challenge, std::string redirect_uri) {
  ServiceAddresses a = addresses(app);
  HttpRequest request = password_sign_in_request(a, client_id, challenge, mode.identifier, mode.password, redirect_uri);
  auto answer = co_await send(app, client, std::move(request));
  if (!answer) co_return fail(kPasswordUnreachableText);
  json::Json body = parse_json(answer->body).value_or(json::Json());
  std::expected<std::string, std::string> result;
  auto member = [&body](const char* name) -> const json::Json* {
    if (!body.is_object()) return nullptr;
    auto it = body.find(name);
    return it == body.end() ? nullptr : &*it;
  };
  if (answer->status == kOk) {
    const json::Json* code = member("code");
    if (code != nullptr && code->is_string() && !code->get_ref<const std::string&>().empty()) {
      result = code->get<std::string>();
    } else {
      result = fail(kInvalidSignInResponseText);
    }
  } else if (answer->status == 401) {
    result = fail(kWrongPasswordText);
  } else if (answer->status == 429) {
    result = fail(kTooManyAttemptsText);
  } else if (const json::Json* error = member("error");
             error != nullptr && error->is_string() && *error == "browser_sign_in_required") {
    result = fail(kBrowserRequiredText);
  } else if (answer->status == 404) {
    result = fail(kPasswordNotReleasedText);
  } else {
    result = fail(kPasswordFailedText);
  }
  wipe_strings(body);
  co_return result;
}

// The authorization code of a browser sign-in: the page opens in the
// default browser and the loopback listener waits for its callback.
Async<std::string> browser_code(app::AppHandle app, const GrantConnection& c, CallbackListener& listener,
                                std::string authorization, std::string state, std::uint64_t start) {
  auto url = browser_sign_in_url(addresses(app).issuer, authorization, std::get<BrowserSignIn>(c.mode).provider);
  if (!url) co_return std::unexpected(std::move(url.error()));
  if (!app.open_link(*url)) co_return fail(kBrowserOpenFailedText);
  report(app, c, "waiting");
  std::function<bool()> abandoned;
  if (c.attempt) abandoned = [attempt = c.attempt] { return attempt->abandoned(); };
  auto code = co_await receive_code(listener, state, app.state<AccountState>().generation, start, c.callback_limits,
                                    abandoned);
  listener.close();
  co_return code;
}

// Builds the new session; nothing when the expiry does not fit.
std::optional<Session> new_session(std::string client_id, Tokens& tokens, std::string resource, Identity user) {
  std::uint64_t issued = now();
  if (tokens.expires_in > std::numeric_limits<std::uint64_t>::max() - issued) return std::nullopt;
  Session s;
  s.client_id = std::move(client_id);
  s.access_token = std::move(tokens.access_token);
  s.refresh_token = std::move(tokens.refresh_token);
  s.expires_at = issued + tokens.expires_in;
  s.granted_scopes = tokens.scope ? scope_words(*tokens.scope) : std::vector<std::string>{};
  s.resource = std::move(resource);
  s.user = std::move(user);
  return s;
}

// Closes what belonged to the old session before a main sign-in is saved.
Async<std::monostate> close_windows(app::AppHandle app) {
  auto& neighbours = app.state<AccountNeighbours>();
  if (auto done = co_await neighbours.close_whatsapp_windows(app); !done) co_return std::unexpected(done.error());
  if (auto done = co_await neighbours.close_linkedin_windows(app); !done) co_return std::unexpected(done.error());
  auto shared = co_await neighbours.close_shared_web(app);
  if (!shared) co_return std::unexpected(std::move(shared.error()));
  co_return std::monostate{};
}

void announce(const app::AppHandle& app, const Identity& identity) {
  app.state<AccountNeighbours>().unlock_shared_web(app);
  app.emit(app::events::kAccountChanged, to_json(identity));
  auto& shell = app.shell();
  if (!shell.has_window(kMainWindow)) return;
  shell.show_window(kMainWindow);
  shell.focus_window(kMainWindow);
}

}  // namespace

PasswordSignIn::~PasswordSignIn() {
  wipe(identifier);
  wipe(password);
}

Async<std::string> registered_client(app::AppHandle app, std::shared_ptr<HttpClient> client, std::string resource,
                                     std::string scope, std::string redirect_uri, RegistrationRules rules) {
  ServiceAddresses a = addresses(app);
  oauth_client::RegistrationRequest request = [&]() -> asio::awaitable<oauth_client::Result<oauth_client::RegistrationResponse>> {
    HttpRequest post = registration_request(a, redirect_uri, scope);
    auto answer = co_await send(app, client, std::move(post));
    if (!answer) co_return fail(rules.unreachable);
    if (rules.refuse_any_failure_status ? !success(answer->status) : refused(answer->status)) {
      co_return fail(kRegistrationRefusedText);
    }
    auto reply = oauth_client::RegistrationResponse::read(answer->body.text());
    if (!reply) co_return fail(kInvalidRegistrationText);
    co_return std::move(*reply);
  };
  co_return co_await oauth_client::cached_or_register(app.options().data_dir, a.issuer, resource, scope, request);
}

asio::awaitable<bool> revoke_pair(app::AppHandle app, std::shared_ptr<HttpClient> client, std::string refresh_token,
                                  std::string access_token, std::string client_id) {
  ServiceAddresses a = addresses(app);
  co_return co_await revoke_pair_at(app, client, std::move(a), std::move(refresh_token), std::move(access_token),
                                    std::move(client_id));
}

asio::awaitable<bool> revoke_pair_at(app::AppHandle app, std::shared_ptr<HttpClient> client, ServiceAddresses a,
                                     std::string refresh_token, std::string access_token, std::string client_id) {
  bool confirmed = true;
  for (std::string* token : {&refresh_token, &access_token}) {
    HttpRequest request = revocation_request(a, *token, client_id);
    wipe(*token);
    auto answer = co_await send(app, client, std::move(request));
    confirmed = confirmed && answer && success(answer->status);
  }
  co_return confirmed;
}

Async<Identity> connect_grant(app::AppHandle app, GrantConnection c) {
  auto& state = app.state<AccountState>();
  // 1. One sign-in at a time, never waiting for another.
  if (!state.sign_in_permit.try_lock()) co_return fail(kAnotherSignInText);
  app::AsyncLock::Guard permit(&state.sign_in_permit);
  // An attempt keeps the permit, so that the watcher that ends it frees it
  // at once: this flow may still be waiting for an answer then, but it can
  // no longer save anything.
  std::optional<PermitWithAttempt> kept;
  if (c.attempt) kept.emplace(c.attempt, std::move(permit));
  const bool main_slot = c.slot == kUserSlot;

  // 2. to 6. The account as it stands at the start.
  std::uint64_t start = state.generation.load();
  report(app, c, "preparing");
  std::optional<std::string> owner_at_start;
  {
    auto held = co_await state.account_lock.lock();
    if (halted(app, c, start)) co_return fail(kSignInCancelledText);
    if (main_slot) {
      auto owner = signed_in_owner(app);
      if (!owner) co_return std::unexpected(std::move(owner.error()));
      owner_at_start = std::move(*owner);
    }
    if (auto checked = check_expected(app, c.expected_owner); !checked) {
      co_return std::unexpected(std::move(checked.error()));
    }
  }

  // 7. The loopback listener, in both modes: its address is the redirect.
  auto listener = CallbackListener::open(co_await asio::this_coro::executor);
  if (!listener) co_return std::unexpected(std::move(listener.error()));
  std::string redirect_uri = listener->redirect_uri();

  // 8. and 9. The client and the desktop's client id.
  auto shared = http();
  if (!shared) co_return std::unexpected(std::move(shared.error()));
  std::shared_ptr<HttpClient> client = *shared;
  auto client_id = co_await registered_client(app, client, c.resource, c.scope, redirect_uri, kGrantRegistration);
  if (!client_id) co_return std::unexpected(std::move(client_id.error()));

  // 10. to 12. The attempt's secrets and the authorization request.
  if (halted(app, c, start)) co_return fail(kSignInCancelledText);
  auto made_verifier = nonce();
  auto made_state = nonce();
  if (!made_verifier || !made_state) co_return fail(kNoRandomText);
  SecretText verifier(std::move(*made_verifier));
  std::string attempt_state = std::move(*made_state);
  ServiceAddresses a = addresses(app);
  auto authorization =
      authorization_url(a.issuer, *client_id, redirect_uri, c.scope, c.resource, attempt_state, verifier.value);
  if (!authorization) co_return std::unexpected(std::move(authorization.error()));

  // 13. The authorization code.
  SecretText code;
  {
    std::expected<std::string, std::string> obtained;
    if (auto* password = std::get_if<PasswordSignIn>(&c.mode)) {
      std::string challenged = challenge(verifier.value);
      obtained = co_await password_code(app, client, *password, *client_id, challenged, redirect_uri);
    } else {
      obtained = co_await browser_code(app, c, *listener, *authorization, attempt_state, start);
    }
    if (!obtained) co_return std::unexpected(std::move(obtained.error()));
    code.value = std::move(*obtained);
  }

  // 14. and 15. The code exchange.
  if (halted(app, c, start)) co_return fail(kSignInCancelledText);
  report(app, c, "verifying");
  HttpRequest exchange = code_exchange_request(a, *client_id, redirect_uri, code.value, verifier.value, c.resource);
  wipe(code.value);
  wipe(verifier.value);
  auto exchanged = co_await send(app, client, std::move(exchange));
  if (!exchanged) co_return fail(kExchangeUnreachableText);
  if (refused(exchanged->status)) co_return fail(kExchangeRefusedText);
  auto tokens = read_tokens(exchanged->body.text());
  if (!tokens) co_return fail(kInvalidTokenResponseText);

  // 16. The granted scope; new tokens that fall short are revoked.
  if (auto enough = granted_scope_check(c.slot, tokens->scope); !enough) {
    std::string refresh = tokens->refresh_token, access = tokens->access_token, id = *client_id;
    co_await revoke_pair(app, client, refresh, access, id);
    co_return std::unexpected(std::move(enough.error()));
  }

  // 17. and 18. Who the tokens belong to.
  HttpRequest info = user_info_request(a, tokens->access_token);
  auto answered = co_await send(app, client, std::move(info));
  if (!answered || refused(answered->status)) co_return fail(kVerifyFailedText);
  auto identity = read_identity(answered->body);
  if (!identity) co_return fail(kInvalidIdentityText);
  if (identity->sub.empty()) co_return fail(kEmptyIdentityText);
  auto session = new_session(*client_id, *tokens, c.resource, *identity);
  if (!session) co_return fail(kInvalidTokenResponseText);

  // 19. to 28. Final checks and the save, under the account lock.
  auto held = co_await state.account_lock.lock();
  if (halted(app, c, start)) co_return fail(kSignInCancelledText);
  if (auto checked = check_expected(app, c.expected_owner); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }
  if (main_slot) {
    auto owner = signed_in_owner(app);
    if (!owner) co_return std::unexpected(std::move(owner.error()));
    if (*owner != owner_at_start) co_return fail(kAccountChangedText);
  }
  if (owner_at_start && identity->sub != *owner_at_start) co_return fail(kSignOutFirstText);
  if (c.expected_owner && identity->sub != *c.expected_owner) co_return fail(kSameAccountText);
  if (main_slot) {
    auto closed = co_await close_windows(app);
    if (!closed) co_return std::unexpected(std::move(closed.error()));
  }
  // Past this point the attempt's watcher can no longer end the flow.
  if (c.attempt && !c.attempt->commit()) co_return fail(kSignInCancelledText);
  report(app, c, "saving");
  if (auto saved = save_slot(app, c.slot, *session); !saved) co_return std::unexpected(std::move(saved.error()));
  report(app, c, "connected");
  if (main_slot) announce(app, *identity);
  co_return std::move(*identity);
}

}  // namespace ostrel::ostrel_account
