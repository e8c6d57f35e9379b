// One agent runtime spoken to through the Agent Client Protocol: its child
// process and the one protocol session opened on it.
//
// A launch starts the runtime (the Claude or Codex protocol adapter, the
// Cursor agent confined in its private session folder, or any other runtime
// started plainly), with the settings that decide which tools it may use,
// then performs `initialize`, Cursor's sign-in, `session/new` and the choice
// of session mode. The client then switches models and effort levels, runs
// prompt turns that stream their progress as `Update` values, passes the
// owner's mid-turn messages on (steering) and answers the runtime's
// permission requests by the owner's approval setting or by asking the
// owner.
//
// Every operation blocks its thread, waking at least every tick to look at
// the caller's cancel flag and its time limits; callers on the asynchronous
// runtime run them where blocking is allowed. A client is used by one thread
// at a time. Dropping it ends the runtime with everything it started.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/bounded_channel.h"
#include "core/json.h"
#include "core/process.h"
#include "runtime-connections/acp/approvals.h"
#include "runtime-connections/acp/channel.h"
#include "runtime-connections/acp/tool_calls.h"
#include "runtime-connections/hosted.h"
#include "runtime-connections/modes.h"
#include "runtime-connections/turn_usage.h"

namespace ostrel::runtimes::acp {

// Every fixed wait of the client; tests shorten them.
struct ClientLimits {
  ChannelLimits channel;                               // 5 s to hand a line over, the 50 ms tick
  std::chrono::milliseconds request{20'000};           // initialize, set_mode, set_model, set_config_option
  std::chrono::milliseconds session_new{30'000};       // session/new
  std::chrono::milliseconds authenticate{45'000};      // Cursor's sign-in
  std::chrono::milliseconds steer_wait{15'000};        // an injected message's acknowledgement
  std::chrono::milliseconds settle_wait{5'000};        // the longest wait for acknowledgements after a turn
  std::chrono::milliseconds cancel_grace{2'000};       // the wait for a cancelled prompt's answer
  std::chrono::milliseconds earlier_calls{30'000};     // a held allow's wait for earlier calls to finish
  std::chrono::milliseconds idle{600'000};             // the runtime's longest silence in a turn
  std::chrono::milliseconds total{7'200'000};          // the longest turn, the owner's answer times not counted
};

// Capacities of the channels into a running turn.
inline constexpr std::size_t kSteersCapacity = 4;
inline constexpr std::size_t kDecisionsCapacity = 1;

inline constexpr std::size_t kMaxModels = 200;
inline constexpr std::size_t kMaxEfforts = 16;
inline constexpr std::size_t kMaxModelTextChars = 500;
inline constexpr std::size_t kMaxEffortIdBytes = 64;
inline constexpr std::size_t kMaxEffortNameChars = 64;
inline constexpr std::size_t kMaxSessionIdBytes = 1023;
inline constexpr std::size_t kMaxPromptBytes = 480'000;
inline constexpr std::size_t kMaxAnswerBytes = 128'000;
inline constexpr std::size_t kMaxReceivedBytes = 16'000'000;
inline constexpr std::size_t kMaxToolCalls = 128;
// Tool calls of one session the shell's memory keeps, and the bytes of what
// their reports said; past them, it takes the shell as moved and changed,
// and a call it did not keep is put to the owner.
inline constexpr std::size_t kMaxSessionToolCalls = 4096;
inline constexpr std::size_t kMaxSessionCallBytes = 16'000'000;
// Inputs and kinds one call may report; past them the call is put to the
// owner.
inline constexpr std::size_t kMaxCallReadings = 8;
inline constexpr std::size_t kMaxActivityTitleChars = 240;
inline constexpr std::size_t kMaxPendingSteers = 10;
inline constexpr std::size_t kMaxSteerBytes = 8'000;
inline constexpr std::size_t kMaxPermissionTitleChars = 500;
inline constexpr std::size_t kMaxPermissionDetailsChars = 12'000;
inline constexpr std::size_t kMaxBacklogWhileAsking = 512;

// The Codex model chosen when the owner names none, and its effort.
inline constexpr std::string_view kCodexDefaultModel = "gpt-6.1-sol";
inline constexpr std::string_view kCodexDefaultEffort = "medium";

inline constexpr std::string_view kStartFailedText = "Could not start your assistant";
inline constexpr std::string_view kNoInputText = "Could not send messages to your assistant";
inline constexpr std::string_view kNoOutputText = "Could not receive messages from your assistant";
inline constexpr std::string_view kNeedsUpdateText = "This assistant connection needs an update";
inline constexpr std::string_view kCursorSignInText = "Sign in to Cursor in Agent runtimes, then try again.";
inline constexpr std::string_view kNoConversationText = "Your assistant could not start a conversation";
inline constexpr std::string_view kNoProtectedModeText = "This assistant cannot start a protected conversation";
inline constexpr std::string_view kNoEffortsText = "This model does not offer effort levels. Choose Auto or another model.";
inline constexpr std::string_view kPromptTooLargeText = "Choose fewer context sections";
inline constexpr std::string_view kNoImagesText =
    "This assistant connection does not support images. Choose an image-capable connection or remove the "
    "attachments.";
inline constexpr std::string_view kResponseTooLargeText = "Your assistant\u2019s response was too large. Try a smaller task.";
inline constexpr std::string_view kAnswerTooLongText = "Your assistant\u2019s answer was too long. Try a smaller task.";
inline constexpr std::string_view kCouldNotFinishText = "Your assistant could not finish. Check its connection and try again.";
inline constexpr std::string_view kNoAnswerText = "Your assistant finished without an answer";
inline constexpr std::string_view kStoppedText = "Your assistant stopped before finishing";
inline constexpr std::string_view kUnreadableApprovalText = "Your assistant sent an unreadable approval request";
inline constexpr std::string_view kForeignReportText =
    "Your assistant reported an action outside this conversation, so the turn was stopped";
inline constexpr std::string_view kSameRequestIdText =
    "Your assistant asked two approvals under one request id, so the turn was stopped and neither was answered";

// A reasoning effort level of the current model.
struct Effort {
  std::string id;    // at most 64 bytes
  std::string name;  // at most 64 characters; the id when the runtime gives no name
};

// A model the runtime offers.
struct Model {
  std::string id;           // the runtime's value
  std::string name;         // at most 500 characters; empty when none
  std::string description;  // at most 500 characters; empty when none
  std::vector<Effort> efforts;
  std::optional<std::string> default_effort;
};

// {"id", "name"}.
json::Json to_json(const Effort& effort);
// {"id", "name", "description"}, then "efforts" and "defaultEffort" when set.
json::Json to_json(const Model& model);

// One message the owner adds while a turn runs.
struct Steer {
  std::string id;
  std::string text;
};

enum class SteerOutcome { Injected = 0, Rejected = 1, Timeout = 2 };

// "injected", "rejected", "timeout".
std::string_view to_string(SteerOutcome outcome);

// A steer sent to the runtime and not yet acknowledged. The caller of a turn
// keeps one list of them per turn, across `turn` and `settle_steers`.
struct PendingSteer {
  std::string id;
  std::string text;  // trimmed
  process::Clock::time_point deadline;
  std::uint64_t request_id = 0;
  std::uint64_t offset = 0;  // the answer's length in UTF-16 code units when the steer was taken
  bool reported = false;
};

// What a turn streams to its caller, in order, on the turn's own thread.
struct TextUpdate {
  std::string text;  // a piece of answer, with its paragraph separator in front
};
struct ActivityUpdate {
  std::string text;  // one line of the turn's activity list
};
struct StatusUpdate {
  std::string text;  // the turn's status, sent only when it changes
};
struct PermissionUpdate {
  // {"requestId", "title", "options", "details", "review"}, and "cut": true
  // when the title or the details were cut (each then ends in "…"). The
  // request id is the card's own, given to no other card: an answer names
  // it, and one that names another card's is dropped. The review is the
  // client's own account for the card, never cut: "inputs", "kinds" and
  // "locations", every one the session holds for the call; "folder", the
  // working folder; and "shell": "moved" or "changed" when the runtime's
  // shell may no longer be as it started. A card withdrawn is {"requestId",
  // "withdrawn": true, "reason"} and takes no answer; the reason says why:
  // "changed", the runtime changed the call, or "unread", it sent more than
  // could be read while the card waited, and the request was answered
  // cancelled; "state", what the card showed (the shell, work that may
  // still run, links, calls before it) no longer held when the owner
  // allowed it, and a new card for the same request shows the new state;
  // "ended", the turn ended on a fault while the card waited.
  json::Json request;
};
struct SteerUpdate {
  std::string id;
  std::string text;  // trimmed
  std::uint64_t offset = 0;
  SteerOutcome outcome = SteerOutcome::Rejected;
};
using Update = std::variant<TextUpdate, ActivityUpdate, StatusUpdate, PermissionUpdate, SteerUpdate>;
using OnUpdate = std::function<void(Update)>;

// The relay phase of an update: "text", "activity", "status", "permission" or "steer".
std::string_view phase(const Update& update);

// The time limits of one turn.
class TurnClock {
 public:
  TurnClock(std::chrono::milliseconds idle, std::chrono::milliseconds total);
  // A message arrived from the runtime.
  void activity();
  // The owner was waited for this long; the wait counts against no limit.
  void resume_after(process::Clock::duration waited);
  // The text of a passed limit, the total limit first.
  std::optional<std::string> check() const;

  std::chrono::milliseconds idle;
  std::chrono::milliseconds total;
  process::Clock::time_point started;
  process::Clock::duration paused{};
  process::Clock::time_point last_activity;
};

// "Your assistant stopped responding for 10 minutes. Try again."
std::string idle_message(std::uint64_t seconds);

// What goes between the answer so far and a new piece after a plan or a
// tool call: nothing, one line feed or two.
std::string segment_separator(std::string_view answer, std::string_view piece);

// The length of `text` in UTF-16 code units.
std::uint64_t utf16_length(std::string_view text);

// A permission request's "id" as its compact JSON text; a card's request
// id begins with it.
std::string request_id_text(const json::Json& id);

class Client;
struct SessionCalls;

// What a turn keeps while it runs; the session updates and the permission
// procedure work on it. Separate from the process so that they can be
// exercised without one.
struct TurnProgress {
  std::string answer;
  std::uint64_t received = 0;  // bytes of runtime messages handled, as compact JSON
  ToolCalls calls;
  bool paragraph_break = false;
  std::string last_status;
  bool ask_all = false;  // the turn may act on the computer and the runtime may write
  // Where the answer's text that is not white space begins and ends, kept
  // as pieces come so that the rate-limit test never rereads the answer.
  std::size_t visible_begin = std::string::npos;
  std::size_t visible_end = 0;

  // Sends a status unless it is the one sent last.
  void status(std::string_view text, const OnUpdate& on_update);
  // One "session/update" of the own session ("params"); sets `tool_activity`
  // on a tool call. Fails only when the answer grows too long.
  std::expected<void, std::string> session_update(const json::Json& params, bool& tool_activity,
                                                  const OnUpdate& on_update);
};

// How a permission request is answered.
struct PermissionPlan {
  enum class Action {
    Refuse,     // answered cancelled (with `activity` when not empty)
    Select,     // answered with `option_id`, then `activity`
    AskOwner,   // put to the owner with `request` and `options`
    Unreadable  // the turn ends: the request's options are not a list
  };
  Action action = Action::Refuse;
  std::string option_id;
  std::string activity;
  json::Json request;               // the Permission update's object, for AskOwner
  std::vector<json::Json> options;  // the options the owner may pick, for AskOwner
  json::Json details;               // the call as it was judged, with the session's record of it
  // What the judging read for the card past what the card shows (paths
  // past its bound), for AskOwner: the owner's answer is sent only while
  // it is as it was.
  json::Json unseen = json::Json::array();
};

// What the permission rules read of the client: its session, its runtime
// and the settings it was started with. Apart from the process, so that the
// rules can be exercised without one.
struct PermissionScope {
  std::string_view session_id;
  std::string_view runtime;
  const hosted::Selection& hosted;
  std::string_view cwd;
  std::string_view home;
  Approvals approvals;
  bool plan = false;
  bool native_tools = false;
  bool trusted_edits = false;
  bool web = false;
  // The runtime's shell: its PATH, and whether it may have left the working
  // folder.
  RuntimeShell shell = {};
  // What the session's reports said of each call, when the session keeps
  // them: a call is then shown and judged with all of it.
  const SessionCalls* calls = nullptr;
};

// The client's own rules applied to one "session/request_permission"
// message; pure.
PermissionPlan plan_permission(const PermissionScope& scope, const json::Json& message, const TurnProgress& progress);
// The same with the client's scope; sets the client's `tool_activity` for a
// request of its session. What the request's own call may leave in the
// runtime's shell is kept apart (`SessionCalls::defer`) until the caller
// releases it once the request is answered.
PermissionPlan plan_permission(Client& client, const json::Json& message, const TurnProgress& progress);
// The folders under the owner's home `home`, and those its shells'
// start-up files add to the PATH, that hold the owner's own programs,
// which a runtime's login shell finds first (~/.local/bin, ~/.bun/bin,
// ~/.cargo/bin, each of nvm's versions, a start-up file's
// "export PATH=$HOME/x/bin:$PATH"): only those that are folders, a bounded
// number, from a bounded read of each start-up file. None for a home that
// cannot be read.
std::vector<std::string> owner_program_folders(const std::filesystem::path& home);
// Those, and the absolute folders of `path`, the PATH the runtime was
// started with, which starts with its own program folder (npm and npx
// beside node): where a runtime's shell finds the programs a task's text
// may name.
std::vector<std::string> task_program_folders(const std::filesystem::path& home, std::string_view path);
// What the tool calls a runtime reports (or asks to run) may leave in its
// shell, kept for the session: every tool call by its id, whatever the
// id's type, across turns, with what its reports said of it: the call as
// they laid it together ("call"), and every input, kind and location any
// of them gave ("inputs", "kinds", "places"), so that a permission request
// that says less is shown and judged with all of it. A call leaves the
// shell alone only in a shape known to: a command with only what a command
// tool takes beside it, whose command leaves the shell as it was and whose
// folder ("cwd") is the working folder (another one may leave the shell
// there); a read or search of the runtime's own tools; a read of the
// program's own tool servers; the runtime's task, todo and plan tools. Any
// other call, of any kind or none, may have done anything, whether the owner allowed it or is
// still asked: an input that is not an object, a command in another form
// ("cmd", "script", deeper in the input, a "command" that is not text) or
// with an environment or a folder by another name beside it, a tool that
// changes the folder, a call without an input, and so may a report of
// another session. A call whose input is not known yet may be doing
// anything until it comes.
struct SessionCalls {
  ToolCalls calls;         // by the id's compact JSON text
  // The runtime whose calls these are ("claude", "codex"...): a call's
  // notes in Claude Code's form say what ran only from Claude Code.
  std::string runtime;
  // The owner's own program folders (owner_program_folders) and those of
  // the runtime's PATH, found again at each turn's start: a task's text
  // naming a program there is a command its sub-agent may run.
  std::vector<std::string> owner_programs;
  std::size_t bytes = 0;   // of everything kept
  bool forgot = false;     // a call past the bounds was not kept
  // Calls reported running before their input is known, by the id's text,
  // and those whose input is known, waiting to be judged until the inputs
  // of all are.
  std::set<std::string> open;
  std::set<std::string> waiting;
  // Calls allowed that read, run or change anything of the file system (a
  // command, a read or search, whatever its paths, a tool server's call),
  // and those the runtime reported without asking, by the id's text, until
  // a report says they finished (for a call asked about, one after its
  // answer): a call that moves or changes the shell, or changes
  // files, run before them, changes what they read. `unfinished_unnamed`
  // when such a call had no id, so that no report can say it finished:
  // only the end of the turn does.
  std::set<std::string> unfinished;
  bool unfinished_unnamed = false;
  // Of those, the calls the owner allowed and those run unasked: they may
  // change any file, so a read allowed on its own, though its path is
  // absolute, waits for them.
  std::set<std::string> owner_unfinished;
  bool owner_unfinished_unnamed = false;

  // One tool call as a report or a permission request (`asked`) gives it,
  // from `runtime`; `cwd` is the working folder. `requested` is the report
  // the client makes of a request whose call may already run (see
  // KeptReport): the call counts as running, but what the request says of
  // its status, name and kind is no report of the call's.
  void note(const json::Json& call, std::string_view runtime, std::string_view cwd, RuntimeShell& shell,
            bool asked, bool requested = false);
  // Judges the calls waiting, each as if the others ran before it.
  void settle(std::string_view runtime, std::string_view cwd, RuntimeShell& shell);
  // The call of id `id` is asked about: what it may leave in the shell, by
  // the request or its own reports, is kept in `deferred` rather than in
  // the shell until `release`, so that its request is judged, also again as
  // its answer is sent, in the shell the other calls left.
  std::string deferred_key;  // the id's text; empty when none
  RuntimeShell deferred;
  void defer(const json::Json& id);
  // The request was answered: what its call left is laid over `shell`, and
  // a report that the call finished counts from now on.
  void release(RuntimeShell& shell);
  // The runtime answered the prompt, and every message before the answer
  // was noted: the work it reported in the turn has ended, or may run on
  // and is counted in `running`. A call reported with no id, which no
  // report can say finished, holds later allows no longer.
  void turn_ended();
  // The client holding the session ends (a new conversation, a failed or
  // cancelled turn): no later read of this session waits for its calls any
  // more, so every call it still holds as unfinished, not judged yet,
  // reported and not asked about, reported with no id or in a report it
  // could not read, whether or not it looks like work that runs on, is
  // counted as running in the folder `cwd`, as `npm test` left running is.
  void client_ended(std::string_view cwd);
  // Whether a call other than the one of id `id` is running with its input
  // not known yet, or waits to be judged.
  bool unsettled_besides(const json::Json& id) const;
  // The request's call `details` was allowed: kept as unfinished when it
  // reads, runs or changes anything of the file system, until a report
  // after its answer says it finished. `cwd` is the working folder.
  void allowed(const json::Json& details, std::string_view cwd, bool by_owner);
  // Whether a call allowed before the one of id `id` has not been reported
  // finished.
  bool unfinished_besides(const json::Json& id) const;
  // Whether a call the owner allowed before the one of id `id` has not been
  // reported finished.
  bool owner_unfinished_besides(const json::Json& id) const;
  // Whether the request's call `details`, in any reading the session holds
  // of it, may move the shell or change it, run in `shell` as it started.
  bool may_move(const json::Json& details, std::string_view runtime, std::string_view cwd,
                const RuntimeShell& shell) const;
  // A message of the runtime that may report a tool call (a
  // "session/update"), wherever it was read: one of another session than
  // `session_id`, or that cannot be read as a session update, may have done
  // anything.
  void note_message(const json::Json& message, std::string_view session_id, std::string_view runtime,
                    std::string_view cwd, RuntimeShell& shell, bool requested = false);
  // Whether the session stopped keeping the call of id `id` whole.
  bool forgotten(const json::Json& id) const;
  // The call as the session's reports laid it together, if kept.
  const json::Json* recorded(const json::Json& id) const;
  // Whether `read_only_request` approves the request's call `details` in
  // every reading the reports of its id gave: each input under each kind,
  // with every location. A call the session did not keep never passes.
  bool read_only(const json::Json& details, std::string_view cwd, std::string_view home,
                 const RuntimeShell& shell) const;
  // Every reading the session holds of the request's call `details`:
  // {"inputs", "kinds", "places"}, each value once, the request's own first
  // (a missing input or kind as null); what it says it does outside its
  // input: {"writes"} (the files its content's diffs change, with their
  // sizes), {"terminals"} (those its content runs in), {"elsewhere"} (the
  // commands and paths its other members name, each with where); and the
  // "revision" of its input and content, which any change of them counts.
  json::Json readings(const json::Json& details) const;
  // The readings of every call the session holds under an id alike to the
  // call's (trimmed, numbers read as numbers), with the revisions of each:
  // a report under any of them may be the runtime changing this call.
  json::Json readings_near(const json::Json& details) const;
  // Whether the session already holds a call under an id alike to `id`
  // that was asked about or reported finished: a request under it is for
  // another call, whose reports the client could not tell from the first's.
  bool taken(const json::Json& id) const;

  // Calls that may go on running after they are reported finished (see
  // command_may_run_on), as the trail names them, the first few: those
  // allowed, and those the runtime reported running or finished without
  // asking, or asked about and then reported running, whatever input any
  // report gave them and whenever it came.
  std::vector<std::string> running;
  // Such calls reported and not asked about yet, by the id's text: the
  // runtime may be running them unasked.
  std::map<std::string, std::string> unasked_running;
  // The shell as it was before each report of a call with no id, by the
  // report's text, the first few: read again (the backlog replayed), a
  // report is judged where it first came, not in the shell it changed.
  std::map<std::string, bool> unnamed_before;
  std::size_t unnamed_before_bytes = 0;
  // Gives `alone` the shell before its report; returns the report's text
  // where it is kept.
  std::string judge_unnamed_before(json::Json& alone, const RuntimeShell& shell);
  // After a report with no id (kept under `text`) changed the shell: every
  // other may run after it.
  void unnamed_changed_shell(const std::string& text);
  // The call kept under `key` was reported or allowed: counted in `running`
  // (and for the working folder `cwd`) when it may run on and may have run.
  // Each call is judged in the shell as it was before it ran (kept as
  // "shellBefore" from its first report): its own change of the shell is
  // no part of that, any other's may be, since calls not yet finished may
  // run after it.
  void count_running(const std::string& key, json::Json& record, std::string_view cwd, RuntimeShell& shell);
  // Another call, or work the session cannot name, may have changed the
  // shell: every kept call but `own` may run after that change.
  void shell_changed_besides(const json::Json* own);
  // Every call other than the one of id `id` that may still be running in
  // the working folder `cwd`: those of `running`, those reported and not
  // asked about, and those of earlier conversations in that folder.
  std::vector<std::string> running_in(std::string_view cwd, const json::Json& id) const;
  // This conversation among the program's live ones (0 until it first
  // publishes): every other's reads wait for the calls it publishes.
  std::uint64_t conversation = 0;
  // Publishes the calls not seen finished that may change any file (run
  // unasked, running with the input not known yet, allowed by the owner),
  // for the conversation in the working folder `cwd`: another
  // conversation's reads, wherever they are, are asked while any remains.
  void publish(std::string_view cwd);
};

class Client;

// A client between turns, among the program's live conversations: nobody
// reads its channel in a turn of its own, so another conversation about to
// judge a request, or to answer one, reads it and notes what it reported.
// Whoever uses the channel of a client between turns holds `lock`, the
// client's own thread too, one client at a time.
struct IdleSlot {
  std::mutex lock;
  Client* client = nullptr;  // null while the client is in a turn, or gone
  std::size_t lines = 0;     // read into its backlog while it was idle
};

// A client's place among the idle ones, from its launch on: out of them
// while a turn of its own reads its channel, and while it moves.
class IdleMark {
 public:
  IdleMark() : slot_(std::make_shared<IdleSlot>()) {}
  // Takes the mark moved from out of the idle ones; the client moved to
  // comes back among them by `rejoin` once all of it has moved.
  IdleMark(IdleMark&& other);
  IdleMark& operator=(IdleMark&&) = delete;
  ~IdleMark() { (void)leave(); }
  // The client's turn ended: others may read its channel from now.
  void enter(Client& client);
  // Its turn begins, or it ends: the lines others read into its backlog
  // meanwhile, which are its to read.
  std::size_t leave();
  // A client moved to: back among the idle ones where the one it was moved
  // from was among them.
  void rejoin(Client& client);
  // Its own thread judges a request in a turn, reading nothing of the
  // channel meanwhile: listed with the lock held until `judged`, so that
  // another conversation about to judge or answer a request waits for the
  // judging, and for what the client read and noted at its end.
  std::unique_lock<std::mutex> judging();
  void judged(std::unique_lock<std::mutex> held);
  // Held by the client's own thread while it uses the channel between
  // turns.
  std::unique_lock<std::mutex> hold() { return std::unique_lock(slot_->lock); }

 private:
  std::shared_ptr<IdleSlot> slot_;
  bool was_idle_ = false;  // the mark moved from was among the idle ones
};

// What a client holds: its channel, its session and what the session has
// done, apart from its place among the idle ones (see Client).
struct ClientParts {
  ClientParts(Channel channel, ClientLimits limits);
  ClientParts(ClientParts&&) = default;

  Channel channel;  // stdin, child, backlog and request ids
  ClientLimits limits;

  std::string session_id;
  std::vector<Model> models;
  std::vector<Effort> efforts;
  std::optional<std::string> current_model;
  std::optional<std::string> model_option;
  std::optional<std::string> effort_option;
  std::optional<std::string> current_effort;
  std::filesystem::path cwd;
  std::filesystem::path home;  // HOME, or "/var/empty"
  // The PATH the runtime and its shell were given, and whether a command
  // the session has run may have moved that shell.
  RuntimeShell shell;
  SessionCalls session_calls;
  // Whether this client still holds its session: a client moved from does
  // not, and leaves nothing running when it ends.
  struct Holder {
    bool holds = true;
    Holder() = default;
    Holder(Holder&& other) noexcept : holds(std::exchange(other.holds, false)) {}
    Holder& operator=(Holder&&) = delete;
  } holder;
  std::optional<std::string> ending_key;  // set by begin_ending
  // A prompt cancelled (or given up) whose answer has not come: until it
  // does, what the runtime sends belongs to that prompt.
  std::optional<std::uint64_t> unanswered_prompt;
  std::string runtime;
  hosted::Selection hosted;    // empty for runtimes other than "claude" and "codex"
  std::optional<usage::TurnUsage> last_usage;
  std::chrono::milliseconds steer_wait;
  std::chrono::milliseconds idle_limit;
  std::chrono::milliseconds total_limit;
  bool images = false;
  bool steering = false;
  bool workspace_write = false;
  bool web = false;
  Approvals approvals;
  bool plan = false;
  bool native_tools = false;   // set by the turn task right after a launch
  bool trusted_edits = false;  // set by the turn task before each turn
  bool tool_activity = false;
  bool restarted = false;
  // Steers written to the runtime in the current turn; the turn's record
  // holds at most kMaxPendingSteers, so later ones are refused.
  std::size_t steers_sent = 0;
  // Lines read at the end of the last judging, which that judging did not
  // see: the answer it gave is judged again with them.
  std::size_t unjudged_lines = 0;

};

// A client's place among the idle ones, the first of it: a move takes the
// client moved from out of them before anything else of it moves.
struct ClientPlace {
  IdleMark idle;
};

class Client : public ClientPlace, public ClientParts {
 public:
  Client(Channel channel, ClientLimits limits = {});
  // A client moved from among the idle ones comes back among them once
  // all of it has moved, with what others had read of its channel.
  Client(Client&& other);
  Client& operator=(Client&&) = delete;
  // What its session may leave running outlives it (see
  // SessionCalls::client_ended).
  ~Client();
  // Marks the folder as holding a conversation still ending, to be called
  // before the client is let go where another may start meanwhile: a next
  // conversation's reads are asked until ~Client has marked what it left.
  void begin_ending();

  // Reads the offered models (and through `read_config` the effort levels)
  // from an answer, the `session/new` answer at launch.
  void read_models(const json::Json& answer);
  // Reads the current model and the effort levels from an answer that may
  // carry "configOptions".
  void read_config(const json::Json& answer);

  // Switches the session to `model`.
  std::expected<void, std::string> select_model(std::string_view model, const std::atomic<bool>& cancel);
  // The owner's model, then effort; no effort leaves it to the runtime. For
  // "codex" with no model, its default model (and "medium") when offered.
  std::expected<void, std::string> select_chat_model(std::string_view runtime, std::optional<std::string_view> model,
                                                     std::optional<std::string_view> effort,
                                                     const std::atomic<bool>& cancel);

  // One prompt turn: the answer, or one short error text. `on_update` is
  // called on this thread, in order. `decisions` are read only while the
  // owner is asked; `steers` are passed on as they come; `pending` keeps the
  // steers not yet acknowledged for `settle_steers`. A cancelled turn writes
  // "session/cancel" and waits up to `cancel_grace` for the runtime to
  // answer the prompt before it ends with "Turn cancelled". A turn after
  // one whose prompt got no answer first waits as long for that answer,
  // dropping what comes before it, and fails when it does not come.
  std::expected<std::string, std::string> turn(std::string_view text, const std::vector<json::Json>& images,
                                               const OnUpdate& on_update, const std::atomic<bool>& cancel,
                                               channel::Receiver<Decision>& decisions,
                                               channel::Receiver<Steer>& steers, std::vector<PendingSteer>& pending,
                                               bool computer_access);

  // Sends one steer to the runtime, or refuses it at once. Fails only when
  // the request could not be written.
  std::expected<void, std::string> send_steer(const Steer& steer, std::vector<PendingSteer>& pending,
                                              const OnUpdate& on_update, std::uint64_t offset);
  // Whether `message` acknowledged a pending steer (and was consumed).
  std::expected<bool, std::string> steer_ack(const json::Json& message, std::vector<PendingSteer>& pending,
                                             const OnUpdate& on_update);
  // Waits (at most 5 s) for the acknowledgements still due, then reports
  // every unreported steer as timed out and empties the list. Never fails.
  void settle_steers(std::vector<PendingSteer>& pending, const std::atomic<bool>& cancel, const OnUpdate& on_update);

  // Notes in the session's memory every report the channel has read.
  void catch_up();
  // Reads every line the runtime has already written into the backlog:
  // false when the backlog reached its bound first, so that lines written
  // before now may be unread; the reader's text when one could not be read.
  // Either way the shell is then taken as moved and changed.
  std::expected<bool, std::string> read_waiting();
  // Reads and notes what every other live conversation between turns has
  // written by now, without waiting, each under its lock: their calls are
  // published before this one's request is judged or answered.
  void catch_up_idle_others();

  // Writes "session/cancel" for the session.
  std::expected<void, std::string> cancel_session();
};

// Reports every unreported steer whose deadline has passed as timed out; it
// stays in the list so that its late acknowledgement is still consumed.
void expire_steers(std::vector<PendingSteer>& pending, const OnUpdate& on_update);

// The child command of a runtime: `program` in `cwd`, a cleared environment
// with a few of the program's own variables, PATH from the program's folder
// and the search list, leading a process group of its own.
process::SpawnOptions runtime_command(const std::filesystem::path& program, const std::filesystem::path& cwd);

// Starts a runtime and opens a session on it; see the launch inputs above.
std::expected<Client, std::string> spawn_inner(const std::filesystem::path& program, std::string_view runtime,
                                               const std::filesystem::path& cwd,
                                               const std::vector<json::Json>& mcp_servers,
                                               const hosted::Selection& hosted, const std::atomic<bool>& cancel,
                                               bool computer_access, bool web, bool discovery, Approvals approvals,
                                               ChatMode mode, const ClientLimits& limits = {});

// A turn's launch: `spawn_inner` without discovery.
std::expected<Client, std::string> spawn_with_connectors(const std::filesystem::path& program, std::string_view runtime,
                                                         const std::filesystem::path& cwd,
                                                         const std::vector<json::Json>& mcp_servers,
                                                         const hosted::Selection& hosted,
                                                         const std::atomic<bool>& cancel, bool computer_access,
                                                         bool web, Approvals approvals, ChatMode mode,
                                                         const ClientLimits& limits = {});

// No hosted connectors, approvals Ask, agent mode.
std::expected<Client, std::string> spawn_with_tools(const std::filesystem::path& program, std::string_view runtime,
                                                    const std::filesystem::path& cwd,
                                                    const std::vector<json::Json>& mcp_servers,
                                                    const std::atomic<bool>& cancel, bool computer_access, bool web,
                                                    const ClientLimits& limits = {});

// The Codex settings (CODEX_CONFIG) and the Claude options of a launch.
json::Json codex_config(bool workspace_write, bool web, const hosted::Selection& hosted);
json::Json claude_options(const std::vector<json::Json>& mcp_servers, bool workspace_write, bool web,
                          const hosted::Selection& hosted, bool discovery, ChatMode mode);
// The session mode a launch asks for, if any.
std::optional<std::string> wanted_mode(std::string_view runtime, bool workspace_write, Approvals approvals,
                                       ChatMode mode);

}  // namespace ostrel::runtimes::acp
