#include "desktop/replies/face_queue/tick.h"

#include "desktop/account/owner_guard.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/replies/auto_reply/clock.h"
#include "desktop/replies/auto_reply/pause.h"
#include "desktop/replies/auto_reply/records.h"
#include "desktop/replies/clone_faces/clone_faces.h"
#include "desktop/replies/face_queue/queue_core.h"
#include "desktop/replies/public_face/answer_core.h"
#include "desktop/replies/public_face/public_face.h"
#include "desktop/shell/notify.h"

namespace ostrel::face_queue {

namespace {

namespace asio = boost::asio;

std::optional<std::int64_t> whole(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return value.get<std::int64_t>();
}

Json member(const Json& value, const char* key) {
  return value.is_object() && value.contains(key) ? value[key] : Json();
}

bool equals_text(const Json& value, const std::string& text) { return value.is_string() && value == text; }

Json answer(const std::string& owner, Json members) {
  members["owner"] = owner;
  return members;
}

// Enters the attempt key unless it is there and not expired; false when it was.
std::expected<bool, std::string> first_attempt(FaceQueueState& state, const std::string& owner, const std::string& key,
                                               std::int64_t now) {
  try {
    std::lock_guard guard(state.attempts_lock);
    auto& a = state.attempts;
    if (a.owner != owner) {
      a.owner = owner;
      a.expiry.clear();
    }
    std::erase_if(a.expiry, [now](const auto& entry) { return entry.second <= now; });
    if (a.expiry.contains(key)) return false;
    a.expiry.emplace(key, now + kAttemptSeconds);
    return true;
  } catch (const std::system_error&) {
    return std::unexpected(std::string(kBusyText));
  }
}

}  // namespace

bool in_quiet_hours(std::int64_t quiet_start, std::int64_t quiet_end, std::int64_t minute) {
  if (quiet_start == quiet_end) return false;
  if (quiet_start < quiet_end) return quiet_start <= minute && minute < quiet_end;
  return minute >= quiet_start || minute < quiet_end;
}

std::vector<std::size_t> visits(Rotation& rotation, const std::string& owner, std::size_t count) {
  std::vector<std::size_t> order;
  if (count == 0) return order;
  if (rotation.owner != owner) {
    rotation.owner = owner;
    rotation.offset = 0;
  }
  const std::size_t start = rotation.offset % count;
  rotation.offset = (start + kVisitsPerTick) % count;
  for (std::size_t i = 0; i < std::min(count, kVisitsPerTick); ++i) order.push_back((start + i) % count);
  return order;
}

asio::awaitable<std::expected<bool, std::string>> quiet(app::AppHandle app, std::string owner,
                                                        std::uint64_t generation) {
  const auto clock = auto_reply::local_clock();
  Json action{{"command", "auto_reply"}, {"operation", "state"}, {"args", Json::object()}, {"now", clock.now}};
  auto state = co_await local_store::request(app, generation, owner, std::move(action));
  if (!state) co_return std::unexpected(std::move(state.error()));
  auto settings = auto_reply::Settings::from(member(*state, "settings"));
  if (!settings) co_return std::unexpected(std::string(kQuietUnknownText));
  co_return in_quiet_hours(settings->quiet_start, settings->quiet_end, ((clock.minute % 1440) + 1440) % 1440);
}

asio::awaitable<JsonResult> clone_face_queued_draft(app::AppHandle app, std::string owner, std::string face,
                                                    std::string peer, std::int64_t revision) {
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto thread_id = co_await public_face::thread(app, owner, peer, *generation);
  if (!thread_id) co_return std::unexpected(std::move(thread_id.error()));
  Json args{{"face", face}, {"threadId", *thread_id}, {"peer", peer}, {"revision", revision}};
  auto queued = co_await store(app, owner, *generation, "get", std::move(args));
  if (!queued) co_return std::unexpected(std::move(queued.error()));
  const Json draft = member(*queued, "draft");
  if (draft.is_null()) co_return std::move(*queued);
  const Json stale{{"owner", owner}, {"draft", nullptr}, {"stale", true}};
  auto conversation = co_await messages(app, owner, peer);
  if (!conversation) co_return std::unexpected(std::move(conversation.error()));
  if (conversation->empty() || conversation->back().mine) co_return stale;
  if (!equals_text(member(draft, "conversationHash"), conversation_hash(*conversation))) co_return stale;
  if (face == "public") co_return std::move(*queued);
  Json record{{"cloneFace",
               {{"face", face}, {"revision", revision}, {"threadId", *thread_id}, {"peer", peer},
                {"contextHash", member(draft, "contextHash")}}}};
  auto checked = co_await clone_faces::validate_review(app, owner, std::move(record), *generation);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  co_return std::move(*queued);
}

asio::awaitable<std::expected<bool, std::string>> notify(app::AppHandle app, std::string owner,
                                                         std::uint64_t generation, Json candidate) {
  if (member(candidate, "notification").is_null()) co_return false;
  auto is_quiet = co_await quiet(app, owner, generation);
  if (!is_quiet) co_return std::unexpected(std::move(is_quiet.error()));
  if (*is_quiet || auto_reply::paused(app)) co_return false;
  const Json face = member(candidate, "face");
  const Json peer = member(candidate, "peer");
  if (!face.is_string()) co_return std::unexpected(std::string(kInvalidFaceText));
  if (!peer.is_string()) co_return std::unexpected(std::string(kInvalidRecipientText));
  auto revision = whole(member(candidate, "revision"));
  if (!revision) co_return std::unexpected(std::string(kInvalidRevisionText));
  auto queued = co_await clone_face_queued_draft(app, owner, face.get<std::string>(), peer.get<std::string>(), *revision);
  if (!queued || member(*queued, "draft").is_null()) co_return false;
  // The claim is spent for good, so the owner and the pause are checked
  // before it: a change in that window leaves the notification owed.
  auto current = co_await ostrel_account::owner_generation(app, owner);
  if (!current) co_return std::unexpected(std::move(current.error()));
  if (*current != generation || auto_reply::paused(app)) co_return false;
  auto claim = co_await store(app, owner, generation, "claim_notification", candidate);
  if (!claim) co_return std::unexpected(std::move(claim.error()));
  if (member(*claim, "claimed") != Json(true)) co_return false;
  // An account change after the claim still drops it: the next owner never
  // sees another owner's peer.
  if (ostrel_account::account_generation(app) != generation) co_return false;
  const Json notification = member(candidate, "notification");
  if (!notification.is_string()) co_return std::unexpected(std::string(kInvalidReviewText));
  const bool needs_you = member(member(*queued, "draft"), "decision") == "needs_you";
  (void)notify::show_auto_reply(notification.get<std::string>(), kNotificationTitle + peer.get<std::string>(),
                                needs_you ? kNeedsYouBody : kReadyBody, true);
  co_return true;
}

asio::awaitable<JsonResult> clone_face_tick(app::AppHandle app, TickRequest r) {
  auto generation = co_await ostrel_account::owner_generation(app, r.owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  const Json idle{{"drafted", false}};
  if (auto_reply::paused(app) || !auto_reply::messages_readable(app)) co_return answer(r.owner, idle);
  auto& state = app.state<FaceQueueState>();
  if (!state.queue_gate.try_lock()) co_return answer(r.owner, {{"busy", true}});
  app::AsyncLock::Guard permit(&state.queue_gate);
  auto is_quiet = co_await quiet(app, r.owner, *generation);
  if (!is_quiet) co_return std::unexpected(std::move(is_quiet.error()));
  if (*is_quiet) co_return answer(r.owner, idle);
  Json no_args = Json::object();
  auto candidates = co_await store(app, r.owner, *generation, "candidates", std::move(no_args));
  if (!candidates) co_return std::unexpected(std::move(candidates.error()));
  const Json items = member(*candidates, "items");
  if (!items.is_array() || items.empty()) co_return answer(r.owner, idle);
  std::vector<std::size_t> order;
  try {
    std::lock_guard guard(state.rotation_lock);
    order = visits(state.rotation, r.owner, items.size());
  } catch (const std::system_error&) {
    co_return std::unexpected(std::string(kBusyText));
  }
  for (std::size_t position : order) {
    const Json candidate = items[position];
    auto notified = co_await notify(app, r.owner, *generation, candidate);
    if (!notified) co_return std::unexpected(std::move(notified.error()));
    if (*notified) co_return answer(r.owner, {{"notified", true}, {"drafted", false}});
    const Json face = member(candidate, "face");
    const Json peer = member(candidate, "peer");
    auto revision = whole(member(candidate, "revision"));
    if (!face.is_string() || !peer.is_string() || !revision) co_return std::unexpected(std::string(kInvalidQueueText));
    auto conversation = co_await messages(app, r.owner, peer.get<std::string>());
    if (!conversation) continue;
    const std::int64_t now = now_seconds();
    if (conversation->empty() || conversation->back().mine) continue;
    const std::int64_t last = conversation->back().at;
    if (last > now - kSettleSeconds || last < now - kMaxAgeSeconds) continue;
    const std::string hash = conversation_hash(*conversation);
    if (equals_text(member(candidate, "wrappedHash"), hash)) continue;
    if (equals_text(member(candidate, "turnHash"), hash)) {
      auto queued = co_await clone_face_queued_draft(app, r.owner, face.get<std::string>(), peer.get<std::string>(),
                                                     *revision);
      if (queued && !member(*queued, "draft").is_null()) continue;
    }
    auto fresh = first_attempt(state, r.owner, face.get<std::string>() + ":" + peer.get<std::string>() + ":" + hash, now);
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    if (!*fresh) continue;
    public_face::DraftRequest request{r.owner, peer.get<std::string>(), *revision, r.runtime, r.model, r.endpoint, true};
    JsonResult drafted;
    if (face == "public") {
      drafted = co_await public_face::public_face_draft(app, std::move(request));
    } else {
      drafted = co_await clone_faces::clone_face_draft(app, face.get<std::string>(), std::move(request));
    }
    if (!drafted) co_return std::unexpected(std::move(drafted.error()));
    if (!equals_text(member(*drafted, "conversationHash"), hash) || auto_reply::paused(app)) {
      co_return answer(r.owner, idle);
    }
    Json announced = candidate;
    announced["notification"] = member(*drafted, "draftId");
    // The draft is saved whatever the notification gives: one that was not
    // claimed stays owed to a later tick.
    (void)co_await notify(app, r.owner, *generation, std::move(announced));
    announce(app, r.owner);
    co_return answer(r.owner, {{"drafted", true}});
  }
  co_return answer(r.owner, idle);
}

void register_commands(app::CommandTable& table) {
  register_core_commands(table);
  table.serve("clone_face_tick",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& a) -> asio::awaitable<app::CommandReply> {
                TickRequest request{a.text("expectedOwner"), a.text("runtimeId"), a.optional_text("model"),
                                    a.optional_text("localEndpoint")};
                auto result = co_await clone_face_tick(call.app, std::move(request));
                if (!result) co_return std::unexpected(std::move(result.error()));
                co_return app::CommandValue(std::move(*result));
              }));
  table.serve("clone_face_queued_draft",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& a) -> asio::awaitable<app::CommandReply> {
                auto result = co_await clone_face_queued_draft(call.app, a.text("expectedOwner"), a.text("face"),
                                                               a.text("peer"), a.int64("revision"));
                if (!result) co_return std::unexpected(std::move(result.error()));
                co_return app::CommandValue(std::move(*result));
              }));
}

}  // namespace ostrel::face_queue
