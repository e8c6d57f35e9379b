#include "desktop/assistant/agent/turn_context.h"

#include <algorithm>
#include <array>
#include <utility>

#include "desktop/account/account_state.h"
#include "desktop/account/transports.h"
#include "desktop/sources/instagram/agent_context.h"
#include "desktop/sources/recent_interactions/agent_context.h"
#include "desktop/data/data_owner.h"
#include "desktop/data/tool_calls.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::ostrel_agent {

namespace asio = boost::asio;
using json::Json;

namespace {

constexpr std::string_view kRelationshipsSection = "relationships";
constexpr std::string_view kInstagramSection = "instagram";
constexpr std::string_view kGoalsSection = "goals";
constexpr std::string_view kRecentInteractionsSection = "recent_interactions";

constexpr char kGoalsTool[] = "get_goals";
constexpr int kGoalRecordLimit = 100;
constexpr char kRefreshSignInText[] = "Could not refresh Ostrel sign-in";

bool selected(const ContextRequest& request, std::string_view section) {
  return std::find(request.sections.begin(), request.sections.end(), section) != request.sections.end();
}

template <typename T>
std::unexpected<std::string> fail(T text) {
  return std::unexpected(std::string(text));
}

// The life context as an object before a key is added; any other value goes.
Json& as_object(Json& context) {
  if (!context.is_object()) context = Json::object();
  return context;
}

Json unavailable_context() {
  Json status = Json::object();
  status["source"] = "unavailable";
  status["notice"] = kUnavailableContextNotice;
  Json context = Json::object();
  context["_ostrelContextStatus"] = std::move(status);
  return context;
}

Json unavailable_instagram() {
  Json value = Json::object();
  value["schemaVersion"] = 1;
  value["status"] = "unavailable";
  value["source"] = "local_instagram_cache";
  value["notice"] = kInstagramUnavailableNotice;
  return value;
}

Json unavailable_goals() {
  Json value = Json::object();
  value["status"] = "unavailable";
  value["notice"] = kGoalsUnavailableNotice;
  return value;
}

// Step 1: the live read, the saved copy, or the marked gap.
asio::awaitable<JsonResult> cloud_context(const ContextRequest& request, const ContextSources& sources,
                                          const TurnWatch& watch, const TurnEmit& emit) {
  if (request.context_sections.empty()) co_return Json();
  emit("context", kReadingContextText);
  auto read = co_await sources.read_context(request.context_sections);
  if (read) {
    auto owner = read->find("owner");
    if (owner == read->end() || !owner->is_string() || owner->get_ref<const std::string&>() != request.owner) {
      co_return fail(kAccountChangedStartNewText);
    }
    auto context = read->find("context");
    co_return context == read->end() ? Json() : *context;
  }
  if (!falls_back_to_saved(read.error())) co_return std::unexpected(std::move(read.error()));

  if (watch.cancelled()) co_return fail(kTurnCancelledText);
  auto saved = co_await sources.cached_context();
  if (!saved && saved.error() == kOstrelAccountChangedText) co_return std::unexpected(std::move(saved.error()));
  if (saved) {
    Json snapshot;
    if (saved->is_object()) {
      if (auto found = saved->find("snapshot"); found != saved->end()) snapshot = *found;
    }
    auto chosen = sources.select_saved(snapshot);
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    if (*chosen) {
      emit("context", kSavedContextText);
      co_return std::move(**chosen);
    }
  }
  emit("context", kNoContextText);
  co_return unavailable_context();
}

}  // namespace

bool falls_back_to_saved(std::string_view failure) {
  static constexpr std::array<std::string_view, 4> kFallbacks = {
      kRefreshSignInText, kContextTimedOutText, ostrel_account::kUnavailableText, ostrel_account::kUnreachableText};
  return std::find(kFallbacks.begin(), kFallbacks.end(), failure) != kFallbacks.end();
}

