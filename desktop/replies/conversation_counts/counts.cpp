#include "desktop/replies/conversation_counts/counts.h"

#include <chrono>

#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::conversation_counts {
namespace {

namespace asio = boost::asio;
using json::Json;

asio::awaitable<JsonResult> digest(app::AppHandle app, std::string owner, std::optional<std::uint32_t> days,
                                   const char* command) {
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  const date::time_zone* zone = nullptr;
  try {
    zone = date::current_zone();
  } catch (const std::exception&) {
    co_return std::unexpected(std::string(kNoLocalDay));
  }
  const auto now = date::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto window = day_window(zone, now, days.value_or(1));
  if (!window) co_return std::unexpected(std::move(window.error()));
  Json action{{"command", command}, {"operation", "digest"}, {"args", {{"from", window->from}, {"to", window->to}}},
              {"now", window->now}};
  co_return co_await local_store::request(app, *generation, owner, std::move(action));
}

asio::awaitable<app::CommandReply> reply(JsonResult result) {
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return app::CommandValue(std::move(*result));
}

std::optional<std::uint32_t> optional_days(const app::Args& args) {
  if (!args.has("days") || args.at("days").is_null()) return std::nullopt;
  return static_cast<std::uint32_t>(args.uint64("days"));
}

}  // namespace

std::expected<Window, std::string> day_window(const date::time_zone* zone, date::sys_seconds now, std::uint32_t days) {
  if (days != 1 && days != 7) return std::unexpected(std::string(kChooseWindow));
  if (zone == nullptr) return std::unexpected(std::string(kNoLocalDay));
  const auto local = zone->to_local(now);
  const date::local_days first = date::floor<date::days>(local) - date::days{days - 1};
  const date::local_seconds midnight{first};
  const auto info = zone->get_info(midnight);
  if (info.result == date::local_info::nonexistent) return std::unexpected(std::string(kNoLocalDay));
  const auto start = zone->to_sys(midnight, date::choose::earliest);
  const std::int64_t n = now.time_since_epoch().count();
  return Window{start.time_since_epoch().count(), n + 1, n};
}

asio::awaitable<JsonResult> conversation_counts(app::AppHandle app, std::string owner,
                                                std::optional<std::uint32_t> days) {
  co_return co_await digest(std::move(app), std::move(owner), days, "conversation_counts");
}

asio::awaitable<JsonResult> clone_face_digest(app::AppHandle app, std::string owner,
                                              std::optional<std::uint32_t> days) {
  co_return co_await digest(std::move(app), std::move(owner), days, "face_activity");
}

asio::awaitable<JsonResult> conversation_wrong_send(app::AppHandle app, std::string owner, std::string message_id,
                                                    bool reported) {
  if (!uuid::parse(message_id)) co_return std::unexpected(std::string(kChooseSend));
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  Json action{{"command", "conversation_counts"}, {"operation", "report"},
              {"args", {{"messageId", message_id}, {"reported", reported}}}, {"now", now}};
  co_return co_await local_store::request(app, *generation, owner, std::move(action));
}

void register_commands(app::CommandTable& table) {
  table.serve("conversation_counts",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> asio::awaitable<app::CommandReply> {
                co_return co_await reply(
                    co_await conversation_counts(call.app, args.text("expectedOwner"), optional_days(args)));
              }));
  table.serve("clone_face_digest",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> asio::awaitable<app::CommandReply> {
                co_return co_await reply(
                    co_await clone_face_digest(call.app, args.text("expectedOwner"), optional_days(args)));
              }));
  table.serve("conversation_wrong_send",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> asio::awaitable<app::CommandReply> {
                co_return co_await reply(co_await conversation_wrong_send(
                    call.app, args.text("expectedOwner"), args.text("messageId"), args.flag("reported")));
              }));
}

}  // namespace ostrel::conversation_counts
