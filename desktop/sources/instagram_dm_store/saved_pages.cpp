#include "desktop/sources/instagram_dm_store/saved_pages.h"

#include <algorithm>
#include <chrono>

#include <date/date.h>

#include "desktop/account/owner_guard.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/sending.h"
#include "desktop/sources/instagram_dm_activity/activity_gate.h"
#include "desktop/sources/instagram_dm_media/safe_media.h"

namespace ostrel::instagram_dm_store {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;

bool digits(const Json& value, std::size_t most) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return !text.empty() && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const Json& member(const Json& object, const char* key) {
  static const Json kNull = nullptr;
  if (!object.is_object()) return kNull;
  auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

Json copied(const Json& object, std::initializer_list<const char*> keys) {
  Json out = Json::object();
  for (const char* key : keys) out[key] = member(object, key);
  return out;
}

// Two digits at `at` of `text`, or -1.
int two_digits(std::string_view text, std::size_t at) {
  if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// A save that first clears a forget still pending; false: save nothing.
asio::awaitable<bool> forget_cleared(app::AppHandle app, const std::string& owner, const fs::path& root,
                                     std::uint64_t generation) {
  if (!forget_pending(root)) co_return true;
  co_return co_await forget(app, owner, root, generation);
}

Json list_entry(const Json& thread, const Json& person) {
  Json entry{{"id", thread["id"]}, {"peer", person["id"]}};
  if (member(thread, "disappearing") == Json(true)) {
    entry["disappearing"] = true;
    return entry;
  }
  entry["title"] = member(thread, "title");
  entry["lastAt"] = member(thread, "lastAt");
  entry["lastFromThem"] = member(thread, "lastFromThem");
  entry["participants"] = Json::array({copied(person, {"id", "username", "name", "avatar"})});
  return entry;
}

asio::awaitable<app::CommandReply> inbox_body(const app::CommandCall& call, const app::Args& args) {
  auto result = co_await instagram_inbox_saved(call.app, args.text("expectedOwner"));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return app::CommandValue(std::move(*result));
}

asio::awaitable<app::CommandReply> thread_body(const app::CommandCall& call, const app::Args& args) {
  auto result = co_await instagram_thread_saved(call.app, args.text("expectedOwner"), args.text("peer"));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return app::CommandValue(std::move(*result));
}

// The gate of the saved-page commands: an error, nothing to show (none),
// or the bound Instagram account.
asio::awaitable<std::expected<std::optional<std::string>, std::string>> readable(app::AppHandle app,
                                                                                 const std::string& owner) {
  if (auto checked = co_await recent_interactions::check_owner(app, owner); !checked) {
    co_return std::unexpected(checked.error());
  }
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto root = instagram::account_root(app, owner);
  if (!root) co_return std::unexpected(root.error());
  if (forget_pending(*root)) {
    auto forgotten = co_await forget(app, owner, *root, generation);
    if (!forgotten) co_return std::nullopt;
  }
  if (!instagram_dm_activity::inbox_flag(*root)) co_return std::nullopt;
  if (!instagram::session_present(app, owner, *root)) co_return std::nullopt;
  co_return instagram::bound_account(*root);
}

}  // namespace

bool forget_pending(const fs::path& root) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(root / kForgetFlagName, error));
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t time_ms(const Json& value) {
  if (!value.is_string()) return 0;
  std::string_view text = value.get_ref<const std::string&>();
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':') {
    return 0;
  }
  const int century = two_digits(text, 0), year_low = two_digits(text, 2), month = two_digits(text, 5),
            day = two_digits(text, 8), hour = two_digits(text, 11), minute = two_digits(text, 14),
            second = two_digits(text, 17);
  if (century < 0 || year_low < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60) {
    return 0;
  }
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int digits_read = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (digits_read < 3) millis = millis * 10 + (text[at] - '0');
      ++digits_read;
      ++at;
    }
    if (digits_read == 0) return 0;
    for (int i = digits_read; i < 3; ++i) millis *= 10;
  }
  int offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    const int oh = two_digits(text, at + 1), om = two_digits(text, at + 4);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return 0;
    offset_minutes = (text[at] == '+' ? 1 : -1) * (oh * 60 + om);
    at += 6;
  } else {
    return 0;
  }
  if (at != text.size()) return 0;
  const date::year_month_day date{date::year(century * 100 + year_low), date::month(static_cast<unsigned>(month)),
                                  date::day(static_cast<unsigned>(day))};
  if (!date.ok()) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(date::sys_days(date).time_since_epoch()) +
                       std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second) -
                       std::chrono::minutes(offset_minutes);
  return seconds.count() * 1000 + millis;
}

