#include "desktop/app/router.h"

#include <exception>
#include <memory>

#include <spdlog/spdlog.h>

#include "desktop/app/platform_words.h"

namespace ostrel::app {

namespace {

std::expected<Args, std::string> extract(const CommandTable::Entry& entry, const Call& call) {
  return std::visit([&](const auto& payload) { return extract_args(entry.listed->name, entry.params, payload); },
                    call.payload);
}

void reply_once(Call& call, CommandReply reply) {
  auto reply_fn = std::move(call.reply);
  call.reply = nullptr;
  if (!reply) reply = std::unexpected(platform_words(reply.error()));
  if (reply_fn) reply_fn(std::move(reply));
}

CommandReply run_sync(const CommandTable::Entry& entry, const CommandCall& context, const Args& args) {
  if (!entry.sync_body) return std::unexpected(not_available_text(entry.listed->area));
  try {
    return entry.sync_body(context, args);
  } catch (const std::exception&) {
    spdlog::error("command {} ended with an exception", entry.listed->name);
    return std::unexpected(std::string(kCommandFailedText));
  }
}

boost::asio::awaitable<void> run_async(const CommandTable::Entry* entry, Call call, AppHandle app) {
  CommandReply reply;
  auto args = extract(*entry, call);
  if (!args) {
    reply = std::unexpected(std::move(args.error()));
  } else if (!entry->async_body) {
    reply = std::unexpected(not_available_text(entry->listed->area));
  } else {
    try {
      const CommandCall context{app, call.webview};
      const Args& values = *args;
      reply = co_await entry->async_body(context, values);
    } catch (const std::exception&) {
      spdlog::error("command {} ended with an exception", entry->listed->name);
      reply = std::unexpected(std::string(kCommandFailedText));
    }
  }
  reply_once(call, std::move(reply));
}

}  // namespace

bool Router::route(Call& call) const {
  const CommandTable::Entry* entry = table_.find(call.command);
  if (entry == nullptr) return false;

  if (entry->listed->execution == Execution::Sync) {
    auto args = extract(*entry, call);
    if (!args) {
      reply_once(call, std::unexpected(std::move(args.error())));
      return true;
    }
    reply_once(call, run_sync(*entry, CommandCall{app_, call.webview}, *args));
    return true;
  }

  app_.runtime().spawn(run_async(entry, std::move(call), app_));
  return true;
}

}  // namespace ostrel::app
