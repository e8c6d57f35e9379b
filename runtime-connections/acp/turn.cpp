// One prompt turn: the prompt sent, the runtime's messages read until it
// answers the prompt, progress streamed to the caller.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>

#include "runtime-connections/acp/text.h"
#include "runtime-connections/acp/turn_parts.h"
#include "runtime-connections/chat.h"
#include "runtime-connections/json_fields.h"

namespace ostrel::runtimes::acp {

using json::Json;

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

namespace {

// Stands for a letter the key cannot spell: one outside ASCII, or one
// with combining marks, which another form of the same text may compose.
constexpr std::string_view kOtherLetter = "\x01";
// The key of an id a runtime may take for any other (an object).
constexpr std::string_view kAnyId = "\x02";

// The next code point of `text` from `at`, or the byte as it is where no
// valid sequence starts.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  auto byte = static_cast<unsigned char>(text[at]);
  std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xe ? 3 : (byte >> 3) == 0x1e ? 4 : 0;
  if (length == 0 || at + length > text.size()) {
    ++at;
    return byte;
  }
  char32_t point = length == 1 ? byte : byte & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0) != 0x80) {
      ++at;
      return byte;
    }
    point = (point << 6) | (next & 0x3f);
  }
  at += length;
  return point;
}

// Whether a code point shows nothing, or only marks the letter before it.
bool unseen(char32_t point) {
  return point <= 0x20 || (point >= 0x7f && point <= 0xa0) || point == 0xad || point == 0x34f ||
         point == 0x61c || point == 0x1680 || point == 0x180e || (point >= 0x2000 && point <= 0x200f) ||
         (point >= 0x2028 && point <= 0x202f) || (point >= 0x205f && point <= 0x206f) || point == 0x3000 ||
         point == 0x3164 || point == 0xfeff || point == 0xffa0 || (point >= 0xfe00 && point <= 0xfe0f) ||
         (point >= 0xfff0 && point <= 0xfffb) || (point >= 0xe0000 && point <= 0xe0fff);
}

bool combining(char32_t point) {
  return (point >= 0x300 && point <= 0x36f) || (point >= 0x1ab0 && point <= 0x1aff) ||
         (point >= 0x1dc0 && point <= 0x1dff) || (point >= 0x20d0 && point <= 0x20ff) ||
         (point >= 0xfe20 && point <= 0xfe2f) || (point >= 0x3099 && point <= 0x309a);
}

// A number as its shortest text: an integral value by its digits.
std::string number_key(double value) {
  if (value == 0) return "0";
  if (value == static_cast<double>(static_cast<long long>(value)) && value > -9.0e15 && value < 9.0e15)
    return std::to_string(static_cast<long long>(value));
  char text[40];
  auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
  return std::string(text, written.ptr);
}

