#include "desktop/peers/ostrel_messages/commands.h"

#include "desktop/peers/ostrel_messages/friendly.h"
#include "desktop/peers/ostrel_messages/relay_url.h"
#include "desktop/peers/ostrel_messages/service.h"

namespace ostrel::ostrel_messages {

namespace asio = boost::asio;
using json::Json;
using msg::ChatError;
using msg::ChatErrorKind;

namespace {

constexpr std::string_view kWriteFirst = "Write a message first";
constexpr std::string_view kOwnAddress = "That's your own address";
constexpr std::string_view kUnknownMessage = "Unknown message";
constexpr std::string_view kUnknownAction = "Unknown action";
constexpr std::string_view kUnknownSetting = "Unknown agent setting";
constexpr std::string_view kSmallerWindow = "Choose a smaller calendar window";

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

std::optional<msg::Handle> parse_peer(std::string_view text) { return msg::Handle::parse(trimmed(text)); }

// Unicode scalar values of valid UTF-8 text.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Runs `step` on the owner's live service under the lock.
template <typename Step>
asio::awaitable<Answer> with_service(const app::AppHandle& app, const std::string& owner, Step& step) {
  auto run = [&]() -> asio::awaitable<Answer> {
    auto guard = co_await session(app, owner);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    Service* service = guard->service();
    if (!service) co_return refuse(kSetUpFirst);
    co_return co_await step(*service);
  };
  co_return co_await on_strand(app, run);
}

Json with_owner(const std::string& owner, std::string key, Json value) {
  return Json{{"owner", owner}, {std::move(key), std::move(value)}};
}

asio::awaitable<Answer> accept(Service& service, msg::Client& client, const msg::Handle& peer) {
  auto contact = service.store.contact(peer);
  if (contact && contact->state == msg::ContactState::Blocked) {
    co_return std::unexpected(service.fail(ChatError::about(ChatErrorKind::Blocked, peer)));
  }
  auto released = client.apply_local(peer, msg::ContactDecision::Accept, false);
  // Written before any round trip: the store no longer holds them.
  for (const auto& held : released) {
    service.store.put_received_history(HistoryEntry{held.id, peer.text(), false, static_cast<std::int64_t>(held.sent_at),
                                                    held.text, std::nullopt, false, false});
  }
  auto pushed = co_await client.push_filter_if_connected();
  if (!pushed) co_return std::unexpected(service.fail(std::move(pushed.error())));
  co_await client.sync_contact(peer, msg::ContactDecision::Accept);
  if (client.config().delivery_receipts) co_await client.send_receipts(released);
  co_return Json();
}

asio::awaitable<Answer> decline(Service& service, msg::Client& client, const msg::Handle& peer) {
  auto contact = service.store.contact(peer);
  if (!contact || contact->state != msg::ContactState::Request) {
    co_return std::unexpected(service.fail(ChatError::of(ChatErrorKind::NoRequest)));
  }
  client.apply_local(peer, msg::ContactDecision::DeleteRequest, false);
  if (client.config().contact_policy) {
    auto dismissed = co_await client.dismiss(peer);
    if (!dismissed) co_return std::unexpected(service.fail(std::move(dismissed.error())));
  }
  co_await client.sync_contact(peer, msg::ContactDecision::DeleteRequest);
  co_return Json();
}

asio::awaitable<Answer> block(Service& service, msg::Client& client, const msg::Handle& peer, bool report) {
  if (peer == service.handle) {
    co_return std::unexpected(service.fail(ChatError::protocol("cannot block our own account")));
  }
  client.apply_local(peer, msg::ContactDecision::Block, report);
  // The agent stops acting for a blocked contact whatever the relay answers.
  service.agent_off(peer);
  auto pushed = co_await client.push_filter_if_connected();
  if (!pushed) co_return std::unexpected(service.fail(std::move(pushed.error())));
  co_await client.sync_contact(peer, msg::ContactDecision::Block);
  co_return Json();
}

asio::awaitable<Answer> unblock(Service& service, msg::Client& client, const msg::Handle& peer) {
  auto contact = service.store.contact(peer);
  if (!contact || contact->state != msg::ContactState::Blocked) co_return Json();
  client.apply_local(peer, msg::ContactDecision::Unblock, false);
  auto pushed = co_await client.push_filter_if_connected();
  if (!pushed) co_return std::unexpected(service.fail(std::move(pushed.error())));
  co_await client.sync_contact(peer, msg::ContactDecision::Unblock);
  co_return Json();
}

}  // namespace

asio::awaitable<Answer> setup(app::AppHandle app, std::string owner, std::string handle_text, std::string relay_text) {
  auto handle = parse_peer(handle_text);
  if (!handle) co_return refuse(kAddressHint);
  auto relay = check_relay_url(relay_text);
  if (!relay) co_return std::unexpected(std::move(relay.error()));
  auto run = [&]() -> asio::awaitable<Answer> {
    auto guard = co_await session(app, owner);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    if (guard->service()) co_return refuse(kAlreadySetUp);
    auto opened = open_store(app, owner);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto& state = *guard->state;
    opened->env.trust = state.trust;
    opened->env.list_check = state.waits.list_check;
    std::string label = state.device_label ? *state.device_label : host_device_label();
    auto created = co_await Service::create(std::move(opened->store), std::move(opened->env), std::move(*handle),
                                            std::move(*relay), std::move(label));
    if (!created) co_return std::unexpected(std::move(created.error()));
    install(app, *guard, std::move(*created), owner);
    co_return Json{{"owner", owner}, {"configured", true}, {"status", guard->service()->status().to_json()}};
  };
  co_return co_await on_strand(app, run);
}

asio::awaitable<Answer> status(app::AppHandle app, std::string owner) {
  auto run = [&]() -> asio::awaitable<Answer> {
    auto guard = co_await session(app, owner);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    Service* service = guard->service();
    if (!service) co_return Json{{"owner", owner}, {"configured", false}};
    co_return Json{{"owner", owner}, {"configured", true}, {"status", service->status().to_json()}};
  };
  co_return co_await on_strand(app, run);
}

asio::awaitable<Answer> conversations(app::AppHandle app, std::string owner) {
  auto step = [&](Service& service) -> asio::awaitable<Answer> {
    co_return Json{{"owner", owner},
                   {"status", service.status().to_json()},
                   {"conversations", service.conversations()},
                   {"requests", service.request_views()}};
  };
  co_return co_await with_service(app, owner, step);
}

asio::awaitable<Answer> thread(app::AppHandle app, std::string owner, std::string peer_text) {
  auto peer = parse_peer(peer_text);
  if (!peer) co_return refuse(kAddressHint);
  auto step = [&](Service& service) -> asio::awaitable<Answer> {
    co_return with_owner(owner, "thread", service.thread(*peer));
  };
  co_return co_await with_service(app, owner, step);
}

asio::awaitable<Answer> send(app::AppHandle app, std::string owner, std::string peer_text, std::string text) {
  auto peer = parse_peer(peer_text);
  if (!peer) co_return refuse(kAddressHint);
  auto step = [&](Service& service) -> asio::awaitable<Answer> {
    std::string body(trimmed(text));
    if (body.empty()) co_return refuse(kWriteFirst);
    if (characters(body) > kMaxMessageChars) {
      co_return refuse("Messages can be up to " + std::to_string(kMaxMessageChars) + " characters");
    }
    if (*peer == service.handle) co_return refuse(kOwnAddress);
    if (service.identity_changed.contains(peer->text())) {
      co_return std::unexpected(friendly(ChatError::about(ChatErrorKind::IdentityChanged, *peer)));
    }
    auto client = service.client_mut();
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto sent = co_await (*client)->send_text(*peer, body);
    if (!sent) co_return std::unexpected(service.fail(std::move(sent.error())));
    HistoryEntry line{sent->id, peer->text(), true, static_cast<std::int64_t>(service.seams.now_ms()),
                      body, std::nullopt, false, true};
    service.store.put_history(line);
    co_return with_owner(owner, "message", service.message_view(line));
  };
  co_return co_await with_service(app, owner, step);
}

asio::awaitable<Answer> resend(app::AppHandle app, std::string owner, std::string peer_text, std::string message_id) {
  auto peer = parse_peer(peer_text);
  if (!peer) co_return refuse(kAddressHint);
  auto id = parse_id(message_id);
  if (!id) co_return refuse(kUnknownMessage);
  auto step = [&](Service& service) -> asio::awaitable<Answer> {
    auto client = service.client_mut();
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto resent = co_await (*client)->resend_uncertain(*id);
    if (!resent) co_return std::unexpected(service.fail(std::move(resent.error())));
    co_return with_owner(owner, "thread", service.thread(*peer));
  };
  co_return co_await with_service(app, owner, step);
}

asio::awaitable<Answer> mark_seen(app::AppHandle app, std::string owner, std::string peer_text) {
  auto peer = parse_peer(peer_text);
  if (!peer) co_return refuse(kAddressHint);
  auto step = [&](Service& service) -> asio::awaitable<Answer> {
    service.mark_seen(*peer);
    co_return Json{{"owner", owner}};
  };
  co_return co_await with_service(app, owner, step);
}

asio::awaitable<Answer> acknowledge_identity(app::AppHandle app, std::string owner, std::string peer_text) {
  auto peer = parse_peer(peer_text);
  if (!peer) co_return refuse(kAddressHint);
  auto step = [&](Service& service) -> asio::awaitable<Answer> {
    service.acknowledge_identity(*peer);
    // What the peer wrote from the new account meanwhile is read now, or
    // after the next connect when offline.
    co_await service.retry_checked();
    co_return with_owner(owner, "thread", service.thread(*peer));
  };
  co_return co_await with_service(app, owner, step);
}

asio::awaitable<Answer> request_action(app::AppHandle app, std::string owner, std::string peer_text,
                                       std::string action, bool report) {
  auto peer = parse_peer(peer_text);
  if (!peer) co_return refuse(kAddressHint);
  auto step = [&](Service& service) -> asio::awaitable<Answer> {
    if (action != "accept" && action != "decline" && action != "block" && action != "unblock") {
      co_return refuse(kUnknownAction);
    }
    auto client = service.client_mut();
    if (!client) co_return std::unexpected(std::move(client.error()));
    Answer done;
    if (action == "accept") done = co_await accept(service, **client, *peer);
    else if (action == "decline") done = co_await decline(service, **client, *peer);
    else if (action == "block") done = co_await block(service, **client, *peer, report);
    else done = co_await unblock(service, **client, *peer);
    if (!done) co_return done;
    co_return with_owner(owner, "thread", service.thread(*peer));
  };
  co_return co_await with_service(app, owner, step);
}

asio::awaitable<Answer> set_agent_mode(app::AppHandle app, std::string owner, std::string peer_text,
                                       std::string mode_text) {
  auto peer = parse_peer(peer_text);
  if (!peer) co_return refuse(kAddressHint);
  auto mode = mode_of(mode_text);
  if (!mode) co_return refuse(kUnknownSetting);
  auto step = [&](Service& service) -> asio::awaitable<Answer> {
    auto set = service.set_agent_mode(*peer, *mode);
    if (!set) co_return std::unexpected(std::move(set.error()));
    co_return with_owner(owner, "agentMode", std::string(mode_name(service.agent_mode(*peer))));
  };
  co_return co_await with_service(app, owner, step);
}

asio::awaitable<Answer> set_busy(app::AppHandle app, std::string owner, std::uint64_t from, std::uint64_t to,
                                 std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs) {
  if (from >= to || to - from > kMaxBusyWindow || pairs.size() > kMaxBusyPairs) co_return refuse(kSmallerWindow);
  std::vector<agents::Interval> busy;
  for (const auto& [start, end] : pairs) {
    if (start < end) busy.push_back(agents::Interval{start, end});
  }
  auto step = [&](Service& service) -> asio::awaitable<Answer> {
    service.busy->set(from, to, std::move(busy));
    co_return Json{{"owner", owner}};
  };
  co_return co_await with_service(app, owner, step);
}

asio::awaitable<Answer> needs_you(app::AppHandle app, std::string owner) {
  auto run = [&]() -> asio::awaitable<Answer> {
    auto guard = co_await session(app, owner);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    Service* service = guard->service();
    co_return with_owner(owner, "items", service ? service->needs_you() : Json::array());
  };
  co_return co_await on_strand(app, run);
}

asio::awaitable<Answer> resolve(app::AppHandle app, std::string owner, std::uint64_t item, std::uint64_t option) {
  auto step = [&](Service& service) -> asio::awaitable<Answer> {
    auto resolved = co_await service.resolve(item, option);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    co_return with_owner(owner, "items", service.needs_you());
  };
  co_return co_await with_service(app, owner, step);
}

namespace {

template <typename Result>
app::CommandReply reply_of(Result result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return app::CommandValue(std::move(*result));
}

asio::awaitable<app::CommandReply> setup_body(const app::CommandCall& call, const app::Args& args) {
  co_return reply_of(co_await setup(call.app, args.text("expectedOwner"), args.text("handle"), args.text("relayUrl")));
}
asio::awaitable<app::CommandReply> status_body(const app::CommandCall& call, const app::Args& args) {
  co_return reply_of(co_await status(call.app, args.text("expectedOwner")));
}
asio::awaitable<app::CommandReply> conversations_body(const app::CommandCall& call, const app::Args& args) {
  co_return reply_of(co_await conversations(call.app, args.text("expectedOwner")));
}
asio::awaitable<app::CommandReply> thread_body(const app::CommandCall& call, const app::Args& args) {
  co_return reply_of(co_await thread(call.app, args.text("expectedOwner"), args.text("peerHandle")));
}
asio::awaitable<app::CommandReply> send_body(const app::CommandCall& call, const app::Args& args) {
  co_return reply_of(co_await send(call.app, args.text("expectedOwner"), args.text("peerHandle"), args.text("text")));
}
asio::awaitable<app::CommandReply> resend_body(const app::CommandCall& call, const app::Args& args) {
  co_return reply_of(
      co_await resend(call.app, args.text("expectedOwner"), args.text("peerHandle"), args.text("messageId")));
}
asio::awaitable<app::CommandReply> mark_seen_body(const app::CommandCall& call, const app::Args& args) {
  co_return reply_of(co_await mark_seen(call.app, args.text("expectedOwner"), args.text("peerHandle")));
}
asio::awaitable<app::CommandReply> acknowledge_body(const app::CommandCall& call, const app::Args& args) {
  co_return reply_of(co_await acknowledge_identity(call.app, args.text("expectedOwner"), args.text("peerHandle")));
}
asio::awaitable<app::CommandReply> request_action_body(const app::CommandCall& call, const app::Args& args) {
  bool report = args.optional_flag("report").value_or(false);
  co_return reply_of(co_await request_action(call.app, args.text("expectedOwner"), args.text("peerHandle"),
                                             args.text("action"), report));
}
asio::awaitable<app::CommandReply> agent_mode_body(const app::CommandCall& call, const app::Args& args) {
  co_return reply_of(
      co_await set_agent_mode(call.app, args.text("expectedOwner"), args.text("peerHandle"), args.text("mode")));
}

asio::awaitable<app::CommandReply> set_busy_body(const app::CommandCall& call, const app::Args& args) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (const auto& pair : args.at("busy")) pairs.emplace_back(pair[0].get<std::uint64_t>(), pair[1].get<std::uint64_t>());
  co_return reply_of(
      co_await set_busy(call.app, args.text("expectedOwner"), args.uint64("fromMs"), args.uint64("toMs"), pairs));
}
asio::awaitable<app::CommandReply> needs_you_body(const app::CommandCall& call, const app::Args& args) {
  co_return reply_of(co_await needs_you(call.app, args.text("expectedOwner")));
}
asio::awaitable<app::CommandReply> resolve_body(const app::CommandCall& call, const app::Args& args) {
  co_return reply_of(
      co_await resolve(call.app, args.text("expectedOwner"), args.uint64("itemId"), args.uint64("option")));
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("ostrel_messages_set_busy", app::AsyncBody(set_busy_body));
  table.serve("ostrel_messages_needs_you", app::AsyncBody(needs_you_body));
  table.serve("ostrel_messages_resolve", app::AsyncBody(resolve_body));
  table.serve("ostrel_messages_setup", app::AsyncBody(setup_body));
  table.serve("ostrel_messages_status", app::AsyncBody(status_body));
  table.serve("ostrel_messages_conversations", app::AsyncBody(conversations_body));
  table.serve("ostrel_messages_thread", app::AsyncBody(thread_body));
  table.serve("ostrel_messages_send", app::AsyncBody(send_body));
  table.serve("ostrel_messages_resend", app::AsyncBody(resend_body));
  table.serve("ostrel_messages_mark_seen", app::AsyncBody(mark_seen_body));
  table.serve("ostrel_messages_acknowledge_identity", app::AsyncBody(acknowledge_body));
  table.serve("ostrel_messages_request_action", app::AsyncBody(request_action_body));
  table.serve("ostrel_messages_set_agent_mode", app::AsyncBody(agent_mode_body));
}

}  // namespace ostrel::ostrel_messages
