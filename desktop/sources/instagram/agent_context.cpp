#include "desktop/sources/instagram/agent_context.h"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/ascii.h"
#include "desktop/account/owner_guard.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/instagram_state.h"
#include "desktop/sources/instagram/worker_run.h"

namespace ostrel::instagram {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;

constexpr std::size_t kLinkedPeople = 40;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

bool digits(const Json& value, std::size_t most) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return !text.empty() && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Json unavailable() { return Json{{"items", Json::array()}, {"status", "unavailable"}}; }

asio::awaitable<bool> lock_within(app::AsyncLock& lock, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

}  // namespace

Json contact_identity(const Json& person, const Json& matches) {
  const Json id = person.value("id", Json(nullptr));
  if (matches.contains("links") && matches["links"].is_object() && matches["links"].contains("items") &&
      matches["links"]["items"].is_array()) {
    for (const auto& link : matches["links"]["items"]) {
      if (!link.is_object() || link.value("instagramId", Json(nullptr)) != id) continue;
      if (link.value("available", Json(false)) == Json(true)) {
        return Json{{"basis", "explicit_local_link"},
                    {"name", link.value("name", Json(nullptr))},
                    {"personId", link.value("personId", Json(nullptr))},
                    {"status", "explicit"}};
      }
      return Json{{"basis", "explicit_local_link"}, {"status", "unavailable"}};
    }
  }
  const Json username = person.value("username", Json(nullptr));
  const std::string key = username.is_string() ? ascii_lower(username.get<std::string>()) : std::string();
  const Json* candidates = nullptr;
  if (matches.contains("matches") && matches["matches"].is_object() && matches["matches"].contains(key) &&
      matches["matches"][key].is_array()) {
    candidates = &matches["matches"][key];
  }
  if (candidates && candidates->size() == 1 && (*candidates)[0].is_object()) {
    return Json{{"basis", "saved_instagram_username"},
                {"name", (*candidates)[0].value("name", Json(nullptr))},
                {"personId", (*candidates)[0].value("id", Json(nullptr))},
                {"status", "exact_unique"}};
  }
  if (candidates && candidates->size() > 1) {
    return Json{{"candidateCountAtLeast", candidates->size()}, {"status", "ambiguous"}};
  }
  return Json{{"status", "unresolved"}};
}

asio::awaitable<std::expected<Json, std::string>> agent_context(app::AppHandle app, std::string owner,
                                                                std::uint64_t generation,
                                                                std::optional<std::string> handle,
                                                                bool relationships) {
  if (ostrel_account::account_generation(app) != generation) co_return fail(ostrel_account::kAccountChangedText);
  auto& state = app.state<InstagramState>();
  if (!co_await lock_within(state.operation, kContextLockWait)) co_return fail(kContextBusyText);
  app::AsyncLock::Guard held(&state.operation);
  auto root = account_root(app, owner);
  if (!root) co_return fail(root.error());
  if (!session_present(app, owner, *root)) {
    co_return Json{{"schemaVersion", 1}, {"source", "local_instagram_cache"}, {"status", "disconnected"}};
  }
  auto folder = base(app);
  if (!folder) co_return fail(folder.error());
  std::error_code error;
  if (!fs::is_regular_file(*folder / kVenvPython, error)) co_return fail("Connect Instagram first");
  auto script = write_script(*folder);
  if (!script) co_return fail(script.error());
  WorkerCommand child = command(*folder / kVenvPython);
  child.args = {script->string(), "--root", root->string(), "--action", "context"};
  if (handle && !handle->empty()) child.args.insert(child.args.end(), {"--handle", *handle});
  auto ran = co_await run(app, std::move(child), kContextTimeout);
  if (!ran) co_return fail(ran.error());
  const bool moved = ostrel_account::account_generation(app) != generation;
  if (ran->status != 0 || moved) co_return fail(moved ? ostrel_account::kAccountChangedText : kContextUnavailableText);
  auto parsed = json::parse_strict(ran->output);
  if (!parsed || !parsed->is_object() || !parsed->contains("context") || !(*parsed)["context"].is_object()) {
    co_return fail(kContextUnavailableText);
  }
  Json context = std::move((*parsed)["context"]);

  // One local store section; an account change ends the whole context.
  auto section = [&](Json action) -> asio::awaitable<std::expected<Json, std::string>> {
    auto answer = co_await local_store::request(app, generation, owner, std::move(action));
    if (!answer && answer.error() == ostrel_account::kAccountChangedText) co_return fail(answer.error());
    co_return answer ? std::move(*answer) : unavailable();
  };
  const Json account_id = context.contains("account") && context["account"].is_object()
                              ? context["account"].value("id", Json(nullptr))
                              : Json(nullptr);
  if (digits(account_id, 30)) {
    Json action{{"command", "instagram_plan_context"}, {"account", account_id}};
    auto plans = co_await section(std::move(action));
    if (!plans) co_return fail(plans.error());
    context["plans"] = std::move(*plans);
  }
  if (relationships) {
    Json people = Json::array();
    if (context.contains("people") && context["people"].is_object() && context["people"].contains("items") &&
        context["people"]["items"].is_array()) {
      people = context["people"]["items"];
    }
    Json ids = Json::array(), all_ids = Json::array(), keys = Json::array();
    for (const auto& person : people) {
      const Json id = person.value("id", Json(nullptr));
      if (digits(id, 80)) {
        if (ids.size() < kLinkedPeople) ids.push_back(id);
        all_ids.push_back(id);
      }
      const Json username = person.value("username", Json(nullptr));
      if (username.is_string()) keys.push_back(ascii_lower(username.get<std::string>()));
    }
    Json links_action{{"command", "instagram_link_context"}, {"ids", std::move(ids)}};
    auto links = co_await section(std::move(links_action));
    if (!links) co_return fail(links.error());
    context["linkedOstrelContacts"] = std::move(*links);
    Json match_action{{"command", "contact_matches"}, {"kind", "instagram"}, {"keys", std::move(keys)},
                      {"instagram_ids", std::move(all_ids)}};
    auto matched = co_await section(std::move(match_action));
    if (!matched) co_return fail(matched.error());
    if (matched->value("status", Json(nullptr)) == Json("unavailable")) {
      context["ostrelContactMatches"] = std::move(*matched);
    } else {
      Json items = Json::array();
      for (const auto& person : people) {
        items.push_back(Json{{"contactMatch", contact_identity(person, *matched)},
                             {"instagramId", person.value("id", Json(nullptr))},
                             {"username", person.value("username", Json(nullptr))}});
      }
      context["ostrelContactMatches"] = Json{{"contactsFetchedAt", matched->value("contactsFetchedAt", Json(nullptr))},
                                             {"items", std::move(items)},
                                             {"status", "saved"},
                                             {"timestampUnit", "unix_seconds"}};
    }
  }
  co_return context;
}

}  // namespace ostrel::instagram
