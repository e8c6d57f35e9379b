#include "desktop/calendar/birthdays/birthday_commands.h"

#include <chrono>
#include <set>

#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/calendar/birthdays/birthday_rows.h"
#include "desktop/data/tool_calls.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/calendar/ostrel_calendar/calendar_window.h"
#include "desktop/sources/recent_interactions/person_channels.h"

namespace ostrel::birthdays {
namespace {

namespace asio = boost::asio;
using json::Json;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The ids in their given order, empty and overlong ones skipped, until 100
// are taken; duplicates take a place and collapse.
std::set<std::string> person_id_set(const std::vector<std::string>& ids) {
  std::set<std::string> wanted;
  std::size_t accepted = 0;
  for (const std::string& id : ids) {
    if (accepted == kMaxPersonIds) break;
    if (id.empty() || id.size() > kMaxPersonIdBytes) continue;
    ++accepted;
    wanted.insert(id);
  }
  return wanted;
}

std::optional<std::string> cursor_of(const Json& data) {
  auto it = data.is_object() ? data.find("next_cursor") : data.end();
  if (!data.is_object() || it == data.end() || !it->is_string()) return std::nullopt;
  const std::string& cursor = it->get_ref<const std::string&>();
  if (cursor.empty() || cursor.size() > kMaxCursorBytes) return std::nullopt;
  return cursor;
}

bool has_more(const Json& data) {
  auto it = data.is_object() ? data.find("has_more") : data.end();
  return data.is_object() && it != data.end() && *it == Json(true);
}

asio::awaitable<app::CommandReply> contacts_body(const app::CommandCall& call, const app::Args& args) {
  co_return co_await birthday_contacts(call.app, args.text("expectedOwner"));
}

asio::awaitable<app::CommandReply> channels_body(const app::CommandCall& call, const app::Args& args) {
  co_return co_await birthday_channels(call.app, args.text("expectedOwner"),
                                       args.at("personIds").get<std::vector<std::string>>());
}

asio::awaitable<app::CommandReply> drafts_body(const app::CommandCall& call, const app::Args& args) {
  co_return co_await birthday_drafts(call.app, args.text("expectedOwner"));
}

asio::awaitable<app::CommandReply> draft_save_body(const app::CommandCall& call, const app::Args& args) {
  std::optional<Json> draft;
  if (args.has("draft")) draft = args.at("draft");
  co_return co_await birthday_draft_save(call.app, args.text("expectedOwner"), args.text("key"), std::move(draft));
}

}  // namespace

asio::awaitable<Result> birthday_contacts(app::AppHandle app, std::string expected_owner) {
  auto generation = co_await ostrel_calendar::owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));

  Json people = Json::array();
  std::optional<std::string> cursor;
  bool complete = false;
  for (std::size_t page = 0; page < kMaxPages; ++page) {
    Json arguments = {{"limit", kPageLimit}};
    if (cursor) arguments["cursor"] = *cursor;
    auto id = uuid::random();
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto result = co_await ostrel_data::mcp(std::move(arguments), app, expected_owner, uuid::hyphenated(*id),
                                            "get_people");
    if (!result) co_return std::unexpected(std::move(result.error()));
    if (ostrel_account::account_generation(app) != *generation) {
      co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
    }
    auto data = tool_data(*result);
    if (!data) co_return std::unexpected(std::string(kUnreadableText));
    if (auto listed = data->find("people"); data->is_object() && listed != data->end() && listed->is_array()) {
      for (const Json& person : *listed) {
        if (auto row = birthday_row(person)) people.push_back(std::move(*row));
      }
    }
    auto next = cursor_of(*data);
    if (has_more(*data) && next && people.size() < kMaxRows) {
      cursor = std::move(next);
      continue;
    }
    complete = !has_more(*data);
    break;
  }
  if (people.size() > kMaxRows) people.erase(people.begin() + kMaxRows, people.end());
  co_return Json{{"owner", expected_owner}, {"people", std::move(people)}, {"complete", complete},
                 {"fetchedAt", now_seconds()}};
}

asio::awaitable<Result> birthday_channels(app::AppHandle app, std::string expected_owner,
                                          std::vector<std::string> person_ids) {
  const std::set<std::string> wanted = person_id_set(person_ids);
  auto generation = co_await ostrel_calendar::owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  Json channels = Json::object();
  if (wanted.empty()) co_return Json{{"owner", expected_owner}, {"channels", std::move(channels)}};
  auto picked = co_await recent_interactions::person_channels(app, expected_owner, *generation, wanted);
  if (!picked) co_return std::unexpected(std::move(picked.error()));
  for (auto& [person, channel] : *picked) channels[person] = std::move(channel);
  co_return Json{{"owner", expected_owner}, {"channels", std::move(channels)}};
}

asio::awaitable<Result> birthday_drafts(app::AppHandle app, std::string expected_owner) {
  auto generation = co_await ostrel_calendar::owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  Json action = {{"command", "birthday_drafts"}, {"operation", "list"}, {"now", now_seconds()}};
  auto listed = co_await local_store::request(app, *generation, expected_owner, std::move(action));
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto drafts = listed->is_object() ? listed->find("drafts") : listed->end();
  Json value = listed->is_object() && drafts != listed->end() ? *drafts : Json();
  co_return Json{{"owner", expected_owner}, {"drafts", std::move(value)}};
}

asio::awaitable<Result> birthday_draft_save(app::AppHandle app, std::string expected_owner, std::string key,
                                            std::optional<Json> draft) {
  auto generation = co_await ostrel_calendar::owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  Json action = {{"command", "birthday_drafts"}, {"key", std::move(key)}, {"now", now_seconds()}};
  if (draft && !draft->is_null()) {
    action["operation"] = "put";
    action["value"] = std::move(*draft);
  } else {
    action["operation"] = "delete";
  }
  auto saved = co_await local_store::request(app, *generation, expected_owner, std::move(action));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return Json{{"owner", expected_owner}, {"saved", true}};
}

void register_commands(app::CommandTable& table) {
  table.serve("birthday_contacts", app::AsyncBody(contacts_body));
  table.serve("birthday_channels", app::AsyncBody(channels_body));
  table.serve("birthday_drafts", app::AsyncBody(drafts_body));
  table.serve("birthday_draft_save", app::AsyncBody(draft_save_body));
}

}  // namespace ostrel::birthdays
