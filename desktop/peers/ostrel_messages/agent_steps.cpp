// What the service does with its agent host: starting it, the owner's
// modes, agent bodies that arrive, the intents it sends, its notices and
// the owner's choices on its waiting items.
#include "core/crypto.h"
#include "desktop/peers/ostrel_messages/friendly.h"
#include "desktop/peers/ostrel_messages/service.h"
#include "msg/agent_intents/render.h"

namespace ostrel::ostrel_messages {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kOnlyAccepted = "Turn on the Ostrel agent only for people whose messages you accepted";
constexpr std::string_view kAgentNotReady = "The Ostrel agent isn't ready on this computer";
constexpr std::string_view kNotAvailable = "That setting isn't available for this person";
constexpr std::string_view kNoLongerWaiting = "That request is no longer waiting";
constexpr std::string_view kNoSuchChoice = "That choice isn't available";
constexpr std::string_view kTooMany = "Too many agent requests with this person today";
constexpr std::string_view kExpired = "That request expired";
constexpr std::string_view kAgentCouldNot = "The Ostrel agent couldn't do that";

Id16 fresh_id() {
  Id16 id{};
  msg::system_random().fill(id);
  return id;
}

}  // namespace

void Service::start_agent() {
  agent.reset();
  auto started = ostrel_messages::start_agent(
      AgentStart{store, agent_modes, busy, env.audit_path, env.utc_offset_minutes, seams.now_ms()});
  if (!started) {
    error = std::move(started.error());
    return;
  }
  agent = std::move(*started);
}

std::expected<void, std::string> Service::set_agent_mode(const msg::Handle& peer, AgentMode mode) {
  if (mode == AgentMode::Off) {
    agent_off(peer);
    return {};
  }
  auto contact = store.contact(peer);
  if (!contact || contact->state != msg::ContactState::Accepted) return std::unexpected(std::string(kOnlyAccepted));
  if (!agent) return std::unexpected(std::string(kAgentNotReady));
  if (!apply_mode(agent->policy(), peer, mode)) return std::unexpected(std::string(kNotAvailable));
  agent_modes[peer.text()] = mode;
  store.put(KIND_NAMED, crypto::as_bytes(kAgentModesRecord), std::nullopt, 0, encode_modes(agent_modes));
  return {};
}

void Service::drain_notices() {
  if (!agent) return;
  for (auto& record : agent->take_notices()) {
    auto text = notice_text(record.notice, record.peer.local(), env.utc_offset_minutes);
    if (!text) continue;
    store.put_history(HistoryEntry{fresh_id(), record.peer.text(), false, static_cast<std::int64_t>(record.at_ms),
                                   std::move(*text), std::string(kAgentLabel), false, true});
  }
}

asio::awaitable<void> Service::on_agent(const msg::Handle& from, std::uint8_t schema, const Bytes& payload) {
  if (!client || !agent) co_return;
  if (busy_feed) co_await busy_feed(*busy);
  auto key = client->account_key(from);
  auto now = seams.now_ms();
  auto received = agent->receive(from, key, schema, payload, now);
  for (auto id : received.needs_you) {
    const auto* item = agent->item(id);
    if (!item) continue;
    store.put_received_history(HistoryEntry{item->intent_id, from.text(), false, static_cast<std::int64_t>(now),
                                            item->summary, item->disclosure, false, false});
  }
  for (const auto& outbound : received.outbound) {
    auto sent = co_await send_outbound(outbound);
    if (!sent) error = friendly(sent.error());
  }
  drain_notices();
}

asio::awaitable<msg::Chat<void>> Service::send_outbound(const agents::Outbound& outbound) {
  auto sent = co_await client->send_agent_payload(outbound.to, outbound.schema, outbound.body);
  if (!sent) co_return std::unexpected(sent.error());
  std::optional<std::string> label;
  if (agent) label = agents::disclosure(agent->certificate(), outbound.message.approval);
  store.put_history(HistoryEntry{*sent, outbound.to.text(), true, static_cast<std::int64_t>(seams.now_ms()),
                                 agents::summary(outbound.message.payload, handle.local(), env.utc_offset_minutes),
                                 std::move(label), false, true});
  co_return msg::Chat<void>{};
}

asio::awaitable<std::expected<void, std::string>> Service::resolve(std::uint64_t item_id, std::uint64_t option) {
  if (!agent) co_return std::unexpected(std::string(kAgentNotReady));
  const auto* item = agent->item(item_id);
  if (!item) co_return std::unexpected(std::string(kNoLongerWaiting));
  if (option >= item->choices.size()) co_return std::unexpected(std::string(kNoSuchChoice));
  agents::OwnerChoice choice = item->choices[option];
  if (choice.kind != agents::OwnerChoice::Kind::Dismiss) {
    auto reachable = client_mut();
    if (!reachable) co_return std::unexpected(std::move(reachable.error()));
  }
  if (busy_feed) co_await busy_feed(*busy);
  auto replies = agent->resolve(item_id, choice, std::nullopt, seams.now_ms());
  if (!replies) {
    using K = agents::HostError::Kind;
    switch (replies.error().kind) {
      case K::RateLimited:
      case K::PeerPaused: co_return std::unexpected(std::string(kTooMany));
      case K::Stale: co_return std::unexpected(std::string(kExpired));
      default: co_return std::unexpected(std::string(kAgentCouldNot));
    }
  }
  for (const auto& outbound : *replies) {
    auto sent = co_await send_outbound(outbound);
    if (!sent) {
      drain_notices();
      co_return std::unexpected(friendly(sent.error()));
    }
  }
  drain_notices();
  co_return std::expected<void, std::string>{};
}

json::Json Service::needs_you() {
  json::Json items = json::Json::array();
  if (!agent) return items;
  for (const auto* item : agent->needs_you()) items.push_back(needs_you_view(*item, env.utc_offset_minutes));
  return items;
}

}  // namespace ostrel::ostrel_messages
