// One agent question turned into the text an agent runtime or a local model
// receives, kept in parts so that a live runtime session can be sent only a
// short continuation, and the ledger of what such a session already holds.
//
// `prompt` refuses a question or conversation that is too long or malformed
// and a prompt that would be too large, each with one short sentence for the
// owner. The older part of a long conversation is sent as a cut-down record
// (or, after `use_model_summary`, a small model's summary); the rest verbatim.
// Everything here is pure; sizes are UTF-8 bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "desktop/assistant/agent/digest.h"
#include "desktop/assistant/agent/history_compaction.h"

namespace ostrel::ostrel_agent {

using chat_context::History;
using chat_context::HistoryMessage;

inline constexpr std::size_t kMaxHistoryMessages = 40;
inline constexpr std::size_t kMaxQuestionBytes = 330'000;
inline constexpr std::size_t kMaxMessageBytes = 16'000;
inline constexpr std::size_t kMaxPromptInputBytes = 480'000;  // history, context and tail; not the instructions

inline constexpr char kShortenQuestionText[] = "Shorten the question or start a new conversation";
inline constexpr char kFewerSectionsText[] = "Choose fewer context sections";
inline constexpr char kRemoveAttachmentText[] = "Remove an attached file or choose fewer context sections";
inline constexpr char kCannotPrepareTurnText[] = "Could not prepare the turn";

inline constexpr std::string_view kInputMarker = "OSTREL_INPUT_JSON:";
inline constexpr std::string_view kClockSource = "This computer's system clock, sampled just before this turn";
// Opens every turn sent to a live session that already holds the policy
// and the conversation.
extern const std::string_view kNextTurnPreamble;
inline constexpr std::string_view kSteerLead = "[Added while you were working] ";

// One turn's prompt in parts.
struct TurnPrompt {
  enum class HistorySummary { Truncated, Model };

  std::string instructions;  // the policy text; the turn task extends the base policy
  std::string context;       // the selected life context as compact JSON, or its compact summary
  std::string history;       // the conversation fragment
  std::string tail;          // "currentPage", "systemClock" and "question" members (the turn may add "aiUsage")
  json::Json selected;       // the selected life context without `_desktopPage`
  std::size_t compacted = 0; // earliest history messages not sent verbatim
  std::optional<HistorySummary> history_summary;  // absent when `compacted` is 0
  bool context_compacted = false;

  // The whole prompt, for a fresh session, a local model or a one-shot run.
  std::string full() const;
  // The continuation for a live session; the context goes along when the
  // session's ledger holds another (or none).
  std::string next_turn(bool include_context) const;
  // {"compacted", "context": "full"|"summary", "historySummary": "truncated"|"model"|null}
  json::Json shape() const;
  // Replaces the context with its compact summary when there is one; says
  // whether it did.
  std::expected<bool, std::string> summarize_context();
  // Replaces the cut-down record of the compacted messages of `history` (the
  // turn's whole history) with a small model's summary.
  std::expected<void, std::string> use_model_summary(History history, std::string_view summary);
};

// {"localTime", "source", "utcOffsetSeconds", "utcTime"} of one reading of
// the clock, the local time with this computer's offset.
json::Json system_clock(std::chrono::system_clock::time_point now);

// Builds the prompt of `question` with the selected life context `context`
// (its `_desktopPage` member becomes the current page) and the earlier
// `history`, oldest first; the instructions are the base policy.
std::expected<TurnPrompt, std::string> prompt(std::string_view question, const json::Json& context, History history,
                                              std::chrono::system_clock::time_point now =
                                                  std::chrono::system_clock::now());

// `"conversation":[[role,content],…]`, preceded by `"conversationSummary":"…",`
// when a summary is given.
std::expected<std::string, std::string> history_fragment(std::optional<std::string_view> summary, History recent);

// The question as the runtime finally saw it: each accepted steering text
// appended after two line feeds and kSteerLead.
std::string steered_question(std::string_view question, std::span<const std::string> steers);

// What a live runtime session has already been given; one per session,
// empty when the session starts.
struct SessionLedger {
  std::optional<std::uint64_t> instructions_digest;
  std::optional<std::uint64_t> context_digest;
  std::optional<std::string> last_question;  // the history view of the last question sent
  std::uint64_t text_bytes = 0;              // exchanged, attachments excluded
  std::uint64_t attachment_bytes = 0;
  std::uint32_t turns = 0;

  // After a successful answer: `question` as sent (steering included),
  // `exchanged_bytes` the text sent this turn plus the answer.
  void record(const TurnPrompt& prompt, std::string_view question, std::uint64_t exchanged_bytes);
  // Whether the next turn may continue the session: the instructions are
  // unchanged and the history ends with the question this session answered
  // last, unedited, and its answer.
  bool continues(History history, std::uint64_t instructions_digest) const;
};

}  // namespace ostrel::ostrel_agent
