#include "desktop/calendar/invitation_tools/reply_checks.h"

#include <utility>

#include "desktop/calendar/invitation_tools/catalog.h"
#include "desktop/calendar/invitation_tools/invitation_sending.h"

namespace ostrel::invitation_tools {

using json::Json;

namespace {

Json check_summary(const Json& guest) {
  return {{"name", guest.is_object() ? guest.value("name", Json()) : Json()},
          {"peer", guest.is_object() ? guest.value("peer", Json()) : Json()},
          {"notice", kReplyReviewNotice}};
}
Json observe_action(const std::string& campaign, const std::string& person, double reply_at, std::int64_t now) {
  return {{"command", "invitation_observe"}, {"campaign", campaign}, {"person", person}, {"reply_at", reply_at},
          {"now", now}};
}
Json result_value(Json conversation, Json invitation) {
  return {{"conversation", std::move(conversation)}, {"invitation", std::move(invitation)},
          {"notice", kReplyResultNotice}};
}
const Json& thread_of(const Json& conversation) {
  static const Json missing;
  return conversation.is_object() && conversation.contains("thread") ? conversation["thread"] : missing;
}

}  // namespace

Async<Json> check_replies(const Turn& turn, const Services& services, const std::string& campaign,
                          const std::string& person, const Json& guest) {
  auto reviewed = co_await review(turn, services, "local_check_invitation_replies", check_summary(guest));
  if (!reviewed) co_return std::unexpected(std::move(reviewed.error()));
  if (auto live = co_await active(turn); !live) co_return std::unexpected(std::move(live.error()));
  auto peer = field(guest, "peer");
  if (!peer) co_return std::unexpected(std::move(peer.error()));
  auto conversation =
      co_await local_message_thread(services.messages, turn.app, turn.owner, "messages", *peer);
  if (!conversation) co_return std::unexpected(std::move(conversation.error()));
  if (auto live = co_await active(turn); !live) co_return std::unexpected(std::move(live.error()));

  const std::int64_t now = services.messages.now();
  const std::int64_t since = initial_created_at(guest).value_or(now);
  const double reply = latest_reply(thread_of(*conversation), since, now);
  auto observed = co_await store(turn, services, observe_action(campaign, person, reply, now));
  if (!observed) co_return std::unexpected(std::move(observed.error()));
  co_return result_value(std::move(*conversation), std::move(*observed));
}

}  // namespace ostrel::invitation_tools
