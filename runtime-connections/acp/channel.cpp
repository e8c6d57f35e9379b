#include "runtime-connections/acp/channel.h"

#include <algorithm>
#include <cerrno>
#include <signal.h>
#include <sys/wait.h>
#include <thread>

#include "runtime-connections/acp/framing.h"

namespace ostrel::runtimes::acp {

namespace {

using json::Json;

// A request id from the runtime answers ours only when it is the same
// non-negative integer.
bool answers(const Json& message, std::uint64_t id) {
  auto found = message.find("id");
  if (found == message.end()) return false;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>() == id;
  if (found->is_number_integer()) {
    auto value = found->get<std::int64_t>();
    return value >= 0 && static_cast<std::uint64_t>(value) == id;
  }
  return false;
}

bool has(const Json& message, std::string_view name) {
  return message.is_object() && message.contains(name);
}

}  // namespace

bool reports_no_call(std::string_view update_kind) {
  static constexpr std::string_view kOtherKinds[] = {
      "user_message_chunk",      "agent_message_chunk", "agent_thought_chunk",  "plan",
      "available_commands_update", "current_mode_update", "config_option_update", "session_info_update",
      "usage_update"};
  return std::find(std::begin(kOtherKinds), std::end(kOtherKinds), update_kind) != std::end(kOtherKinds);
}

bool carries_call(const Json& update) {
  if (!update.is_object()) return false;
  for (const char* name : {"toolCallId", "kind", "status", "rawInput", "rawOutput", "title", "locations", "command"})
    if (update.contains(name)) return true;
  auto content = update.find("content");
  if (content == update.end()) return false;
  const Json entries = content->is_array() ? *content : Json::array({*content});
  return std::any_of(entries.begin(), entries.end(), [](const Json& entry) {
    if (!entry.is_object()) return false;
    auto type = entry.find("type");
    return type != entry.end() && (*type == "diff" || *type == "terminal");
  });
}

namespace {

// How far into a message the client does not read a call is looked for:
// past either bound the rest is taken to carry one, so that a huge or deep
// message costs bounded time and hides nothing.
constexpr int kCallSearchDepth = 32;
constexpr std::size_t kCallSearchValues = 4096;

bool carries_call_within(const Json& value, int depth, std::size_t& budget) {
  if (!value.is_structured()) return false;
  if (depth > kCallSearchDepth || budget == 0) return true;
  --budget;
  if (value.is_object() && carries_call(value)) return true;
  for (const auto& inner : value)
    if (carries_call_within(inner, depth + 1, budget)) return true;
  return false;
}

// Whether any member of `object` but `skipped` carries a call within it.
bool carries_call_besides(const Json& object, std::string_view skipped, std::size_t& budget) {
  for (const auto& [name, value] : object.items())
    if (name != skipped && carries_call_within(value, 1, budget)) return true;
  return false;
}

// A block of text or a resource is no call's report, whatever its own
// members are named; what it holds within them may be.
bool block_carries_call(const Json& block, std::size_t& budget) {
  if (!block.is_object()) return carries_call_within(block, 1, budget);
  for (const auto& inner : block)
    if (carries_call_within(inner, 1, budget)) return true;
  return false;
}

// A plan's entry holds a text, a priority and a status of its own; any
// other member a call's report has, or what is within its members, may be
// a running call's.
bool plan_entry_carries_call(const Json& entry, std::size_t& budget) {
  if (!entry.is_object()) return carries_call_within(entry, 1, budget);
  for (const char* name : {"toolCallId", "kind", "rawInput", "rawOutput", "title", "locations", "command"})
    if (entry.contains(name)) return true;
  for (const auto& [name, value] : entry.items()) {
    if (name == "priority" || name == "status") continue;
    if (name == "content" && carries_call(Json{{"content", value}})) return true;
    if (carries_call_within(value, 1, budget)) return true;
  }
  return false;
}

}  // namespace

bool update_carries_call(const Json& message) {
  if (!message.is_object()) return false;
  std::size_t budget = kCallSearchValues;
  if (carries_call_besides(message, "params", budget)) return true;
  auto params = message.find("params");
  if (params == message.end()) return false;
  if (!params->is_object()) return carries_call_within(*params, 0, budget);
  if (carries_call_besides(*params, "update", budget)) return true;
  auto update = params->find("update");
  if (update == params->end() || !update->is_object()) return false;
  auto kind = update->find("sessionUpdate");
  // A call's own report is read as one, its notes too.
  if (kind == update->end() || !kind->is_string() || !reports_no_call(kind->get_ref<const std::string&>()))
    return false;
  if (carries_call(*update)) return true;
  for (const auto& [name, value] : update->items()) {
    if (name == "sessionUpdate") continue;
    if (name == "content" || (name == "entries" && *kind == "plan")) {
      const Json parts = value.is_array() ? value : Json::array({value});
      for (const auto& part : parts)
        if (name == "content" ? block_carries_call(part, budget) : plan_entry_carries_call(part, budget)) return true;
    } else if (carries_call_within(value, 1, budget)) {
      return true;
    }
  }
  return false;
}

bool answerable_id(const Json& id) { return id.is_string() || id.is_number(); }

bool reports_call_elsewhere(const Json& message) {
  if (!message.is_object()) return false;
  std::size_t budget = kCallSearchValues;
  auto method = message.find("method");
  if (method != message.end() && method->is_string()) {
    const std::string& name = method->get_ref<const std::string&>();
    // Read as a report by what reads session updates.
    if (name == "session/update") return false;
    // A permission request is answered under its id and its call judged
    // and remembered; one without an id is a call asked of no one. What
    // is beside its call, but the owner's choices as such, is not read.
    // One under an id it cannot be answered by is refused as invalid, and
    // its call may run whatever it was answered.
    auto id = message.find("id");
    if (name == "session/request_permission" && id != message.end() && answerable_id(*id)) {
      if (carries_call_besides(message, "params", budget)) return true;
      auto params = message.find("params");
      if (params == message.end()) return false;
      if (!params->is_object()) return carries_call_within(*params, 0, budget);
      for (const char* member : {"toolCallId", "kind", "status", "rawInput", "rawOutput", "title", "locations",
                                 "command", "content"})
        if (params->contains(member)) return true;
      for (const auto& [member, value] : params->items()) {
        if (member == "toolCall") continue;
        if (member == "options" && value.is_array()) {
          for (const auto& option : value)
            if (block_carries_call(option, budget)) return true;
        } else if (carries_call_within(value, 1, budget)) {
          return true;
        }
      }
      return false;
    }
  }
  return carries_call_within(message, 0, budget);
}

namespace {

// Whether a message may report a tool call: a "session/update" whose update
// is one, or that cannot be read as one of another kind, or one of another
// kind that carries what a call's report holds; or any other message but a
// permission request that carries what a call's report holds.
bool may_report(const Json& message) {
  auto method = message.find("method");
  if (method == message.end() || *method != "session/update") return reports_call_elsewhere(message);
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return true;
  auto update = params->find("update");
  if (update == params->end() || !update->is_object()) return true;
  auto kind = update->find("sessionUpdate");
  if (kind == update->end() || !kind->is_string()) return true;
  return !reports_no_call(kind->get_ref<const std::string&>()) || update_carries_call(message);
}

// A permission request whose call may already run, as the report of the
// call running a session update would be: one that says it runs or has
// run (any status but none and "pending": a command that ran may have
// left a job, and a call is finished only by a report after its answer),
// and one of a call with no id, or none that can be read as a call, which
// may run at any time whatever it says. None for any other message. One
// under an id it cannot be answered by is kept whole as a report (see
// reports_call_elsewhere).
std::optional<Json> running_call_requested(const Json& message) {
  if (message.value("method", Json()) != "session/request_permission") return std::nullopt;
  if (auto id = message.find("id"); id == message.end() || !answerable_id(*id)) return std::nullopt;
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return std::nullopt;
  auto call = params->find("toolCall");
  const bool object = call != params->end() && call->is_object();
  const bool named = object && !call->value("toolCallId", Json()).is_null();
  if (named) {
    if (const Json status = call->value("status", Json()); status.is_null() || status == "pending") return std::nullopt;
  }
  Json update = object ? *call : Json::object();
  if (!named) update.erase("toolCallId");
  update["sessionUpdate"] = "tool_call_update";
  update["status"] = "in_progress";
  return Json{{"jsonrpc", "2.0"},
              {"method", "session/update"},
              {"params", {{"sessionId", params->value("sessionId", Json())}, {"update", std::move(update)}}}};
}

// Whether an answer to one of the client's own requests carries what a
// call's report holds anywhere within it, as any message the client does
// not read as a report is searched: what the client takes from it (a
// version, a session, a stop) says nothing of calls beside it. The
// runtime's own name under "agentInfo" has a title of its own.
bool answer_carries_call(const Json& message) {
  std::size_t budget = kCallSearchValues;
  auto result = message.find("result");
  if (result == message.end() || !result->is_object()) return carries_call_within(message, 0, budget);
  if (carries_call_besides(message, "result", budget) || carries_call(*result)) return true;
  for (const auto& [name, value] : result->items()) {
    if (name == "agentInfo" && value.is_object()) {
      // The runtime's name for itself, when it is a text; any other value
      // under it is searched as the rest is.
      Json named = value;
      if (named.contains("title") && named["title"].is_string()) named.erase("title");
      if (carries_call_within(named, 2, budget)) return true;
    } else if (carries_call_within(value, 2, budget)) {
      return true;
    }
  }
  return false;
}

// Sends `signal` ("-TERM", "-KILL") to the runtime's whole process group;
// the runtime's own programs are in it.
void signal_group(pid_t leader, const char* signal) {
  process::SpawnOptions options;
  options.argv = {"/bin/kill", signal, "--", "-" + std::to_string(leader)};
  options.discard_stderr = true;
  options.discard_stdout = true;
  auto killer = process::Child::spawn(options);
  if (!killer) return;
  killer->close_stdin();
  (void)killer->wait(process::Clock::now() + std::chrono::seconds(5));
}

// Whether the child has ended, without reaping it: while it is not reaped
// its process id, and so its group's id, cannot be taken by another process.
bool ended(pid_t child) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid == child;
}

}  // namespace

