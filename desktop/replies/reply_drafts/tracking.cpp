#include "desktop/replies/reply_drafts/tracking.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/sources/interaction_sync/scheduling.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/replies/reply_drafts/app_draft.h"
#include "desktop/replies/reply_drafts/birthday.h"
#include "desktop/replies/reply_drafts/suggestion.h"
#include "desktop/replies/reply_drafts/text_rules.h"
#include "desktop/sources/reply_sync/reply_records.h"
#include "desktop/shell/notify.h"
#include "desktop/sources/source_avatars/display_names.h"

namespace ostrel::reply_drafts {
namespace asio = boost::asio;
using json::Json;

namespace {

std::optional<std::string> text_of(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool has_person(const Json& item) {
  auto id = text_of(item, "personId");
  return id && !id->empty();
}

Json flag_or_null(const std::optional<bool>& value) { return value ? Json(*value) : Json(nullptr); }

// Owner check, the worker command, and the interaction sync woken after
// success when asked.
asio::awaitable<Outcome<Json>> tracked(app::AppHandle app, std::string owner, Json action, bool wake) {
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto result = co_await local_store::request(app, *generation, owner, std::move(action));
  if (!result) co_return std::unexpected(std::move(result.error()));
  if (wake) interaction_sync::wake(app);
  co_return std::move(*result);
}

int local_hour() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_hour;
}

OwedAccess owed_access(const app::AppHandle& app, std::string_view owner) {
  auto& access = app.state<source_access::SourceAccess>();
  return OwedAccess{[&access](std::string_view source) { return access.readable(source); },
                    access.instagram_inbox(owner), app.options().reply_service_number};
}

app::CommandReply reply_of(Outcome<Json> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return app::CommandValue(std::move(*outcome));
}

}  // namespace

std::optional<std::string> interface_source(std::string_view worker_source) {
  if (worker_source == "imessage") return "messages";
  if (worker_source == "whatsapp" || worker_source == "instagram") return std::string(worker_source);
  return std::nullopt;
}

std::optional<Json> owed_item(const Json& item, const OwedAccess& access, std::vector<std::string>& close) {
  auto worker = text_of(item, "source");
  auto source = worker ? interface_source(*worker) : std::nullopt;
  if (!source) return std::nullopt;
  auto key = reply_sync::peer_key(*source, text_of(item, "peer").value_or(""));
  if (key && !access.automated_number.empty() && *key == access.automated_number) {
    if (auto thread = text_of(item, "threadId")) close.push_back(*thread);
    return std::nullopt;
  }
  bool allowed = *source == "instagram" ? access.instagram_inbox : (access.readable && access.readable(*source));
  if (!allowed) return std::nullopt;
  Json kept = item;
  kept["source"] = *source;
  if (key) kept["key"] = *key;
  return kept;
}

std::vector<std::string> unmatched_keys(const std::vector<Json>& items) {
  std::set<std::string> keys;
  for (const auto& item : items) {
    if (has_person(item) || text_of(item, "source") == "instagram") continue;
    auto peer = text_of(item, "peer");
    if (!peer) continue;
    if (auto key = recent_interactions::link_key(*peer)) keys.insert(*key);
  }
  return {keys.begin(), keys.end()};
}

std::string nudge_body(std::int64_t count) {
  if (count == 1) return "1 person is waiting for your reply";
  return std::to_string(count) + " people are waiting for your reply";
}

asio::awaitable<Outcome<Json>> reply_owed_list(app::AppHandle app, std::string owner) {
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  const std::int64_t now = now_seconds();
  Json list_action{{"command", "reply_list"}, {"now", now}};
  auto listed = co_await local_store::request(app, *generation, owner, std::move(list_action));
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  Json result = listed->is_object() ? std::move(*listed) : Json::object();

  const OwedAccess access = owed_access(app, owner);
  std::vector<std::string> close;
  std::vector<Json> items;
  if (result.contains("items") && result["items"].is_array()) {
    for (const auto& item : result["items"]) {
      if (auto kept = owed_item(item, access, close)) items.push_back(std::move(*kept));
    }
  }
  if (!close.empty()) {
    if (close.size() > kMaxClosedThreads) close.resize(kMaxClosedThreads);
    // A failed close is left for the next list; the threads stay unlisted.
    Json hide{{"command", "hide_reply_peer"}, {"key", nullptr}, {"thread_ids", close}, {"now", now}};
    (void)co_await local_store::request(app, *generation, owner, std::move(hide));
  }

  auto keys = unmatched_keys(items);
  if (keys.size() > kMaxMatchKeys) keys.resize(kMaxMatchKeys);
  if (!keys.empty()) {
    Json match{{"command", "contact_matches"}, {"kind", "communication"}, {"keys", keys},
               {"instagram_ids", Json::array()}};
    auto matched = co_await local_store::request(app, *generation, owner, std::move(match));
    if (matched && matched->is_object() && matched->contains("matches") && (*matched)["matches"].is_object()) {
      const Json& matches = (*matched)["matches"];
      for (auto& item : items) {
        if (has_person(item)) continue;
        auto peer = text_of(item, "peer");
        auto key = peer ? recent_interactions::link_key(*peer) : std::nullopt;
        if (!key || !matches.contains(*key)) continue;
        const Json& found = matches[*key];
        if (!found.is_array() || found.size() != 1) continue;
        auto id = text_of(found[0], "id");
        if (!id || id->empty()) continue;
        item["personId"] = *id;
        item["name"] = found[0].is_object() && found[0].contains("name") ? found[0]["name"] : Json(nullptr);
      }
    }
  }

  bool needs_names = std::any_of(items.begin(), items.end(), [](const Json& item) {
    if (text_of(item, "source") == "instagram") return false;
    auto name = text_of(item, "name");
    return !name || text::trim(*name).empty();
  });
  if (needs_names) {
    auto contact = co_await source_avatars::contact_names(app);
    auto shared = co_await source_avatars::shared_names(app);
    for (auto& item : items) {
      auto key = text_of(item, "key");
      if (!key || key->starts_with("instagram:")) continue;
      if (contact) {
        if (auto it = contact->find(*key); it != contact->end()) item["contactName"] = it->second;
      }
      if (shared) {
        if (auto it = shared->find(*key); it != shared->end()) item["sharedName"] = it->second;
      }
    }
  }
  result["items"] = items;
  if (ostrel_account::account_generation(app) != *generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  co_return result;
}

void register_commands(app::CommandTable& table) {
  using app::Args;
  using app::CommandCall;
  using app::CommandReply;
  table.serve("reply_dismiss", [](const CommandCall& call, const Args& args) -> asio::awaitable<CommandReply> {
    Json action{{"command", "dismiss_reply"}, {"thread_id", args.text("threadId")}, {"now", now_seconds()}};
    co_return reply_of(co_await tracked(call.app, args.text("expectedOwner"), std::move(action), true));
  });
  table.serve("reply_snooze", [](const CommandCall& call, const Args& args) -> asio::awaitable<CommandReply> {
    Json until = args.has("until") ? Json(args.int64("until")) : Json(nullptr);
    Json action{{"command", "snooze_reply"}, {"thread_id", args.text("threadId")}, {"until", until},
                {"now", now_seconds()}};
    co_return reply_of(co_await tracked(call.app, args.text("expectedOwner"), std::move(action), true));
  });
  table.serve("reply_hide_peer", [](const CommandCall& call, const Args& args) -> asio::awaitable<CommandReply> {
    auto source = local_source(args.text("source"));
    if (!source) co_return std::unexpected(std::move(source.error()));
    auto key = reply_sync::peer_key(*source, args.text("peer"));
    if (!key) co_return std::unexpected(std::string(kNoHideKeyText));
    const std::string owner = args.text("expectedOwner");
    Json action{{"command", "hide_reply_peer"}, {"key", *key}, {"thread_ids", args.at("threadIds")},
                {"now", now_seconds()}};
    auto result = co_await tracked(call.app, owner, std::move(action), true);
    if (!result) co_return std::unexpected(std::move(result.error()));
    Json closed = result->is_object() && result->contains("closed") ? (*result)["closed"] : Json(nullptr);
    co_return app::CommandValue(Json{{"owner", owner}, {"key", *key}, {"closed", closed}});
  });
  table.serve("reply_unhide_peer", [](const CommandCall& call, const Args& args) -> asio::awaitable<CommandReply> {
    Json action{{"command", "unhide_reply_peer"}, {"key", args.text("key")}};
    co_return reply_of(co_await tracked(call.app, args.text("expectedOwner"), std::move(action), false));
  });
  table.serve("reply_settings", [](const CommandCall& call, const Args& args) -> asio::awaitable<CommandReply> {
    auto draft_sync = args.optional_flag("draftSync");
    Json action{{"command", "reply_settings"},
                {"draft_sync", flag_or_null(draft_sync)},
                {"auto_draft", flag_or_null(args.optional_flag("autoDraft"))},
                {"daily_nudge", flag_or_null(args.optional_flag("dailyNudge"))},
                {"now", now_seconds()}};
    co_return reply_of(
        co_await tracked(call.app, args.text("expectedOwner"), std::move(action), draft_sync.value_or(false)));
  });
  table.serve("reply_nudge_check", [](const CommandCall& call, const Args& args) -> asio::awaitable<CommandReply> {
    const std::string owner = args.text("expectedOwner");
    auto generation = co_await ostrel_account::owner_generation(call.app, owner);
    if (!generation) co_return std::unexpected(std::move(generation.error()));
    auto& access = call.app.state<source_access::SourceAccess>();
    Json sources = Json::array();
    if (access.readable("messages")) sources.push_back("imessage");
    if (access.readable("whatsapp")) sources.push_back("whatsapp");
    if (access.instagram_inbox(owner)) sources.push_back("instagram");
    Json action{{"command", "reply_nudge"}, {"sources", sources}, {"now", now_seconds()}, {"local_hour", local_hour()}};
    auto result = co_await local_store::request(call.app, *generation, owner, std::move(action));
    if (!result) co_return std::unexpected(std::move(result.error()));
    std::int64_t count = 0;
    if (result->is_object() && result->contains("count")) {
      const Json& value = (*result)["count"];
      if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) count = value.get<std::int64_t>();
      } else if (value.is_number_integer()) {
        count = value.get<std::int64_t>();
      }
    }
    bool shown = false;
    if (result->is_object() && result->contains("notify") && (*result)["notify"] == Json(true)) {
      shown = notify::show(kNudgeTitle, nudge_body(count));
    }
    co_return app::CommandValue(Json{{"owner", owner}, {"count", count}, {"shown", shown}});
  });
  table.serve("reply_owed_list", [](const CommandCall& call, const Args& args) -> asio::awaitable<CommandReply> {
    co_return reply_of(co_await reply_owed_list(call.app, args.text("expectedOwner")));
  });
  table.serve("draft_reply_suggestion", [](const CommandCall& call, const Args& args) -> asio::awaitable<CommandReply> {
    co_return reply_of(co_await draft_reply_suggestion(call.app, args));
  });
  table.serve("reply_save_draft", [](const CommandCall& call, const Args& args) -> asio::awaitable<CommandReply> {
    co_return reply_of(co_await reply_save_draft(call.app, args));
  });
  table.serve("draft_birthday_message", [](const CommandCall& call, const Args& args) -> asio::awaitable<CommandReply> {
    co_return reply_of(co_await draft_birthday_message(call.app, args));
  });
  table.serve("reply_draft_cancel", [](const CommandCall& call, const Args&) -> CommandReply {
    return app::CommandValue(Json(reply_draft_cancel(call.app)));
  });
}

}  // namespace ostrel::reply_drafts