std::optional<Json> other_person(const Json& thread, const std::string& account) {
  const Json& participants = member(thread, "participants");
  if (!participants.is_array()) return std::nullopt;
  const Json* candidate = nullptr;
  for (const auto& person : participants) {
    const Json& id = member(person, "id");
    const bool owner = id.is_string() && id.get_ref<const std::string&>() == account;
    if (candidate == nullptr) {
      if (!owner) candidate = &person;
    } else if (!owner) {
      return std::nullopt;
    }
  }
  if (candidate == nullptr || !digits(member(*candidate, "id"), 80)) return std::nullopt;
  return *candidate;
}

std::optional<ThreadPage> thread_page(const Json& thread, const std::string& cursor,
                                      const std::optional<std::string>& next_cursor, const std::string& account) {
  auto person = other_person(thread, account);
  if (!person || !digits(member(thread, "id"), 100) || !member(thread, "messages").is_array()) return std::nullopt;
  ThreadPage out;
  out.peer = (*person)["id"].get<std::string>();
  out.thread = Json{{"id", thread["id"]},
                    {"peer", out.peer},
                    {"title", member(thread, "title")},
                    {"lastAt", nullptr},
                    {"lastFromThem", nullptr},
                    {"participants", Json::array({copied(*person, {"id", "username"})})}};
  Json seen = Json::array();
  Json messages = Json::array();
  for (const auto& message : thread["messages"]) {
    const Json& id = member(message, "id");
    if (!id.is_string()) continue;
    const std::int64_t at = time_ms(member(message, "publishedAt"));
    seen.push_back(Json::array({id, at}));
    const bool kept = member(message, "expiring") == Json(false) &&
                      member(member(message, "media"), "kind") != Json("disappearing");
    if (!kept) continue;
    Json copy = copied(message, {"id", "senderId", "publishedAt", "text", "media", "unsupported"});
    copy["at"] = at;
    messages.push_back(std::move(copy));
  }
  out.page = Json{{"cursor", cursor},
                  {"nextCursor", next_cursor ? Json(*next_cursor) : Json(nullptr)},
                  {"disappearing", member(thread, "disappearing") == Json(true)},
                  {"seen", std::move(seen)},
                  {"messages", std::move(messages)}};
  return out;
}

asio::awaitable<void> keep_list(app::AppHandle app, std::string owner, fs::path root, Json threads,
                                std::uint64_t generation) {
  auto account = instagram::bound_account(root);
  if (!account) co_return;
  if (!co_await forget_cleared(app, owner, root, generation)) co_return;
  const std::int64_t now = now_ms();
  Json entries = Json::array();
  if (threads.is_array()) {
    for (const auto& thread : threads) {
      auto person = other_person(thread, *account);
      if (!person || !digits(member(thread, "id"), 100)) continue;
      entries.push_back(list_entry(thread, *person));
    }
  }
  Json command{{"command", "instagram_dm_save_list"}, {"account", *account}, {"threads", std::move(entries)},
               {"read_at", now}, {"now", now}};
  (void)co_await local_store::request(app, generation, owner, std::move(command));
}