// A text that reads whole as a finite number, as strtod reads it in the C
// locale (a sign, decimal or 0x digits), whatever locale GTK gave the
// program: under de_DE strtod takes "1,5" and refuses "1.5".
std::optional<double> number_in(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  auto format = std::chars_format::general;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    format = std::chars_format::hex;
    text.remove_prefix(2);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  auto read = std::from_chars(text.data(), text.data() + text.size(), value, format);
  if (read.ec != std::errc() || read.ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

// A text as it may name a call to a runtime that reads ids loosely: what
// shows nothing (blanks, controls, zero-width and format characters) left
// out, full-width forms as the ASCII they stand for, letters case-folded,
// a letter outside ASCII or with combining marks as one stand-in (so that
// composed and decomposed forms meet), and a text that reads as a number
// as that number.
std::string text_key(std::string_view text) {
  std::string key;
  for (std::size_t at = 0; at < text.size();) {
    char32_t point = next_code_point(text, at);
    if (unseen(point)) continue;
    if (point >= 0xff01 && point <= 0xff5e) point -= 0xfee0;
    if (combining(point)) {
      if (key.empty() || !key.ends_with(kOtherLetter)) {
        if (!key.empty()) key.pop_back();
        key += kOtherLetter;
      }
      continue;
    }
    if (point >= 0x80) {
      key += kOtherLetter;
      continue;
    }
    key += static_cast<char>(point >= 'A' && point <= 'Z' ? point - 'A' + 'a' : point);
  }
  if (!key.empty() && key.find(kOtherLetter) == std::string::npos) {
    if (auto value = number_in(key)) return number_key(*value);
  }
  return key;
}

// An id as a runtime may read it: a text by its key, a number by its
// value, true and false as 1 and 0 (as a dict keyed by numbers takes
// them), a list by the text of its members joined with commas (as a
// JavaScript property name reads it), anything else as any id.
std::string loose_id(const Json& id) {
  if (id.is_string()) return text_key(id.get_ref<const std::string&>());
  if (id.is_boolean()) return id.get<bool>() ? "1" : "0";
  if (id.is_number_integer() || id.is_number_unsigned() || id.is_number_float()) return text_key(json::dump(id));
  if (id.is_null()) return "null";
  if (id.is_array()) {
    std::string joined;
    for (std::size_t i = 0; i < id.size(); ++i) {
      if (i) joined += ",";
      if (id[i].is_string()) {
        joined += id[i].get_ref<const std::string&>();
      } else if (!id[i].is_null()) {
        joined += json::dump(id[i]);
      }
    }
    return text_key(joined);
  }
  return std::string(kAnyId);
}

}  // namespace

bool ids_alike(const Json& a, const Json& b) {
  auto first = loose_id(a);
  auto second = loose_id(b);
  return first == second || first == kAnyId || second == kAnyId;
}

bool foreign_session(const Json& params, std::string_view session_id) {
  auto named = text_at(params, "sessionId");
  return !named || *named != session_id;
}

std::optional<std::string> backlog_fault(Client& client, const Json& asking) {
  const Json& id = member(asking, "id");
  for (const auto& waiting : client.channel.backlog()) {
    if (text_at(waiting, "method") == "session/update" && foreign_session(member(waiting, "params"), client.session_id))
      return std::string(kForeignReportText);
    if (!id.is_null() && has_member(waiting, "method") && has_member(waiting, "id") &&
        ids_alike(member(waiting, "id"), id))
      return std::string(kSameRequestIdText);
  }
  return std::nullopt;
}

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

namespace {

// The runtime answered the prompt: the turn's work has ended, unless it
// may run on. Only what came before the answer counts as the turn's: a
// message read past the answer may report a call of the next.
void prompt_answered(Client& client) {
  client.catch_up();
  if (client.channel.backlog().empty()) client.session_calls.turn_ended();
}

// After "session/cancel" the runtime still answers the prompt (with the
// stop reason "cancelled") once its own clean-up has run; that answer is
// waited for up to the grace before the caller ends the runtime. Requests
// that come meanwhile are refused (a permission request is answered
// cancelled), everything else is dropped (the channel keeps what reports a
// tool call for the session's memory). Whether the answer came.
bool await_cancelled_answer(Client& client, std::uint64_t prompt_id) {
  auto deadline = process::Clock::now() + client.limits.cancel_grace;
  for (;;) {
    Json message;
    if (!client.channel.backlog().empty()) {
      message = std::move(client.channel.backlog().front());
      client.channel.backlog().pop_front();
    } else {
      auto now = process::Clock::now();
      if (now >= deadline) return false;
      auto next = client.channel.next(std::min(deadline, now + client.limits.channel.tick));
      if (!next) return false;
      // A line begun and left unended counts for the others as it stays so.
      if (!*next) {
        if (client.channel.reports_lost) client.catch_up();
        continue;
      }
      message = std::move(**next);
    }
    // What the runtime reports meanwhile counts at once, for the other
    // conversations too.
    if (!client.channel.reports().empty()) client.catch_up();
    if (has_member(message, "method")) {
      if (!client.channel.reject_request(message)) return false;
      continue;
    }
    if (id_is(message, prompt_id)) {
      prompt_answered(client);
      return true;
    }
  }
}

// Notes the channel's reports in the session's memory when the turn ends,
// however it ends.
// From then on, until the next turn, other conversations read its channel.
struct CatchUpAtEnd {
  Client& client;
  ~CatchUpAtEnd() {
    client.catch_up();
    client.idle.enter(client);
  }
};

// While the turn has the channel, a write that waits for the runtime to
// read notes what it reports meanwhile: nobody else reads the channel of
// a client in a turn.
struct NotesWhileWriting {
  Client& client;
  explicit NotesWhileWriting(Client& turning) : client(turning) {
    client.channel.while_writing = [&turning] { turning.catch_up(); };
  }
  ~NotesWhileWriting() { client.channel.while_writing = nullptr; }
  NotesWhileWriting(const NotesWhileWriting&) = delete;
  NotesWhileWriting& operator=(const NotesWhileWriting&) = delete;
};

}  // namespace

std::expected<std::string, std::string> Client::turn(std::string_view text, const std::vector<Json>& images,
                                                     const OnUpdate& on_update, const std::atomic<bool>& cancel,
                                                     channel::Receiver<Decision>& decisions,
                                                     channel::Receiver<Steer>& steers,
                                                     std::vector<PendingSteer>& pending, bool computer_access) {
  if (text.size() > kMaxPromptBytes) return std::unexpected(std::string(kPromptTooLargeText));
  if (!images.empty() && !this->images) return std::unexpected(std::string(kNoImagesText));
  // Nobody else reads the channel once the turn has it; what others read
  // into the backlog meanwhile is the turn's to answer.
  const std::size_t idle_lines = idle.leave();
  CatchUpAtEnd caught_up{*this};
  NotesWhileWriting noting{*this};
  session_calls.owner_programs = task_program_folders(home, shell.path);
  last_usage.reset();
  tool_activity = false;
  steers_sent = 0;
  // What a prompt given up still sends belongs to it, not to this turn:
  // its answer is awaited first (a runtime that never gives it cannot tell
  // the two apart).
  if (unanswered_prompt) {
    if (!await_cancelled_answer(*this, *unanswered_prompt)) return std::unexpected(std::string(kCouldNotFinishText));
    unanswered_prompt.reset();
  }
  // What the last turn left unread is dropped; the channel kept the
  // commands it reports for the shell's memory.
  auto& backlog = channel.backlog();
  backlog.erase(backlog.begin(), backlog.end() - static_cast<std::ptrdiff_t>(std::min(idle_lines, backlog.size())));
  catch_up();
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
  // Until its answer comes, however the turn ends.
  unanswered_prompt = prompt_id;

  TurnClock clock(idle_limit, total_limit);
  TurnContext turn{on_update, cancel, decisions, steers, true, pending, progress, clock};
  auto abort = [&](std::string reason) -> std::expected<std::string, std::string> {
    (void)cancel_session();
    return std::unexpected(std::move(reason));
  };
  std::minstd_rand coin(static_cast<unsigned>(process::Clock::now().time_since_epoch().count()));

  for (;;) {
    expire_steers(pending, on_update);
    if (cancel.load()) {
      if (cancel_session() && await_cancelled_answer(*this, prompt_id)) unanswered_prompt.reset();
      return std::unexpected(std::string(kCancelledText));
    }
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
      // A line the runtime has begun and left unended for a while may name
      // a call that runs: the channel takes it as a lost report, which the
      // other conversations count at once.
      if (!*next) {
        if (channel.reports_lost) catch_up();
        continue;
      }
      clock.activity();
      message = std::move(**next);
    }

    auto acknowledged = steer_ack(message, pending, on_update);
    if (!acknowledged) return std::unexpected(acknowledged.error());
    // The answer to a steer may carry a call's report, which the channel
    // kept: the other conversations count it at once.
    if (*acknowledged) {
      if (!channel.reports().empty()) catch_up();
      continue;
    }

    progress.received += json::dump(message).size();
    if (progress.received > kMaxReceivedBytes) return std::unexpected(std::string(kResponseTooLargeText));

    auto method = text_at(message, "method");
    const Json& params = member(message, "params");
    // A report under another session, or none, may be of a call in this
    // conversation that the client would not hold as such.
    if (method == "session/update" && foreign_session(params, session_id))
      return std::unexpected(std::string(kForeignReportText));
    if (method == "session/update") {
      if (auto handled = progress.session_update(params, tool_activity, on_update); !handled) {
        return std::unexpected(handled.error());
      }
      // The memory keeps up with the reports, so that the channel never
      // holds many.
      catch_up();
      continue;
    }
    if (method == "session/request_permission") {
      if (auto handled = handle_permission(*this, message, turn); !handled) return std::unexpected(handled.error());
      continue;
    }
    // A message the turn does not read may carry a call's report, which the
    // channel kept: the other conversations count it at once.
    if (has_member(message, "method")) {
      if (auto rejected = channel.reject_request(message); !rejected) return std::unexpected(rejected.error());
      if (!channel.reports().empty()) catch_up();
      continue;
    }
    if (!id_is(message, prompt_id)) {
      if (!channel.reports().empty()) catch_up();
      continue;
    }
    unanswered_prompt.reset();
    prompt_answered(*this);

    if (has_member(message, "error")) {
      const Json& code = member(member(message, "error"), "code");
      if (code.is_number_integer() && code.get<std::int64_t>() == kAuthRequired) {
        return std::unexpected(std::string(kSignInText));
      }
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