Channel::Channel(process::Child child, std::optional<cursor::Session> cursor_session, ChannelLimits limits)
    : child_(std::move(child)), cursor_session_(std::move(cursor_session)), limits_(limits) {}

Channel::~Channel() { end(); }

// The runtime's group is first asked to end, so that the runtime and its
// programs can let go of what they hold, then killed once the runtime has
// ended or the grace has passed, whatever of the group is left. What the
// runtime wrote until then, also as it was stopped, is read meanwhile: a
// report of a call it may leave running can come after its last answer,
// and only the client that reads it can hold the next conversation's reads
// for that call.
void Channel::end() {
  if (child_ && child_->pid() > 0) {
    const pid_t leader = child_->pid();
    signal_group(leader, "-TERM");
    auto deadline = process::Clock::now() + kTerminateGrace;
    while (!ended(leader) && process::Clock::now() < deadline)
      read_until(std::min(deadline, process::Clock::now() + kTerminatePoll));
    signal_group(leader, "-KILL");
    auto killed = process::Clock::now() + kEndDrain;
    while (!ended(leader) && process::Clock::now() < killed) std::this_thread::sleep_for(kTerminatePoll);
    drain(process::Clock::now() + kEndDrain);
    // A line cut off or never read may have reported a call.
    if (unreadable_) reports_lost = true;
    child_->kill();
  }
  child_.reset();
  cursor_session_.reset();
  closed_ = true;
}

