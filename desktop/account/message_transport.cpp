// The message archive's transport under the messages grant, which it renews
// itself.
#include <array>

#include "desktop/account/account_state.h"
#include "desktop/account/grant_sessions.h"
#include "desktop/account/grants.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/transport_support.h"
#include "desktop/account/transports.h"

namespace ostrel::ostrel_account {

namespace {

constexpr std::array<std::string_view, 4> kMessageSources = {"imessage", "whatsapp", "telegram", "instagram"};
constexpr std::size_t kAccountKeyLength = 64;
constexpr std::chrono::seconds kMessageLimit{45};
constexpr char kMessagesSlot[] = "ostrel-messages";

bool known_source(std::string_view source) {
  return std::find(kMessageSources.begin(), kMessageSources.end(), source) != kMessageSources.end();
}

bool account_key(std::string_view key) {
  return key.size() == kAccountKeyLength &&
         std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool valid_call(const MessageCall& call) {
  if (auto* remove = std::get_if<message_call::DeleteSource>(&call)) return known_source(remove->source);
  if (auto* consent = std::get_if<message_call::Consent>(&call)) {
    return known_source(consent->source) && account_key(consent->account_key);
  }
  return true;
}

// The messages grant, renewed when it is about to expire; the caller holds
// the account lock.
Async<Session> ready_messages_grant(app::AppHandle app, std::string owner, std::uint64_t g0,
                                    std::shared_ptr<HttpClient>& client) {
  auto user = load_slot_mode(app, kUserSlot, keychain::Interaction::Never);
  if (!user) co_return std::unexpected(std::move(user.error()));
  if (!*user || (*user)->user.sub != owner || generation_moved(app, g0)) {
    co_return std::unexpected(std::string(kAccountChangedText));
  }
  auto stored = load_slot_mode(app, kMessagesSlot, keychain::Interaction::Never);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return std::unexpected(std::string(kMessagesGrantRequired));
  Session grant = std::move(**stored);
  ServiceAddresses a = addresses(app);
  if (!messages_session_ready(grant, owner, a.api_base())) co_return std::unexpected(std::string(kMessagesGrantRequired));

  auto shared = http();
  if (!shared) co_return std::unexpected(std::move(shared.error()));
  client = *shared;
  if (fresh(grant, now())) co_return grant;

  auto answer = co_await send(app, client, renewal_request(a, grant));
  if (!answer) co_return std::unexpected(std::string(kUnreachableText));
  if (answer->status >= 500 && answer->status <= 599) co_return std::unexpected(std::string(kUnavailableText));
  if (answer->status >= 400) co_return std::unexpected(std::string(kMessagesGrantRequired));
  auto tokens = read_tokens(answer->body.text());
  if (!tokens || !apply_tokens(grant, *tokens, now())) {
    co_return std::unexpected(std::string(kInvalidPermissionResponseText));
  }
  if (auto saved = save_slot(app, kMessagesSlot, grant); !saved) co_return std::unexpected(std::move(saved.error()));
  if (!messages_session_ready(grant, owner, a.api_base())) co_return std::unexpected(std::string(kMessagesGrantRequired));
  co_return grant;
}

}  // namespace

HttpRequest message_request(const std::string& api_base, const MessageCall& call) {
  HttpRequest request;
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, message_call::Status>) {
          request.method = "GET";
          request.url = api_base + "/desktop/messages/status";
        } else if constexpr (std::is_same_v<T, message_call::Upload>) {
          request.method = "POST";
          request.url = api_base + "/desktop/messages";
          request.body = json_body(c.payload);
        } else if constexpr (std::is_same_v<T, message_call::MediaComplete>) {
          request.method = "POST";
          request.url = api_base + "/desktop/messages/media/complete";
          request.body = json_body(c.payload);
        } else if constexpr (std::is_same_v<T, message_call::DeleteSource>) {
          request.method = "DELETE";
          request.url = api_base + "/desktop/messages?" + form_encode({{"source", c.source}});
        } else if constexpr (std::is_same_v<T, message_call::Relink>) {
          request.method = "POST";
          request.url = api_base + "/desktop/messages/relinks";
          request.body = json_body(c.payload);
        } else {
          request.method = "POST";
          request.url = api_base + "/desktop/messages/consent";
          request.body = json_body(json::Json{{"source", c.source}, {"action", "enable"}, {"accountKey", c.account_key}});
        }
      },
      call);
  if (!request.body.empty()) request.content_type = "application/json";
  return request;
}

Async<MessageReply> message_api(app::AppHandle app, std::string owner, MessageCall call) {
  if (!valid_call(call)) co_return std::unexpected(std::string(kUnknownWriteText));
  std::uint64_t g0 = account_generation(app);
  std::shared_ptr<HttpClient> client;
  std::expected<Session, std::string> grant;
  {
    SessionRead reading(app.state<AccountState>());
    auto held = co_await app.state<AccountState>().account_lock.lock();
    grant = co_await ready_messages_grant(app, owner, g0, client);
  }
  if (!grant) co_return std::unexpected(std::move(grant.error()));

  ServiceAddresses a = addresses(app);
  HttpRequest request = message_request(a.api_base(), call);
  request.names = ServiceNames{a.host, a.hosting_alias};
  request.bearer = grant->access_token;
  request.timeout = kMessageLimit;
  auto answer = co_await send(app, client, std::move(request));
  if (!answer) co_return std::unexpected(std::string(kUnreachableText));

  MessageReply reply;
  reply.status = answer->status;
  reply.retry_after = retry_after(*answer);
  std::string_view text = answer->body.text();
  if (text.size() <= kMessageBodyLimit) {
    if (auto parsed = json::parse_strict(text)) {
      reply.code = error_code(text, kMessageBodyLimit);
      if (reply.status >= 200 && reply.status <= 299) reply.body = std::move(*parsed);
    }
  }
  if (generation_moved(app, g0)) co_return std::unexpected(std::string(kAccountChangedText));
  co_return reply;
}

}  // namespace ostrel::ostrel_account
