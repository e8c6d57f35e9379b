// The runtime's session updates in a turn: answer pieces with their
// paragraph separators, the plan, thoughts and tool calls as activity and
// status.
#include "runtime-connections/acp/turn_parts.h"
#include "runtime-connections/acp/text.h"
#include "runtime-connections/chat.h"
#include "runtime-connections/json_fields.h"

namespace ostrel::runtimes::acp {

using json::Json;

namespace {

// The longest text the rate-limit test can match, after trimming.
constexpr std::size_t kLongestRateLimitText = 64;


}  // namespace

std::string segment_separator(std::string_view answer, std::string_view piece) {
  if (piece.empty() || trim(answer).empty() || answer.ends_with("\n\n") || piece.starts_with("\n\n")) return "";
  if (answer.ends_with('\n') || piece.starts_with('\n')) return "\n";
  return "\n\n";
}

void TurnProgress::status(std::string_view text, const OnUpdate& on_update) {
  if (text == last_status) return;
  last_status = std::string(text);
  on_update(StatusUpdate{last_status});
}

std::expected<void, std::string> TurnProgress::session_update(const Json& params, bool& tool_activity,
                                                              const OnUpdate& on_update) {
  const Json& update = member(params, "update");
  auto kind = text_at(update, "sessionUpdate");
  if (!kind) return {};
  if (*kind == "plan") {
    paragraph_break = true;
    on_update(ActivityUpdate{"Updated the task plan"});
    status("Planning next moves", on_update);
  } else if (*kind == "agent_thought_chunk") {
    status("Thinking", on_update);
  } else if (*kind == "agent_message_chunk") {
    const Json& content = member(update, "content");
    if (text_at(content, "type") != "text") return {};
    std::string piece = text_at(content, "text").value_or("");
    if (paragraph_break && !piece.empty()) {
      piece.insert(0, segment_separator(answer, piece));
      paragraph_break = false;
    }
    if (answer.size() + piece.size() > kMaxAnswerBytes) return std::unexpected(std::string(kAnswerTooLongText));
    std::size_t base = answer.size();
    answer += piece;
    if (auto visible = trim(piece); !visible.empty()) {
      std::size_t begin = base + static_cast<std::size_t>(visible.data() - piece.data());
      if (visible_begin == std::string::npos) visible_begin = begin;
      visible_end = begin + visible.size();
    }
    bool limited = visible_begin != std::string::npos && visible_end - visible_begin <= kLongestRateLimitText &&
                   chat::rate_limit_failure(std::string_view(answer).substr(visible_begin, visible_end - visible_begin));
    if (!limited) {
      status("Writing", on_update);
      on_update(TextUpdate{std::move(piece)});
    }
  } else if (*kind == "tool_call" || *kind == "tool_call_update") {
    tool_activity = true;
    paragraph_break = true;
    const Json* view = &update;
    if (auto id = text_at(update, "toolCallId")) {
      auto entry = calls.find(*id);
      if (entry == calls.end() && calls.size() < kMaxToolCalls) entry = calls.emplace(*id, Json::object()).first;
      if (entry != calls.end()) {
        for (const char* name : {"toolCallId", "title", "kind", "rawInput", "status", "_meta"}) {
          const Json& value = member(update, name);
          if (!value.is_null()) entry->second[name] = value;
        }
        view = &entry->second;
      }
    }
    std::string title = text_at(*view, "title").value_or("Tool activity");
    std::string state = text_at(*view, "status").value_or("running");
    on_update(ActivityUpdate{first_chars(title, kMaxActivityTitleChars) + " \u00b7 " + state});
    if (state == "failed" || state == "completed") {
      status("Thinking", on_update);
    } else {
      status(tool_status(*view), on_update);
    }
  }
  return {};
}

}  // namespace ostrel::runtimes::acp