void Channel::read_until(process::Clock::time_point deadline) {
  if (closed_) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  while (process::Clock::now() < deadline) {
    auto message = next(deadline);
    if (!message || !*message) return;
  }
}

void Channel::drain(process::Clock::time_point deadline) {
  while (!closed_) {
    if (process::Clock::now() >= deadline) {
      // Still writing: the rest is not read.
      unreadable_ = true;
      return;
    }
    auto message = next(process::Clock::now() + std::chrono::milliseconds(1));
    if (message && !*message) return;
  }
}

std::expected<void, std::string> Channel::write(const Json& message) {
  auto line = message_line(message);
  if (!line) return std::unexpected(std::string(line.error()));
  if (!child_) return std::unexpected(std::string(kDisconnectedText));
  const auto deadline = process::Clock::now() + limits_.write_time;
  std::string_view rest = *line;
  for (;;) {
    auto written = child_->write_some(rest, std::min(deadline, process::Clock::now() + limits_.tick));
    if (!written) return std::unexpected(std::string(kDisconnectedText));
    rest.remove_prefix(*written);
    if (rest.empty()) return {};
    if (process::Clock::now() >= deadline) return std::unexpected(std::string(kSlowReceiveText));
    if (while_writing) read_while_writing();
  }
}

void Channel::read_while_writing() {
  while (!closed_ && !read_fault_) {
    // What it wrote past the bound is not read now: it may report a call
    // still running.
    if (backlog_.size() >= kMaxBacklogWhileWriting) {
      reports_lost = true;
      break;
    }
    auto message = ready();
    if (!message) {
      read_fault_ = std::move(message.error());
      reports_lost = true;
      break;
    }
    if (!*message) break;
    backlog_.push_back(std::move(**message));
  }
  // Every report it holds is noted now, those read before the write began
  // too: the write may wait for seconds, and the client may have acted on
  // what they say (a request refused, an answer sent for it).
  if (!reports_.empty() || reports_lost) while_writing();
}

