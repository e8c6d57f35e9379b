#include "desktop/replies/auto_reply/commands.h"

#include <spdlog/spdlog.h>

#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/replies/auto_reply/app_driver.h"
#include "desktop/replies/auto_reply/auto_reply.h"
#include "desktop/replies/auto_reply/pause.h"
#include "desktop/replies/auto_reply/state.h"
#include "desktop/data/data_owner.h"
#include "desktop/sources/interaction_sync/scheduling.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/messages/unicode_text.h"
#include "desktop/shell/notify.h"

namespace ostrel::auto_reply {
namespace {

namespace asio = boost::asio;
using json::Json;

std::int64_t unix_now() { return local_clock().now; }

template <typename T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json();
}

asio::awaitable<app::CommandReply> reply(JsonResult result) {
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return app::CommandValue(std::move(*result));
}

std::optional<std::int64_t> optional_int(const app::Args& args, std::string_view key) {
  if (!args.has(key) || args.at(key).is_null()) return std::nullopt;
  return args.int64(key);
}

std::optional<bool> optional_bool(const app::Args& args, std::string_view key) {
  if (!args.has(key) || args.at(key).is_null()) return std::nullopt;
  return args.flag(key);
}

std::optional<std::string> optional_string(const app::Args& args, std::string_view key) {
  if (!args.has(key) || args.at(key).is_null()) return std::nullopt;
  return args.text(key);
}

}  // namespace

bool well_formed_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

asio::awaitable<JsonResult> auto_reply_status(app::AppHandle app, std::string owner) {
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  Json action{{"command", "auto_reply"}, {"operation", "state"}, {"args", Json::object()}, {"now", unix_now()}};
  auto state = co_await local_store::request(app, *generation, owner, std::move(action));
  if (!state) co_return state;
  co_return with_status(app, std::move(*state));
}

asio::awaitable<JsonResult> auto_reply_configure(app::AppHandle app, std::string owner, SettingsChange c) {
  Json args{{"enabled", or_null(c.enabled)},       {"delayMinutes", or_null(c.delay_minutes)},
            {"dailyCap", or_null(c.daily_cap)},    {"quietStart", or_null(c.quiet_start)},
            {"quietEnd", or_null(c.quiet_end)},    {"signature", or_null(c.signature)}};
  auto state = co_await store(app, owner, "settings", std::move(args));
  if (!state) co_return std::unexpected(std::string(kSettingNotSaved));
  co_return with_status(app, std::move(*state));
}

asio::awaitable<JsonResult> auto_reply_set_person(app::AppHandle app, std::string owner, std::string person_id,
                                                  std::optional<std::string> name, bool allowed) {
  Json args{{"personId", person_id},
            {"name", name ? Json(first_chars(*name, kMaxPersonName)) : Json()},
            {"allowed", allowed}};
  auto state = co_await store(app, owner, "person", std::move(args));
  if (!state) co_return std::unexpected(std::string(allowed ? kPersonOnFailed : kPersonOffFailed));
  co_return with_status(app, std::move(*state));
}

asio::awaitable<JsonResult> auto_reply_edit(app::AppHandle app, std::string owner, std::string id, std::string text) {
  const std::string trimmed = local_messages::trim(std::string_view(local_messages::repair_utf8(text)));
  if (!well_formed_id(id) || trimmed.empty() || local_messages::char_count(text) > kMaxEditChars) {
    co_return std::unexpected(std::string(kEditText));
  }
  Json args{{"id", id}, {"text", trimmed}};
  co_return co_await store(app, owner, "edit", std::move(args));
}

asio::awaitable<JsonResult> auto_reply_cancel(app::AppHandle app, std::string owner, std::string id) {
  if (!well_formed_id(id)) co_return std::unexpected(std::string(kChooseReply));
  Json args{{"id", id}, {"state", "cancelled"}, {"reason", kCancelledReason}};
  auto done = co_await store(app, owner, "resolve", std::move(args));
  if (done) notify::withdraw(id);
  co_return done;
}

asio::awaitable<JsonResult> mission_cancel(app::AppHandle app, std::string owner, std::string id) {
  if (!well_formed_id(id)) co_return std::unexpected(std::string(kChooseMission));
  Json args{{"id", id}, {"state", "cancelled"}};
  co_return co_await store(app, owner, "mission_end", std::move(args));
}

asio::awaitable<JsonResult> auto_reply_send_now(app::AppHandle app, std::string owner, std::string id) {
  if (!well_formed_id(id)) co_return std::unexpected(std::string(kChooseReply));
  Json args{{"id", id}};
  co_return co_await store(app, owner, "send_now", std::move(args));
}

asio::awaitable<JsonResult> auto_reply_shadow_person(app::AppHandle app, std::string owner, ShadowPerson p) {
  if (p.enabled) {
    if (auto reason = ineligible("messages", p.person_id, p.peer)) co_return std::unexpected(std::move(*reason));
    if (!messages_readable(app)) co_return std::unexpected(std::string(kShadowNeedsRead));
  }
  Json args{{"personId", p.person_id}, {"threadId", p.thread_id}, {"peer", p.peer}, {"name", or_null(p.name)},
            {"enabled", p.enabled}};
  auto changed = co_await store(app, owner, "shadow_person", std::move(args));
  if (!changed) co_return std::unexpected(std::string(kShadowNotSaved));
  if (changed->is_object()) {
    if (auto ids = changed->find("cancelledIds"); ids != changed->end() && ids->is_array()) {
      for (const Json& id : *ids) {
        if (id.is_string()) notify::withdraw(id.get<std::string>());
      }
    }
  }
  auto state = co_await store(app, owner, "state", Json::object());
  if (!state) co_return state;
  co_return with_status(app, std::move(*state));
}

