// What the invitation tools need of message actions: the prepared,
// reviewed and confirmed iMessage send and the two reads of the local
// Messages database (the newest incoming reply time, and the conversation of
// one guest), each behind the owner and Messages access checks, with the
// database read on the blocking pool.
//
// `MessageActions` holds the steps that belong to message actions proper, so
// that the program wires its own and tests wire stand-ins.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::invitation_tools {

template <typename T>
using Async = boost::asio::awaitable<std::expected<T, std::string>>;

inline constexpr char kReplyCheckStoppedText[] = "Reply check stopped";
inline constexpr char kReaderStoppedText[] = "Message reader stopped";
inline constexpr char kAccessChangedText[] = "Message access changed";

struct MessageActions {
  // The source's local database under the home folder.
  std::function<std::expected<std::filesystem::path, std::string>(const app::AppHandle&, const std::string& source)>
      database;
  // Blocking: {source, peer, messages, coverage} of the direct conversation.
  std::function<std::expected<json::Json, std::string>(const std::filesystem::path&, const std::string& source,
                                                       const std::string& peer)>
      thread;
  // Blocking: the newest incoming reply time in (since, now], 0 when none.
  std::function<std::expected<std::int64_t, std::string>(const std::filesystem::path&, const std::string& peer,
                                                         std::int64_t since, std::int64_t now)>
      reply_timestamp;
  // Saves the prepared message under `id`; gives the prepared record.
  std::function<Async<json::Json>(app::AppHandle, std::string owner, std::string source, std::string peer,
                                  std::string text, std::string id)>
      prepare;
  // Claims the prepared message once, sends it and records the outcome.
  std::function<Async<json::Json>(app::AppHandle, std::string owner, std::string id, bool imessage_only)> confirm;
  std::function<std::int64_t()> now;
};

// The program's steps: the message actions' database, conversation reads,
// preparation and confirmation.
MessageActions program_message_actions();

Async<json::Json> prepare_message_id(const MessageActions& actions, app::AppHandle app, std::string owner,
                                     std::string source, std::string peer, std::string text, std::string id);

Async<std::int64_t> latest_local_reply(const MessageActions& actions, app::AppHandle app, std::string owner,
                                       std::string peer, std::int64_t since);

// {owner, thread}: the conversation of one peer.
Async<json::Json> local_message_thread(const MessageActions& actions, app::AppHandle app, std::string owner,
                                       std::string source, std::string peer);

Async<json::Json> confirm_reviewed_imessage(const MessageActions& actions, app::AppHandle app, std::string owner,
                                            std::string id);

}  // namespace ostrel::invitation_tools
