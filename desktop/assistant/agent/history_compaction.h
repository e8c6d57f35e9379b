// Keeping a conversation and the selected life context within what one
// prompt can carry.
//
// The earliest messages of a long conversation are compacted: `split_point`
// says how many, `truncated_summary` writes a cut-down record of them (each
// message cut to its first words) and `summarize_history` may replace that
// record with a small model's summary, cached per owner and history prefix.
// A large life context is replaced by `compact_context`: long strings cut,
// long lists reduced to a count and a few labels, deep objects to a field
// count, every status member kept; the full records stay reachable through
// the life-context tool.
//
// Everything is pure computation except `summarize_history`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/assistant/agent/history_summaries.h"
#include "desktop/assistant/agent/local_target.h"

namespace ostrel::chat_context {

// One earlier message of the conversation; in JSON a two-element array of
// role and content. The role is "user" (the owner) or "assistant"; the
// content is the text as the interface holds it, attachments included.
struct HistoryMessage {
  std::string role;
  std::string content;
  friend bool operator==(const HistoryMessage&, const HistoryMessage&) = default;
};

void to_json(json::Json& out, const HistoryMessage& message);
// Throws nlohmann's type error unless the value is an array of two strings.
void from_json(const json::Json& in, HistoryMessage& message);

using History = std::span<const HistoryMessage>;

inline constexpr std::size_t kMaxVerbatimMessages = 12;
inline constexpr std::size_t kCompactStep = 4;
inline constexpr std::size_t kMinVerbatimAfterSplit = 8;
inline constexpr std::size_t kMaxVerbatimBytes = 16'000;
inline constexpr std::size_t kOwnerLineCharacters = 160;
inline constexpr std::size_t kAssistantLineCharacters = 200;
inline constexpr std::size_t kMaxRecordBytes = 3'000;  // the kept lines stay below this
inline constexpr std::size_t kSummaryStringCharacters = 160;
inline constexpr std::size_t kPreviewLabelCharacters = 60;
inline constexpr std::size_t kPreviewLabels = 5;
inline constexpr std::size_t kMaxObjectDepth = 3;
inline constexpr std::size_t kPlainArrayBytes = 200;
inline constexpr std::size_t kPlainScalarArrayBytes = 300;
inline constexpr std::size_t kMaxStatusArrayElements = 12;
inline constexpr std::size_t kMaxWholeContextBytes = 3'000;
inline constexpr std::string_view kOnDemandTool = "ostrel_data get_selected_life_context";

// Members `summarize` never shortens and that mark an array element as a
// status record.
bool status_key(std::string_view key);

// The text unchanged when it has at most `max` characters, else its first
// `max` characters and "…".
std::string shorten(std::string_view text, std::size_t max);
// The words of the text joined with single spaces, then shortened.
std::string one_line(std::string_view text, std::size_t max);

// How many of the earliest messages to compact: the verbatim rest is at
// most 12 messages, at least 2 when anything is compacted, and begins with
// an owner message where possible.
std::size_t split_point(History history);

// "[Ostrel compacted the <count> earliest messages …]" and one line per
// message ("- Owner: …" / "- Assistant: …"), the newest kept while they stay
// below 3,000 bytes.
std::string truncated_summary(History history, std::size_t count);

// The compact summary of a value, `depth` levels below the context.
json::Json summarize(const json::Json& value, std::size_t depth);

// The compact form of the selected life context with its `_onDemand` hint;
// nothing when the context is not an object, is at most 3,000 bytes, loses
// nothing, or would not get smaller.
std::optional<json::Json> compact_context(const json::Json& context);

// The instruction to a small model to summarise `messages`, merging an
// earlier summary of the messages before them when there is one.
std::string summary_prompt(std::optional<std::string_view> earlier_summary, History messages);

// The cache key of the owner's first `messages.size()` messages.
std::uint64_t summary_key(std::string_view owner, History messages);

inline constexpr std::chrono::seconds kSummaryLimit{45};
inline constexpr std::chrono::seconds kLocalSummaryLimit{50};
inline constexpr std::size_t kMaxSummaryAnswerCharacters = 4'000;
inline constexpr std::size_t kKeptSummaryCharacters = 2'000;

// What a model summary of the first `count` messages is made for.
struct SummaryRequest {
  std::optional<std::string> model;  // the turn's chosen model
  std::string owner;
  std::string runtime;
  History history;
  std::optional<ostrel_agent::LocalTarget> local;  // the local model answering the turn
  std::size_t count = 0;
};

// The answer trimmed and cut to its first 2,000 characters, or nothing when
// it is blank or longer than 4,000 characters.
std::optional<std::string> accepted_summary(std::string_view answer);

// A small model's summary of the first `request.count` messages: the cached
// one, or a new one that extends the longest cached shorter prefix and is
// then cached. Nothing when there is no run (`run` empty: this build has no
// small-model runs yet), the run fails, or the answer is not accepted; the
// prompt then keeps its cut-down record. The cache is locked only to look up
// and to store, never during the run.
boost::asio::awaitable<std::optional<std::string>> summarize_history(HistorySummaries& summaries,
                                                                    SummaryRequest request, SmallModelRun run,
                                                                    const std::atomic<bool>& cancel);

}  // namespace ostrel::chat_context