asio::awaitable<JsonResult> auto_reply_shadow_feedback(app::AppHandle app, std::string owner, std::string id,
                                                       std::optional<bool> wrong, std::optional<std::int64_t> voice) {
  Json args{{"id", std::move(id)}, {"wrong", or_null(wrong)}, {"voice", or_null(voice)}};
  co_return co_await store(app, owner, "shadow_feedback", std::move(args));
}

asio::awaitable<JsonResult> desktop_calendar_action(app::AppHandle app, std::string owner, std::string event_id) {
  auto generation = co_await ostrel_data::owner(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  if (!uuid::parse(event_id)) co_return std::unexpected(std::string(kChooseEvent));
  Json action{{"command", "calendar_action"}, {"event_id", event_id}};
  co_return co_await local_store::request(app, *generation, owner, std::move(action));
}

asio::awaitable<JsonResult> auto_reply_tick(app::AppHandle app, TickRequest request) {
  auto generation = co_await ostrel_account::owner_generation(app, request.owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  record_owner(app, request.owner);
  auto& state = app.state<AutoReplyState>();
  if (!state.tick_gate.try_lock()) co_return Json{{"owner", request.owner}, {"busy", true}};
  app::AsyncLock::Guard permit(&state.tick_gate);
  Result<TickReport> report;
  {
    AppDriver driver(app, request.owner, request.runtime, request.model, request.local_endpoint, *generation);
    const Clock clock = local_clock();
    report = co_await tick_with(driver, clock.now, clock.minute);
  }
  if (!report) co_return std::unexpected(std::move(report.error()));
  if (report->changed()) {
    try {
      app.emit(kAutoReplyChangedEvent, Json{{"owner", request.owner}});
    } catch (const std::exception& e) {
      spdlog::warn("auto-reply change event: {}", e.what());
    }
    interaction_sync::wake(app);
  }
  co_return report->json(request.owner);
}

void register_commands(app::CommandTable& table) {
  table.serve("auto_reply_status",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> asio::awaitable<app::CommandReply> {
                co_return co_await reply(co_await auto_reply_status(call.app, args.text("expectedOwner")));
              }));
  table.serve("auto_reply_configure",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> asio::awaitable<app::CommandReply> {
                SettingsChange c{optional_bool(args, "enabled"),   optional_int(args, "delayMinutes"),
                                 optional_int(args, "dailyCap"),   optional_int(args, "quietStart"),
                                 optional_int(args, "quietEnd"),   optional_bool(args, "signature")};
                co_return co_await reply(co_await auto_reply_configure(call.app, args.text("expectedOwner"), c));
              }));
  table.serve("auto_reply_set_person",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> asio::awaitable<app::CommandReply> {
                co_return co_await reply(co_await auto_reply_set_person(call.app, args.text("expectedOwner"),
                                                                        args.text("personId"),
                                                                        optional_string(args, "name"),
                                                                        args.flag("allowed")));
              }));
  table.serve("auto_reply_edit",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> asio::awaitable<app::CommandReply> {
                co_return co_await reply(co_await auto_reply_edit(call.app, args.text("expectedOwner"), args.text("id"),
                                                                  args.text("text")));
              }));
  table.serve("auto_reply_cancel",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> asio::awaitable<app::CommandReply> {
                co_return co_await reply(co_await auto_reply_cancel(call.app, args.text("expectedOwner"), args.text("id")));
              }));
  table.serve("mission_cancel",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> asio::awaitable<app::CommandReply> {
                co_return co_await reply(co_await mission_cancel(call.app, args.text("expectedOwner"), args.text("id")));
              }));
  table.serve("auto_reply_send_now",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> asio::awaitable<app::CommandReply> {
                co_return co_await reply(co_await auto_reply_send_now(call.app, args.text("expectedOwner"), args.text("id")));
              }));
  table.serve("desktop_calendar_action",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> asio::awaitable<app::CommandReply> {
                co_return co_await reply(
                    co_await desktop_calendar_action(call.app, args.text("expectedOwner"), args.text("eventId")));
              }));
  table.serve("auto_reply_tick",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> asio::awaitable<app::CommandReply> {
                TickRequest r{args.text("expectedOwner"), args.text("runtimeId"), optional_string(args, "model"),
                              optional_string(args, "localEndpoint")};
                co_return co_await reply(co_await auto_reply_tick(call.app, std::move(r)));
              }));
  table.serve("auto_reply_shadow_person",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> asio::awaitable<app::CommandReply> {
                ShadowPerson p{args.text("personId"), args.text("threadId"), args.text("peer"),
                               optional_string(args, "name"), args.flag("enabled")};
                co_return co_await reply(co_await auto_reply_shadow_person(call.app, args.text("expectedOwner"), p));
              }));
  table.serve("auto_reply_shadow_feedback",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> asio::awaitable<app::CommandReply> {
                co_return co_await reply(co_await auto_reply_shadow_feedback(
                    call.app, args.text("expectedOwner"), args.text("id"), optional_bool(args, "wrong"),
                    optional_int(args, "voice")));
              }));
  table.serve("auto_reply_pause", app::SyncBody([](const app::CommandCall& call, const app::Args& args) -> app::CommandReply {
                return app::CommandValue(Json(auto_reply_pause(call.app, args.flag("paused"))));
              }));
}

void install(const app::AppHandle&) { notify::set_cancel_handler(cancel_from_notification); }

}  // namespace ostrel::auto_reply