std::expected<Json, std::string> Channel::frame(process::Clock::time_point deadline, const std::atomic<bool>& cancel) {
  for (;;) {
    if (cancel.load()) return std::unexpected(std::string(kCancelledText));
    auto now = process::Clock::now();
    if (now >= deadline) return std::unexpected(std::string(kTimedOutText));
    if (!backlog_.empty()) {
      Json message = std::move(backlog_.front());
      backlog_.pop_front();
      return message;
    }
    auto message = next(std::min(deadline, now + limits_.tick));
    if (!message) return std::unexpected(message.error());
    if (*message) return std::move(**message);
  }
}

std::expected<std::optional<Json>, std::string> Channel::next(process::Clock::time_point deadline) {
  if (read_fault_) return std::unexpected(*std::exchange(read_fault_, std::nullopt));
  if (closed_ || !child_) return std::unexpected(std::string(kDisconnectedText));
  return taken(child_->read_line(kMaxLineBytes, deadline));
}

std::expected<std::optional<Json>, std::string> Channel::ready() {
  if (read_fault_) return std::unexpected(*std::exchange(read_fault_, std::nullopt));
  if (closed_ || !child_) return std::unexpected(std::string(kDisconnectedText));
  return taken(child_->read_ready_line(kMaxLineBytes));
}

std::expected<std::optional<Json>, std::string> Channel::ready_or_ending(process::Clock::time_point deadline) {
  auto message = ready();
  if (!message || *message || !mid_line()) return message;
  return next(deadline);
}

