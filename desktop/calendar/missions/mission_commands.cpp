#include "desktop/calendar/missions/mission_commands.h"

#include <algorithm>
#include <chrono>

#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/replies/auto_reply/auto_reply.h"
#include "desktop/calendar/availability/calendar_load.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/messages/unicode_text.h"
#include "desktop/replies/auto_reply/mission.h"

namespace ostrel::missions {
namespace {

namespace asio = boost::asio;
using json::Json;

// Now in the computer's zone (or the injected one), with the Unix seconds.
struct LocalClock {
  std::int64_t unix_seconds;
  availability::LocalNow local;
  date::sys_days today;
};

// The computer's zone may be unreadable (no zone database): then no day
// or time can be checked, as the slot finder says.
std::expected<LocalClock, std::string> local_clock(const availability::Surroundings& surroundings) {
  const auto now = std::chrono::system_clock::now();
  try {
    const date::time_zone* zone = surroundings.zone != nullptr ? surroundings.zone : date::current_zone();
    const auto local = zone->to_local(std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
    return LocalClock{std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count(), local,
                      date::sys_days{date::floor<date::days>(local).time_since_epoch()}};
  } catch (const std::exception&) {
    return std::unexpected(std::string(availability::kTimingUncheckedText));
  }
}

Json offer_json(const Offer& offer) {
  return Json{{"id", offer.id},
              {"label", offer.label},
              {"start", offer.start ? Json(*offer.start) : Json()},
              {"end", offer.end ? Json(*offer.end) : Json()}};
}

Json offers_json(const std::vector<Offer>& offers) {
  Json out = Json::array();
  for (const Offer& o : offers) out.push_back(offer_json(o));
  return out;
}

bool thread_id(std::string_view id) {
  return id.size() == 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Every "Auto-reply" of an eligibility reason written "Missions".
std::string for_missions(std::string reason) {
  constexpr std::string_view from = "Auto-reply", to = "Missions";
  for (auto at = reason.find(from); at != std::string::npos; at = reason.find(from, at + to.size())) {
    reason.replace(at, from.size(), to);
  }
  return reason;
}

// The trimmed name cut to 120 characters; nothing when empty.
std::optional<std::string> display_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  auto decoded = local_messages::decode_utf8(local_messages::repair_utf8(*name));
  std::u32string trimmed = local_messages::trim(decoded ? *decoded : std::u32string());
  if (trimmed.empty()) return std::nullopt;
  // The cut may leave white space at its end, as the name was given.
  return local_messages::encode_utf8(std::u32string_view(trimmed).substr(0, kMaxNameChars));
}

// The free meeting times, or the slot finder's reason; a store or owner
// failure as the failure.
struct Slots {
  std::vector<Offer> offers;
  std::optional<std::string> reason;
};

asio::awaitable<std::expected<Slots, std::string>> free_slots(app::AppHandle app, const std::string& owner,
                                                              const LocalClock& clock, std::uint32_t days,
                                                              std::uint32_t minutes,
                                                              const availability::Surroundings& surroundings) {
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto calendar = co_await availability::calendar(app, *generation, owner, clock.today, days);
  if (!calendar) co_return std::unexpected(std::move(calendar.error()));
  auto found = availability::slots(*calendar, owner, clock.unix_seconds, clock.local, days, minutes, surroundings);
  if (!found) co_return Slots{{}, std::move(found.error())};
  co_return Slots{std::move(*found), std::nullopt};
}

asio::awaitable<app::CommandReply> reply(Result result) {
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::move(*result);
}

std::optional<std::uint32_t> optional_u32(const app::Args& args, std::string_view key) {
  if (!args.has(key)) return std::nullopt;
  return static_cast<std::uint32_t>(args.uint64(key));
}

asio::awaitable<app::CommandReply> options_command(const app::CommandCall& call, const app::Args& args) {
  co_return co_await reply(co_await mission_options(call.app, args.text("expectedOwner"),
                                                    optional_u32(args, "minutes"), optional_u32(args, "days")));
}

asio::awaitable<app::CommandReply> start_command(const app::CommandCall& call, const app::Args& args) {
  StartRequest request{args.text("expectedOwner"), args.text("personId"),          args.optional_text("name"),
                       args.text("peer"),          args.text("threadId"),          args.text("kind"),
                       optional_u32(args, "minutes"), optional_u32(args, "days"), args.optional_text("eventId")};
  co_return co_await reply(co_await mission_start(call.app, std::move(request)));
}

Json mission_args(const std::string& id, const StartRequest& r, const std::optional<std::string>& name,
                  const std::string& goal_text, Json offers) {
  return Json{{"id", id},     {"threadId", r.thread_id}, {"personId", r.person_id},
              {"name", name ? Json(*name) : Json()},      {"peer", r.peer},
              {"kind", r.kind}, {"goal", goal_text},      {"offers", std::move(offers)}};
}

Json cached_context_action() { return Json{{"command", "cached_context"}}; }

// The cached context when the cache is this owner's; null otherwise.
Json owners_context(const Json& cached, const std::string& owner) {
  const Json snapshot = cached.is_object() ? cached.value("snapshot", Json()) : Json();
  if (!snapshot.is_object()) return Json();
  const Json cached_owner = snapshot.value("owner", Json());
  if (!cached_owner.is_string() || cached_owner.get<std::string>() != owner) return Json();
  return snapshot.value("context", Json());
}

Json options_answer(const std::string& owner, bool saved, const Slots& slots, Json events) {
  return Json{{"owner", owner},
              {"saved", saved},
              {"availabilityReason", slots.reason ? Json(*slots.reason) : Json()},
              {"slots", offers_json(slots.offers)},
              {"events", std::move(events)}};
}

Json invite_offers(const Json& event) { return Json::array({Json{{"id", "A"}, {"label", event["label"]}}}); }

}  // namespace

asio::awaitable<Result> saved_context(app::AppHandle app, std::string expected_owner) {
  auto generation = co_await ostrel_account::owner_generation(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto cached = co_await local_store::request(app, *generation, expected_owner, cached_context_action());
  if (!cached) co_return cached;
  co_return owners_context(*cached, expected_owner);
}

asio::awaitable<Result> mission_options(app::AppHandle app, std::string expected_owner,
                                        std::optional<std::uint32_t> minutes, std::optional<std::uint32_t> days,
                                        availability::Surroundings surroundings) {
  auto context = co_await saved_context(app, expected_owner);
  if (!context) co_return context;
  const auto now = local_clock(surroundings);
  if (!now) co_return std::unexpected(now.error());
  const LocalClock& clock = *now;
  auto slots = co_await free_slots(app, expected_owner, clock, days.value_or(kDefaultDays),
                                   minutes.value_or(kDefaultMinutes), surroundings);
  if (!slots) co_return std::unexpected(std::move(slots.error()));
  Json events = Json::array();
  for (Json& row : upcoming_events(*context, clock.today)) events.push_back(std::move(row));
  co_return options_answer(expected_owner, !context->is_null(), *slots, std::move(events));
}

asio::awaitable<Result> mission_start(app::AppHandle app, StartRequest request,
                                      availability::Surroundings surroundings) {
  if (auto reason = auto_reply::ineligible("messages", request.person_id, request.peer)) {
    co_return std::unexpected(for_missions(std::move(*reason)));
  }
  if (!thread_id(request.thread_id)) co_return std::unexpected(std::string(kChooseConversationText));
  const std::optional<std::string> name = display_name(request.name);
  auto context = co_await saved_context(app, request.expected_owner);
  if (!context) co_return context;
  const auto now = local_clock(surroundings);
  if (!now) co_return std::unexpected(now.error());
  const LocalClock& clock = *now;
  const std::uint32_t minutes = std::clamp<std::uint32_t>(request.minutes.value_or(kDefaultMinutes), 15, 180);
  const std::uint32_t days = std::clamp<std::uint32_t>(request.days.value_or(kDefaultDays), 1, 21);

  Json offers;
  std::string goal_text;
  if (request.kind == "meeting") {
    auto slots = co_await free_slots(app, request.expected_owner, clock, days, minutes, surroundings);
    if (!slots) co_return std::unexpected(std::move(slots.error()));
    if (slots->reason) co_return std::unexpected(std::move(*slots->reason));
    if (slots->offers.empty()) co_return std::unexpected(std::string(kNoSlotsText));
    offers = offers_json(slots->offers);
    goal_text = goal("meeting", name.value_or(""), minutes, days, std::nullopt);
  } else if (request.kind == "invite") {
    auto event = find_option(upcoming_events(*context, clock.today), request.event_id.value_or(""));
    if (!event) co_return std::unexpected(std::string(kChooseEventText));
    offers = invite_offers(*event);
    goal_text = goal("invite", name.value_or(""), minutes, days, (*event)["title"].get<std::string>());
  } else {
    co_return std::unexpected(std::string(kChooseKindText));
  }

  auto id = uuid::random();
  if (!id) co_return std::unexpected(std::move(id.error()));
  Json args = mission_args(uuid::hyphenated(*id), request, name, goal_text, std::move(offers));
  auto stored = co_await auto_reply::store(app, request.expected_owner, "mission_start", std::move(args));
  if (!stored) co_return std::unexpected(store_failure(std::move(stored.error())));
  co_return stored;
}

std::string store_failure(std::string text) {
  return text == local_store::kOperationFailedText ? std::string(kContactsOnlyText) : std::move(text);
}

void register_commands(app::CommandTable& table) {
  table.serve("mission_options", app::AsyncBody(options_command));
  table.serve("mission_start", app::AsyncBody(start_command));
}

}  // namespace ostrel::missions
