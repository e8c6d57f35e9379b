#include "desktop/sign_in/profile_commands.h"

#include "core/worker_commands.h"
#include "desktop/account/chat_preferences.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::ostrel_account {

namespace {

using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

// One of the two small documents the service keeps for the desktop.
struct Document {
  const char* path;
  const char* label;
  const char* member;
  const char* invalid;
  std::optional<Json> (*sanitize)(const Json&);
};

constexpr Document kChatPreferences{"desktop/chat-preferences", "chat preferences", "preferences",
                                    kInvalidChatPreferencesText, sanitize_chat_preferences};
constexpr Document kAgentName{"desktop/agent-name", "the agent name", "agentName", kInvalidAgentNameText,
                              sanitize_agent_name};

Async<Json> sync_document(app::AppHandle app, std::string owner, std::optional<Json> update, const Document& doc) {
  std::optional<Json> body;
  if (update && !update->is_null()) {
    auto cleaned = doc.sanitize(*update);
    if (!cleaned) co_return fail(doc.invalid);
    body = Json{{doc.member, std::move(*cleaned)}};
  }
  std::string path = doc.path, label = doc.label;
  auto answer = co_await desktop_sync(app, owner, path, label, body);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!*answer) co_return Json{{"status", "unavailable"}};
  Json value = nullptr;
  if (auto it = (*answer)->find(doc.member); it != (*answer)->end() && !it->is_null()) {
    value = doc.sanitize(*it).value_or(Json(nullptr));
  }
  co_return Json{{"status", "ok"}, {doc.member, std::move(value)}};
}

// The store's `profile_avatar` for the owner, under the captured generation.
boost::asio::awaitable<local_store::StoreResult> profile_avatar_copy(app::AppHandle app, std::uint64_t generation,
                                                                    std::string owner, bool save, Json url) {
  Json action = {{"command", worker_commands::profile_avatar},
                 {"save", save},
                 {"fetched_at", save ? now() : 0},
                 {"url", url}};
  co_return co_await local_store::request(app, generation, owner, action);
}

boost::asio::awaitable<CommandReply> document_command(const CommandCall& call, const Args& args, const Document& doc) {
  std::string owner = args.text("expectedOwner");
  std::optional<Json> update;
  if (args.has("update")) update = args.at("update");
  auto result = co_await sync_document(call.app, owner, update, doc);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::move(*result);
}

boost::asio::awaitable<CommandReply> chat_preferences_command(const CommandCall& call, const Args& args) {
  co_return co_await document_command(call, args, kChatPreferences);
}

boost::asio::awaitable<CommandReply> agent_name_command(const CommandCall& call, const Args& args) {
  co_return co_await document_command(call, args, kAgentName);
}

boost::asio::awaitable<CommandReply> profile_avatar_command(const CommandCall& call, const Args& args) {
  std::string owner = args.text("expectedOwner");
  auto result = co_await fetch_ostrel_profile_avatar(call.app, owner);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::move(*result);
}

boost::asio::awaitable<CommandReply> load_cached_context_command(const CommandCall& call, const Args& args) {
  std::string owner = args.text("expectedOwner");
  auto result = co_await load_cached_ostrel_life_context(call.app, owner);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::move(*result);
}

boost::asio::awaitable<CommandReply> fetch_context_command(const CommandCall& call, const Args&) {
  auto result = co_await fetch_ostrel_life_context(call.app);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::move(*result);
}

// The kept life context, or null when none is kept.
boost::asio::awaitable<local_store::NamedStoreResult> kept_context(app::AppHandle app, std::uint64_t generation,
                                                                  std::string owner) {
  Json action = {{"command", worker_commands::cached_context}};
  auto reply = co_await local_store::request_named(app, generation, owner, action);
  if (!reply) co_return reply;
  auto snapshot = reply->is_object() ? reply->find("snapshot") : reply->end();
  co_return snapshot == reply->end() ? Json(nullptr) : *snapshot;
}

// The read failures a fresh life context is answered for from the kept copy.
bool falls_back(ReadFault fault) { return fault == ReadFault::RefreshUnanswered || fault == ReadFault::Unavailable; }

}  // namespace

Async<Json> ostrel_chat_preferences(app::AppHandle app, std::string owner, std::optional<Json> update) {
  co_return co_await sync_document(app, owner, update, kChatPreferences);
}

Async<Json> ostrel_agent_name(app::AppHandle app, std::string owner, std::optional<Json> update) {
  co_return co_await sync_document(app, owner, update, kAgentName);
}

Json avatar_address(const Json& data) {
  auto url = data.is_object() ? data.find("profile_image_url") : data.end();
  if (url == data.end() || !url->is_string()) return nullptr;
  const std::string& text = url->get_ref<const std::string&>();
  if (text.size() < kMinAvatarUrlBytes || text.size() > kMaxAvatarUrlBytes || !text.starts_with("https://")) {
    return nullptr;
  }
  return text;
}