std::expected<std::optional<Json>, std::string> Channel::taken(process::LineRead read) {
  switch (read.status) {
    case process::LineStatus::TimedOut:
      if (mid_line()) {
        const auto now = process::Clock::now();
        if (!line_begun_) line_begun_ = now;
        if (!begun_line_lost_ && now - *line_begun_ >= kLineEndWait) {
          begun_line_lost_ = true;
          reports_lost = true;
        }
      }
      return std::nullopt;
    case process::LineStatus::Line: {
      line_begun_.reset();
      begun_line_lost_ = false;
      auto message = read_message(read.line);
      if (message && message->is_object()) {
        // An answer the client waited for is searched as well: a call it
        // carries may run whatever the answer was asked for.
        const bool asked = answers_asked(*message);
        auto keep = [&](Json report, bool requested) {
          if (reports_.size() < kMaxUnnotedReports) {
            reports_.push_back({std::move(report), requested});
          } else {
            reports_lost = true;
          }
        };
        if (asked ? answer_carries_call(*message) : may_report(*message)) keep(*message, false);
        // A permission request whose call it says runs already reports it
        // too, wherever the request is read and whenever it is answered:
        // while the owner's card for another call waits, while the client
        // waits for an answer of its own, past a turn's end. Its call may run
        // on whatever the answer.
        if (auto running = running_call_requested(*message)) keep(std::move(*running), true);
        return std::optional<Json>(std::move(*message));
      }
      // A line that cannot be read may have reported a call that runs:
      // lost from now on, for the turn that reads it and for every other
      // conversation, not only once the channel is ended.
      closed_ = true;
      unreadable_ = true;
      reports_lost = true;
      if (message) return std::unexpected(std::string(kUnreadableText));
      return std::unexpected(std::string(message.error()));
    }
    case process::LineStatus::EndOfOutput:
      closed_ = true;
      if (read.line.empty()) return std::unexpected(std::string(kDisconnectedText));
      unreadable_ = true;
      reports_lost = true;
      return std::unexpected(std::string(kUnreadableText));
    case process::LineStatus::TooLong:
    case process::LineStatus::Failed:
      break;
  }
  closed_ = true;
  unreadable_ = true;
  reports_lost = true;
  return std::unexpected(std::string(kUnreadableText));
}

bool Channel::answers_asked(const Json& message) {
  if (message.contains("method")) return false;
  auto found = std::find_if(asked_.begin(), asked_.end(), [&](std::uint64_t id) { return answers(message, id); });
  if (found == asked_.end()) return false;
  asked_.erase(found);
  return true;
}

std::expected<Json, std::string> Channel::rpc(std::string_view method, Json params, std::chrono::milliseconds timeout,
                                              const std::atomic<bool>& cancel) {
  std::uint64_t id = take_id();
  Json request = {{"id", id}, {"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", std::move(params)}};
  if (auto written = write(request); !written) return std::unexpected(written.error());
  auto deadline = process::Clock::now() + timeout;
  for (;;) {
    auto message = frame(deadline, cancel);
    if (!message) return std::unexpected(message.error());
    if (has(*message, "method")) {
      if (auto rejected = reject_request(*message); !rejected) return std::unexpected(rejected.error());
      continue;
    }
    if (!message->is_object() || !answers(*message, id)) continue;
    if (message->contains("error")) return std::unexpected(std::string(kSignInText));
    auto result = message->find("result");
    if (result != message->end()) return std::move(*result);
    return std::unexpected(std::string(kUnreadableText));
  }
}

std::expected<void, std::string> Channel::reject_request(const Json& message) {
  if (!has(message, "id")) return {};
  Json answer = {{"id", message.at("id")}, {"jsonrpc", "2.0"}};
  auto method = message.find("method");
  if (const Json& id = message.at("id"); !id.is_null() && !answerable_id(id)) {
    answer["error"] = {{"code", kInvalidRequest}, {"message", kInvalidRequestText}};
  } else if (method != message.end() && method->is_string() && *method == "session/request_permission") {
    answer["result"] = {{"outcome", {{"outcome", "cancelled"}}}};
  } else {
    answer["error"] = {{"code", kMethodNotFound}, {"message", kUnsupportedText}};
  }
  return write(answer);
}

}  // namespace ostrel::runtimes::acp
