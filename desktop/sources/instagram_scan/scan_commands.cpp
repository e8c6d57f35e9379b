#include "desktop/sources/instagram_scan/scan_commands.h"

#include <cmath>
#include <filesystem>

#include "desktop/account/owner_guard.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram_scan/app_driver.h"
#include "desktop/sources/instagram_scan/scan_state.h"

namespace ostrel::instagram_scan {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;
using Result = std::expected<Json, std::string>;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

asio::awaitable<std::expected<void, std::string>> check_owner(app::AppHandle app, const std::string& expected) {
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status) co_return fail(status.error());
  if (!*status) co_return fail(ostrel_account::kSignInFirstText);
  if ((*status)->sub != expected) co_return fail(ostrel_account::kAccountChangedText);
  co_return std::expected<void, std::string>{};
}

std::expected<void, std::string> remove_pause_file(const fs::path& root) {
  std::error_code error;
  const fs::path file = root / kPauseFileName;
  if (!fs::exists(fs::symlink_status(file, error))) return {};
  if (!fs::remove(file, error) || error) return fail(kResumeFailedText);
  return {};
}

const Json* number_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(std::string(key));
  return found != object.end() && found->is_number() ? &*found : nullptr;
}

asio::awaitable<app::CommandReply> scan_now(const app::CommandCall& call, const app::Args& args) {
  auto result = co_await instagram_scan_now(call.app, args.text("expectedOwner"),
                                            args.optional_flag("overrideBackoff").value_or(false));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return app::CommandValue(std::move(*result));
}

asio::awaitable<app::CommandReply> scan_pause(const app::CommandCall& call, const app::Args& args) {
  auto result = co_await instagram_scan_pause(call.app, args.text("expectedOwner"), args.flag("paused"));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return app::CommandValue(std::move(*result));
}

}  // namespace

std::optional<double> confirm_needed(const Json& status, bool override_pause, double now) {
  if (override_pause) return std::nullopt;
  const Json* progress = status.is_object() && status.contains("progress") ? &status["progress"] : nullptr;
  if (progress == nullptr) return std::nullopt;
  std::optional<double> latest;
  auto consider = [&](const Json* value) {
    if (value == nullptr) return;
    const double at = value->get<double>();
    if (std::isfinite(at) && at > now) latest = std::max(latest.value_or(at), at);
  };
  for (const char* list : {"followers", "following"}) {
    if (progress->is_object() && progress->contains(list)) consider(number_at((*progress)[list], "retryAt"));
  }
  consider(number_at(*progress, "retryAt"));
  return latest;
}

asio::awaitable<Result> instagram_scan_now(app::AppHandle app, std::string expected_owner, bool override_pause) {
  if (auto owner = co_await check_owner(app, expected_owner); !owner) co_return fail(owner.error());
  Json status = status_for(app, expected_owner);
  if (auto retry = confirm_needed(status, override_pause, unix_now())) {
    Json code = nullptr;
    if (status.is_object() && status.contains("progress") && status["progress"].is_object() &&
        status["progress"].contains("retryCode")) {
      code = status["progress"]["retryCode"];
    }
    co_return Json{{"confirmRequired", true}, {"retryAt", *retry}, {"retryCode", code}, {"status", status}};
  }
  auto root = instagram::account_root(app, expected_owner);
  if (!root) co_return fail(root.error());
  if (auto removed = remove_pause_file(*root); !removed) co_return fail(removed.error());
  auto& forced = app.state<ScanState>().forced;
  {
    std::lock_guard lock(forced.lock);
    forced.value = ForcedRequest{expected_owner, override_pause};
  }
  co_return status;
}

asio::awaitable<Result> instagram_scan_pause(app::AppHandle app, std::string expected_owner, bool paused) {
  if (auto owner = co_await check_owner(app, expected_owner); !owner) co_return fail(owner.error());
  auto root = instagram::account_root(app, expected_owner);
  if (!root) co_return fail(root.error());
  if (paused) {
    if (auto written = instagram::write_private(*root / kPauseFileName, "1"); !written) {
      co_return fail(written.error());
    }
  } else if (auto removed = remove_pause_file(*root); !removed) {
    co_return fail(removed.error());
  }
  auto& state = app.state<ScanState>();
  {
    std::lock_guard lock(state.status.lock);
    if (state.status.value && state.status.value->owner == expected_owner && state.status.value->payload.is_object()) {
      state.status.value->payload["state"] = paused ? "paused" : "idle";
    }
  }
  state.wake.store(true);
  co_return status_for(app, expected_owner);
}

void register_commands(app::CommandTable& table) {
  table.serve("instagram_scan_now", app::AsyncBody(scan_now));
  table.serve("instagram_scan_pause", app::AsyncBody(scan_pause));
}

}  // namespace ostrel::instagram_scan
