#include "desktop/calendar/ostrel_timeline/timeline_command.h"

#include "desktop/account/transports.h"
#include "desktop/calendar/ostrel_timeline/timeline_answer.h"
#include "desktop/replies/ostrel_inbox/timeline_fields.h"

namespace ostrel::ostrel_timeline {
namespace {

namespace asio = boost::asio;

asio::awaitable<app::CommandReply> timeline_body(const app::CommandCall& call, const app::Args& args) {
  std::optional<std::uint32_t> days;
  if (args.has("days")) days = static_cast<std::uint32_t>(args.uint64("days"));
  auto result = co_await ostrel_timeline(call.app, args.text("expectedOwner"), args.optional_text("end"), days);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::move(*result);
}

}  // namespace

asio::awaitable<std::expected<json::Json, std::string>> ostrel_timeline(app::AppHandle app,
                                                                       std::string expected_owner,
                                                                       std::optional<std::string> end,
                                                                       std::optional<std::uint32_t> days) {
  auto request_path = path(end, days);
  if (!request_path) co_return std::unexpected(std::move(request_path.error()));
  // The sync call checks the owner before and after, and the answer's owner.
  auto answer = co_await ostrel_account::desktop_sync(app, expected_owner, std::move(*request_path), kTimelineLabel,
                                                      std::nullopt);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!*answer) co_return json::Json{{"owner", expected_owner}, {"status", "unavailable"}};
  json::Json cleaned = sanitize_timeline(**answer);
  cleaned["owner"] = std::move(expected_owner);
  co_return cleaned;
}

void register_commands(app::CommandTable& table) { table.serve("ostrel_timeline", app::AsyncBody(timeline_body)); }

}  // namespace ostrel::ostrel_timeline
