#include "desktop/sign_in/grant_request.h"

#include "desktop/account/account_state.h"
#include "desktop/account/grant_sessions.h"
#include "desktop/account/grants.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/transport_support.h"
#include "desktop/account/account_neighbours.h"
#include "desktop/sign_in/tools_grant.h"

namespace ostrel::ostrel_account {

namespace {

using keychain::Interaction;

constexpr char kToolsPurpose[] = "tools";

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }
bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The token endpoint's renewal of a purpose grant, for its own resource.
HttpRequest grant_renewal(const ServiceAddresses& a, const Session& session, const std::string& resource) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "refresh_token"},
      {"client_id", session.client_id},
      {"refresh_token", session.refresh_token},
      {"resource", resource},
  };
  std::string form = form_encode(fields);
  for (auto& field : fields) wipe(field.second);
  HttpRequest request = service_request(a, "POST", a.token_endpoint());
  request.content_type = "application/x-www-form-urlencoded";
  request.body = SecretBytes(ByteView(reinterpret_cast<const std::uint8_t*>(form.data()), form.size()));
  wipe(form);
  return request;
}

// Steps 2 to 9: the purpose's session, checked and fresh, read and renewed
// under the account lock.
Async<Session> purpose_session(app::AppHandle app, std::string owner, std::string name, Grant& purpose,
                               std::shared_ptr<HttpClient>& client) {
  auto held = co_await app.state<AccountState>().account_lock.lock();
  auto user = load_slot_mode(app, kUserSlot, Interaction::Never);
  if (!user) co_return std::unexpected(std::move(user.error()));
  if (!*user || (*user)->user.sub != owner) co_return fail(kAccountChangedText);
  auto found = grant(addresses(app), name);
  if (!found) co_return std::unexpected(std::move(found.error()));
  purpose = std::move(*found);

  auto stored = load_slot_mode(app, purpose.slot, Interaction::Never);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return fail(kConnectPermissionFirstText);
  Session session = std::move(**stored);
  if (session.user.sub != owner || session.resource != purpose.resource) co_return fail(kForeignPermissionText);

  auto shared = http();
  if (!shared) co_return std::unexpected(std::move(shared.error()));
  client = *shared;
  if (fresh(session, now())) co_return session;

  HttpRequest renewal = grant_renewal(addresses(app), session, purpose.resource);
  auto answer = co_await send(app, client, std::move(renewal));
  if (!answer) co_return fail(kPermissionRefreshUnreachableText);
  if (!success(answer->status)) co_return fail(kPermissionExpiredText);
  auto tokens = read_tokens(answer->body.text());
  if (!tokens || !apply_tokens(session, *tokens, now())) co_return fail(kInvalidPermissionResponseText);
  if (auto saved = save_slot(app, purpose.slot, session); !saved) co_return std::unexpected(std::move(saved.error()));
  co_return session;
}

// Step 10: the request for the purpose, with the grant's token.
std::expected<HttpRequest, std::string> purpose_request(const app::AppHandle& app, const std::string& name,
                                                        const Grant& purpose, const std::optional<json::Json>& request) {
  ServiceAddresses a = addresses(app);
  if (name == "archive") return service_request(a, "GET", a.api_base() + "/archive");
  if (!request) return fail(kMissingRequestText);
  if (name == "social") {
    auto social = app.state<AccountNeighbours>().social_mirror_endpoint(a.api_base(), *request);
    if (social) social->names = ServiceNames{a.host, a.hosting_alias};
    return social;
  }
  HttpRequest post = service_request(a, "POST", purpose.resource);
  post.content_type = "application/json";
  post.headers.emplace_back("MCP-Protocol-Version", kMcpProtocolVersion);
  post.body = json_body(*request);
  return post;
}

}  // namespace

Async<json::Json> grant_request_once(app::AppHandle app, std::string owner, std::string purpose,
                                     std::optional<json::Json> request) {
  std::uint64_t g0 = account_generation(app);
  Grant found;
  std::shared_ptr<HttpClient> client;
  auto session = co_await purpose_session(app, owner, purpose, found, client);
  if (!session) co_return std::unexpected(std::move(session.error()));

  auto prepared = purpose_request(app, purpose, found, request);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  HttpRequest outgoing = std::move(*prepared);
  outgoing.bearer = session->access_token;
  outgoing.body_limit = kGrantAnswerLimit;
  auto answer = co_await send(app, client, std::move(outgoing));
  if (!answer) co_return fail(kResponseUnavailableText);
  if (answer->body_too_large) co_return fail(kResponseTooLargeText);
  if (answer->body_failed) co_return fail(kIncompleteResponseText);
  if (generation_moved(app, g0)) co_return fail(kAccountChangedText);
  if (!success(answer->status)) co_return std::unexpected(grant_failure(answer->status, answer->body.text()));
  auto parsed = parse_json(answer->body);
  if (!parsed) co_return fail(kInvalidOstrelResponseText);
  co_return std::move(*parsed);
}

Async<json::Json> grant_request(app::AppHandle app, std::string owner, std::string purpose,
                                std::optional<json::Json> request) {
  std::optional<json::Json> kept = purpose == kToolsPurpose ? request : std::nullopt;
  auto first = co_await grant_request_once(app, owner, purpose, request);
  if (first || purpose != kToolsPurpose || !tools_grant_renewable(first.error())) co_return first;
  auto provisioned = co_await provision_tools_grant(app, owner, false);
  if (!provisioned) {
    if (provisioned.error().fault == ToolsGrantFault::Unavailable) co_return first;
    co_return std::unexpected(std::move(provisioned.error().text));
  }
  co_return co_await grant_request_once(app, owner, purpose, kept);
}

}  // namespace ostrel::ostrel_account
