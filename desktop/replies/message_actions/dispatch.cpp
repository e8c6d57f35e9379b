#include "desktop/replies/message_actions/dispatch.h"

#include "desktop/account/http_client.h"
#include "desktop/account/message_access.h"
#include "desktop/replies/message_actions/roads.h"
#include "desktop/sources/instagram/sending.h"
#include "desktop/sources/signal/signal_send.h"
#include "desktop/sources/telegram_helper/telegram_checks.h"

namespace ostrel::message_actions {

namespace asio = boost::asio;

namespace {

const Outcome kNotStarted{"not_started", std::nullopt};

std::optional<std::string> text_of(const json::Json& draft, const char* key) {
  auto it = draft.is_object() ? draft.find(key) : draft.end();
  if (!draft.is_object() || it == draft.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

SendInput send_input(const DispatchInput& input, std::string id, std::string text) {
  return SendInput{input.app, input.owner, input.account_generation, input.access_generation, std::move(id),
                   std::move(text)};
}

std::optional<std::string> telegram_peer_id(std::string_view peer) {
  std::string_view prefix = telegram_helper::kPeerPrefix;
  if (!peer.starts_with(prefix) || !telegram_helper::valid_user_id(peer.substr(prefix.size()))) return std::nullopt;
  return std::string(peer.substr(prefix.size()));
}

asio::awaitable<Outcome> handoff(const DispatchInput& input) {
  if (input.app.open_link(composer_address(input.draft))) co_return Outcome{"handed_off", std::string(kHandedOffReceipt)};
  co_return kNotStarted;
}

asio::awaitable<Outcome> whatsapp_direct(const DispatchInput& input, const std::string& digits) {
  auto text = text_of(input.draft, "text"), id = text_of(input.draft, "id");
  if (!text || !id) co_return kNotStarted;
  auto sent = co_await dispatch_whatsapp(send_input(input, *id, *text), digits);
  if (sent.stopped) co_return Outcome{"unknown", std::nullopt};
  co_return direct_outcome(sent.status);
}

asio::awaitable<Outcome> telegram(const DispatchInput& input, const std::string& user_id) {
  auto text = text_of(input.draft, "text"), id = text_of(input.draft, "id"), peer = text_of(input.draft, "peer");
  if (!text || !id || !peer || telegram_peer_id(*peer) != user_id ||
      !live(input.app, input.account_generation, input.access_generation)) {
    co_return kNotStarted;
  }
  auto sent = co_await dispatch_telegram(send_input(input, *id, *text), user_id);
  if (sent.stopped) co_return Outcome{"unknown", std::nullopt};
  co_return telegram_outcome(sent.status);
}

asio::awaitable<Outcome> signal_dispatch(const DispatchInput& input, const std::string& recipient) {
  auto text = text_of(input.draft, "text"), route = text_of(input.draft, "route");
  if (!text || !input.signal_account || !route) co_return kNotStarted;
  const std::string peer = text_of(input.draft, "peer").value_or("");
  auto bound = signal::route_for(json::Json::array({json::Json{{"peer", peer}}}), peer);
  if (!bound || *bound != *route) co_return kNotStarted;
  if (signal::parse_route(*route) != recipient) co_return kNotStarted;
  if (!live(input.app, input.account_generation, input.access_generation)) co_return kNotStarted;
  auto sent = co_await dispatch_signal(send_input(input, text_of(input.draft, "id").value_or(""), *text),
                                       *input.signal_account, recipient);
  if (sent.stopped) co_return Outcome{"unknown", std::nullopt};
  co_return Outcome{sent.status, sent.receipt};
}

asio::awaitable<Outcome> instagram_dispatch(const DispatchInput& input) {
  auto text = text_of(input.draft, "text"), route = text_of(input.draft, "route");
  auto peer = text_of(input.draft, "peer"), id = text_of(input.draft, "id");
  if (!text || !route || !peer || !id) co_return kNotStarted;
  auto parsed = instagram::parse_route(*route);
  if (!parsed || parsed->second != *peer) co_return kNotStarted;
  if (!live(input.app, input.account_generation, input.access_generation)) co_return kNotStarted;
  auto ways = roads(input.app);
  auto sent = co_await ways->instagram_send(input.app, input.owner, input.account_generation, parsed->first,
                                            parsed->second, *text, *id, ways->limits);
  co_return Outcome{sent.state, sent.message};
}

}  // namespace

std::string composer_address(const json::Json& draft) {
  return "whatsapp://send?" + ostrel_account::form_encode({{"phone", text_of(draft, "route").value_or("")},
                                                           {"text", text_of(draft, "text").value_or("")}});
}

asio::awaitable<Outcome> dispatch_imessage(const DispatchInput& input) {
  auto route = text_of(input.draft, "route"), text = text_of(input.draft, "text");
  if (!route || !text) co_return kNotStarted;
  auto ways = roads(input.app);
  const app::AppHandle app = input.app;
  const std::uint64_t account = input.account_generation, access = input.access_generation;
  const std::function<bool()> allowed = [app, account, access] { return live(app, account, access); };
  auto sent = co_await imessage_sender(*ways).send(*route, *text, ways->limits.imessage, allowed);
  auto journal = sent.journal();
  co_return Outcome{journal.state, journal.sentence};
}

asio::awaitable<Outcome> dispatch(const DispatchInput& input, const Transport& transport) {
  using namespace transport_kind;
  if (std::holds_alternative<IMessage>(transport)) co_return co_await dispatch_imessage(input);
  if (std::holds_alternative<WhatsAppHandoff>(transport)) co_return co_await handoff(input);
  if (auto* direct = std::get_if<WhatsAppDirect>(&transport)) co_return co_await whatsapp_direct(input, direct->digits);
  if (auto* user = std::get_if<Telegram>(&transport)) co_return co_await telegram(input, user->user_id);
  if (auto* signal = std::get_if<Signal>(&transport)) co_return co_await signal_dispatch(input, signal->recipient);
  if (std::holds_alternative<Instagram>(transport)) co_return co_await instagram_dispatch(input);
  co_return kNotStarted;
}

}  // namespace ostrel::message_actions
