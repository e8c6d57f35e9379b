#include "desktop/startup/overnight_pipeline_wiring.h"

#include <filesystem>
#include <system_error>

#include "desktop/calendar/ostrel_calendar/calendar_sync.h"
#include "desktop/calendar/ostrel_calendar/calendar_window.h"
#include "desktop/replies/reply_drafts/runners.h"
#include "runtime-connections/managed_resolution.h"

namespace ostrel::app {

namespace {

using overnight::pipeline::Frontier;

boost::asio::awaitable<std::expected<json::Json, std::string>> calendar_window(AppHandle app, std::string owner,
                                                                               std::string first, std::string last) {
  // Any refresh failure (account unreachable, another refresh running, a
  // changed window) falls back to the window saved last time.
  auto synced = co_await ostrel_calendar::sync_desktop_calendar(app, owner, first, last);
  if (synced) co_return synced;
  co_return co_await ostrel_calendar::read_desktop_calendar(app, owner, first, last);
}

boost::asio::awaitable<std::optional<std::string>> frontier_turn(AppHandle app, Frontier frontier, std::string prompt,
                                                                 std::shared_ptr<std::atomic<bool>> cancel) {
  auto program = runtimes::managed::adapter_binary(frontier.runtime);
  if (!program) co_return std::nullopt;
  auto folder = reply_drafts::private_folder(app);
  if (!folder) co_return std::nullopt;
  auto turn = [&] { return reply_drafts::run_turn(*program, frontier.runtime, *folder, prompt, *cancel, frontier.model); };
  auto reply = co_await app.runtime().blocking(turn);
  std::error_code ignored;
  std::filesystem::remove_all(*folder, ignored);
  // The text of a turn that used a tool is never shown.
  if (!reply || reply->used_tool) co_return std::nullopt;
  co_return reply->text;
}

}  // namespace

void fill_pipeline_services(overnight::pipeline::PipelineServices& services) {
  services.calendar_window = calendar_window;
  services.frontier_turn = frontier_turn;
}

}  // namespace ostrel::app