std::optional<std::string> selected_instagram_account(const std::optional<json::Json>& page) {
  if (!page || !page->is_object()) return std::nullopt;
  auto id = page->find("page");
  if (id == page->end() || *id != Json("instagram")) return std::nullopt;
  auto item = page->find("selectedItem");
  if (item == page->end() || !item->is_object()) return std::nullopt;
  auto type = item->find("type");
  auto account = item->find("id");
  if (type == item->end() || *type != Json("instagram_account")) return std::nullopt;
  if (account == item->end() || !account->is_string()) return std::nullopt;
  return account->get<std::string>();
}

asio::awaitable<JsonResult> gather_life_context(const ContextRequest& request, const ContextSources& sources,
                                                const TurnWatch& watch, const TurnEmit& emit) {
  auto cloud = co_await cloud_context(request, sources, watch, emit);
  if (!cloud) co_return cloud;
  Json context = std::move(*cloud);

  if (watch.cancelled()) co_return fail(kTurnCancelledText);

  if (selected(request, kInstagramSection)) {
    emit("context", kReadingInstagramText);
    auto instagram = co_await sources.instagram(selected_instagram_account(request.page),
                                                selected(request, kRelationshipsSection));
    if (!instagram && instagram.error() == kOstrelAccountChangedText) co_return instagram;
    as_object(context)["instagram"] = instagram ? std::move(*instagram) : unavailable_instagram();
  }

  if (!request.data_tools && selected(request, kGoalsSection)) {
    auto goals = co_await sources.goals();
    if (!goals && goals.error() == kOstrelAccountChangedText) co_return goals;
    as_object(context)["goalRecords"] = goals ? std::move(*goals) : unavailable_goals();
  }

  if (selected(request, kRecentInteractionsSection)) {
    as_object(context);
    auto recent = co_await sources.recent_interactions(request.local_app_access.value_or(Json()));
    if (!recent) co_return recent;
    context["recentInteractions"] = std::move(*recent);
  }

  if (request.page) as_object(context)["_desktopPage"] = *request.page;

  if (watch.cancelled()) co_return fail(kTurnCancelledText);
  co_return context;
}

asio::awaitable<JsonResult> goal_records(app::AppHandle app, std::string owner, std::uint64_t generation) {
  auto resolved = co_await ostrel_data::owner(app, owner);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  auto request_id = local_store::request_id();
  if (!request_id) co_return std::unexpected(std::move(request_id.error()));
  Json arguments = Json::object();
  arguments["status"] = "all";
  arguments["limit"] = kGoalRecordLimit;
  auto result = co_await ostrel_data::mcp(std::move(arguments), app, owner, std::move(*request_id), kGoalsTool);
  if (result && app.state<ostrel_account::AccountState>().generation.load() != generation) {
    co_return fail(kOstrelAccountChangedText);
  }
  co_return result;
}

ContextSources app_context_sources(app::AppHandle app, std::string owner, std::uint64_t generation) {
  ContextSources sources;
  sources.read_context = [app](std::string sections) -> asio::awaitable<JsonResult> {
    return read_context_within(app, std::move(sections));
  };
  sources.cached_context = [app, owner, generation]() -> asio::awaitable<JsonResult> {
    Json action = Json::object();
    action["command"] = "cached_context";
    return local_store::request(app, generation, owner, std::move(action));
  };
  sources.instagram = [app, owner, generation](std::optional<std::string> account,
                                               bool relationships) -> asio::awaitable<JsonResult> {
    return instagram::agent_context(app, owner, generation, std::move(account), relationships);
  };
  sources.goals = [app, owner, generation]() -> asio::awaitable<JsonResult> {
    return goal_records(app, owner, generation);
  };
  sources.recent_interactions = [app, owner, generation](Json access) -> asio::awaitable<JsonResult> {
    return recent_interactions::agent_context(app, owner, generation, std::move(access));
  };
  return sources;
}

}  // namespace ostrel::ostrel_agent
