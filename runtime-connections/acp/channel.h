// The channel to one agent runtime: JSON-RPC 2.0 messages, one per line, over
// the standard input and output of the runtime's child process. A line
// that is not one message object (a batch of them, say) is a bad line.
//
// The channel owns the child (started as the leader of its own process
// group) and, for the Cursor agent, its private session folder. Lines are
// read only while the owner waits for a message, so a runtime that writes
// faster than it is read waits on its full output pipe. Once a line is bad
// or the output ends, the channel stays closed: every later wait fails.
// Dropping the channel ends the runtime's whole process group (a terminate
// signal, up to kTerminateGrace for the runtime to end, then a kill), reading
// what it writes meanwhile, then the child, then removes the session folder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/process.h"
#include "runtime-connections/cursor.h"

namespace ostrel::runtimes::acp {

inline constexpr std::string_view kSlowReceiveText = "Your assistant took too long to receive the message";
inline constexpr std::string_view kDisconnectedText = "Your assistant disconnected. Try again.";
inline constexpr std::string_view kCancelledText = "Turn cancelled";
inline constexpr std::string_view kTimedOutText = "Your assistant took too long. Try again.";
inline constexpr std::string_view kSignInText = "Could not connect. Check your assistant\u2019s sign-in and try again.";
inline constexpr std::string_view kUnsupportedText = "Client capability not supported";
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidRequest = -32600;
inline constexpr std::string_view kInvalidRequestText = "Invalid Request";
// The protocol's error for a runtime that wants its sign-in first.
inline constexpr int kAuthRequired = -32000;
inline constexpr std::chrono::milliseconds kTerminateGrace{1'000};
inline constexpr std::chrono::milliseconds kTerminatePoll{10};
// Once the runtime is killed: the most its end and the reading of what is
// left of its output take, each.
inline constexpr std::chrono::milliseconds kEndDrain{100};

// Reports of tool calls kept unnoted at most.
inline constexpr std::size_t kMaxUnnotedReports = 4096;
// The most messages a write that waits for the runtime reads into the
// backlog meanwhile; past it, what the runtime wrote is taken as lost
// reports.
inline constexpr std::size_t kMaxBacklogWhileWriting = 512;
// How long a reader that finds a line begun waits for its end: a runtime
// writes a long line in pieces as the pipe takes them.
inline constexpr std::chrono::milliseconds kLineEndWait{250};

// Whether a session update's kind is one the client knows as other than a
// tool call's report (a message's text, a plan, the runtime's commands).
bool reports_no_call(std::string_view update_kind);

// Whether an update holds any member a call's report has (an id, a kind, a
// status, an input or output, a title, a place, a command, a diff or a
// terminal in its content): a message or a plan that does may be a call's
// report under another kind.
bool carries_call(const json::Json& update);
// Whether a session update carries what a call's report holds where the
// client reads no call: beside its update (its params' notes), or within an
// update of a kind other than a call's report (a message's notes, a plan's
// entries holding more than a plan's step has).
bool update_carries_call(const json::Json& message);
// Whether `message`, one the client does not read as a session update or a
// permission request (a request or notification of any other method, one
// whose method is no name or missing, an id of null, a permission request
// under an id it cannot be answered by), carries what a call's report holds
// anywhere within it: the runtime may be running that call. The channel
// searches the answers to the client's own requests too, beside what they
// were asked for.
bool reports_call_elsewhere(const json::Json& message);
// Whether `id` is one a JSON-RPC request may carry and be answered under:
// a text or a number. Under any other (true, a list, an object) a runtime
// may take the answer for another request's, or for none.
bool answerable_id(const json::Json& id);

// Every fixed wait of the channel.
struct ChannelLimits {
  std::chrono::milliseconds write_time{5000};  // to hand one line to the child
  std::chrono::milliseconds tick{50};          // how often a wait looks at cancel and its deadline
};

// A message kept as one that may report a tool call. `requested` marks the
// report the client makes of a permission request whose call may already
// run: the request's own words of its call, which no report the runtime
// sent of that call gave.
struct KeptReport {
  json::Json message;
  bool requested = false;
};

class Channel {
 public:
  explicit Channel(process::Child child, std::optional<cursor::Session> cursor_session = std::nullopt,
                   ChannelLimits limits = {});
  Channel(Channel&&) = default;
  Channel& operator=(Channel&&) = delete;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  // Sends one message as one line.
  std::expected<void, std::string> write(const json::Json& message);

  // The next message from the runtime, the backlog first.
  std::expected<json::Json, std::string> frame(process::Clock::time_point deadline, const std::atomic<bool>& cancel);

  // The next line from the runtime as a message, waiting until `deadline`
  // at most: nothing when no line came in time. The backlog is not looked
  // at.
  std::expected<std::optional<json::Json>, std::string> next(process::Clock::time_point deadline);

  // The next line the runtime has already written, without waiting for
  // one: nothing when no whole line is there yet.
  std::expected<std::optional<json::Json>, std::string> ready();
  // The same, but where the runtime has begun a line and not ended it,
  // waits until `deadline` for its end: what it holds of the line may
  // already name a call that runs.
  std::expected<std::optional<json::Json>, std::string> ready_or_ending(process::Clock::time_point deadline);
  // Whether the runtime has begun a line it has not ended, after a read
  // that gave none. Any read that finds one unended for kLineEndWait takes
  // it as a lost report (`reports_lost`).
  bool mid_line() const { return child_ && child_->holds_output(); }

  // Sends one request and gives the `result` of its answer. Requests from
  // the runtime that arrive meanwhile are refused; its notifications are
  // dropped.
  std::expected<json::Json, std::string> rpc(std::string_view method, json::Json params,
                                             std::chrono::milliseconds timeout, const std::atomic<bool>& cancel);

  // Answers a request from the runtime that nobody here serves: a permission
  // request is answered as cancelled, any other with "method not found".
  // A notification gets no answer.
  std::expected<void, std::string> reject_request(const json::Json& message);

  // The id the next request takes; its answer, when it comes, is the
  // asker's to read.
  std::uint64_t take_id() {
    asked_.insert(++next_id_);
    return next_id_;
  }

  // Messages set aside by an earlier wait; `frame` hands them out first.
  std::deque<json::Json>& backlog() { return backlog_; }

  // Every "session/update" read so far that may report a tool call, kept
  // here whoever read it (a request's wait, a turn, a steer's settling)
  // until the client notes them; `reports_lost` when more came than are
  // kept, or a line could not be read.
  std::deque<KeptReport>& reports() { return reports_; }
  bool reports_lost = false;

  // Where set, a write that waits for the runtime to read reads what it
  // has written meanwhile into the backlog, and calls this while any report
  // is kept unnoted (or one was lost), those read before the write too: a
  // busy runtime may leave its input unread for seconds while it reports
  // calls, which the other conversations count at once.
  std::function<void()> while_writing;

  pid_t pid() const { return child_ ? child_->pid() : -1; }

  // Ends the runtime now, as dropping the channel does; blocks up to
  // kTerminateGrace and twice kEndDrain, so callers on the event loop run it
  // where blocking is allowed. Every report the runtime wrote until it
  // ended is kept in `reports`; one that could not be read sets
  // `reports_lost`. Every later write and wait fails.
  void end();

 private:
  std::expected<std::optional<json::Json>, std::string> taken(process::LineRead read);

  std::optional<process::Child> child_;
  std::optional<cursor::Session> cursor_session_;
  ChannelLimits limits_;
  std::deque<json::Json> backlog_;
  std::deque<KeptReport> reports_;
  std::uint64_t next_id_ = 0;
  std::set<std::uint64_t> asked_;  // the ids of the client's requests not yet answered

  // Whether `message` is the first answer to a request of the client's: a
  // later one under the same id, or one under an id never asked, is no
  // answer the client reads.
  bool answers_asked(const json::Json& message);
  bool closed_ = false;  // the runtime's output ended or a line was bad
  bool unreadable_ = false;  // a line was bad, cut off, or left unread at the end
  // Why a line read while a write waited could not be read: the next read
  // gives it.
  std::optional<std::string> read_fault_;
  // Since when a line the runtime has begun is found unended, and whether
  // it was taken as a lost report: a runtime that stops in the middle of a
  // line may have named a call there that runs.
  std::optional<process::Clock::time_point> line_begun_;
  bool begun_line_lost_ = false;

  // Reads what the runtime has written into the backlog while a write
  // waits, up to the backlog's bound.
  void read_while_writing();

  // Reads what the runtime writes until `deadline`, keeping its reports.
  void read_until(process::Clock::time_point deadline);
  // Reads what is left of the output until none is waiting, or marks it
  // unread when some still comes at `deadline`.
  void drain(process::Clock::time_point deadline);
};

}  // namespace ostrel::runtimes::acp