Async<Json> fetch_ostrel_profile_avatar(app::AppHandle app, std::string owner) {
  std::uint64_t g0 = account_generation(app);
  auto status = co_await ostrel_account_status(app);
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (!*status) co_return fail(kSignInFirstText);
  if ((*status)->sub != owner || account_generation(app) != g0) co_return fail(kAccountChangedText);

  ReadRequest request;
  request.path = "desktop/profile";
  auto read = co_await classified_read(app, std::move(request));
  if (!read) {
    if (account_generation(app) != g0) co_return fail(kAccountChangedText);
    if (read.error().fault != ReadFault::Unavailable) co_return std::unexpected(std::move(read.error().text));
    Json no_address = nullptr;
    co_return co_await profile_avatar_copy(app, g0, owner, false, no_address);
  }
  const Json& data = (*read)["data"];
  auto owner_id = data.is_object() ? data.find("owner_id") : data.end();
  if (owner_id == data.end() || !owner_id->is_string() || *owner_id != owner) co_return fail(kAccountChangedText);
  Json address = avatar_address(data);
  auto saved = co_await profile_avatar_copy(app, g0, owner, true, address);
  if (account_generation(app) != g0) co_return fail(kAccountChangedText);
  co_return Json{{"owner", owner}, {"profileAvatar", address}, {"source", "cloud"},
                 {"localCacheAvailable", saved.has_value()}};
}

Async<Json> load_cached_ostrel_life_context(app::AppHandle app, std::string owner) {
  std::uint64_t g0 = account_generation(app);
  auto status = co_await ostrel_account_status(app);
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (!*status) co_return fail(kConnectFirstText);
  if ((*status)->sub != owner || account_generation(app) != g0) co_return fail(kAccountChangedText);
  auto kept = co_await kept_context(app, g0, owner);
  if (!kept) co_return std::unexpected(std::move(kept.error().text));
  co_return std::move(*kept);
}

Async<Json> fetch_ostrel_life_context(app::AppHandle app) {
  std::uint64_t g0 = account_generation(app);
  auto status = co_await ostrel_account_status(app);
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (!*status) co_return fail(kConnectFirstText);
  std::string sub = (*status)->sub;

  ReadRequest request;
  request.path = "context";
  auto read = co_await classified_read(app, std::move(request));
  std::expected<Json, std::string> snapshot = fail(kMissingLifeContextText);
  bool fallback = false;
  if (!read) {
    fallback = falls_back(read.error().fault);
    snapshot = std::unexpected(std::move(read.error().text));
  } else if (const Json& data = (*read)["data"]; data.is_object() && data.contains("context")) {
    Json avatars = data.contains("display_avatars") ? data["display_avatars"] : Json(nullptr);
    snapshot = Json{{"owner", read->value("owner", Json(nullptr))},
                    {"fetchedAt", read->value("fetchedAt", Json(nullptr))},
                    {"context", data["context"]},
                    {"displayAvatars", std::move(avatars)}};
  }

  if (!snapshot) {
    // Two known failures are answered from the kept copy, when there is one.
    if (!fallback) co_return snapshot;
    auto kept = co_await kept_context(app, g0, sub);
    if (!kept) {
      if (kept.error().fault == local_store::StoreFault::AccountChanged) {
        co_return std::unexpected(std::move(kept.error().text));
      }
      co_return snapshot;
    }
    if (kept->is_null()) co_return snapshot;
    co_return std::move(*kept);
  }

  Json& fresh = *snapshot;
  if (account_generation(app) != g0 || !fresh["owner"].is_string() || fresh["owner"] != sub) {
    co_return fail(kAccountChangedText);
  }
  Json action = {{"command", worker_commands::cache_context},
                 {"fetched_at", fresh["fetchedAt"]},
                 {"context", fresh["context"]},
                 {"display_avatars", fresh["displayAvatars"]}};
  auto saved = co_await local_store::request(app, g0, sub, action);
  if (account_generation(app) != g0) co_return fail(kAccountChangedText);
  fresh["source"] = "cloud";
  fresh["localCacheAvailable"] = saved.has_value();
  co_return std::move(fresh);
}

void register_profile_commands(app::CommandTable& table) {
  table.serve("ostrel_chat_preferences", app::AsyncBody(chat_preferences_command));
  table.serve("ostrel_agent_name", app::AsyncBody(agent_name_command));
  table.serve("fetch_ostrel_profile_avatar", app::AsyncBody(profile_avatar_command));
  table.serve("load_cached_ostrel_life_context", app::AsyncBody(load_cached_context_command));
  table.serve("fetch_ostrel_life_context", app::AsyncBody(fetch_context_command));
}

}  // namespace ostrel::ostrel_account
