#include "desktop/calendar/invitation_tools/invitation_sending.h"

#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/owner_guard.h"
#include "desktop/calendar/invitation_tools/catalog.h"

namespace ostrel::invitation_tools {

using json::Json;

namespace {

const Json& member(const Json& value, const char* key) {
  static const Json missing;
  if (!value.is_object()) return missing;
  auto it = value.find(key);
  return it == value.end() ? missing : *it;
}

Json message_action(const std::string& campaign, const std::string& person, const std::string& stage,
                    std::int64_t now) {
  return {{"command", "invitation_message"}, {"campaign", campaign}, {"person", person}, {"stage", stage},
          {"now", now}};
}
Json observe_action(const std::string& campaign, const std::string& person, double reply_at, std::int64_t now) {
  return {{"command", "invitation_observe"}, {"campaign", campaign}, {"person", person}, {"reply_at", reply_at},
          {"now", now}};
}
Json send_summary(const std::string& campaign, const std::string& person, const Json& guest, const std::string& stage,
                  const Json& prepared) {
  return {{"campaign", campaign},
          {"person_id", person},
          {"name", member(guest, "name")},
          {"stage", stage},
          {"message", member(prepared, "draft")},
          {"notice", kSendNotice}};
}

bool stopped(const app::AppHandle& app, const std::shared_ptr<const std::atomic<bool>>& cancel,
             std::uint64_t generation) {
  return (cancel && cancel->load()) || ostrel_account::account_generation(app) != generation;
}

boost::asio::awaitable<void> pause(std::chrono::milliseconds poll) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, poll);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// The outcome of a send that runs on its own, kept for the call while it waits.
struct SendOutcome {
  std::mutex lock;
  std::optional<std::expected<Json, std::string>> result;
};

boost::asio::awaitable<void> run_send(MessageActions actions, app::AppHandle app, std::string owner, std::string id,
                                      std::shared_ptr<SendOutcome> outcome) {
  std::expected<Json, std::string> sent = std::unexpected(std::string(kSendInterruptedText));
  try {
    sent = co_await confirm_reviewed_imessage(actions, std::move(app), std::move(owner), std::move(id));
  } catch (const std::exception&) {
  }
  std::lock_guard hold(outcome->lock);
  outcome->result = std::move(sent);
}

}  // namespace

std::optional<std::int64_t> initial_created_at(const Json& guest) {
  const Json& created = member(member(member(guest, "initial"), "draft"), "created_at");
  if (created.is_number_unsigned()) {
    auto value = created.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (created.is_number_integer()) return created.get<std::int64_t>();
  return std::nullopt;
}

boost::asio::awaitable<void> cancelled(app::AppHandle app, std::shared_ptr<const std::atomic<bool>> cancel,
                                       std::uint64_t generation, std::chrono::milliseconds poll) {
  while (!stopped(app, cancel, generation)) co_await pause(poll);
}

Async<Json> send_invitation(const Turn& turn, const Services& services, const Json& arguments, std::int64_t now,
                            const std::string& campaign, const std::string& person, const Json& plan,
                            const Json& guest, bool& direct) {
  auto stage = field(arguments, "stage");
  if (!stage) co_return std::unexpected(std::move(stage.error()));
  const Json& event_date = member(member(plan, "event"), "event_date");
  if (!event_date.is_string()) co_return std::unexpected(std::string(kSyncEventText));
  if (event_date.get_ref<const std::string&>() < services.today()) {
    co_return std::unexpected(std::string(kEventPassedText));
  }

  auto message = co_await store(turn, services, message_action(campaign, person, *stage, now));
  if (!message) co_return std::unexpected(std::move(message.error()));
  if (message->is_object() && message->contains("existing")) {
    direct = true;
    co_return (*message)["existing"];
  }
  auto peer = field(*message, "peer");
  if (!peer) co_return std::unexpected(std::move(peer.error()));
  auto text = field_text(*message);
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto id = field(*message, "id");
  if (!id) co_return std::unexpected(std::move(id.error()));

  auto prepared = co_await prepare_message_id(services.messages, turn.app, turn.owner, "messages", *peer, *text, *id);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  auto reviewed = co_await review(turn, services, "local_send_invitation",
                                  send_summary(campaign, person, guest, *stage, *prepared));
  if (!reviewed) co_return std::unexpected(std::move(reviewed.error()));
  if (auto live = co_await active(turn); !live) co_return std::unexpected(std::move(live.error()));

  if (*stage == "followup") {
    auto guest_peer = field(guest, "peer");
    if (!guest_peer) co_return std::unexpected(std::move(guest_peer.error()));
    auto since = initial_created_at(guest);
    if (!since) co_return std::unexpected(std::string(kInitialUnavailableText));
    auto reply = co_await latest_local_reply(services.messages, turn.app, turn.owner, *guest_peer, *since);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    auto observed = co_await store(
        turn, services, observe_action(campaign, person, static_cast<double>(*reply), services.messages.now()));
    if (!observed) co_return std::unexpected(std::move(observed.error()));
    if (*reply > 0) co_return std::unexpected(std::string(kNewReplyText));
  }

  if (auto live = co_await active(turn); !live) co_return std::unexpected(std::move(live.error()));
  auto marked = co_await store(turn, services, message_action(campaign, person, *stage, services.messages.now()));
  if (!marked) co_return std::unexpected(std::move(marked.error()));

  // The send runs as its own task so that a stop never cuts a claimed send
  // short: its outcome is recorded whether or not the call still waits.
  auto outcome = std::make_shared<SendOutcome>();
  turn.app.runtime().spawn(run_send(services.messages, turn.app, turn.owner, *id, outcome));
  for (;;) {
    {
      std::lock_guard hold(outcome->lock);
      if (outcome->result) co_return std::move(*outcome->result);
    }
    if (stopped(turn.app, turn.cancel, turn.generation)) co_return std::unexpected(std::string(kSendInterruptedText));
    co_await pause(services.poll);
  }
}

}  // namespace ostrel::invitation_tools
