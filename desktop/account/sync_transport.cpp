// The sync transport: small per-owner settings documents kept at the
// service under the owner's sign-in.
#include "desktop/account/account_state.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/transport_support.h"
#include "desktop/account/transports.h"

namespace ostrel::ostrel_account {

namespace {

constexpr std::chrono::seconds kSyncLimit{15};

bool not_offered(std::uint16_t status) {
  return status == 401 || status == 403 || status == 404 || status == 405 || status == 501 || status == 503;
}

}  // namespace

Async<std::optional<json::Json>> desktop_sync(app::AppHandle app, std::string owner, std::string path,
                                              std::string label, std::optional<json::Json> body) {
  std::uint64_t g0 = account_generation(app);
  std::optional<Session> session;
  std::shared_ptr<HttpClient> client;
  {
    SessionRead reading(app.state<AccountState>());
    auto held = co_await app.state<AccountState>().account_lock.lock();
    auto stored = load_slot_mode(app, kUserSlot, keychain::Interaction::Never);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (!*stored) co_return std::unexpected(std::string(kConnectFirstText));
    if ((*stored)->user.sub != owner || generation_moved(app, g0)) {
      co_return std::unexpected(std::string(kAccountChangedText));
    }
    if (!issued_here(app, **stored)) co_return std::unexpected(std::string(kOtherServiceText));
    if (!(*stored)->has_scope("desktop.session")) co_return std::optional<json::Json>();
    session = std::move(*stored);
    auto shared = http();
    if (!shared) co_return std::unexpected(std::move(shared.error()));
    client = *shared;
    auto renewed = co_await refresh_session(app, *session, client);
    if (!renewed) co_return std::unexpected(std::move(renewed.error().text));
  }

  ServiceAddresses a = addresses(app);
  HttpRequest request = service_request(a, body ? "PUT" : "GET", a.api_base() + "/" + path);
  request.bearer = session->access_token;
  if (body) {
    request.content_type = "application/json";
    request.body = json_body(*body);
  }
  request.timeout = kSyncLimit;
  auto answer = co_await send(app, client, std::move(request));
  if (!answer) co_return std::unexpected(std::string(kUnreachableText));
  if (generation_moved(app, g0)) co_return std::unexpected(std::string(kAccountChangedText));

  std::uint16_t status = answer->status;
  if (not_offered(status)) co_return std::optional<json::Json>();
  if (status >= 200 && status <= 299) {
    auto parsed = parse_json(answer->body);
    if (!parsed) co_return std::unexpected("Invalid " + label + " response");
    auto answered_owner = parsed->is_object() ? parsed->find("owner") : parsed->end();
    if (!parsed->is_object() || answered_owner == parsed->end() || !answered_owner->is_string() ||
        *answered_owner != owner) {
      co_return std::unexpected(std::string(kAccountChangedText));
    }
    co_return std::optional<json::Json>(std::move(*parsed));
  }
  co_return std::unexpected("Ostrel could not sync " + label + " (HTTP " + std::to_string(status) + ")");
}

}  // namespace ostrel::ostrel_account
