#include "desktop/replies/practice/open_reply_app.h"

#include <algorithm>

#include "desktop/account/owner_guard.h"
#include "desktop/app/shell.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::practice {
namespace {

namespace asio = boost::asio;
using json::Json;

bool thread_id(std::string_view peer) {
  return !peer.empty() && peer.size() <= kMaxThreadIdDigits &&
         std::all_of(peer.begin(), peer.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool username_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

}  // namespace

std::optional<std::string> instagram_username(const Json& answer, std::string_view thread) {
  if (!answer.is_object() || !answer.contains("snapshot")) return std::nullopt;
  const Json& snapshot = answer["snapshot"];
  if (!snapshot.is_object() || !snapshot.contains("rows") || !snapshot["rows"].is_array()) return std::nullopt;
  for (const auto& row : snapshot["rows"]) {
    if (!row.is_object()) continue;
    auto peer = row.find("peer");
    if (peer == row.end() || !peer->is_string() || peer->get_ref<const std::string&>() != thread) continue;
    // Only the first row of the thread counts, usable or not.
    auto name = row.find("name");
    if (name == row.end() || !name->is_string()) return std::nullopt;
    const std::string& text = name->get_ref<const std::string&>();
    if (text.empty() || text.size() > kMaxUsernameChars || !std::all_of(text.begin(), text.end(), username_char)) {
      return std::nullopt;
    }
    return text;
  }
  return std::nullopt;
}

asio::awaitable<std::expected<Json, std::string>> open_reply_app(app::AppHandle app, const DraftingRoad& road,
                                                                std::string expected_owner, std::string source,
                                                                std::string peer) {
  if (source != "messages" && source != "whatsapp" && source != "instagram") {
    co_return std::unexpected(std::string(kChooseAppText));
  }
  if (!road.readable(app, expected_owner, source)) co_return std::unexpected(std::string(kReplyAppNoAccessText));
  auto generation = co_await ostrel_account::owner_generation(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));

  std::optional<std::string> username;
  if (source == "instagram") {
    if (!thread_id(peer)) co_return std::unexpected(std::string(kChooseInstagramText));
    Json action = {{"command", "source_snapshot"}, {"source", "instagram"}};
    auto answer = co_await local_store::request(app, *generation, expected_owner, std::move(action));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    username = instagram_username(*answer, peer);
    if (!username) co_return std::unexpected(std::string(kSyncInstagramText));
  }

  auto link = road.app_url(source, peer, username);
  if (!link) co_return std::unexpected(std::move(link.error()));
  if (!app.shell().open_url(*link)) co_return std::unexpected(std::string(kCouldNotOpenText));
  co_return Json(nullptr);
}

void register_open_app_command(app::CommandTable& table) {
  table.serve("open_reply_app",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> asio::awaitable<app::CommandReply> {
                DraftingRoad road = drafting_road();
                auto result = co_await open_reply_app(call.app, road, args.text("expectedOwner"), args.text("source"),
                                                      args.text("peer"));
                if (!result) co_return std::unexpected(std::move(result.error()));
                co_return std::move(*result);
              }));
}

}  // namespace ostrel::practice
