#include "desktop/account/reply_states.h"

#include <array>

#include "desktop/account/grant_sessions.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/service_addresses.h"
#include "desktop/account/transport_support.h"

namespace ostrel::ostrel_account {

namespace {

constexpr std::array<std::string_view, 3> kSources = {"instagram", "imessage", "whatsapp"};
constexpr std::chrono::seconds kReadLimit{30};

}  // namespace

Async<std::optional<json::Json>> read_reply_states(app::AppHandle app, std::string owner, std::string source) {
  // Only these fixed names reach the address, so nothing else can shape it.
  if (std::find(kSources.begin(), kSources.end(), source) == kSources.end()) {
    co_return std::unexpected(std::string(kUnknownReadText));
  }
  std::uint64_t g0 = account_generation(app);
  auto client = http();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto session = co_await grant_session(app, owner, g0, "ostrel-interactions", "context.write",
                                        kInteractionGrantRequired);
  if (!session) co_return std::unexpected(std::move(session.error()));

  ServiceAddresses a = addresses(app);
  HttpRequest get = service_request(a, "GET", a.api_base() + "/desktop/pending-replies?source=" + source);
  get.bearer = session->access_token;
  get.timeout = kReadLimit;
  get.body_limit = kReplyStatesBodyLimit + 1;
  auto answer = co_await send(app, *client, std::move(get));
  if (!answer) co_return std::unexpected(std::string(kUnreachableText));
  if (generation_moved(app, g0)) co_return std::unexpected(std::string(kAccountChangedText));
  if (answer->status < 200 || answer->status > 299 || answer->body_failed || answer->body_too_large ||
      answer->body.size() > kReplyStatesBodyLimit) {
    co_return std::optional<json::Json>();
  }
  co_return parse_json(answer->body);
}

}  // namespace ostrel::ostrel_account
