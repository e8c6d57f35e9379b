#include "desktop/data/grant_request.h"

#include "desktop/account/account_state.h"
#include "desktop/account/grants.h"
#include "desktop/account/http_client.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/transport_support.h"

namespace ostrel::ostrel_data {

namespace {

using json::Json;
using namespace ostrel_account;

constexpr std::uint64_t kRenewAhead = 60;
constexpr char kMcpProtocolVersion[] = "2025-03-26";

HttpRequest renewal(const ServiceAddresses& a, const Session& session, const std::string& resource) {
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

// The purpose's grant, fresh and saved back when it was renewed; the caller
// holds the account lock.
boost::asio::awaitable<std::expected<Session, std::string>> fresh_grant(app::AppHandle app, const std::string& owner,
                                                                         const Grant& grant,
                                                                         const ServiceAddresses& a) {
  auto user = load_slot_mode(app, kUserSlot, keychain::Interaction::Never);
  if (!user) co_return std::unexpected(std::move(user.error()));
  if (!*user || (*user)->user.sub != owner) co_return std::unexpected(std::string(kAccountChangedText));
  auto stored = load_slot_mode(app, grant.slot, keychain::Interaction::Never);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return std::unexpected(std::string(kConnectPermissionText));
  Session session = std::move(**stored);
  if (session.user.sub != owner || session.resource != grant.resource) {
    co_return std::unexpected(std::string(kForeignGrantText));
  }
  auto client = http();
  if (!client) co_return std::unexpected(std::move(client.error()));
  if (session.expires_at > now() + kRenewAhead) co_return session;

  HttpRequest refresh = renewal(a, session, grant.resource);
  auto answer = co_await send(app, *client, std::move(refresh));
  if (!answer) co_return std::unexpected(std::string(kRefreshUnreachableText));
  if (answer->status < 200 || answer->status > 299) co_return std::unexpected(std::string(kRefreshRefusedText));
  auto tokens = read_tokens(answer->body.text());
  if (!tokens || !apply_tokens(session, *tokens, now())) {
    co_return std::unexpected(std::string("Invalid permission response"));
  }
  if (auto saved = save_slot(app, grant.slot, session); !saved) co_return std::unexpected(std::move(saved.error()));
  co_return session;
}

}  // namespace

boost::asio::awaitable<std::expected<Json, std::string>> grant_request(app::AppHandle app, std::string owner,
                                                                      std::string purpose,
                                                                      std::optional<Json> request) {
  std::uint64_t generation = account_generation(app);
  ServiceAddresses a = addresses(app);
  auto purpose_grant = grant(a, purpose);
  std::expected<Session, std::string> session = std::unexpected(std::string());
  {
    auto held = co_await app.state<AccountState>().account_lock.lock();
    if (!purpose_grant) co_return std::unexpected(std::move(purpose_grant.error()));
    session = co_await fresh_grant(app, owner, *purpose_grant, a);
  }
  if (!session) co_return std::unexpected(std::move(session.error()));

  HttpRequest outgoing;
  if (purpose == "archive") {
    outgoing = service_request(a, "GET", a.api_base() + "/archive");
  } else {
    if (!request) co_return std::unexpected(std::string(kMissingRequestText));
    outgoing = service_request(a, "POST", purpose_grant->resource);
    outgoing.content_type = "application/json";
    outgoing.headers.emplace_back("MCP-Protocol-Version", kMcpProtocolVersion);
    outgoing.body = json_body(*request);
  }
  outgoing.bearer = session->access_token;

  auto client = http();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto answer = co_await send(app, *client, std::move(outgoing));
  if (!answer) co_return std::unexpected(std::string(kNoAnswerText));
  if (answer->body_failed) co_return std::unexpected(std::string(kIncompleteAnswerText));
  if (answer->body.size() > kMaxAnswerBytes) co_return std::unexpected(std::string(kAnswerTooLargeText));
  if (generation_moved(app, generation)) co_return std::unexpected(std::string(kAccountChangedText));
  if (answer->status < 200 || answer->status > 299) {
    co_return std::unexpected(grant_failure(answer->status, answer->body.text()));
  }
  auto parsed = parse_json(answer->body);
  if (!parsed) co_return std::unexpected(std::string(kInvalidAnswerText));
  co_return std::move(*parsed);
}

}  // namespace ostrel::ostrel_data