asio::awaitable<void> keep_thread(app::AppHandle app, std::string owner, fs::path root, Json thread,
                                  std::string cursor, std::optional<std::string> next_cursor,
                                  std::uint64_t generation) {
  auto account = instagram::bound_account(root);
  if (!account) co_return;
  if (!co_await forget_cleared(app, owner, root, generation)) co_return;
  auto page = thread_page(thread, cursor, next_cursor, *account);
  if (!page) co_return;
  Json command{{"command", "instagram_dm_save_thread"}, {"account", *account}, {"peer", page->peer},
               {"thread", std::move(page->thread)},       {"page", std::move(page->page)}, {"now", now_ms()}};
  (void)co_await local_store::request(app, generation, owner, std::move(command));
}

asio::awaitable<bool> forget(app::AppHandle app, std::string owner, fs::path root, std::uint64_t generation) {
  const std::string flag_text = "1";
  (void)instagram::write_private(root / kForgetFlagName, flag_text);
  Json command{{"command", "instagram_dm_forget"}};
  auto done = co_await local_store::request(app, generation, owner, std::move(command));
  if (!done) co_return false;
  std::error_code ignored;
  fs::remove(root / kForgetFlagName, ignored);
  co_return true;
}

void strip_marks(Json& thread) {
  if (!thread.is_object()) return;
  thread.erase("disappearing");
  auto messages = thread.find("messages");
  if (messages == thread.end() || !messages->is_array()) return;
  for (auto& message : *messages) {
    if (message.is_object()) message.erase("expiring");
  }
}

asio::awaitable<std::expected<Json, std::string>> instagram_inbox_saved(app::AppHandle app,
                                                                        std::string expected_owner) {
  auto gate = co_await readable(app, expected_owner);
  if (!gate) co_return std::unexpected(gate.error());
  if (!*gate) {
    co_return Json{{"owner", expected_owner}, {"inboxEnabled", false}, {"threads", Json::array()},
                   {"previews", Json::object()}, {"listReadAt", 0}};
  }
  Json command{{"command", "instagram_dm_list"}, {"account", **gate}};
  auto reply = co_await local_store::request(app, ostrel_account::account_generation(app), expected_owner,
                                             std::move(command));
  if (!reply) co_return std::unexpected(reply.error());
  Json threads = Json::array();
  Json previews = Json::object();
  if (const Json& rows = member(*reply, "threads"); rows.is_array()) {
    for (const auto& row : rows) {
      threads.push_back(member(row, "thread"));
      if (member(row, "peer").is_string()) previews[row["peer"].get<std::string>()] = member(row, "preview");
    }
  }
  co_return Json{{"owner", expected_owner}, {"inboxEnabled", true}, {"ownerId", **gate},
                 {"threads", std::move(threads)}, {"previews", std::move(previews)},
                 {"listReadAt", member(*reply, "listReadAt")}};
}

asio::awaitable<std::expected<Json, std::string>> instagram_thread_saved(app::AppHandle app,
                                                                         std::string expected_owner,
                                                                         std::string peer) {
  if (!digits(Json(peer), 80)) co_return std::unexpected(std::string(kInvalidConversationText));
  auto gate = co_await readable(app, expected_owner);
  if (!gate) co_return std::unexpected(gate.error());
  if (!*gate) co_return Json{{"owner", expected_owner}, {"thread", nullptr}};
  Json command{{"command", "instagram_dm_thread"}, {"account", **gate}, {"peer", peer}};
  auto reply = co_await local_store::request(app, ostrel_account::account_generation(app), expected_owner,
                                             std::move(command));
  if (!reply) co_return std::unexpected(reply.error());
  Json thread = member(*reply, "thread");
  if (thread.is_object() && thread.contains("messages") && thread["messages"].is_array()) {
    for (auto& message : thread["messages"]) {
      if (!message.is_object()) continue;
      message["media"] = message.contains("media") ? instagram_dm_media::safe_media(message["media"]) : Json(nullptr);
    }
  }
  co_return Json{{"owner", expected_owner}, {"thread", std::move(thread)}};
}

void register_commands(app::CommandTable& table) {
  table.serve("instagram_inbox_saved", app::AsyncBody(inbox_body));
  table.serve("instagram_thread_saved", app::AsyncBody(thread_body));
}

}  // namespace ostrel::instagram_dm_store
