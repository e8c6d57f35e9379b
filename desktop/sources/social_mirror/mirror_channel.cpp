#include "desktop/sources/social_mirror/mirror_channel.h"

#include <chrono>

#include "core/json_members.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/transports.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sign_in/grant_request.h"
#include "desktop/sign_in/permission_commands.h"
#include "desktop/sources/social_mirror/mirror_state.h"

namespace ostrel::social_mirror {
namespace {

using json::Json;
using json::member;

bool is_true(const Json& object, std::string_view name) {
  const Json* value = object.is_object() ? member(object, name) : nullptr;
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

Json count_or_null(const Json& object, std::string_view name) {
  const Json* value = object.is_object() ? member(object, name) : nullptr;
  if (value == nullptr || !value->is_number_integer()) return Json();
  if (value->is_number_unsigned()) return *value;
  return value->get<std::int64_t>() >= 0 ? *value : Json();
}

}  // namespace

std::expected<void, std::string> Fence::check() const {
  if (ostrel_account::account_generation(app_) != generation_) return std::unexpected(std::string(kAccountChangedText));
  if (app_.state<SocialMirrorState>().stop_count.load() != stop_mark_) {
    return std::unexpected(std::string(kTurnedOffText));
  }
  return {};
}

std::int64_t now(const app::AppHandle& app) {
  const auto& clock = app.state<SocialMirrorState>().clock;
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Async<Json> store(app::AppHandle app, std::string owner, std::uint64_t generation, std::string operation,
                  std::optional<std::string> key, Json value) {
  Json action = {{"command", "social_mirror_state"},
                 {"operation", std::move(operation)},
                 {"key", key ? Json(*key) : Json()},
                 {"value", std::move(value)},
                 {"now", now(app)}};
  co_return co_await local_store::request(app, generation, std::move(owner), std::move(action));
}

Async<Settings> load_settings(app::AppHandle app, std::string owner, std::uint64_t generation) {
  std::optional<std::string> key = std::string(kSettingsKey);
  Json none;
  auto got = co_await store(app, std::move(owner), generation, "get", std::move(key), std::move(none));
  if (!got) co_return std::unexpected(std::move(got.error()));
  const Json* value = got->is_object() ? member(*got, "value") : nullptr;
  co_return value != nullptr ? read_settings(*value) : Settings{};
}

Async<std::monostate> save_settings(app::AppHandle app, std::string owner, std::uint64_t generation,
                                    Settings settings) {
  Json record = settings_json(settings);
  std::optional<std::string> key = std::string(kSettingsKey);
  auto put = co_await store(app, std::move(owner), generation, "put", std::move(key), std::move(record));
  if (!put) co_return std::unexpected(std::move(put.error()));
  co_return std::monostate{};
}

Async<Json> social(app::AppHandle app, std::string owner, std::string op, Json body) {
  std::optional<Json> request = Json{{"op", std::move(op)}, {"body", std::move(body)}};
  co_return co_await ostrel_account::grant_request(std::move(app), std::move(owner), "social", std::move(request));
}

Async<std::uint64_t> verified_owner(app::AppHandle app, std::string expected_owner) {
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (!*status) co_return std::unexpected(std::string(ostrel_account::kSignInFirstText));
  if ((*status)->sub != expected_owner || ostrel_account::account_generation(app) != generation) {
    co_return std::unexpected(std::string(kAccountChangedText));
  }
  co_return generation;
}

Json server_value(const Json& data) {
  const Json* usage = data.is_object() ? member(data, "usage") : nullptr;
  const Json* quota = data.is_object() ? member(data, "quota") : nullptr;
  const Json none = Json::object();
  return Json{{"enabled", is_true(data, "enabled")},
              {"allowed", is_true(data, "allowed")},
              {"granted", is_true(data, "granted")},
              {"usage",
               {{"bytes", count_or_null(usage ? *usage : none, "bytes")},
                {"items", count_or_null(usage ? *usage : none, "items")}}},
              {"quotaBytes", count_or_null(quota ? *quota : none, "bytes")}};
}

Async<Json> status_value(app::AppHandle app, std::string owner, std::uint64_t generation) {
  ostrel_account::ReadRequest cloud_read;
  cloud_read.path = "social/mirror/status";
  auto read = co_await ostrel_account::read_api(app, std::move(cloud_read));
  auto permissions = co_await ostrel_account::ostrel_permission_status(app, owner);
  auto settings = co_await load_settings(app, owner, generation);
  if (ostrel_account::account_generation(app) != generation) co_return std::unexpected(std::string(kAccountChangedText));
  Json server;
  if (read && read->is_object()) {
    const Json* read_owner = member(*read, "owner");
    if (read_owner != nullptr && read_owner->is_string() && *read_owner == owner) {
      const Json* data = member(*read, "data");
      server = server_value(data != nullptr ? *data : Json::object());
    }
  }
  Json status = settings_json(settings ? *settings : Settings{});
  status["owner"] = owner;
  status["server"] = std::move(server);
  status["permission"] = permissions && is_true(*permissions, "social");
  co_return status;
}

boost::asio::awaitable<bool> relationship_settings_use_social(app::AppHandle app, std::string owner,
                                                              std::uint64_t generation) {
  Json action = {{"command", "instagram_relationships_state"},
                 {"operation", "get"},
                 {"key", kSettingsKey},
                 {"value", Json()},
                 {"now", now(app)}};
  auto got = co_await local_store::request(app, generation, std::move(owner), std::move(action));
  if (!got) co_return true;
  const Json* value = got->is_object() ? member(*got, "value") : nullptr;
  if (value == nullptr || !value->is_object()) co_return true;  // never turned off
  const Json* enabled = member(*value, "enabled");
  if (enabled == nullptr || enabled->is_null() || !enabled->is_boolean() || enabled->get<bool>()) co_return true;
  co_return is_true(*value, "purgePending");
}

}  // namespace ostrel::social_mirror
