#include "desktop/calendar/invitation_tools/message_steps.h"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "desktop/account/message_access.h"
#include "desktop/account/owner_guard.h"
#include "desktop/calendar/invitation_tools/reply_timestamp.h"
#include "desktop/replies/message_actions/confirmation.h"
#include "desktop/replies/message_actions/preparation.h"
#include "desktop/replies/message_actions/thread_reads.h"

namespace ostrel::invitation_tools {

using json::Json;

namespace {

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace


MessageActions program_message_actions() {
  MessageActions actions;
  actions.database = [](const app::AppHandle& app,
                         const std::string& source) -> std::expected<std::filesystem::path, std::string> {
    return message_actions::database(app, source);
  };
  actions.thread = [](const std::filesystem::path& path, const std::string& source,
                      const std::string& peer) -> std::expected<Json, std::string> {
    return message_actions::thread(path, source, peer);
  };
  actions.reply_timestamp = reply_timestamp;
  actions.prepare = [](app::AppHandle app, std::string owner, std::string source, std::string peer, std::string text,
                       std::string id) {
    return message_actions::prepare_message_with_public(std::move(app), std::move(owner), std::move(source),
                                                        std::move(peer), std::move(text), std::move(id), std::nullopt);
  };
  // The flag restricts the send to iMessage, as the confirmation's automatic
  // flag does.
  actions.confirm = [](app::AppHandle app, std::string owner, std::string id, bool imessage_only) {
    return message_actions::confirm(std::move(app), std::move(owner), std::move(id), imessage_only);
  };
  actions.now = system_now;
  return actions;
}

Async<Json> prepare_message_id(const MessageActions& actions, app::AppHandle app, std::string owner,
                               std::string source, std::string peer, std::string text, std::string id) {
  co_return co_await actions.prepare(std::move(app), std::move(owner), std::move(source), std::move(peer),
                                     std::move(text), std::move(id));
}

Async<std::int64_t> latest_local_reply(const MessageActions& actions, app::AppHandle app, std::string owner,
                                       std::string peer, std::int64_t since) {
  auto access = message_actions::access(app, "messages", false);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto database = actions.database(app, "messages");
  if (!database) co_return std::unexpected(std::move(database.error()));

  const std::int64_t now = actions.now();
  auto read = actions.reply_timestamp;
  auto work = [read, path = *database, peer, since, now] { return read(path, peer, since, now); };
  std::optional<std::expected<std::int64_t, std::string>> found;
  try {
    found = co_await app.runtime().blocking(std::move(work));
  } catch (const std::exception&) {
    found.reset();
  }
  if (!found) co_return std::unexpected(std::string(kReplyCheckStoppedText));
  if (!message_actions::live(app, *generation, *access)) co_return std::unexpected(std::string(kAccessChangedText));
  co_return std::move(*found);
}

Async<Json> local_message_thread(const MessageActions& actions, app::AppHandle app, std::string owner,
                                 std::string source, std::string peer) {
  auto access = message_actions::access(app, source, false);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  if (!message_actions::live(app, *generation, *access)) co_return std::unexpected(std::string(kAccessChangedText));
  auto database = actions.database(app, source);
  if (!database) co_return std::unexpected(std::move(database.error()));

  auto read = actions.thread;
  auto work = [read, path = *database, source, peer] { return read(path, source, peer); };
  std::optional<std::expected<Json, std::string>> thread;
  try {
    thread = co_await app.runtime().blocking(std::move(work));
  } catch (const std::exception&) {
    thread.reset();
  }
  if (!thread) co_return std::unexpected(std::string(kReaderStoppedText));
  if (!message_actions::live(app, *generation, *access)) co_return std::unexpected(std::string(kAccessChangedText));
  if (!*thread) co_return std::unexpected(std::move(thread->error()));
  co_return Json{{"owner", owner}, {"thread", std::move(**thread)}};
}

Async<Json> confirm_reviewed_imessage(const MessageActions& actions, app::AppHandle app, std::string owner,
                                      std::string id) {
  co_return co_await actions.confirm(std::move(app), std::move(owner), std::move(id), true);
}

}  // namespace ostrel::invitation_tools
