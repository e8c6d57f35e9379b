// One prompt turn: the prompt sent, the runtime's messages read until it
// answers the prompt, progress streamed to the caller.
#include <random>

#include "runtime-connections/acp/text.h"
#include "runtime-connections/acp/turn_parts.h"
#include "runtime-connections/chat.h"
#include "runtime-connections/json_fields.h"

namespace ostrel::runtimes::acp {

using json::Json;

namespace {

// The longest text the rate-limit test can match, after trimming.
constexpr std::size_t kLongestRateLimitText = 64;

const Json& member(const Json& value, const char* name) {
  static const Json none;
  if (!value.is_object()) return none;
  auto found = value.find(name);
  return found == value.end() ? none : *found;
}

}  // namespace

bool id_is(const Json& message, std::uint64_t id) {
  const Json& value = member(message, "id");
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == id;
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    return number >= 0 && static_cast<std::uint64_t>(number) == id;
  }
  return false;
}

std::string_view phase(const Update& update) {
  constexpr std::string_view kPhases[] = {"text", "activity", "status", "permission", "steer"};
  return kPhases[update.index()];
}

std::string request_id_text(const Json& id) { return json::dump(id); }

TurnClock::TurnClock(std::chrono::milliseconds idle, std::chrono::milliseconds total)
    : idle(idle), total(total), started(process::Clock::now()), last_activity(started) {}

void TurnClock::activity() { last_activity = process::Clock::now(); }

void TurnClock::resume_after(process::Clock::duration waited) {
  paused += waited;
  last_activity = process::Clock::now();
}

std::optional<std::string> TurnClock::check() const {
  auto now = process::Clock::now();
  if (now >= started + paused + total) return std::string(kTimedOutText);
  if (now >= last_activity + idle) {
    return idle_message(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(idle).count()));
  }
  return std::nullopt;
}

std::string idle_message(std::uint64_t seconds) {
  std::uint64_t n = seconds == 0 ? 1 : seconds;
  std::string duration;
  if (n == 1) {
    duration = "1 second";
  } else if (n == 60) {
    duration = "1 minute";
  } else if (n % 60 == 0) {
    duration = std::to_string(n / 60) + " minutes";
  } else {
    duration = std::to_string(n) + " seconds";
  }
  return "Your assistant stopped responding for " + duration + ". Try again.";
}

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

std::expected<void, std::string> take_steer(Client& client, TurnContext& turn) {
  if (!turn.steers_open) return {};
  auto taken = turn.steers.try_receive();
  if (std::holds_alternative<channel::Closed>(taken)) {
    turn.steers_open = false;
    return {};
  }
  auto* steer = std::get_if<Steer>(&taken);
  if (!steer) return {};
  return client.send_steer(*steer, turn.pending, turn.on_update, utf16_length(turn.progress.answer));
}

std::expected<std::string, std::string> Client::turn(std::string_view text, const std::vector<Json>& images,
                                                     const OnUpdate& on_update, const std::atomic<bool>& cancel,
                                                     channel::Receiver<Decision>& decisions,
                                                     channel::Receiver<Steer>& steers,
                                                     std::vector<PendingSteer>& pending, bool computer_access) {
  if (text.size() > kMaxPromptBytes) return std::unexpected(std::string(kPromptTooLargeText));
  if (!images.empty() && !this->images) return std::unexpected(std::string(kNoImagesText));
  last_usage.reset();
  tool_activity = false;
  steers_sent = 0;
  channel.backlog().clear();
  TurnProgress progress;
  progress.ask_all = computer_access && workspace_write;

  Json blocks = Json::array({Json{{"text", text}, {"type", "text"}}});
  for (const auto& image : images) {
    blocks.push_back(Json{{"data", member(image, "data")}, {"mimeType", member(image, "mimeType")}, {"type", "image"}});
  }
  std::uint64_t prompt_id = channel.take_id();
  Json request = {{"id", prompt_id},
                  {"jsonrpc", "2.0"},
                  {"method", "session/prompt"},
                  {"params", Json{{"prompt", std::move(blocks)}, {"sessionId", session_id}}}};
  if (auto written = channel.write(request); !written) return std::unexpected(written.error());

  TurnClock clock(idle_limit, total_limit);
  TurnContext turn{on_update, cancel, decisions, steers, true, pending, progress, clock};
  auto abort = [&](std::string reason) -> std::expected<std::string, std::string> {
    (void)cancel_session();
    return std::unexpected(std::move(reason));
  };
  std::minstd_rand coin(static_cast<unsigned>(process::Clock::now().time_since_epoch().count()));

  for (;;) {
    expire_steers(pending, on_update);
    if (cancel.load()) return abort(std::string(kCancelledText));
    if (auto limit = clock.check()) return abort(std::move(*limit));

    Json message;
    if (!channel.backlog().empty()) {
      message = std::move(channel.backlog().front());
      channel.backlog().pop_front();
    } else {
      // Steers and the runtime's lines are looked at in a random order, so
      // that neither starves the other.
      bool steer_first = coin() & 1;
      if (steer_first) {
        if (auto sent = take_steer(*this, turn); !sent) return std::unexpected(sent.error());
      }
      auto next = channel.next(process::Clock::now() + limits.channel.tick);
      if (!next) return abort(next.error());
      if (!steer_first) {
        if (auto sent = take_steer(*this, turn); !sent) return std::unexpected(sent.error());
      }
      if (!*next) continue;
      clock.activity();
      message = std::move(**next);
    }

    auto acknowledged = steer_ack(message, pending, on_update);
    if (!acknowledged) return std::unexpected(acknowledged.error());
    if (*acknowledged) continue;

    progress.received += json::dump(message).size();
    if (progress.received > kMaxReceivedBytes) return std::unexpected(std::string(kResponseTooLargeText));

    auto method = text_at(message, "method");
    const Json& params = member(message, "params");
    if (method == "session/update" && text_at(params, "sessionId") == session_id) {
      if (auto handled = progress.session_update(params, tool_activity, on_update); !handled) {
        return std::unexpected(handled.error());
      }
      continue;
    }
    if (method == "session/request_permission") {
      if (auto handled = handle_permission(*this, message, turn); !handled) return std::unexpected(handled.error());
      continue;
    }
    if (has_member(message, "method")) {
      if (auto rejected = channel.reject_request(message); !rejected) return std::unexpected(rejected.error());
      continue;
    }
    if (!id_is(message, prompt_id)) continue;

    if (has_member(message, "error")) {
      if (auto why = text_at(member(message, "error"), "message")) {
        if (auto limited = chat::rate_limit_failure(*why)) return std::unexpected(std::move(*limited));
      }
      return std::unexpected(std::string(kCouldNotFinishText));
    }
    const Json& result = member(message, "result");
    last_usage = usage::TurnUsage::from_acp(member(result, "usage"));
    if (text_at(result, "stopReason") != "end_turn") return std::unexpected(std::string(kStoppedText));
    if (trim(progress.answer).empty()) return std::unexpected(std::string(kNoAnswerText));
    if (auto limited = chat::rate_limit_failure(progress.answer)) return std::unexpected(std::move(*limited));
    return std::move(progress.answer);
  }
}

}  // namespace ostrel::runtimes::acp
