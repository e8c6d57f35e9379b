// The recent text of one one-to-one conversation as the Mac's Messages or
// WhatsApp database holds it: where each source's database lies, the
// blocking read of its last 100 text rows, the guarded read that drafting
// and automatic replies use, and the interface's commands that show a
// conversation and the messages prepared through a source.
//
// The guarded reads check read access and the owner first and compare the
// account and access generations again after the read, so a read that
// overlapped an access change, a sign-out or the program's exit is
// discarded ("Message access changed"). A row whose time or from-me flag is
// missing is left out instead of failing the whole read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::message_actions {

namespace fs = std::filesystem;
using json::Json;

inline constexpr char kUnsupportedSourceText[] = "Unsupported message source";
inline constexpr char kChooseConversationText[] = "Choose a conversation first";
inline constexpr char kAccessChangedText[] = "Message access changed";
inline constexpr char kReaderStoppedText[] = "Message reader stopped";
inline constexpr char kThreadCoverage[] =
    "Latest 100 locally available text rows, with rich text decoded on this computer when there is no plain text. Media, "
    "reactions and groups are excluded; text may be truncated. This view is not sent to the assistant.";

// The source's database under the program's home folder (HOME).
std::expected<fs::path, std::string> database(const app::AppHandle& app, std::string_view source);
std::expected<fs::path, std::string> database(const std::optional<fs::path>& home, std::string_view source);

// The Messages statement of `thread`, with or without the rich-text fallback.
std::string messages_thread_sql(bool rich_text);

// {"source", "peer", "messages": [{"id", "text", "sent", "at"}...] oldest
// first, "coverage"}. Blocking.
std::expected<Json, std::string> thread(const fs::path& path, std::string_view source, std::string_view peer);

struct DraftLine {
  bool sent = false;
  std::int64_t at = 0;  // Unix seconds
  std::string text;
  bool operator==(const DraftLine&) const = default;
};

// The last `limit` usable messages (non-blank text, a time), oldest first.
boost::asio::awaitable<std::expected<std::vector<DraftLine>, std::string>> draft_thread(
    app::AppHandle app, std::string owner, std::string source, std::string peer, std::size_t limit);

// The usable lines of a thread record, all of them (pure).
std::vector<DraftLine> draft_lines(const Json& thread_record);

// One worker command for the owner through the store bridge.
boost::asio::awaitable<std::expected<Json, std::string>> stored(app::AppHandle app, std::uint64_t account_generation,
                                                                std::string owner, Json action);

// local_message_thread and local_message_history.
void register_thread_commands(app::CommandTable& table);

}  // namespace ostrel::message_actions
