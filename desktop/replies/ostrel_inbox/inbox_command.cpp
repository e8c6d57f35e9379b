#include "desktop/replies/ostrel_inbox/inbox_command.h"

#include <chrono>

#include "desktop/account/transports.h"
#include "desktop/replies/ostrel_inbox/inbox_feed.h"

namespace ostrel::ostrel_inbox {
namespace {

namespace asio = boost::asio;

asio::awaitable<app::CommandReply> inbox_body(const app::CommandCall& call, const app::Args& args) {
  auto result = co_await ostrel_inbox_feed(call.app, args.text("expectedOwner"));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::move(*result);
}

}  // namespace

std::uint64_t system_seconds() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

asio::awaitable<std::expected<json::Json, std::string>> ostrel_inbox_feed(app::AppHandle app,
                                                                         std::string expected_owner, Clock clock) {
  // The sync call checks the owner before and after, and the answer's owner.
  auto answer =
      co_await ostrel_account::desktop_sync(app, expected_owner, kInboxPath, kInboxLabel, std::nullopt);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!*answer) co_return json::Json{{"owner", expected_owner}, {"status", "unavailable"}};
  json::Json cleaned = sanitize_feed(**answer);
  cleaned["owner"] = std::move(expected_owner);
  cleaned["fetchedAt"] = clock();
  co_return cleaned;
}

void register_commands(app::CommandTable& table) { table.serve("ostrel_inbox_feed", app::AsyncBody(inbox_body)); }

}  // namespace ostrel::ostrel_inbox
