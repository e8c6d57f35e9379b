// The runtime's permission requests in a turn: refused, answered by the
// client's own rules, or put to the owner while the rest of the turn waits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>

#include "core/ascii.h"
#include "core/fd_read.h"
#include "core/utf8.h"
#include "runtime-connections/acp/runs_on.h"
#include "runtime-connections/acp/text.h"
#include "runtime-connections/acp/turn_parts.h"
#include "runtime-connections/cursor.h"
#include "runtime-connections/json_fields.h"
#include "runtime-connections/text_bytes.h"

namespace ostrel::runtimes::acp {

using json::Json;

namespace {

// Characters of an approved command the trail shows.
constexpr std::size_t kMaxTrailChars = 200;

// The longest account of what a call does that an owner is asked about,
// as its card shows it: the check's own bound on a command. What the call
// carries along (a file's content, an edit's text, a description, the
// runtime's notes) may be longer; the card shows it after what the call
// does, cut where it must be, and says so.
constexpr std::size_t kMaxReviewBytes = kMaxCommandBytes;
static_assert(kMaxReviewBytes < kMaxPermissionDetailsChars);

constexpr char kSameOptionsText[] = "Refused an approval request whose answers share one name";
constexpr char kTooLongToReviewText[] = "Refused a command too long to review";
constexpr char kRequestTooLongToReviewText[] = "Refused a request too long to review";
constexpr char kDiffNotTextText[] = "Refused a request whose diff is not text";
constexpr char kMisnamedAnswersText[] = "Refused a request whose answers say other than what they do";
constexpr char kReusedCallIdText[] =
    "Refused a request under the id of an earlier action: your assistant must give each action its own id";
constexpr char kUnanswerableIdText[] =
    "Refused a request under an id it cannot be answered by: your assistant must ask under a text or a number";
constexpr char kForgottenCallText[] =
    "Refused a request for an action the assistant reported in too many ways to show you";

// The members of a call's input that say what it does: its command, the
// paths and the pattern it takes, the page it opens, the folder it runs in.
constexpr std::string_view kLeadingInputs[] = {"command", "file_path", "notebook_path", "path",
                                               "pattern", "glob",      "url",           "cwd"};
// The members of a call that the card shows after its input, before the rest:
// what it does first (its kind and the places it names), then its names.
constexpr std::string_view kLeadingMembers[] = {"rawInput", "kind", "locations", "toolCallId", "title"};
// Input members that hold what a call writes or says rather than what it
// does: shown, but not bounded as what the owner must read to judge.
constexpr std::string_view kCarriedInputs[] = {"content", "new_string", "old_string", "edits", "new_source", "description"};
// The characters of a carried member the card's review shows before its cut.
constexpr std::size_t kMaxCarriedShownChars = 400;

bool carried(std::string_view name) {
  return std::find(std::begin(kCarriedInputs), std::end(kCarriedInputs), name) != std::end(kCarriedInputs);
}

// Input members of a runtime's own tools (a command, a file it reads or
// edits, the folder it runs in): a call to a tool server never holds them.
constexpr std::string_view kOwnToolInputs[] = {"command", "cmd", "script", "argv", "file_path", "notebook_path", "cwd"};

std::optional<std::string> claude_tool_name(const Json& call) {
  return text_at(member(member(call, "_meta"), "claudeCode"), "toolName");
}

// Whether the request is about leaving plan mode.
bool leaves_plan(const Json& params, const TurnProgress& progress) {
  const Json& call = member(params, "toolCall");
  auto name = claude_tool_name(call);
  if (!name) {
    if (auto id = text_at(call, "toolCallId")) {
      if (auto entry = progress.calls.find(*id); entry != progress.calls.end()) name = claude_tool_name(entry->second);
    }
  }
  if (name == "ExitPlanMode") return true;
  auto title = text_at(call, "title");
  return title && title->find("ExitPlanMode") != std::string::npos;
}

// What an approved read-only request runs, as the trail names it: the
// command itself, or the patterns a search matches and the paths it reads
// (a pattern may lead elsewhere than its path: an absolute one is matched
// from the root); never the runtime's own title, which may say anything.
std::string read_only_subject(const Json& details) {
  const Json& input = member(details, "rawInput");
  if (auto command = text_at(input, "command")) return *command;
  std::string paths;
  for (const char* key : {"file_path", "path"}) {
    auto path = text_at(input, key);
    if (!path) continue;
    if (!paths.empty()) paths += ", ";
    paths += *path;
  }
  if (paths.empty()) paths = ".";
  std::string patterns;
  for (const char* key : {"pattern", "glob"}) {
    auto pattern = text_at(input, key);
    if (!pattern) continue;
    patterns += patterns.empty() ? "" : ", ";
    patterns += std::string(key) + " " + *pattern;
  }
  return patterns.empty() ? paths : patterns + " in " + paths;
}

// The trail's text for what was approved: its first characters, and "…"
// where it goes on, so that no part of a command hides past the cut.
std::string trail_text(std::string_view subject) {
  std::string shown = first_chars(subject, kMaxTrailChars);
  if (shown.size() < subject.size()) shown += "\u2026";
  return shown;
}

// The characters of a name of a call that may still run the card shows;
// past them it is cut, and says so.
constexpr std::size_t kMaxRunningNameChars = 2000;

// The members of an input that say what a call runs, then those that say
// where, as the card orders them: a name leads with them.
int running_member_rank(std::string_view name) {
  static constexpr std::string_view kRuns[] = {"command", "cmd", "commands", "argv", "args",
                                               "script", "shell_command", "code", "input"};
  static constexpr std::string_view kPlaces[] = {"path", "file", "dir", "folder", "cwd", "url", "uri", "source",
                                                 "destination", "target", "location", "root"};
  if (std::find(std::begin(kRuns), std::end(kRuns), name) != std::end(kRuns)) return 0;
  std::string lower = ascii_lower(std::string(name));
  for (std::string_view place : kPlaces)
    if (lower.find(place) != std::string::npos) return 1;
  return 2;
}

// An input as JSON with what it runs first, then where, then the rest.
std::string running_input_text(const Json& input) {
  if (!input.is_object()) return json::dump(input);
  std::vector<std::pair<int, std::string>> members;
  for (const auto& [name, value] : input.items()) members.emplace_back(running_member_rank(name), name);
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text = "{";
  for (const auto& [rank, name] : members) {
    if (text.size() > 1) text += ",";
    text += json::dump(Json(name)) + ":" + json::dump(input.at(name));
  }
  return text + "}";
}

// A call that may still be running as the owner's card names it, from
// all the session holds of it (`readings`): every tool the runtime named
// it, every server's tool or task its titles say takes it and every other
// tool its notes name; each terminal it runs in; the kinds it was reported
// with and each of its inputs, a command as itself where the input holds
// nothing else but its description and no tool is named (a reading tool's
// name before a command would read as its read of a file), any other input
// whole with what it runs first; and by its id (`key`, as the session
// keeps it), so that two calls are never one name, whatever their inputs
// have alike.
// A name past kMaxRunningNameChars is cut, and says so and how long it is,
// with a mark of the whole, so that two calls cut alike are still two.
// No name begins with the first character of kMoreRunningText.
std::string running_name(const Json& readings, std::string_view key) {
  std::string name;
  auto add = [&](std::string_view separator, const std::string& part) {
    if (!name.empty()) name += separator;
    name += part;
  };
  // Every name that says what takes the call: each tool the runtime named
  // it (Claude Code's own "Bash" or "SlashCommand" run what the input says
  // as they do), a server's tool or a task by its title, and a tool its
  // notes name.
  std::vector<std::string> takers;
  auto taker = [&](const Json& value) {
    if (!value.is_string()) return;
    const std::string& text = value.get_ref<const std::string&>();
    if (std::find(takers.begin(), takers.end(), text) == takers.end()) takers.push_back(text);
  };
  for (const auto& tool : member(readings, "names")) taker(tool);
  for (const auto& title : member(readings, "titles"))
    if (title.is_string() && (server_tool_title(title.get_ref<const std::string&>()) || task_tool_title(title)))
      taker(title);
  for (const auto& tool : member(readings, "notedTools")) taker(tool);
  for (const auto& text : takers) add(", ", text);
  for (const auto& terminal : member(readings, "terminals"))
    add(" ", "in terminal " + (terminal.is_string() ? terminal.get<std::string>() : json::dump(terminal)) + ":");
  std::string inputs;
  bool all_plain = true;
  for (const auto& input : member(readings, "inputs")) {
    if (input.is_null() || (input.is_object() && input.empty())) continue;
    bool plain_command = takers.empty() && input.is_object() && text_at(input, "command");
    if (plain_command)
      for (const auto& [member_name, value] : input.items())
        plain_command = plain_command && (member_name == "command" || member_name == "description");
    all_plain = all_plain && plain_command;
    if (!inputs.empty()) inputs += " or ";
    inputs += plain_command ? *text_at(input, "command") : running_input_text(input);
  }
  // The kinds it was reported with say what a tool does with its input: a
  // read's input under the kind that runs runs the file. A command run as
  // a command needs no word of it.
  if (!inputs.empty()) {
    std::string kinds;
    bool runs_commands = all_plain;
    for (const auto& kind : member(readings, "kinds")) {
      if (!kind.is_string()) continue;
      kinds += (kinds.empty() ? "" : ", ") + kind.get<std::string>();
      runs_commands = runs_commands && kind == "execute";
    }
    if (!kinds.empty() && !runs_commands) inputs = "(" + kinds + ") " + inputs;
    add(" ", inputs);
  }
  if (key.empty()) {
    if (name.empty()) name = "a tool call with no id";
  } else {
    const std::string id = "the tool call " + std::string(key);
    add(" ", name.empty() ? id : "(" + id + ")");
  }
  if (name.starts_with(kMoreRunningText.front())) name = json::dump(Json(name));
  std::string shown = first_chars(name, kMaxRunningNameChars);
  if (shown.size() == name.size()) return name;
  // A mark of the whole name (FNV-1a), so that two cut alike differ.
  std::uint64_t mark = 0xcbf29ce484222325ULL;
  for (unsigned char c : name) mark = (mark ^ c) * 0x100000001b3ULL;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(mark));
  const auto chars = std::count_if(name.begin(), name.end(), [](char c) { return (c & 0xc0) != 0x80; });
  return shown + "\u2026 (cut: " + std::to_string(kMaxRunningNameChars) + " of " + std::to_string(chars) +
         " characters shown, #" + hex + ")";
}

// The bytes of a command as the owner's card shows it: its text, or the
// texts of its words joined by spaces.
std::size_t shown_command_size(const Json& command) {
  if (command.is_string()) return command.get_ref<const std::string&>().size();
  if (!command.is_array()) return 0;
  std::size_t size = 0;
  for (const auto& word : command)
    if (word.is_string()) size += word.get_ref<const std::string&>().size() + 1;
  return size == 0 ? 0 : size - 1;
}

// The words of a refusal. The first refuse outright; the last four take
// back what follows them, which may be the asking ("never ask", "don't ask
// again").
constexpr std::string_view kRefusingWords[] = {
    "reject", "rejected", "deny",  "denied", "disallow", "decline", "declined", "refuse", "refused",
    "cancel", "cancelled", "canceled", "abort", "stop", "never", "no", "not", "dont"};
constexpr std::size_t kOutrightRefusingWords = std::size(kRefusingWords) - 4;

// Whether an option's name says it refuses ("Reject", "Deny", "No"), as
// the runtime may read it whatever its kind.
bool named_as_refusal(const Json& option) {
  std::string name = ascii_lower(text_at(option, "name").value_or(""));
  std::string word;
  auto refusing = [&] {
    return std::find(std::begin(kRefusingWords), std::end(kRefusingWords), word) != std::end(kRefusingWords);
  };
  for (char c : name) {
    if (c >= 'a' && c <= 'z') {
      word += c;
    } else if (c != '\'' && !word.empty()) {
      if (refusing()) return true;
      word.clear();
    }
  }
  return !word.empty() && refusing();
}

// The words of a text as a runtime may read them: runs of ASCII letters,
// lower-cased, a word of capitals and small letters split where a capital
// follows a small letter ("allowForSession"), an apostrophe dropped
// ("don't" is "dont"); and runs of bytes outside ASCII kept as words of
// their own, so that a name in another script ("Разрешить всегда") is not
// read as saying nothing.
std::vector<std::string> option_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  char last = 0;
  auto non_ascii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  for (char c : text) {
    bool upper = c >= 'A' && c <= 'Z';
    bool lower = c >= 'a' && c <= 'z';
    bool other = non_ascii(c);
    bool script_changes = other != non_ascii(last) && (upper || lower || other);
    if (!word.empty() && ((upper && last >= 'a' && last <= 'z') || script_changes)) {
      words.push_back(std::move(word));
      word.clear();
    }
    if (other) {
      word += c;
      last = c;
      continue;
    }
    if (upper || lower) {
      word += static_cast<char>(upper ? c - 'A' + 'a' : c);
    } else if (c != '\'' && !word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
    last = c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Whether an option's name or id says it answers more than this request:
// "Always allow", "allow_for_session", "Yes, and don't ask again",
// "remember", or a number past the first of a menu ("2", "2. Yes"), where a
// runtime that reads its answers by position keeps a standing allow.
bool named_as_standing(const Json& option) {
  static constexpr std::string_view kStandingWords[] = {"always",  "session", "sessions", "forever", "permanent",
                                                        "permanently", "remember", "persist", "persistent",
                                                        "again", "future", "rest", "everything", "workspace",
                                                        "project", "global", "all", "any", "every", "turn",
                                                        "conversation", "conversations", "chat", "thread",
                                                        "folder", "directory", "repository", "repo", "trust",
                                                        "trusted", "auto", "mode"};
  for (const char* member_name : {"name", "optionId"}) {
    auto text = text_at(option, member_name);
    if (!text) continue;
    auto words = option_words(*text);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const auto& word = words[i];
      if (std::find(std::begin(kStandingWords), std::end(kStandingWords), word) != std::end(kStandingWords))
        return true;
      // "don't ask", "do not ask", "never ask", "without asking".
      if ((word == "ask" || word == "asking" || word == "prompt" || word == "confirm") && i > 0) return true;
      // A word in another script may say "always" in it.
      if (std::any_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return true;
    }
    // A number leading the text is a place in a menu.
    std::string_view rest = *text;
    while (!rest.empty() && std::string_view(" \t\n\r\f\v").find(rest.front()) != std::string_view::npos) rest.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits > 0 && rest.substr(0, digits) != "1") return true;
  }
  return false;
}

// Whether every word of an option's name and id is one of the words of a
// one-time allow ("Allow", "Allow once", "yes", "approved", "proceed_once",
// "1. Yes"): a word the list does not know may make it a standing answer
// in a language or a runtime's own terms ("Immer erlauben", "Allow for
// this conversation", "trust_folder", "auto_accept"). Only the known words
// are picked without the owner.
bool named_as_one_time(const Json& option) {
  static constexpr std::string_view kOneTimeWords[] = {"allow", "allowed", "once", "yes",  "y",    "approve",
                                                       "approved", "accept", "ok", "okay", "proceed", "run",
                                                       "continue", "this", "time", "only", "just"};
  for (const char* member_name : {"name", "optionId"}) {
    auto text = text_at(option, member_name);
    if (!text) continue;
    auto words = option_words(*text);
    if (words.empty() && member_name == std::string_view("optionId")) return false;
    for (const auto& word : words)
      if (std::find(std::begin(kOneTimeWords), std::end(kOneTimeWords), word) == std::end(kOneTimeWords)) return false;
  }
  return true;
}

// Whether a refusal's id says nothing but that it refuses: each of its
// words a refusing word or one that goes with one ("reject_once", "plan",
// the mode Claude's "No, keep planning" stays in), "once" and "always" only
// beside a word that refuses outright, and no number leading it. Any other
// word may make the id another answer to a runtime that reads it by its
// words: "allow_never_ask", "yes_dont_ask_again" and "proceed-no-prompt"
// allow for good, "1. No" is the first place in a menu, and
// "bypassPermissions" a mode that allows everything.
bool id_only_refuses(std::string_view id) {
  static constexpr std::string_view kBesideRefusal[] = {"once", "always", "this", "time", "just", "only",
                                                        "keep", "plan", "planning"};
  const auto words = option_words(id);
  if (words.empty()) return false;
  const std::string_view led = id.substr(std::min(id.find_first_not_of(" \t\n\r\f\v"), id.size()));
  if (!led.empty() && led.front() >= '0' && led.front() <= '9') return false;
  auto among = [](const std::string& word, auto begin, auto end) { return std::find(begin, end, word) != end; };
  const auto outright_end = std::begin(kRefusingWords) + kOutrightRefusingWords;
  const bool outright = std::any_of(words.begin(), words.end(), [&](const std::string& word) {
    return among(word, std::begin(kRefusingWords), outright_end);
  });
  return std::all_of(words.begin(), words.end(), [&](const std::string& word) {
    if (among(word, std::begin(kRefusingWords), std::end(kRefusingWords))) return true;
    if (word == "once" || word == "always") return outright;
    return among(word, std::begin(kBesideRefusal), std::end(kBesideRefusal));
  });
}

// Whether a text's words say it allows and none says it refuses: a
// runtime that reads its answers by id or name may take an option so named
// as its allow, whatever kind it is given ("allow" as a reject's id).
bool text_reads_as_allow(std::string_view text) {
  static constexpr std::string_view kAllowWords[] = {"allow", "allowed", "yes",  "y",      "approve", "approved",
                                                     "accept", "ok",     "okay", "proceed", "run",     "continue"};
  Json named = {{"name", std::string(text)}};
  if (named_as_refusal(named)) return false;
  auto words = option_words(text);
  return std::any_of(words.begin(), words.end(), [](const std::string& word) {
    return std::find(std::begin(kAllowWords), std::end(kAllowWords), word) != std::end(kAllowWords);
  });
}

// Whether the runtime's options could be read as another answer than the
// one picked: two whose ids are alike but not equal ("Yes" beside "yes",
// "allow " beside "allow"), which a runtime that folds case or trims may
// take for each other; one whose id is alike another's name (an allow once
// "yes" beside a standing allow named "yes"), which a runtime that reads
// its answers by name may take for that one; or an option of another kind
// than an allow whose id or name says it allows. Their owner is asked, and
// answers exactly the option shown.
bool ambiguous_options(const Json& options) {
  if (!options.is_array()) return true;
  std::vector<std::string> ids;
  for (const auto& option : options) {
    // So does an option that is no object, or one with a member beside its
    // kind, id and name ("id", "value", "label", notes), which a runtime
    // may read its answer by; and a name that is no text (["yes"]).
    if (!option.is_object()) return true;
    for (const auto& item : option.items())
      if (item.key() != "kind" && item.key() != "optionId" && item.key() != "name") return true;
    if (option.contains("name") && !option["name"].is_null() && !option["name"].is_string()) return true;
    auto id = text_at(option, "optionId");
    // An id that is no text ("["yes"]", 1) reads as one a runtime may
    // compare loosely with another's.
    if (!id && option.is_object() && option.contains("optionId") && !option["optionId"].is_null()) return true;
    if (!id) continue;
    for (const auto& other : ids)
      if (ids_alike(Json(other), Json(*id))) return true;
    ids.push_back(*id);
    for (const auto& other : options)
      if (&other != &option)
        if (auto name = text_at(other, "name"); name && ids_alike(Json(*name), Json(*id))) return true;
    if (text_at(option, "kind").value_or("").starts_with("allow")) continue;
    for (const char* member_name : {"name", "optionId"})
      if (auto text = text_at(option, member_name); text && text_reads_as_allow(*text)) return true;
  }
  return false;
}

// Whether an option's id says another answer than its kind, or may be read
// as another option's. The runtime gets only the id of the option pressed;
// the card and every road that answers a card go by its kind. So a refusal
// whose id says anything but a refusal ({"kind": "reject_once",
// "optionId": "allow"}, "always", "allow_never_ask") may allow, a one-time
// allow whose id holds a word not known as a one-time allow's
// ("allow_for_session", "acceptEdits", "yolo", a place in a menu past the
// first) may be a standing allow or a mode to the runtime, and an id that
// a runtime folding case or trimming blanks takes for another option's id
// or name may be that option: each would give the runtime another answer
// than the button said.
bool misnamed_option(const Json& option, const Json& all) {
  const auto kind = text_at(option, "kind");
  const std::string id = text_at(option, "optionId").value_or("");
  const Json as_name = {{"name", id}};
  if (kind.value_or("").starts_with("reject") && !id_only_refuses(id)) return true;
  if (kind == "allow_once" &&
      (named_as_standing(as_name) || named_as_refusal(as_name) || !named_as_one_time(Json{{"optionId", id}})))
    return true;
  if (!all.is_array()) return false;
  for (const auto& other : all) {
    if (!other.is_object() || other == option) continue;
    const bool same_kind = text_at(other, "kind") == kind;
    if (auto other_id = text_at(other, "optionId"); other_id && ids_alike(Json(*other_id), Json(id)) && (!same_kind || *other_id != id))
      return true;
    if (auto name = text_at(other, "name"); name && !same_kind && ids_alike(Json(*name), Json(id))) return true;
  }
  return false;
}

// The "optionId" of the one allow-once option of `candidates`, when its
// name and id say nothing else: of two, or of one named as a refusal, the
// runtime may take another answer than the one chosen for the owner, who
// is asked instead; of one named or numbered as a standing answer, or in
// words not known as a one-time allow's, it may take an allow for every
// later call; among options of the runtime's (`all`) that could be read as
// each other, it may take another.
template <typename Options>
std::optional<std::string> only_allow_once(const Options& candidates, const Json& all) {
  if (ambiguous_options(all)) return std::nullopt;
  std::optional<std::string> found;
  std::size_t allows = 0;
  for (const auto& option : candidates) {
    if (text_at(option, "kind") != "allow_once") continue;
    if (++allows > 1 || named_as_refusal(option) || named_as_standing(option) || !named_as_one_time(option))
      return std::nullopt;
    found = text_at(option, "optionId");
  }
  return found;
}

std::optional<std::string> allow_once(const Json& options) {
  if (!options.is_array()) return std::nullopt;
  return only_allow_once(options, options);
}

std::optional<std::string> allow_once(const std::vector<Json>& candidates, const Json& all) {
  return only_allow_once(candidates, all);
}

// The call as the owner's card shows it: its input first, and in it what
// the call does before anything else it holds, so that no long member
// pushes the command or a path out of sight; then its kind, title and id,
// then the rest in name order.
// Where the members of the call's input, and its own content, lie in the
// card's details: the bytes each begins and ends at.
using Span = std::pair<std::size_t, std::size_t>;
struct CardLayout {
  std::map<std::string, Span> inputs;
  // Each entry of the content, or the one, with its own members.
  struct Entry {
    Span span;
    std::map<std::string, Span> members;
  };
  std::vector<Entry> content;
};

std::string card_details(const Json& details, CardLayout* layout = nullptr) {
  auto leading = [](const auto& list, std::string_view name) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
  };
  std::string out;
  json::OrderedWriter card(out);
  auto input = [&](std::string_view name, const Json& value) {
    const std::size_t begin = out.size();
    card.member(name, value);
    if (layout) layout->inputs[std::string(name)] = {begin, out.size()};
  };
  card.begin_object();
  for (std::string_view name : kLeadingMembers) {
    auto found = details.find(name);
    if (found == details.end()) continue;
    if (name != "rawInput" || !found->is_object()) {
      card.member(name, *found);
      continue;
    }
    card.key(name).begin_object();
    for (std::string_view leading_input : kLeadingInputs)
      if (auto value = found->find(leading_input); value != found->end()) input(leading_input, *value);
    for (const auto& [name, value] : found->items())
      if (!leading(kLeadingInputs, name)) input(name, value);
    card.end_object();
  }
  for (const auto& [name, value] : details.items()) {
    if (leading(kLeadingMembers, name)) continue;
    if (name != "content" || !layout) {
      card.member(name, value);
      continue;
    }
    card.key(name);
    if (value.is_array()) card.begin_array();
    for (const auto& entry : value.is_array() ? value : Json::array({value})) {
      CardLayout::Entry laid{{out.size(), 0}, {}};
      if (entry.is_object()) {
        // Written as `dump` writes it, keys in ascending byte order.
        card.begin_object();
        for (const auto& [name, member_value] : entry.items()) {
          const std::size_t begin = out.size();
          card.member(name, member_value);
          laid.members[name] = {begin, out.size()};
        }
        card.end_object();
      } else {
        card.value(entry);
      }
      laid.span.second = out.size();
      layout->content.push_back(std::move(laid));
    }
    if (value.is_array()) card.end_array();
  }
  card.end_object();
  return out;
}

// The characters of a UTF-8 text.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// The card's account of what a call does, in every reading the session
// holds of it (`readings`): each input without what it only carries, its
// kinds, its locations and its own folder, escapes included.
std::size_t review_size(const Json& details, const Json& readings) {
  Json doing = Json::object();
  doing["kind"] = member(readings, "kinds");
  doing["locations"] = member(readings, "places");
  if (auto found = details.find("cwd"); found != details.end()) doing["cwd"] = *found;
  Json inputs = Json::array();
  for (const auto& input : member(readings, "inputs")) {
    if (!input.is_object()) {
      inputs.push_back(input);
      continue;
    }
    Json kept = Json::object();
    for (const auto& [name, value] : input.items())
      if (!carried(name)) kept[name] = value;
    inputs.push_back(std::move(kept));
  }
  doing["rawInput"] = std::move(inputs);
  for (const char* name : {"writes", "terminals", "elsewhere"}) doing[name] = member(readings, name);
  return json::dump(doing).size();
}

// Whether the card's details show `value` as the input's `name`: the
// review may then cut it, as the details hold it whole.
bool shown_in_details(const Json& own, const std::string& name, const Json& value) {
  if (!own.is_object()) return false;
  auto found = own.find(name);
  return found != own.end() && *found == value;
}

// An input as the card's review shows it: whole, but for what it only
// carries as the details show it too (`own`, the request's own input),
// which is cut past its first characters and marked. What a report gave
// the call other than the details is shown whole: nothing else holds it.
Json review_input(const Json& input, const Json& own) {
  if (!input.is_object()) return input;
  Json shown = input;
  for (auto& [name, value] : shown.items()) {
    if (!carried(name) || !shown_in_details(own, name, value)) continue;
    std::string text = value.is_string() ? value.get<std::string>() : json::dump(value);
    if (text.size() <= kMaxCarriedShownChars) continue;
    value = first_chars(text, kMaxCarriedShownChars) + "\u2026";
  }
  return shown;
}

// The characters of what the inputs carry that the review shows whole
// though the details do not show it: neither as what the review may cut
// (`own`) nor whole before their cut (`held`).
std::size_t carried_shown_whole(const Json& inputs, const Json& own, const Json& held) {
  std::size_t size = 0;
  for (const auto& input : inputs) {
    if (!input.is_object()) continue;
    for (const auto& [name, value] : input.items())
      if (carried(name) && !shown_in_details(own, name, value) && !shown_in_details(held, name, value))
        size += characters(json::dump(value));
  }
  return size;
}

// What `review_input` cuts of the inputs' carried members, so that the card
// can say it and how much: each member with the characters shown and all.
Json carried_cuts(const Json& inputs, const Json& own) {
  Json cuts = Json::array();
  for (const auto& input : inputs) {
    if (!input.is_object()) continue;
    for (const auto& [name, value] : input.items()) {
      if (!carried(name) || !shown_in_details(own, name, value)) continue;
      std::string text = value.is_string() ? value.get<std::string>() : json::dump(value);
      if (text.size() <= kMaxCarriedShownChars) continue;
      Json cut = {{"member", name},
                  {"shown", characters(first_chars(text, kMaxCarriedShownChars))},
                  {"chars", characters(text)}};
      if (std::find(cuts.begin(), cuts.end(), cut) == cuts.end()) cuts.push_back(std::move(cut));
    }
  }
  return cuts;
}

// Whether every diff the call's content and its reports give holds text,
// or nothing, as what it replaces and what it writes: a card draws no
// other shape as the change it makes.
bool diffs_hold_text(const Json& details, const Json& readings) {
  auto text = [](const Json& value) { return value.is_null() || value.is_string(); };
  auto holds = [&](const Json& diff) { return text(member(diff, "oldText")) && text(member(diff, "newText")); };
  const Json& content = member(details, "content");
  for (const auto& entry : content.is_array() ? content : Json::array({content}))
    if (text_at(entry, "type") == "diff" && !holds(entry)) return false;
  const Json& diffs = member(readings, "diffs");
  return std::all_of(diffs.begin(), diffs.end(), holds);
}

// Whether a call under the name of one of the program's own tool servers
// comes as a tool server call does, so that the server, which judges its
// own calls, is what runs it: of no kind the runtime's own tools have (a
// command, an edit, a read of files), Claude's form of the name only from
// Claude, and an input of the tool's arguments alone, with nothing a
// runtime's own tool acts on. Otherwise a name says nothing of what runs.
bool through_tool_server(std::string_view runtime, const Json& call) {
  const Json& kind = member(call, "kind");
  if (!kind.is_null() && kind != "other") return false;
  const Json& input = member(call, "rawInput");
  if (!input.is_object()) return false;
  if (claude_tool_name(call)) {
    if (runtime != "claude") return false;
    return std::none_of(std::begin(kOwnToolInputs), std::end(kOwnToolInputs),
                        [&](std::string_view name) { return input.contains(name); });
  }
  return std::all_of(input.items().begin(), input.items().end(), [](const auto& item) {
    return item.key() == "server" || item.key() == "tool" || item.key() == "arguments";
  });
}

PermissionPlan refuse(std::string activity = {}) {
  return PermissionPlan{PermissionPlan::Action::Refuse, {}, std::move(activity), {}, {}};
}

PermissionPlan select(std::string option, std::string activity) {
  return PermissionPlan{PermissionPlan::Action::Select, std::move(option), std::move(activity), {}, {}};
}

std::expected<void, std::string> answer(Client& client, const Json& message, Json outcome) {
  return client.channel.write(
      Json{{"id", member(message, "id")}, {"jsonrpc", "2.0"}, {"result", Json{{"outcome", std::move(outcome)}}}});
}

Json selected(const std::string& option) { return Json{{"optionId", option}, {"outcome", "selected"}}; }

// The call a request is about: the session's record of it when the session
// keeps one (it holds every turn's reports), else the turn's.
Json request_details(const PermissionScope& scope, const Json& params, const TurnProgress& progress) {
  if (scope.calls) {
    if (const Json* recorded = scope.calls->recorded(member(member(params, "toolCall"), "toolCallId")))
      return permission_details(scope.runtime, params, *recorded);
  }
  return permission_details(scope.runtime, params, progress.calls);
}

// Adds `value` to the list `into` unless it is there; the bytes it adds.
std::size_t add_distinct(Json& into, const Json& value) {
  if (!into.is_array()) into = Json::array();
  for (const auto& held : into)
    if (held == value) return 0;
  into.push_back(value);
  return json::dump(value).size();
}

// The members of a call kept as its readings, each value once.
constexpr std::array<std::string_view, 3> kReadings = {"kind", "rawInput", "locations"};

// Whether the folder a call names is the working folder in both its
// readings: by its text with ".." taken by name, as a runtime's tools tidy
// it, and as the kernel resolves it, links first, as a shell's cd -P, zsh's
// CHASE_LINKS or a chdir takes it ("<work>/M/.." is the folder above M's
// target there). The same folder by another name (a link to it) is not
// either: a runtime's tools take ".." by name from the name its shell was
// moved to.
bool same_folder(const Json& folder, std::string_view cwd) {
  namespace fs = std::filesystem;
  if (!folder.is_string()) return false;
  const auto& named = folder.get_ref<const std::string&>();
  auto tidy = [](std::string text) {
    text = fs::path(text).lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  if (tidy(named) != tidy(std::string(cwd))) return false;
  std::error_code error;
  fs::path kernel = fs::canonical(fs::path(cwd) / named, error);
  if (error) return false;
  fs::path work = fs::canonical(fs::path(cwd), error);
  return !error && kernel == work;
}

// Whether a folder a call names (absolute) is one folder in both its
// readings: ".." taken by name first, as a runtime's own tools tidy it
// before its shell enters it, and as the kernel takes it, after the links
// before it ("<work>/M/../..", M a link deeper into the project, is the
// working folder to the kernel and the one above it by name).
bool one_folder(const std::string& folder) {
  namespace fs = std::filesystem;
  if (!fs::path(folder).is_absolute()) return false;
  std::error_code error;
  fs::path kernel = fs::weakly_canonical(fs::path(folder), error);
  if (error) return false;
  fs::path tidy = fs::weakly_canonical(fs::path(folder).lexically_normal(), error);
  return !error && kernel == tidy;
}

// The worse of two changes.
ShellChange worse(ShellChange a, ShellChange b) {
  if (a == ShellChange::Changed || b == ShellChange::Changed) return ShellChange::Changed;
  if (a == ShellChange::Moved || b == ShellChange::Moved) return ShellChange::Moved;
  return ShellChange::None;
}

// Whether an input is that of the runtime's task, todo or plan tools, none
// of whose members is a command, a path or a folder: a task handed to
// another agent of the runtime ("prompt", whose own calls are reported
// apart), a list of things to do, or the plan put to the owner.
bool thinking_input(const Json& kind, const Json& input) {
  auto only = [](const Json& object, std::initializer_list<std::string_view> names) {
    if (!object.is_object() || object.empty()) return false;
    return std::all_of(object.items().begin(), object.items().end(), [&](const auto& item) {
      return std::find(names.begin(), names.end(), item.key()) != names.end() &&
             (item.value().is_string() || item.value().is_boolean());
    });
  };
  if (kind == "switch_mode") return only(input, {"plan"});
  if (kind != "think" || !input.is_object()) return false;
  if (input.contains("todos")) {
    const Json& todos = member(input, "todos");
    if (input.size() != 1 || !todos.is_array()) return false;
    return std::all_of(todos.begin(), todos.end(), [&](const Json& todo) {
      return only(todo, {"content", "status", "activeForm", "priority", "id", "description"});
    });
  }
  // A task that resumes another carries on with what that one was told,
  // which its own text does not show.
  return input.contains("prompt") && only(input, {"description", "prompt", "subagent_type", "model", "run_in_background"});
}

// What one reading of a call (a kind it was reported with, or none, and an
// input) may leave in the runtime's shell. Only the shapes known to leave
// it alone pass: a command tool's input, judged by its command and its
// folder; a read or search of the runtime's own tools; a read of the
// program's own tool servers; the runtime's task, todo and plan tools. Any
// other input, under
// any kind or none, may have done anything: a tool that changes the folder
// ("path": "src"), a command under another name or deeper in the input, a
// command with an environment or a folder under another name beside it.
ShellChange reading_change(std::string_view runtime, const Json& call, const Json& kind, const Json& input,
                           std::string_view cwd, const RuntimeShell& shell) {
  if (!input.is_object()) return ShellChange::Changed;
  if (input.contains("command")) {
    if (!command_tool_input(input)) return ShellChange::Changed;
    ShellChange change = shell_change(input["command"].get_ref<const std::string&>(), shell);
    // A runtime may run the call from the folder it names by moving its
    // shell there.
    const Json& folder = member(input, "cwd");
    if (!folder.is_null() && !same_folder(folder, cwd)) change = worse(change, ShellChange::Moved);
    return change;
  }
  if ((kind == "read" || kind == "search") && read_or_search_input(input)) return ShellChange::None;
  if (thinking_input(kind, input)) return ShellChange::None;
  Json reading = call;
  reading.erase("kind");
  if (!kind.is_null()) reading["kind"] = kind;
  reading["rawInput"] = input;
  // Another tool server's call (a git checkout, a file server's write) may
  // change any file the shell's commands then run or read; the program's
  // own servers' reads read its records and nothing of the file system.
  if (through_tool_server(runtime, reading) &&
      (native_gmail_read_permission(reading) || native_local_message_permission(reading) ||
       native_record_read_permission(reading)))
    return ShellChange::None;
  return ShellChange::Changed;
}

// What a call the session keeps (`record`) may leave in the shell: the
// worst of every reading its reports gave, each kind with each input.
ShellChange call_change(std::string_view runtime, const Json& record, std::string_view cwd,
                        const RuntimeShell& shell) {
  if (member(record, "forgotten") == true) return ShellChange::Changed;
  // A file its content's diff changes, a terminal it runs in.
  if (!member(record, "writes").empty() || !member(record, "terminals").empty()) return ShellChange::Changed;
  Json kinds = member(record, "kinds");
  if (!kinds.is_array() || kinds.empty()) kinds = Json::array({nullptr});
  ShellChange change = ShellChange::None;
  for (const auto& kind : kinds)
    for (const auto& input : member(record, "inputs"))
      change = worse(change, reading_change(runtime, member(record, "call"), kind, input, cwd, shell));
  return change;
}

// Whether a request's call (`details`) is of the tool the call's own
// reports (`record`) name: its name, as the runtime's own tools go by it
// ("Glob" lists names, "Grep" reads contents), and its kind, each one the
// reports gave. A request that names another, or a name where the reports
// gave none, or a call reported under two, may be judged as a tool it is
// not.
bool reports_agree(const Json& record, const Json& details) {
  if (member(record, "reported") != true) return true;
  const Json& names = member(record, "reportedNames");
  const Json& name = member(member(member(details, "_meta"), "claudeCode"), "toolName");
  if (names.size() > 1) return false;
  if (names.empty() ? !name.is_null() : name != names.front()) return false;
  const Json& kinds = member(record, "reportedKinds");
  const Json& kind = member(details, "kind");
  if (kinds.empty()) return true;
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Takes into `into` the folders a call's moves (`record`, one the check
// finds only moves the shell) may leave the shell in: the folder an input
// names as its own, where the runtime moves its shell to run it, and the
// moves its command makes from there.
void take_moves(const Json& record, std::string_view cwd, RuntimeShell& into) {
  for (const auto& input : member(record, "inputs")) {
    if (!input.is_object()) continue;
    const Json& folder = member(input, "cwd");
    if (!folder.is_null() && !same_folder(folder, cwd)) {
      if (into.work.empty() || !folder.is_string() || folder.get_ref<const std::string&>().starts_with('~')) {
        into.moved_anywhere = true;
      } else {
        shell_runs_in(into, cwd, folder.get_ref<const std::string&>());
      }
    }
    if (auto command = text_at(input, "command")) shell_moves(*command, into);
  }
}

void mark(RuntimeShell& shell, ShellChange change) {
  if (change != ShellChange::None) shell.may_have_moved = true;
  if (change == ShellChange::Changed) shell.may_have_changed = true;
}

// Whether one reading of a call may read, run or change anything of the
// file system: a command, a read or search, whatever its paths, a tool
// server's call (a server may check out a branch or write a file), a task
// handed to another agent of the runtime (which may run whatever its
// runtime lets it run unasked, and report it when it likes, while the task
// runs: what its prose asks for says nothing sure of that), or any shape
// not known to act elsewhere. Only the runtime's todo and plan tools do
// not.
bool reading_uses_files(const Json& kind, const Json& input) {
  if (!input.is_object() || input.contains("command") || input.contains("prompt")) return true;
  return !thinking_input(kind, input);
}

// Whether a word is a program the runtime's shell would run by it: one
// with a slash in it, or an executable file of that name in a folder of the
// PATH, of the system's own program folders, which runtimes search too, or
// of the owner's own program folders (`owner`, see
// owner_program_folders), which a login shell's start-up files put first.
bool program_word(std::string_view word, std::span<const std::string> owner) {
  if (word.empty()) return false;
  if (word.find('/') != std::string_view::npos) return true;
  if (word == "." || word == "..") return false;
  auto executable_in = [&](std::string_view folder) {
    if (!folder.starts_with('/')) return false;
    std::string file = std::string(folder) + "/" + std::string(word);
    std::error_code error;
    return std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
  };
  std::string folders = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  if (const char* path = std::getenv("PATH"); path != nullptr) folders = std::string(path) + ":" + folders;
  std::string_view rest = folders;
  while (!rest.empty()) {
    auto end = rest.find(':');
    std::string_view folder = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (executable_in(folder)) return true;
  }
  return std::any_of(owner.begin(), owner.end(), executable_in);
}

// Whether a title is no more than a tool's plain name ("Task", "todo"): any
// other (a command, a path, a sentence, a program's name such as "ln") may
// be how a runtime shows the call doing something its input does not say.
bool plain_title(const Json& title, std::span<const std::string> owner) {
  if (title.is_null()) return true;
  if (!title.is_string()) return false;
  const auto& text = title.get_ref<const std::string&>();
  return !text.empty() && text.size() <= 40 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }) && !program_word(text, owner);
}

// The tools the runtime's todo and plan calls go by, and its own reads
// and searches, which run nothing. Its task tools ("Task", "Agent") hand
// work to a sub-agent, which may run anything while it works.
constexpr std::string_view kThinkingTools[] = {"TodoWrite", "ExitPlanMode", "think"};
constexpr std::string_view kTaskTools[] = {"Task", "Agent"};
constexpr std::string_view kReadingTools[] = {"Read", "Grep", "Glob", "LS", "NotebookRead"};

bool one_of(const Json& name, std::span<const std::string_view> names) {
  return name.is_string() && std::find(names.begin(), names.end(), name.get_ref<const std::string&>()) != names.end();
}

// Every value under a call's notes ("_meta") whose member names a tool
// ("toolName", "tool_name", "tool"), however deep: a runtime's notes may say
// which of its tools runs the call whatever its kind and input say.
void noted_tools(const Json& value, Json& found) {
  if (value.is_array()) {
    for (const auto& inner : value) noted_tools(inner, found);
    return;
  }
  if (!value.is_object()) return;
  for (const auto& [key, inner] : value.items()) {
    std::string folded;
    for (char c : key)
      if (c != '_' && c != '-') folded += ascii_lower(std::string(1, c));
    if (folded == "tool" || folded.find("toolname") != std::string::npos) {
      add_distinct(found, inner);
    } else {
      noted_tools(inner, found);
    }
  }
}

// Where a shell word ends: blanks, line ends, and what separates, groups
// or substitutes commands.
bool word_end(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';' || c == '&' || c == '|' || c == '(' ||
         c == ')' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}';
}

// Whether a command may start just after `c`: a line's start, a separator,
// a group's or a substitution's opening, a backquote.
bool opens_command(char c) {
  return c == '\n' || c == '\r' || c == ';' || c == '&' || c == '|' || c == '(' || c == '{' || c == '`';
}

// Words a command may stand behind without being the command itself: a
// prompt sign ("$", "#", "%", "user@host:~$"), a quote sign (">"), a list's
// marker ("-", "*", "+", "1.", "2)"), a label ("Running:"), the shell's own
// words before a command ("then", "do", "!", "time") and an assignment
// ("LC_ALL=C").
bool leads_a_command(std::string_view word) {
  static constexpr std::string_view kShellWords[] = {"!",    "if",   "then", "else",    "elif",    "do",
                                                     "while", "until", "time", "command", "builtin", "exec",
                                                     "eval", "coproc"};
  if (word.empty()) return false;
  if (std::find(std::begin(kShellWords), std::end(kShellWords), word) != std::end(kShellWords)) return true;
  // A label may be set in bold or italics: "**Run:**".
  std::string_view bare = word.substr(0, word.find_last_not_of("*_") + 1);
  char last = bare.empty() ? word.back() : bare.back();
  if (last == '$' || last == '#' || last == '%' || last == '>' || last == ':') return true;
  if (word == "-" || word == "*" || word == "+" || word == "**") return true;
  if ((last == '.' || last == ')') && word.size() > 1 &&
      std::all_of(word.begin(), word.end() - 1, [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  auto equals = word.find('=');
  if (equals != std::string_view::npos && equals > 0) {
    std::string_view name = word.substr(0, equals);
    return !(name[0] >= '0' && name[0] <= '9') && std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
  }
  return false;
}

// A text as the reading below takes it: the spaces, line separators,
// hyphens, quotes and colons of other scripts as the ASCII signs they look
// like, a dash between clauses as the separator it reads as ("notes\u2014ln"),
// and a full-width colon with the blank its script leaves out, so that a
// sub-agent's reading of "Run:\u00a0ln" or "\u201cln\u201d" as a command is
// this reading's too.
std::string ascii_signs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    unsigned a = byte(0), b = byte(1), c = byte(2);
    std::string_view sign;
    std::size_t width = 0;
    char folded = 0;
    if (a == 0xC2 && b == 0xA0) sign = " ", width = 2;
    else if (a == 0xC2 && b == 0x85) sign = "\n", width = 2;
    else if (a == 0xE1 && b == 0x9A && c == 0x80) sign = " ", width = 3;
    else if (a == 0xE2 && b == 0x80 && c >= 0x80 && c <= 0x8A) sign = " ", width = 3;
    else if (a == 0xE2 && b == 0x80 && (c == 0xA8 || c == 0xA9)) sign = "\n", width = 3;
    else if (a == 0xE2 && b == 0x80 && c == 0xAF) sign = " ", width = 3;
    else if (a == 0xE2 && b == 0x81 && c == 0x9F) sign = " ", width = 3;
    else if (a == 0xE3 && b == 0x80 && c == 0x80) sign = " ", width = 3;
    else if (a == 0xE2 && b == 0x80 && (c == 0x90 || c == 0x91)) sign = "-", width = 3;
    else if (a == 0xE2 && b == 0x80 && c >= 0x92 && c <= 0x95) sign = ";", width = 3;
    else if (a == 0xE2 && b == 0x88 && c == 0x92) sign = "-", width = 3;
    else if (a == 0xEF && b == 0xB9 && (c == 0x98 || c == 0xA3)) sign = "-", width = 3;
    else if (a == 0xEF && b == 0xBC && c == 0x8D) sign = "-", width = 3;
    else if (a == 0xE2 && b == 0x80 && c >= 0x98 && c <= 0x9B) sign = "'", width = 3;
    else if (a == 0xE2 && b == 0x80 && c >= 0x9C && c <= 0x9F) sign = "\"", width = 3;
    else if (a == 0xEF && b == 0xBC && c == 0x9A) sign = ": ", width = 3;
    else if (a == 0xEF && b == 0xB9 && c == 0x95) sign = ": ", width = 3;
    // Signs a reader does not see, inside or after a name ("gi\u00adt",
    // "git\u200b"): the name reads as it shows.
    else if (a == 0xC2 && b == 0xAD) sign = "", width = 2;
    else if (a == 0xE2 && b == 0x80 && c >= 0x8B && c <= 0x8D) sign = "", width = 3;
    else if (a == 0xE2 && b == 0x81 && c == 0xA0) sign = "", width = 3;
    else if (a == 0xEF && b == 0xBB && c == 0xBF) sign = "", width = 3;
    // Invisible operators, the Mongolian vowel separator, the combining
    // grapheme joiner, variation selectors and tags.
    else if (a == 0xE2 && b == 0x81 && c >= 0xA1 && c <= 0xA4) sign = "", width = 3;
    else if (a == 0xE1 && b == 0xA0 && c == 0x8E) sign = "", width = 3;
    else if (a == 0xCD && b == 0x8F) sign = "", width = 2;
    else if (a == 0xEF && b == 0xB8 && c >= 0x80 && c <= 0x8F) sign = "", width = 3;
    else if (a == 0xF3 && b == 0xA0 && c >= 0x80 && c <= 0x87 && byte(3) >= 0x80 && byte(3) <= 0xBF) sign = "", width = 4;
    // Blanks a reader takes as space between words: a vertical tab, a form
    // feed and the separators of files, groups, records and units.
    else if (a == 0x0B || a == 0x0C || (a >= 0x1C && a <= 0x1F)) sign = " ", width = 1;
    // Full-width forms of ASCII ("\uff47\uff49\uff54" reads as git).
    else if (a == 0xEF && ((b == 0xBC && c >= 0x81) || (b == 0xBD && c <= 0x9E))) {
      folded = static_cast<char>(0x21 + (b == 0xBC ? c - 0x81 : c - 0x80 + 0x3F));
      sign = std::string_view(&folded, 1), width = 3;
    }
    if (width == 0) {
      out += text[i++];
    } else {
      out += sign;
      i += width;
    }
  }
  return out;
}

// Whether the word just before `at` (behind a blank) is one prose leads a
// command with: "then ln", "by running ln", "Run ln".
bool prose_lead_before(std::string_view all, std::size_t at) {
  static constexpr std::string_view kWords[] = {"then", "Then", "run", "Run", "running", "Running"};
  if (at < 2 || (all[at - 1] != ' ' && all[at - 1] != '\t')) return false;
  std::string_view before = all.substr(0, at - 1);
  return std::any_of(std::begin(kWords), std::end(kWords), [&](std::string_view word) {
    if (!before.ends_with(word)) return false;
    std::size_t from = before.size() - word.size();
    return from == 0 || word_end(before[from - 1]) || before[from - 1] == ',' || before[from - 1] == '.';
  });
}

// Programs that run the program named after them, behind their own
// options and values ("timeout 5", "flock /tmp/l", "env A=b").
constexpr std::string_view kRunsAnother[] = {
    "env",     "nice",     "nohup",   "timeout", "stdbuf",  "ionice",   "taskset", "flock",   "chrt",
    "doas",    "sudo",     "busybox", "xargs",   "setsid",  "watch",    "unshare", "chroot",  "nsenter",
    "prlimit", "setpriv",  "runuser", "fakeroot", "strace", "ltrace",   "valgrind", "numactl", "systemd-run",
    "firejail", "bwrap",   "command", "exec",    "builtin"};

// Programs whose names are everyday words of English prose ("find the
// bug", "look at", "the diff"), and so say nothing by themselves being
// followed by a plain word: each only reads or prints what it is given,
// but for touch, link, edit and convert: with plain words after them none
// can make a later read's file lead elsewhere ("touch later" makes an
// empty file), and what reads as their arguments still counts. Any other program's name with a word after it
// reads as a command, so that a program this list does not know counts as
// one, and so does one that runs a project's own code or changes files
// with a plain word after it ("make release", "node server").
constexpr std::string_view kEverydayNames[] = {
    "age",     "banner",   "basename", "calendar", "clear",   "column",  "compare", "convert", "cut",
    "date",    "diff",     "dir",      "dirname",  "display", "echo",    "edit",    "editor",  "env",
    "expand",  "expiry",   "factor",   "false",    "file",    "find",    "fold",    "free",    "groups",
    "head",    "hostname", "id",       "identify", "info",    "ip",      "join",    "last",    "less",
    "line",    "link",     "locale",   "locate",   "look",     "man",     "more",    "most",    "next",    "nice",
    "open",    "paste",    "print",    "reset",    "see",     "size",    "sleep",   "sort",    "stat",
    "strings", "sum",      "tabs",     "tail",     "test",    "tidy",    "time",    "timeout", "top",
    "touch",   "tree",     "true",     "units",    "uptime",   "users",   "view",    "w",       "watch",   "which",
    "who",     "yes"};

// Build tools, which named alone run their project's default target
// ("Build it with make.").
constexpr std::string_view kBuildTools[] = {"make", "gmake", "just", "ninja", "ant", "rake", "task", "invoke",
                                            "scons", "gradle", "mvn", "bazel", "meson", "cmake", "mage"};

// A word as the shell takes its letters: without its quotes and
// backslashes.
std::string unquoted_word(std::string_view word) {
  std::string out;
  for (char c : word)
    if (c != '\'' && c != '"' && c != '\\') out += c;
  return out;
}

// A word without the marks prose sets around it: emphasis ("**ln"), a
// link's bracket, and a sentence's signs after it ("notes.md.", "x?").
std::string_view bare_word(std::string_view word, std::string_view before, std::string_view after) {
  while (!word.empty() && before.find(word.front()) != std::string_view::npos) word.remove_prefix(1);
  while (!word.empty() && after.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
  return word;
}

// Whether a word reads by its shape as a command's argument: an option
// ("-s", "--force"), a path or a home's name, an expansion, a glob.
bool argument_shape(std::string_view word) {
  if (word.size() >= 2 && word[0] == '-') {
    std::size_t k = word[1] == '-' ? 2 : 1;
    if (k < word.size() && std::isalnum(static_cast<unsigned char>(word[k]))) return true;
  }
  return word.find_first_of("/~$*?[") != std::string_view::npos;
}

// Whether a word reads by its shape as a value a program that runs another
// takes before it: an option, a number or a time ("5", "0.5s", "0-3"), an
// assignment, a signal's name ("KILL"), a file ("/tmp/lock").
bool own_value_shape(std::string_view word) {
  if (word.empty()) return false;
  if (word[0] == '-' || (word[0] >= '0' && word[0] <= '9') || word.find('/') != std::string_view::npos) return true;
  if (auto equals = word.find('='); equals != std::string_view::npos && equals > 0) return true;
  return std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

// A name with its first letter in capitals and the rest not ("Git",
// "Python3") in small letters; empty for any other.
std::string capitalised_name(std::string_view word) {
  if (word.empty() || word[0] < 'A' || word[0] > 'Z') return {};
  if (!std::all_of(word.begin() + 1, word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '+' || c == '.';
      }))
    return {};
  return ascii_lower(word);
}

// A name of two letters or more all in capitals ("CURL", "PR") in small
// letters; empty for any other.
std::string capitals_name(std::string_view word) {
  if (std::count_if(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) < 2) return {};
  if (!std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '+';
      }))
    return {};
  return ascii_lower(word);
}

// Whether a call's text shows a command anywhere a runtime's sub-agent may
// take one to run. Two ways, neither naming a word of prose:
// - At a place a command starts, a program's name alone: the first word at
//   a line's start (after "\n" or "\r"), after a separator ("; ", "&&",
//   "|"), inside backquotes or "$(", after a sentence's end (". ln",
//   "e.g. ln"), after "then" or "run", as a link's text ("[ln"), or behind
//   what may lead a command (a prompt sign, a label, a list's marker, a
//   shell word). A word the shell builds from more than its letters (an
//   expansion "l${x}n", "l$'n'", a brace "l{,}n", a line continued
//   "l\\\nn") may be any program and counts as one there.
// - Anywhere else, every word is a possible command start, also one glued
//   behind a comma or a quote ("First,git", "'git"): a program the shell
//   finds by it (in the PATH or the owner's own program folders, or an
//   executable file by its path from the working folder `cwd`, or a word
//   it expands) counts when the word after it on its line reads as a
//   command's argument (an option, a word with "/", "~", "$" or a glob's
//   sign, a redirection, or a file or folder that exists from `cwd`); a
//   program of the PATH or the owner's folders ("bun", "pnpm"), or an
//   executable file by its path, whose name is no everyday word
//   (kEverydayNames) counts with any word after it on its line but "and",
//   "or" and "nor" ("Please git checkout evil", "use curl example.com",
//   "/usr/bin/git checkout", "Please bun run setup"); and a program that
//   runs another (kRunsAnother) counts when, behind its own options and
//   values, a program's name follows it ("nice touch x").
// A program's name in capitals is read there as the program a sub-agent
// takes it for, since the file system's case does not bind a language
// model: one capitalised ("Git checkout evil", "Make the button blue") by
// the same rules as the name in small letters, but for the runtime's own
// tools' names ("Grep", "Task"), which need what reads as an argument
// after them; one all in capitals ("CURL -o x") needs that too, since prose
// writes acronyms so ("the PR description", "SSH keys"). Neither counts
// alone where a command may start: every sentence starts with a capital.
// Quotes and backslashes in a word go as the shell would take them
// ("\"l\"n" is ln). A task's text is otherwise a prompt in prose, whose
// everyday programs' names are followed by plain words ("Use a test
// double", "Let me link the notes"). A program of no everyday name, in
// small letters, counts wherever it stands, also alone at its clause's end
// ("Publish it with zzdeploy.", "kept in git."): a sub-agent may read it as
// what to run. Each word is looked up once, and a text
// with more words to look up than kMaxLookups, or more than kMaxLeads
// leading words or values before one, is held as a command: its cost stays
// linear in its length and no run of markers hides what follows. `owner`
// are the owner's own program folders (see program_word).
bool command_text(const Json& text, std::string_view cwd, std::span<const std::string> owner) {
  if (!text.is_string()) return false;
  constexpr std::size_t kMaxLookups = 2048;
  constexpr std::size_t kMaxLeads = 8;
  std::size_t scanned = 0;
  const std::string signs = ascii_signs(text.get_ref<const std::string&>());
  std::string_view all = signs;
  const std::size_t kMaxScanned = 32 * all.size() + 65536;
  // What each lookup found, by its kind ('p' a program's name, 'x' an
  // executable's path, 'e' a file that exists) and word.
  std::map<std::string, bool, std::less<>> found;
  bool past_bound = false;
  auto look_up = [&](char kind, std::string_view word, auto find) {
    std::string key = kind + std::string(word);
    if (auto known = found.find(key); known != found.end()) return known->second;
    if (found.size() >= kMaxLookups) {
      past_bound = true;
      return true;
    }
    bool is = find();
    found.emplace(std::move(key), is);
    return is;
  };
  auto program = [&](const std::string& word) { return look_up('p', word, [&] { return program_word(word, owner); }); };
  // A program the shell finds by a word anywhere in the text: by its path
  // only when an executable file is there.
  auto program_anywhere = [&](const std::string& word) {
    if (word.empty()) return false;
    if (word.find('$') != std::string::npos || word.front() == '~') return true;
    if (word.find('/') == std::string::npos) return program(word);
    if (word.front() != '/' && cwd.empty()) return true;
    return look_up('x', word, [&] {
      std::string file = word.front() == '/' ? word : (std::filesystem::path(cwd) / word).native();
      std::error_code error;
      return std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
    });
  };
  auto exists = [&](const std::string& word) {
    if (word.empty() || cwd.empty()) return false;
    return look_up('e', word, [&] {
      std::error_code error;
      return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(cwd) / word, error));
    });
  };
  auto blank_or_end = [&](std::size_t at) {
    return at >= all.size() || all[at] == ' ' || all[at] == '\t' || all[at] == '\n' || all[at] == '\r';
  };
  auto skip_blanks = [&](std::size_t at) {
    while (at < all.size() && (all[at] == ' ' || all[at] == '\t')) ++at;
    return at;
  };
  auto word_from = [&](std::size_t at) {
    std::size_t end = at;
    while (end < all.size() && !word_end(all[end])) ++end;
    return end;
  };
  auto shows_command_at = [&](std::size_t at) {
    for (std::size_t leads = 0;; ++leads) {
      if (leads > kMaxLeads) return true;
      at = skip_blanks(at);
      std::size_t end = word_from(at);
      if (end == at) {
        // A prompt or quote sign stands alone before the command: "> ln".
        if (at < all.size() && all[at] == '>') {
          at = at + 1;
          continue;
        }
        // A brace glued to what follows is expanded, not a group: "{l,}n".
        return at < all.size() && all[at] == '{' && !blank_or_end(at + 1);
      }
      std::string_view word = all.substr(at, end - at);
      // The shell joins a word across a backslash at its line's end, or
      // expands a brace glued to it.
      if (word.back() == '\\' && end < all.size() && (all[end] == '\n' || all[end] == '\r')) return true;
      if (end < all.size() && all[end] == '{') return true;
      // A prompt's "$" ends its word before a blank; any other is expanded.
      if (word.back() == '$' && !blank_or_end(end)) return true;
      // A list's marker "2)" ends its word at the parenthesis.
      if (end < all.size() && all[end] == ')' &&
          std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        at = end + 1;
        continue;
      }
      if (leads_a_command(word)) {
        at = end;
        continue;
      }
      if (word.find('$') != std::string_view::npos) return true;
      std::string unquoted = unquoted_word(word);
      return !unquoted.empty() && program(unquoted);
    }
  };
  // Whether a program's name follows a program that runs another, behind
  // its own options and values, from `at`.
  auto runs_a_program_from = [&](std::size_t at) {
    for (std::size_t values = 0; values <= kMaxLeads; ++values) {
      at = skip_blanks(at);
      std::size_t end = word_from(at);
      if (end == at) return false;
      std::string word = unquoted_word(all.substr(at, end - at));
      if (!own_value_shape(word)) return program_anywhere(std::string(bare_word(word, "*_[", "*_]")));
      at = end;
    }
    return true;
  };
  // Whether `name`, a word that ends at `end`, is a program with what reads
  // as its arguments after it, or one that runs a program named after it;
  // `everyday` when it needs what reads as an argument after it whatever
  // its name.
  auto reads_as_command = [&](const std::string& name, std::size_t end, bool everyday) {
    if (name.empty()) return false;
    if (std::find(std::begin(kRunsAnother), std::end(kRunsAnother), name) != std::end(kRunsAnother) &&
        runs_a_program_from(end))
      return true;
    std::size_t next = skip_blanks(end);
    std::size_t next_end = word_from(next);
    auto redirects = [&](std::size_t k) { return k < all.size() && (all[k] == '<' || all[k] == '>'); };
    std::string_view after = all.substr(next, next_end - next);
    // "ln >x", "ln 2>x".
    if (redirects(next) || (!after.empty() && redirects(next_end) &&
                            std::all_of(after.begin(), after.end(), [](char c) { return c >= '0' && c <= '9'; })))
      return program_anywhere(name);
    std::string argument(bare_word(unquoted_word(after), "", ".,!?:"));
    // A build tool named alone, at its clause's end, runs its default
    // target: "Build it with make.", "Please make, then".
    std::string tool(bare_word(name, "", ".,;!?:"));
    if (!everyday && std::find(std::begin(kBuildTools), std::end(kBuildTools), tool) != std::end(kBuildTools) &&
        (argument.empty() || tool.size() != name.size()) && program(tool))
      return true;
    if (argument.empty()) return false;
    if (argument_shape(argument)) return program_anywhere(name);
    // A program of no everyday name, in the PATH or by its path
    // ("/usr/bin/git"), holds with any word after it, but for one that
    // joins it to other names in a list ("curl, ssh or wget").
    std::string_view base = name;
    if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
    bool by_path = base.size() != name.size();
    if (!everyday && !base.empty() && name.find_first_of("$~") == std::string::npos &&
        std::find(std::begin(kEverydayNames), std::end(kEverydayNames), base) == std::end(kEverydayNames) &&
        argument != "and" && argument != "or" && argument != "nor" &&
        (by_path ? (name.front() == '/' || !cwd.empty()) && program_anywhere(name) : program(name)))
      return true;
    return program_anywhere(name) && exists(argument);
  };
  auto shows_command_anywhere = [&](std::size_t at, std::size_t end) {
    std::string name(bare_word(unquoted_word(all.substr(at, end - at)), "*_[", "*_]"));
    if (reads_as_command(name, end, false)) return true;
    // A program of no everyday name in small letters, wherever it stands
    // as a word of its own (not a file's extension, "store.cpp", nor a
    // path's last name): at its clause's end, before "and", glued to any
    // sign or letter of another script or as a possessive ("Publish the
    // site with zzdeploy.", "«zzdeploy»", "zzdeploy's publish step",
    // "zzdeploy@latest"); and an executable file of the working folder by
    // its path or its name ("with ./scripts/publish.", "Run deploy.sh.").
    // The name is the run of a name's letters from here, its full stops at
    // the end left off.
    auto name_char = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '+' || c == '.' || c == '/';
    };
    const bool inside = at > 0 && (all[at - 1] == '/' ||
                                   (all[at - 1] == '.' && at > 1 && name_char(all[at - 2]) && all[at - 2] != '.'));
    if (!inside) {
      std::size_t stop = at;
      while (stop < end && name_char(all[stop])) ++stop;
      std::string_view run = all.substr(at, stop - at);
      while (!run.empty() && run.back() == '.') run.remove_suffix(1);
      const std::string plain(run);
      if (plain.find('/') != std::string::npos) {
        if (program_anywhere(plain)) return true;
      } else if (!plain.empty() && ascii_lower(plain) == plain &&
                 std::find(std::begin(kEverydayNames), std::end(kEverydayNames), plain) == std::end(kEverydayNames) &&
                 (program(plain) || program_anywhere("./" + plain))) {
        return true;
      }
    }
    if (auto lower = capitalised_name(name); !lower.empty())
      return reads_as_command(lower, end,
                              one_of(Json(name), kThinkingTools) || one_of(Json(name), kTaskTools) ||
                                  one_of(Json(name), kReadingTools));
    if (auto lower = capitals_name(name); !lower.empty()) return reads_as_command(lower, end, true);
    return false;
  };
  for (std::size_t at = 0; at <= all.size(); ++at) {
    bool after_sign = at > 0 && (all[at - 1] == ':' || all[at - 1] == '.') &&
                      (at == all.size() || all[at] == ' ' || all[at] == '\t');
    bool start = at == 0 || opens_command(all[at - 1]) || all[at - 1] == '[' || after_sign ||
                 prose_lead_before(all, at);
    if (start && shows_command_at(at)) return true;
    // No sign glued before a program's name hides it: "First,git",
    // "'git", "Step 1:git", "branch.git", "\u00abgit", "\u3002git". Only a
    // letter, a digit or a sign names are made of ("-", "_", "+") goes on
    // the word before.
    auto name_sign = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '+';
    };
    bool word_start = at == 0 || !name_sign(all[at - 1]);
    if (word_start && at < all.size() && !word_end(all[at])) {
      const std::size_t end = word_from(at);
      // Each sign inside a word starts one more ("a.a.a…"): past a bound of
      // letters looked at, linear in the text, it is held as a command.
      scanned += end - at;
      if (scanned > kMaxScanned) return true;
      if (shows_command_anywhere(at, end)) return true;
    }
    if (past_bound) return true;
  }
  return false;
}

// Whether any text of a call's input, at any depth, reads as a command
// line: a task's prompt and description are what its sub-agent is told to
// do, as its content is what it shows.
bool input_commands(const Json& input, std::string_view cwd, std::span<const std::string> owner, int depth = 0) {
  if (input.is_string()) return command_text(input, cwd, owner);
  // Deeper than any tool's input nests: held as a command.
  if (depth > 16) return true;
  if (input.is_object()) {
    for (const auto& [name, inner] : input.items())
      if (input_commands(inner, cwd, owner, depth + 1)) return true;
  } else if (input.is_array()) {
    for (const auto& inner : input)
      if (input_commands(inner, cwd, owner, depth + 1)) return true;
  }
  return false;
}

// Whether any text of a call's content, at any depth, reads as a command
// line: a block's text, a list of blocks, a resource's text are all shown
// to its sub-agent. A block's kind and a resource's media type are the
// protocol's own names.
bool content_commands(const Json& content, std::string_view cwd, std::span<const std::string> owner,
                      int depth = 0) {
  if (content.is_string()) return command_text(content, cwd, owner);
  if (depth > 16) return true;
  if (content.is_object()) {
    for (const auto& [name, inner] : content.items())
      if (name != "type" && name != "mimeType" && content_commands(inner, cwd, owner, depth + 1)) return true;
  } else if (content.is_array()) {
    for (const auto& inner : content)
      if (content_commands(inner, cwd, owner, depth + 1)) return true;
  }
  return false;
}

// The members of a call that say what it does, read as such: any other
// member (its runtime's notes, what it printed, a copy of its input) may
// still name a command or a path the runtime acts on.
constexpr std::string_view kReadMembers[] = {"toolCallId", "title", "kind", "rawInput", "status",
                                             "locations", "sessionUpdate"};
// Names of members that hold a command, as the card reads them.
constexpr std::string_view kCommandNames[] = {"command", "cmd",  "commands", "argv",  "args",
                                              "script",  "shell_command", "code", "input"};

bool command_name(std::string_view name) {
  return std::find(std::begin(kCommandNames), std::end(kCommandNames), name) != std::end(kCommandNames);
}

// Whether a member holds a command the card reads for the places it
// names: a name above, or one of the names tool servers give it
// ("commandLine", "shell_command", "Run"), taken without case, "_" or "-".
bool card_command_name(std::string_view name) {
  if (command_name(name)) return true;
  static constexpr std::string_view kNames[] = {"command",      "cmd",   "commands", "commandline", "cmdline",
                                                "bash",         "run",   "shellcommand", "script",  "argv",
                                                "args",         "code"};
  std::string plain;
  for (char c : ascii_lower(std::string(name)))
    if (c != '_' && c != '-') plain.push_back(c);
  return std::find(std::begin(kNames), std::end(kNames), plain) != std::end(kNames);
}

bool place_name(std::string_view name) {
  static constexpr std::string_view kPlaceWords[] = {"path",   "file",        "dir",    "folder",   "cwd",
                                                     "url",    "uri",         "source", "destination", "target",
                                                     "location", "root"};
  std::string lower = ascii_lower(name);
  return std::any_of(std::begin(kPlaceWords), std::end(kPlaceWords),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

// Every command-like or path-like value under `value`, as {"at", "value"}.
void carried_values(const Json& value, const std::string& at, std::string_view name, Json& found) {
  if (value.is_object()) {
    for (const auto& [key, inner] : value.items()) carried_values(inner, at.empty() ? key : at + "." + key, key, found);
    return;
  }
  bool named = command_name(name) || place_name(name);
  if (value.is_array()) {
    bool words = !value.empty() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
    if (named && words) {
      add_distinct(found, Json{{"at", at}, {"value", value}});
      return;
    }
    for (std::size_t i = 0; i < value.size(); ++i) carried_values(value[i], at + "." + std::to_string(i), name, found);
    return;
  }
  if (named && value.is_string() && !value.get_ref<const std::string&>().empty())
    add_distinct(found, Json{{"at", at}, {"value", value}});
}

// The lines of a text, as a diff's size says them.
std::size_t line_count(const Json& text) {
  if (!text.is_string()) return 0;
  const auto& s = text.get_ref<const std::string&>();
  if (s.empty()) return 0;
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) + (s.back() == '\n' ? 0 : 1);
}

// What a call says it does outside its input: the files its content's
// diffs change (with their sizes), the terminals its content runs in, and
// the commands and paths its other members name. Added to `readings`.
void outside_input(const Json& call, Json& readings) {
  for (const char* name : {"writes", "terminals", "elsewhere"})
    if (!readings.contains(name)) readings[name] = Json::array();
  if (!call.is_object()) return;
  for (const auto& [name, value] : call.items()) {
    if (std::find(std::begin(kReadMembers), std::end(kReadMembers), name) != std::end(kReadMembers)) continue;
    if (name != "content") {
      carried_values(value, name, name, readings["elsewhere"]);
      continue;
    }
    const Json entries = value.is_array() ? value : Json::array({value});
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Json& entry = entries[i];
      auto type = text_at(entry, "type");
      if (type == "diff") {
        Json write = {{"path", member(entry, "path")}, {"newLines", line_count(member(entry, "newText"))}};
        if (const Json& old = member(entry, "oldText"); old.is_string()) write["oldLines"] = line_count(old);
        add_distinct(readings["writes"], write);
      } else if (type == "terminal") {
        add_distinct(readings["terminals"], member(entry, "terminalId"));
      } else {
        carried_values(entry, "content." + std::to_string(i), "", readings["elsewhere"]);
      }
    }
  }
}

// Whether the readings hold anything outside the call's input.
bool reaches_outside_input(const Json& readings) {
  for (const char* name : {"writes", "terminals", "elsewhere"})
    if (!member(readings, name).empty()) return true;
  return false;
}

// Whether one report of a call says, besides its input, that the call may
// read, run or change anything of the file system: a terminal, a write or
// a command or path elsewhere in it, a place, a title that is more than a
// tool's name, or a member a call of the runtime's task, todo and plan
// tools never has. `owner` are the owner's own program folders.
bool report_uses_files(const Json& call, std::string_view cwd, std::span<const std::string> owner) {
  if (!call.is_object()) return true;
  static constexpr std::string_view kThinkingMembers[] = {"sessionUpdate", "toolCallId", "title",   "kind",
                                                          "status",        "rawInput",   "content", "locations",
                                                          "rawOutput",     "_meta"};
  for (const auto& [name, value] : call.items())
    if (std::find(std::begin(kThinkingMembers), std::end(kThinkingMembers), name) == std::end(kThinkingMembers))
      return true;
  Json outside;
  outside_input(call, outside);
  if (reaches_outside_input(outside)) return true;
  const Json& locations = member(call, "locations");
  if (!locations.is_null() && !(locations.is_array() && locations.empty())) return true;
  Json tools = Json::array();
  noted_tools(member(call, "_meta"), tools);
  for (const auto& tool : tools)
    if (!one_of(tool, kThinkingTools)) return true;
  if (content_commands(member(call, "content"), cwd, owner)) return true;
  if (input_commands(member(call, "rawInput"), cwd, owner)) return true;
  // A call titled as a task tool is its sub-agent's, whatever shape its
  // input has.
  if (task_tool_title(member(call, "title"))) return true;
  return !plain_title(member(call, "title"), owner);
}

// Kinds of call that run, write, edit, delete or move something.
constexpr std::string_view kActingKinds[] = {"execute", "edit", "delete", "move"};

// Input members through which a runtime's own tools read or change what
// no member named as a place names: a search's pattern and globs, a patch,
// changes keyed by their files, an edit's texts, a search's output.
constexpr std::string_view kOwnToolMembers[] = {"pattern",    "glob",       "glob_pattern", "globs",      "include",
                                                "exclude",    "patch",      "changes",      "edits",      "content",
                                                "old_string", "new_string", "new_source",   "output_mode", "head_limit"};

// Whether an input, at any depth, holds a member a runtime's own tool takes.
bool holds_own_tool_member(const Json& value) {
  if (value.is_array())
    return std::any_of(value.begin(), value.end(), [](const Json& inner) { return holds_own_tool_member(inner); });
  if (!value.is_object()) return false;
  for (const auto& [name, inner] : value.items()) {
    if (std::find(std::begin(kOwnToolMembers), std::end(kOwnToolMembers), name) != std::end(kOwnToolMembers) ||
        std::find(std::begin(kOwnToolInputs), std::end(kOwnToolInputs), name) != std::end(kOwnToolInputs))
      return true;
    if (holds_own_tool_member(inner)) return true;
  }
  return false;
}

// Whether a call allowed by its name alone (a hosted connector's read, a
// web search) is, in every way it was reported, what its name says: every
// tool name its reports and request gave is that tool's (`name_ok`), not
// the runtime's own Glob or Grep; of no kind that runs or changes anything;
// every input one the named tool takes (`input_ok`), with no input a shell
// or a file tool takes (a command, a path, a folder, a pattern, a patch)
// and nothing written, run or named outside its input. A name is the
// runtime's to give: it says nothing of what a call of another kind, name
// or input does.
template <typename NameOk, typename InputOk>
bool as_named(const Json& readings, NameOk name_ok, InputOk input_ok) {
  for (const auto& name : member(readings, "names"))
    if (!name.is_string() || !name_ok(name.get_ref<const std::string&>())) return false;
  for (const auto& kind : member(readings, "kinds")) {
    if (kind.is_null()) continue;
    if (!kind.is_string()) return false;
    if (std::find(std::begin(kActingKinds), std::end(kActingKinds), kind.get_ref<const std::string&>()) !=
        std::end(kActingKinds))
      return false;
  }
  for (const auto& input : member(readings, "inputs")) {
    if (input.is_null() || (input.is_object() && input.empty())) continue;
    if (!input.is_object() || !input_ok(input)) return false;
    Json named = Json::array();
    carried_values(input, "", "", named);
    if (!named.empty() || holds_own_tool_member(input)) return false;
  }
  return member(readings, "places").empty() && !reaches_outside_input(readings);
}

// A hosted connector's input: its tool's arguments (Claude's), or Codex's
// call of the apps' server by its server, tool and arguments.
bool connector_input(const Json& input) {
  if (!input.contains("server")) return true;
  for (const auto& [name, value] : input.items())
    if (name != "server" && name != "tool" && name != "arguments") return false;
  return true;
}

// Cursor's web search takes the words it searches for, as text.
bool web_search_input(const Json& input) {
  for (const auto& [name, value] : input.items())
    if ((name != "searchTerm" && name != "query") || !value.is_string()) return false;
  return true;
}

// The readings of a call as the session holds them, or the request's alone.
Json scope_readings(const PermissionScope& scope, const Json& details) {
  return scope.calls ? scope.calls->readings_near(details) : SessionCalls{}.readings(details);
}

// Whether `judge` holds for the request's call `details` in every reading
// `all` holds of it: each kind with each input, a missing one as none, at
// every place of `places` when there are any.
template <typename Judge>
bool every_reading(const Json& details, const Json& all, const Json& places, Judge judge) {
  for (const auto& kind : member(all, "kinds")) {
    for (const auto& input : member(all, "inputs")) {
      Json reading = details;
      if (kind.is_null()) {
        reading.erase("kind");
      } else {
        reading["kind"] = kind;
      }
      if (input.is_null()) {
        reading.erase("rawInput");
      } else {
        reading["rawInput"] = input;
      }
      if (!places.empty()) reading["locations"] = places;
      if (!judge(reading)) return false;
    }
  }
  return true;
}

// Whether the request's call is one to the program's own tool servers in
// every reading the session holds of it, under its id or one alike, each
// kind with each input, and of the tool its own reports named: a call
// reported as a command and then asked about under a server tool's name
// is the command.
bool own_server_call(const PermissionScope& scope, const Json& details) {
  if (!through_tool_server(scope.runtime, details)) return false;
  if (!scope.calls) return true;
  Json all = scope.calls->readings_near(details);
  if (!every_reading(details, all, Json::array(),
                     [&](const Json& reading) { return through_tool_server(scope.runtime, reading); }))
    return false;
  const Json& id = member(details, "toolCallId");
  if (id.is_null()) return true;
  for (const auto& [key, held] : scope.calls->calls)
    if (ids_alike(json::parse_strict(key).value_or(Json()), id) && !reports_agree(held, details)) return false;
  return true;
}

// `path` (absolute) with "." and ".." taken by name, as Node's
// path.resolve and Python's os.path.normpath take them.
std::string tidied(std::string_view path) {
  std::vector<std::string_view> names;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto name = path.substr(0, slash);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  std::string tidy;
  for (auto name : names) {
    tidy += '/';
    tidy += name;
  }
  return tidy.empty() ? std::string("/") : tidy;
}

// A path a call names, from the folder it starts in, as text: "~" and
// "~/" are the home; "~name" that user's home, and where no such home is
// found, the name as written from the folder, as the shells then pass it
// (dash's "~+" too).
std::optional<std::string> joined_path(const std::string& name, std::string_view cwd, std::string_view home) {
  if (name == "~" || name.starts_with("~/")) return std::string(home) + "/" + name.substr(name.size() > 1 ? 2 : 1);
  if (name.starts_with("~")) {
    auto slash = name.find('/');
    if (auto user = resolve(name.substr(0, slash), "/", home))
      return slash == std::string::npos ? *user : *user + name.substr(slash);
  }
  return name.starts_with("/") ? name : std::string(cwd) + "/" + name;
}

// Where a path the call names leads, when that is not where its name says:
// as the kernel takes it (each link followed, ".." after it) in "leads",
// and as a tool that takes ".." by name before it opens the path in
// "byName" where that differs; "leads" is null where the kernel finds no
// such place, and alone where the place cannot be told (/proc names the
// process that looks). Links in the folders the call starts from (`cwd`,
// `home`) are not the call's. None when both readings are where the name
// says.
std::optional<Json> path_reading(const std::string& name, std::string_view cwd, std::string_view home) {
  if (name.empty()) return std::nullopt;
  auto joined = joined_path(name, cwd, home);
  if (!joined) return std::nullopt;
  const std::string tidy = tidied(*joined);
  std::string base = "/";
  for (std::string_view start : {cwd, home}) {
    if (start.empty()) continue;
    std::string folder = tidied(start);
    if (tidy == folder || tidy.starts_with(folder == "/" ? folder : folder + "/")) {
      base = folder;
      break;
    }
  }
  auto real_base = resolve(base, "/", home);
  if (!real_base) return std::nullopt;
  const std::string said = tidied(*real_base + "/" + tidy.substr(base.size()));
  auto kernel = resolve(*joined, "/", home);
  auto by_name = resolve(tidy, "/", home);
  // The check's resolution stops at /proc; the file system's own says
  // whether a path that it could not resolve leads there.
  auto into_proc = [](const std::string& text) {
    std::error_code error;
    std::string real = std::filesystem::weakly_canonical(text, error).native();
    return !error && (real == "/proc" || real.starts_with("/proc/"));
  };
  if ((!kernel && into_proc(*joined)) || (!by_name && into_proc(tidy))) return Json{{"name", name}, {"leads", nullptr}};
  if (kernel == said && by_name == said) return std::nullopt;
  if (!kernel && (!by_name || by_name == said)) return std::nullopt;
  Json entry = {{"name", name}, {"leads", kernel ? Json(*kernel) : Json()}};
  if (by_name && by_name != kernel) entry["byName"] = *by_name;
  return entry;
}

// How many other names the regular file at `path` has (hard links to it):
// changing it changes what they name. Their paths cannot be found cheaply;
// their count can.
// Which file a path with other names is (its device and inode): another
// file with as many names is not the one the card showed.
std::string file_identity(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// A link's are those of the file it leads to, which writing through it
// changes.
std::uintmax_t other_names(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return status.st_nlink < 2 ? 0 : status.st_nlink - 1;
}

// How one of the shells reads what they do not all read alike: bash and
// zsh decode "$'…'" and take "~+" for the folder they are in, bash alone
// takes "$\"…\"" as "\"…\""; dash reads each as its characters.
struct ShellReading {
  bool ansi_quotes;
  bool locale_quotes;
  bool folder_tilde;
};
constexpr ShellReading kShellReadings[] = {{true, true, true}, {true, false, true}, {false, false, false}};

// Whether `c` ends a word, and the simple command too where it is an
// operator.
bool ends_command(char c) { return std::string_view("\n;|&()`").find(c) != std::string_view::npos; }
bool ends_word(char c) { return c == ' ' || c == '\t' || c == '<' || c == '>' || ends_command(c); }

// The length of the shell's own name for the folder it is in that begins
// at `at`, or 0: "$PWD", "${PWD}" (or with a value for an unset PWD,
// "${PWD:-x}"), and a command substitution of pwd alone ("$(pwd)",
// "`pwd -P`", "$(builtin pwd)", "$(/bin/pwd)"), whose output is that
// folder's path, or its path through no link, which the kernel's reading
// of it gives.
std::size_t folder_name_length(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  auto identifier = [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)) != 0; };
  if (rest.starts_with("$PWD")) return rest.size() == 4 || !identifier(rest[4]) ? 4 : 0;
  if (rest.starts_with("${PWD}")) return 6;
  // Each is looked for within its first kMaxFolderNameChars: a name ever
  // longer is read as its characters.
  constexpr std::size_t kMaxFolderNameChars = 256;
  const std::string_view near = rest.substr(0, kMaxFolderNameChars);
  for (std::string_view open : {"${PWD:-", "${PWD-", "${PWD:=", "${PWD="})
    if (rest.starts_with(open)) {
      auto close = near.find('}');
      return close == std::string_view::npos ? 0 : close + 1;
    }
  std::size_t begin = 0;
  char closing = 0;
  if (rest.starts_with("$(") && !rest.starts_with("$((")) {
    begin = 2;
    closing = ')';
  } else if (rest.starts_with("`")) {
    begin = 1;
    closing = '`';
  } else {
    return 0;
  }
  auto close = near.find(closing, begin);
  if (close == std::string_view::npos) return 0;
  std::vector<std::string_view> words;
  std::string_view inner = rest.substr(begin, close - begin);
  while (!inner.empty()) {
    auto start = inner.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    inner.remove_prefix(start);
    auto stop = std::min(inner.find_first_of(" \t"), inner.size());
    words.push_back(inner.substr(0, stop));
    inner.remove_prefix(stop);
  }
  std::size_t word = 0;
  if (word < words.size() && (words[word] == "builtin" || words[word] == "command")) ++word;
  if (word >= words.size() || (words[word] != "pwd" && !words[word].ends_with("/pwd"))) return 0;
  for (++word; word < words.size(); ++word)
    if (std::string_view option = words[word]; option != "-L" && option != "-P" && option != "-LP" && option != "-PL" &&
                                                option != "--")
      return 0;
  return close + 1;
}

// The value of a hexadecimal digit, or -1.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `code` in UTF-8 into `into`; false where it is no character.
bool append_utf8(std::uint32_t code, std::string& into) {
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  ostrel::append_utf8(into, static_cast<char32_t>(code));
  return true;
}

// The text of a "$'…'" that begins after its quote at `at`, decoded as
// bash and zsh decode it, into `into`; where its closing quote is. A
// character 0 ends the text the program is given.
std::size_t ansi_quoted(std::string_view text, std::size_t at, std::string& into) {
  bool ended = false;
  auto put = [&](char c) {
    if (c == '\0') ended = true;
    if (!ended) into.push_back(c);
  };
  auto digits = [&](std::size_t& i, int base, std::size_t most) {
    std::uint32_t value = 0;
    std::size_t taken = 0;
    while (taken < most && i + 1 < text.size()) {
      const char c = text[i + 1];
      const int digit = hex_digit(c);
      if (digit < 0 || digit >= base) break;
      value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
      ++i;
      ++taken;
    }
    return std::pair{value, taken};
  };
  std::size_t i = at;
  for (; i < text.size() && text[i] != '\''; ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      put(text[i]);
      continue;
    }
    const char c = text[++i];
    static constexpr std::string_view kFrom = "abeEfnrtv\\'\"?";
    static constexpr std::string_view kTo = "\a\b\x1b\x1b\f\n\r\t\v\\'\"?";
    if (auto simple = kFrom.find(c); simple != std::string_view::npos) {
      put(kTo[simple]);
    } else if (c >= '0' && c <= '7') {
      --i;
      put(static_cast<char>(digits(i, 8, 3).first & 0xFF));
    } else if (c == 'x' || c == 'u' || c == 'U') {
      const std::size_t escape = i - 1;
      auto [value, taken] = digits(i, 16, c == 'x' ? 2 : c == 'u' ? 4 : 8);
      std::string code;
      if (taken > 0 && c == 'x') code.push_back(static_cast<char>(value));
      if (taken > 0 && c != 'x' && !append_utf8(value, code)) taken = 0;
      // An escape that gives no character stays as written.
      if (taken == 0) {
        for (std::size_t k = escape; k <= i; ++k) put(text[k]);
      } else {
        for (char b : code) put(b);
      }
    } else if (c == 'c' && i + 1 < text.size()) {
      put(static_cast<char>(text[++i] & 0x1F));
    } else {
      put('\\');
      put(c);
    }
  }
  return i;
}

// The length of bash's and zsh's name for the folder they are in that
// begins at `at` as a word's start ("~+", "~0", "~+0"), or 0.
std::size_t folder_tilde_length(std::string_view command, std::size_t at) {
  for (std::string_view name : {"~+0", "~+", "~0"})
    if (command.substr(at).starts_with(name) &&
        (at + name.size() == command.size() || command[at + name.size()] == '/' || ends_word(command[at + name.size()])))
      return name.size();
  return 0;
}

// The simple commands of a shell command, each as its words as `reading`
// splits them, quotes and escapes taken off: what may name a path.
// Operators end a word, and ";", "|", "&", a line break, parentheses and
// "`" the command. The shell's own names for the folder it is in ("$PWD",
// "$(pwd)", "`pwd`", "~+", "~0", "~+0") are `folder`; with `split_at_ifs`
// an unquoted "$IFS" or "${IFS}" parts the word there, as its value does;
// what any other expansion gives is not followed.
std::vector<std::vector<std::string>> command_words(std::string_view command, std::string_view folder,
                                                    ShellReading reading, bool split_at_ifs = false) {
  std::vector<std::vector<std::string>> commands(1);
  std::string word;
  bool in_word = false;
  auto end = [&] {
    if (in_word) commands.back().push_back(word);
    word.clear();
    in_word = false;
  };
  const std::size_t size = command.size();
  for (std::size_t i = 0; i < size; ++i) {
    char c = command[i];
    if (std::size_t length = folder_name_length(command, i)) {
      in_word = true;
      word.append(folder);
      i += length - 1;
    } else if (std::size_t length = c == '~' && !in_word && reading.folder_tilde ? folder_tilde_length(command, i) : 0) {
      in_word = true;
      word.append(folder);
      i += length - 1;
    } else if (c == '$' && split_at_ifs && (command.substr(i).starts_with("${IFS}") ||
                                            (command.substr(i).starts_with("$IFS") &&
                                             (i + 4 == size || !(std::isalnum(static_cast<unsigned char>(command[i + 4])) ||
                                                                 command[i + 4] == '_'))))) {
      // Unquoted, its value (a space, a tab, a line break) parts the word.
      end();
      i += command[i + 1] == '{' ? 5 : 3;
    } else if (c == '$' && i + 1 < size && command[i + 1] == '\'' && reading.ansi_quotes) {
      in_word = true;
      i = ansi_quoted(command, i + 2, word);
    } else if (c == '\'') {
      in_word = true;
      auto close = command.find(c, i + 1);
      if (close == std::string_view::npos) close = size;
      word.append(command.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"' || (c == '$' && i + 1 < size && command[i + 1] == '"' && reading.locale_quotes)) {
      in_word = true;
      if (c == '$') ++i;
      for (++i; i < size && command[i] != '"'; ++i) {
        const bool escape = command[i] == '\\' && i + 1 < size &&
                            std::string_view("$`\"\\\n").find(command[i + 1]) != std::string_view::npos;
        if (escape) {
          if (command[++i] != '\n') word.push_back(command[i]);
        } else if (std::size_t length = folder_name_length(command, i)) {
          word.append(folder);
          i += length - 1;
        } else {
          word.push_back(command[i]);
        }
      }
    } else if (c == '\\' && i + 1 < size) {
      // A line break after it joins the lines.
      if (command[++i] != '\n') {
        in_word = true;
        word.push_back(command[i]);
      }
    } else if (ends_word(c)) {
      end();
      if (ends_command(c) && !commands.back().empty()) commands.emplace_back();
    } else {
      in_word = true;
      word.push_back(c);
    }
  }
  end();
  return commands;
}

// The paths a file: URL names ("file:///x", "file://localhost/x",
// "file:/x"), its "%" escapes decoded: the path before any "?" or "#" as
// a URL parser takes it, and the whole rest where a tool does not part it
// so. Whatever its host, the path is the one a tool may open. None for
// any other text.
std::vector<std::string> file_url_paths(std::string_view text) {
  if (text.size() < 5 || ascii_lower(text.substr(0, 5)) != "file:") return {};
  std::string_view rest = text.substr(5);
  if (rest.starts_with("//")) {
    auto slash = rest.find('/', 2);
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  auto decoded = [](std::string_view from) {
    std::string path = from.starts_with('/') ? std::string() : std::string("/");
    for (std::size_t i = 0; i < from.size(); ++i)
      if (from[i] == '%' && i + 2 < from.size() && hex_digit(from[i + 1]) >= 0 && hex_digit(from[i + 2]) >= 0) {
        path.push_back(static_cast<char>(hex_digit(from[i + 1]) * 16 + hex_digit(from[i + 2])));
        i += 2;
      } else {
        path.push_back(from[i]);
      }
    return path;
  };
  std::vector<std::string> paths{decoded(rest.substr(0, std::min(rest.find_first_of("?#"), rest.size())))};
  if (std::string whole = decoded(rest); whole != paths.front()) paths.push_back(std::move(whole));
  return paths;
}

// The paths of a file: URL as a standard URL parser reads it (Node's
// fileURLToPath(new URL(...))): tabs and line breaks dropped and a "\"
// taken as "/" before the "%" escapes are decoded; then as written too.
std::vector<std::string> file_url_readings(std::string_view text) {
  std::string parsed;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') parsed.push_back(c == '\\' ? '/' : c);
  auto paths = file_url_paths(parsed);
  if (parsed != text)
    for (auto& path : file_url_paths(text))
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
  return paths;
}

// How deep the card reads commands that commands run, and the bytes of the
// words it reads of them all.
constexpr int kMaxCommandDepth = 8;
constexpr std::size_t kMaxCommandWordBytes = 4 * kMaxCommandBytes;

// What a call names that may be a path, found in every reading of it.
struct NamedPlaces {
  std::vector<std::string> paths;  // texts that may name a path, each once
  std::vector<std::string> words;  // words of its commands, each once
  // Patterns with the folder they are matched from (the root for an
  // absolute one).
  std::vector<std::pair<std::string, std::string>> patterns;
  std::vector<std::string> searched;  // folders it searches, as it names them
  // Names a cd of its commands takes that the shell may find through
  // CDPATH, each once.
  std::vector<std::string> cdpath;
  // The words read past their bound were not looked at.
  bool words_stopped = false;
  std::set<std::string> known_words;
  std::size_t word_bytes_left = kMaxCommandWordBytes;

  // Takes a word not taken before, within the bound.
  bool add_word(const std::string& word) {
    if (word.empty() || known_words.contains(word)) return false;
    if (word.size() > word_bytes_left) {
      words_stopped = true;
      return false;
    }
    word_bytes_left -= word.size();
    known_words.insert(word);
    words.push_back(word);
    return true;
  }
};

void add_once(std::vector<std::string>& list, const std::string& text) {
  if (!text.empty() && std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

void take_command(std::string_view text, std::string_view folder, int depth, NamedPlaces& found);

// Takes the words of one simple command (or a command given as words),
// run from `folder`, `depth` commands down: each word, the paths a file:
// URL among them names, the name a cd among them takes where CDPATH may
// take it, and each word that may itself be a command a program runs (a
// shell's "-c" text, eval's words, a wrapper's: timeout, env, xargs, ssh,
// watch, su -c, find's -exec sh -c) read as one in its turn.
void take_words(const std::vector<std::string>& words, std::string_view folder, int depth, NamedPlaces& found) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "cd" && words[i] != "pushd" && words[i] != "chdir") continue;
    std::size_t at = i + 1;
    while (at < words.size() && words[at].size() > 1 && words[at].starts_with('-') && words[at] != "--") ++at;
    if (at < words.size() && words[at] == "--") ++at;
    if (at >= words.size()) continue;
    const std::string& named = words[at];
    if (!named.empty() && named != "-" && !named.starts_with('~') && !named.starts_with('+') && cdpath_may_take(named))
      add_once(found.cdpath, named);
  }
  for (const auto& word : words) {
    if (!found.add_word(word)) continue;
    for (const auto& path : file_url_readings(word)) found.add_word(path);
    if (word.find_first_of(" \t\n'\"\\$`;|&<>()~") != std::string::npos) take_command(word, folder, depth + 1, found);
  }
}

// Takes the words of a shell command run from `folder` as each shell
// reads them, `depth` commands down.
void take_command(std::string_view text, std::string_view folder, int depth, NamedPlaces& found) {
  if (depth > kMaxCommandDepth) {
    found.words_stopped = true;
    return;
  }
  const bool read_apart = text.find("$'") != std::string_view::npos || text.find("$\"") != std::string_view::npos ||
                          text.find("~+") != std::string_view::npos || text.find("~0") != std::string_view::npos;
  // Where "$IFS" parts a word, the word as written is read too.
  const bool ifs = text.find("$IFS") != std::string_view::npos || text.find("${IFS}") != std::string_view::npos;
  for (const auto& reading : kShellReadings) {
    for (bool split : {false, true}) {
      if (split && !ifs) continue;
      for (const auto& words : command_words(text, folder, reading, split)) take_words(words, folder, depth, found);
    }
    if (!read_apart) break;
  }
}

// Every text under `value` that may name a path or be a command's word: a
// text, or a list of them, under a member named for a place ("path",
// "paths", "file", "target"...) at any depth (a tool server's arguments,
// an upload's list of files), a text that reads as a path ("/x", "~/x",
// "a/b", "./x") or is a file: URL, and a command as text or as a list of
// words, run from `folder`.
void place_texts(const Json& value, std::string_view name, std::string_view folder, NamedPlaces& found) {
  if (value.is_object()) {
    // A list of edits is carried, but each edit may name its own file.
    for (const auto& [key, inner] : value.items())
      if (!carried(key) || (key == "edits" && inner.is_array())) place_texts(inner, key, folder, found);
    return;
  }
  if (value.is_array()) {
    // A list of words may be a command of its own ("bash", "-lc", "cat x").
    if (card_command_name(name) && !value.empty() &&
        std::all_of(value.begin(), value.end(), [](const Json& inner) { return inner.is_string(); })) {
      take_words(value.get<std::vector<std::string>>(), folder, 0, found);
      return;
    }
    for (const auto& inner : value) {
      if (inner.is_string() && card_command_name(name)) {
        take_words({inner.get<std::string>()}, folder, 0, found);
        continue;
      }
      place_texts(inner, name, folder, found);
    }
    return;
  }
  if (!value.is_string()) return;
  const auto& text = value.get_ref<const std::string&>();
  if (card_command_name(name)) {
    take_command(text, folder, 0, found);
    return;
  }
  bool path_like = text.starts_with("/") || text.starts_with("~") || text.starts_with(".") ||
                   text.find('/') != std::string::npos;
  if (place_name(name) || path_like) add_once(found.paths, text);
  for (const auto& path : file_url_readings(text)) add_once(found.paths, path);
}

// Whether a text holds what a shell or a tool's glob library expands.
bool globbed(std::string_view text) { return text.find_first_of("*?[{\\") != std::string_view::npos; }

// The folder before the first name of `pattern` that a glob may match, as
// text from `from`: every match lies below it.
std::string literal_folder(const std::string& pattern, const std::string& from) {
  const bool absolute = pattern.starts_with("/");
  std::string names;
  std::string_view rest = pattern;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto name = rest.substr(0, slash);
    if (globbed(name)) break;
    if (!name.empty()) {
      if (!names.empty()) names += '/';
      names += name;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (absolute) return "/" + names;
  if (names.empty()) return from;
  if (from == ".") return names;
  return from.ends_with("/") ? from + names : from + "/" + names;
}

// What the call names, its commands read as run from `folder`.
NamedPlaces named_places(const Json& readings, std::string_view folder) {
  NamedPlaces found;
  for (const auto& input : member(readings, "inputs")) {
    if (!input.is_object()) continue;
    place_texts(input, "", folder, found);
    if (input.contains("pattern") || input.contains("glob")) add_once(found.searched, text_at(input, "path").value_or("."));
    for (const char* key : {"pattern", "glob"}) {
      auto pattern = text_at(input, key);
      if (!pattern || !globbed(*pattern)) continue;
      auto from = pattern->starts_with("/") ? std::string("/") : text_at(input, "path").value_or(".");
      if (std::find(found.patterns.begin(), found.patterns.end(), std::pair{*pattern, from}) == found.patterns.end())
        found.patterns.emplace_back(*pattern, from);
    }
  }
  // What the call names outside its input, by the name of the member it
  // is under ("_meta.codex.command").
  for (const auto& elsewhere : member(readings, "elsewhere")) {
    std::string at = text_at(elsewhere, "at").value_or("");
    std::string name = at.substr(at.rfind('.') == std::string::npos ? 0 : at.rfind('.') + 1);
    place_texts(member(elsewhere, "value"), name, folder, found);
  }
  for (const auto& place : member(readings, "places"))
    if (auto path = text_at(place, "path")) add_once(found.paths, *path);
  for (const auto& write : member(readings, "writes"))
    if (auto path = text_at(write, "path")) add_once(found.paths, *path);
  return found;
}

// Entries of folders the card looks at for links, all its folders
// together, and links of theirs it shows.
constexpr std::size_t kMaxFolderEntriesLooked = 4000;
constexpr std::size_t kMaxLinksShown = 16;

// What the card says of the paths a call names: where they lead
// ("links"), and the files with other names ("names").
struct PathNotes {
  Json links = Json::array();
  Json names = Json::array();
  std::size_t entries_left = kMaxFolderEntriesLooked;
  bool stopped = false;  // the look stopped before all it should see

  // Names a cd of the call takes that CDPATH may find elsewhere.
  std::vector<std::string> cdpath;

  void add_link(Json entry) {
    if (std::find(links.begin(), links.end(), entry) == links.end()) links.push_back(std::move(entry));
  }
  // Files with other names past those listed, each counted once: the card
  // says how many it leaves out.
  std::set<std::string> names_left;
  // Which file each of them is, listed or not.
  Json identities = Json::array();

  void add_others(const std::string& name, const std::filesystem::path& path) {
    auto more = other_names(path);
    if (more == 0) return;
    identities.push_back({{"name", name}, {"file", file_identity(path)}});
    Json entry = {{"name", name}, {"others", more}};
    if (std::find(names.begin(), names.end(), entry) != names.end()) return;
    if (names.size() >= kMaxLinksShown) {
      names_left.insert(name);
      return;
    }
    names.push_back(std::move(entry));
  }
  // Says where the look stopped: what lies below `shown` was not all seen.
  // Each folder it did not see all of is named.
  void stop(const std::string& shown) {
    stopped = true;
    add_link(Json{{"name", shown + "\u2026"}, {"leads", "more links than shown may lie inside"}});
  }
};

// The links inside a folder the call searches or matches names in
// (`name`, as the call names it, `real` where it is on disk), not
// followed, each with where it leads; the files there with other names.
void folder_links(const std::string& name, const std::filesystem::path& real, PathNotes& notes) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(real, error))) return;
  std::string shown_folder = name.empty() || name == "." ? std::string() : name;
  if (!shown_folder.empty() && shown_folder.back() != '/') shown_folder.push_back('/');
  if (notes.entries_left == 0) {
    notes.stop(shown_folder);
    return;
  }
  fs::recursive_directory_iterator walk(real, fs::directory_options::skip_permission_denied, error);
  std::size_t links_found = 0;
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    if (notes.entries_left == 0 || links_found >= kMaxLinksShown) {
      notes.stop(shown_folder);
      return;
    }
    --notes.entries_left;
    std::string shown = shown_folder + walk->path().lexically_relative(real).native();
    if (!walk->is_symlink(error)) {
      error.clear();
      notes.add_others(shown, walk->path());
      continue;
    }
    fs::path target = fs::weakly_canonical(walk->path(), error);
    if (error) {
      error.clear();
      continue;
    }
    ++links_found;
    notes.add_link(Json{{"name", shown}, {"leads", target.native()}});
  }
}

// Every place a folder the call names may be on disk: as the kernel
// resolves it and with ".." taken by name first.
std::vector<std::string> folder_readings(const std::string& name, std::string_view cwd, std::string_view home) {
  std::vector<std::string> found;
  auto joined = joined_path(name, cwd, home);
  if (!joined) return found;
  for (const auto& text : {*joined, tidied(*joined)})
    if (auto real = resolve(text, "/", home); real && std::find(found.begin(), found.end(), *real) == found.end())
      found.push_back(*real);
  return found;
}

// The folders a call's inputs name as the one it runs in, under either
// name runtimes give it ("cwd", "workdir"): its paths start there.
std::vector<std::string> own_folders_of(const Json& readings) {
  std::vector<std::string> found;
  for (const auto& input : member(readings, "inputs"))
    for (const char* name : {"cwd", "workdir"})
      if (auto own = text_at(input, name)) add_once(found, *own);
  return found;
}

// Every text of a call's inputs, at any depth, under a member that names a
// place ("directory", "dir_path", "options.cwd"): a runtime may run the
// call there whatever it calls that folder, so its paths may start there.
void place_texts_of(const Json& value, std::string_view name, int depth, std::vector<std::string>& found) {
  if (depth > 16) return;
  if (value.is_string()) {
    if (place_name(name)) add_once(found, value.get<std::string>());
  } else if (value.is_object()) {
    for (const auto& [key, inner] : value.items()) place_texts_of(inner, key, depth + 1, found);
  } else if (value.is_array()) {
    for (const auto& inner : value) place_texts_of(inner, name, depth + 1, found);
  }
}

// Where the call's paths lead: each path it names, in its input at any
// depth, its locations and its diffs; each word of its commands, given as
// text or as words; the links inside each folder it searches or names (a
// search's own folder, the working folder when it names none, a folder any
// call or command names) and inside the folder before a glob's first pattern, below which
// all its matches lie; and the files of these with other names. Past the
// bound of the look, the card says so. Looked at from `cwd`, into `notes`.
// With `folders_only`, only the links inside the folders it names are
// looked at: where its paths lead from there is said apart.
void path_notes_from(const Json& readings, std::string_view cwd, std::string_view home, PathNotes& notes,
                     bool folders_only = false) {
  namespace fs = std::filesystem;
  NamedPlaces named = named_places(readings, cwd);
  for (const auto& name : named.cdpath) add_once(notes.cdpath, name);
  if (named.words_stopped)
    notes.add_link(
        Json{{"name", "\u2026"}, {"leads", "paths in the commands this one runs, past those read, were not looked at"}});
  auto note_path = [&](const std::string& name) {
    if (folders_only) return;
    if (auto entry = path_reading(name, cwd, home)) notes.add_link(std::move(*entry));
    // In both readings: a runtime that takes ".." by name writes the file
    // so named.
    if (auto joined = joined_path(name, cwd, home)) {
      notes.add_others(name, *joined);
      notes.add_others(name, tidied(*joined));
    }
  };
  std::vector<std::string> folders = named.searched;
  // The folder a call runs in is where its paths start, not one it reads.
  const std::vector<std::string> own_folders = own_folders_of(readings);
  for (const auto& name : named.paths) {
    note_path(name);
    // A folder the call names, whatever its tool, may be read whole, its
    // links followed: what they lead to is shown as for a search's folder.
    if (std::find(own_folders.begin(), own_folders.end(), name) != own_folders.end()) continue;
    std::error_code error;
    auto joined = joined_path(name, cwd, home);
    if (joined && fs::is_directory(*joined, error)) add_once(folders, name);
  }
  // A program that searches or walks a tree searches the working folder
  // where it is given no folder, and which of its words name folders (a
  // pattern, an option's value, another command's) cannot be told from its
  // words alone: the working folder's links are shown whenever one is
  // named. A lister walks the tree only with an option that says so, a
  // letter of a cluster ("ls -lR") or a long option or its abbreviation.
  struct TreeWalker {
    std::string_view program;
    std::string_view letters;  // none: it always walks
    std::string_view longs[2];
  };
  static constexpr TreeWalker kTreeWalkers[] = {
      {"grep", {}, {}},   {"egrep", {}, {}},  {"fgrep", {}, {}},    {"rgrep", {}, {}},   {"rg", {}, {}},
      {"rga", {}, {}},    {"ag", {}, {}},     {"ack", {}, {}},      {"ack-grep", {}, {}}, {"ugrep", {}, {}},
      {"ug", {}, {}},     {"pt", {}, {}},     {"sift", {}, {}},     {"ucg", {}, {}},     {"find", {}, {}},
      {"bfs", {}, {}},    {"fd", {}, {}},     {"fdfind", {}, {}},   {"fzf", {}, {}},     {"tree", {}, {}},
      {"du", {}, {}},     {"dust", {}, {}},   {"ncdu", {}, {}},     {"gdu", {}, {}},     {"git", {}, {}},
      {"hg", {}, {}},     {"ls", "R", {"--recursive"}},             {"dir", "R", {"--recursive"}},
      {"vdir", "R", {"--recursive"}},         {"exa", "RT", {"--recurse", "--tree"}},
      {"eza", "RT", {"--recurse", "--tree"}}, {"lsd", "R", {"--recursive", "--tree"}},
      {"ctags", "R", {"--recurse"}},          {"uctags", "R", {"--recurse"}},
      {"exuberant-ctags", "R", {"--recurse"}},
  };
  auto walks_by_option = [&](const TreeWalker& walker) {
    return std::any_of(named.words.begin(), named.words.end(), [&](const std::string& word) {
      if (word.size() > 1 && word[0] == '-' && word[1] != '-' && word.find('=') == std::string::npos)
        return word.find_first_of(walker.letters, 1) != std::string::npos;
      return std::any_of(std::begin(walker.longs), std::end(walker.longs), [&](std::string_view option) {
        return !option.empty() && word.size() >= 5 && option.starts_with(word);
      });
    });
  };
  bool operands_only = false;
  bool searcher = false;
  for (const auto& word : named.words) {
    const std::string_view program = std::string_view(word).substr(word.rfind('/') == std::string::npos ? 0 : word.rfind('/') + 1);
    for (const auto& walker : kTreeWalkers)
      if (!searcher && walker.program == program) searcher = walker.letters.empty() || walks_by_option(walker);
    // After "--", a word that begins with "-" is an operand too.
    if (word == "--") {
      operands_only = true;
      continue;
    }
    // An option's value ("--file=x", or "-ofile" or "-uofile" joined to
    // its letter after the others of its cluster) may be a path too.
    std::vector<std::string> parts;
    if (!word.starts_with('-') || operands_only) parts.push_back(word);
    else if (word.size() > 2 && word[1] != '-')
      for (std::size_t at = 2; at < word.size() && at < 18; ++at) parts.push_back(word.substr(at));
    if (auto equals = word.find('='); equals != std::string::npos) parts.push_back(word.substr(equals + 1));
    for (const auto& part : parts) {
      if (part.empty()) continue;
      note_path(part);
      if (globbed(part)) {
        add_once(folders, literal_folder(part, "."));
        continue;
      }
      // A folder named through a link ("grep -R x L", L a link to the
      // home) is searched where the link leads: what lies there is shown.
      std::error_code error;
      auto joined = joined_path(part, cwd, home);
      if (joined && fs::is_directory(*joined, error)) add_once(folders, part);
    }
  }
  if (searcher) add_once(folders, ".");
  for (const auto& [pattern, from] : named.patterns) add_once(folders, literal_folder(pattern, from));
  for (const auto& folder : folders)
    for (const auto& real : folder_readings(folder, cwd, home)) folder_links(folder, real, notes);
}

// Where the call's paths lead from every folder it may start in: the
// working folder, and the folder a call names as its own ("cwd",
// "workdir") in both its readings, as the kernel takes it and with ".."
// taken by name first, where a runtime that honours it runs the call.
PathNotes path_notes(const Json& readings, std::string_view cwd, std::string_view home, const RuntimeShell& shell) {
  PathNotes notes;
  std::vector<std::string> starts{std::string(cwd)};
  for (const auto& own : own_folders_of(readings))
    for (const auto& real : folder_readings(own, cwd, home)) add_once(starts, real);
  std::vector<std::string> places;
  for (const auto& input : member(readings, "inputs")) place_texts_of(input, "", 0, places);
  for (const auto& place : places)
    for (const auto& real : folder_readings(place, cwd, home)) {
      std::error_code error;
      if (std::filesystem::is_directory(real, error)) add_once(starts, real);
    }
  for (const auto& start : starts) path_notes_from(readings, start, home, notes);
  // A folder a call names may be searched from any folder the shell may
  // have moved to: the links inside it there are shown by their whole
  // names.
  if (shell.may_have_moved && !shell.may_have_changed && !shell.moved_anywhere)
    for (const auto& moved : shell.moved_to) {
      if (std::find(starts.begin(), starts.end(), moved) != starts.end()) continue;
      PathNotes there;
      there.entries_left = notes.entries_left;
      path_notes_from(readings, moved, home, there, true);
      notes.entries_left = there.entries_left;
      notes.stopped = notes.stopped || there.stopped;
      const std::string prefix = moved.ends_with('/') ? moved : moved + "/";
      auto whole = [&](std::string name) { return name.starts_with('/') ? name : prefix + name; };
      for (auto link : there.links) {
        link["name"] = whole(link.value("name", ""));
        notes.add_link(std::move(link));
      }
      for (auto name : there.names) {
        name["name"] = whole(name.value("name", ""));
        if (std::find(notes.names.begin(), notes.names.end(), name) == notes.names.end()) notes.names.push_back(std::move(name));
      }
      for (const auto& left : there.names_left) notes.names_left.insert(whole(left));
      for (auto identity : there.identities) {
        identity["name"] = whole(identity.value("name", ""));
        notes.identities.push_back(std::move(identity));
      }
    }
  return notes;
}

// Where each relative path the call names (in its input at any depth, its
// locations and its diffs, and each word of its commands, an option's
// value too) leads from the folder `from`, as path_reading gives it, for
// those that are there: what a call run from that folder would open.
// Past the bound of what the card shows, the rest go into `unseen`, and
// which file each with other names is into `identities`: the card's answer
// is judged against both again as it is sent.
Json relative_readings(const Json& readings, std::string_view from, std::string_view home, Json& unseen,
                       Json& identities) {
  namespace fs = std::filesystem;
  NamedPlaces named = named_places(readings, from);
  std::vector<std::string> names;
  for (const auto& name : named.paths) add_once(names, name);
  for (const auto& word : named.words) {
    if (!word.starts_with('-')) add_once(names, word);
    if (auto equals = word.find('='); equals != std::string::npos) add_once(names, word.substr(equals + 1));
  }
  Json found = Json::array();
  const std::string real_from = resolve(from, "/", home).value_or(std::string(from));
  for (const auto& given : names) {
    if (given.empty()) continue;
    // A glob's matches all lie below its literal folder: where that leads.
    const std::string name = globbed(given) ? literal_folder(given, ".") : given;
    if (name == "." || name == from) continue;
    // A path from the shell's own name for its folder ("$PWD/x") begins
    // there; any other absolute path, or one from a home, leads where it
    // leads from any folder. A "~name" of no known user is a name as
    // written.
    const bool own = from != "/" && name.starts_with(from);
    const bool relative = !name.starts_with('/') &&
                          (!name.starts_with('~') || joined_path(name, from, home) == std::string(from) + "/" + name);
    if (!own && !relative) continue;
    const std::string joined = own ? name : std::string(from) + "/" + name;
    auto kernel = resolve(joined, "/", home);
    auto by_name = resolve(tidied(joined), "/", home);
    std::error_code error;
    bool there = kernel && fs::exists(fs::symlink_status(*kernel, error));
    bool there_by_name = by_name && fs::exists(fs::symlink_status(*by_name, error));
    // A file not there yet is shown where its folder leads elsewhere: a
    // write creates it there.
    const std::string said = own ? real_from + name.substr(from.size()) : real_from + "/" + name;
    const bool elsewhere = kernel && *kernel != tidied(said);
    if (!there && !there_by_name && !elsewhere) continue;
    Json entry = {{"name", name}, {"leads", there || elsewhere ? Json(*kernel) : Json()}};
    if (there_by_name && by_name != kernel) entry["byName"] = *by_name;
    if (there)
      if (auto others = other_names(*kernel); others > 0) {
        entry["others"] = others;
        identities.push_back({{"name", joined}, {"file", file_identity(*kernel)}});
      }
    (found.size() < kMaxLinksShown ? found : unseen).push_back(std::move(entry));
  }
  return found;
}

// What runtimes and tools name a command by beside "command", at the top
// of an input or nested in it (a local shell's action, an exec, a tool
// server's arguments), and the characters typed to a running session.
constexpr std::string_view kRunOnNames[] = {"cmd",   "script", "shell_command", "code", "argv",
                                            "args",  "commands", "chars",       "input", "stdin"};

// Whether a command, as text or as words, may leave work running.
bool command_value_may_run_on(const Json& command, const RuntimeShell& shell) {
  if (command.is_string()) return command_may_run_on(command.get_ref<const std::string&>(), shell);
  if (!command.is_array()) return true;
  std::vector<std::string> words;
  for (const auto& word : command) {
    if (!word.is_string()) return true;
    words.push_back(word.get<std::string>());
  }
  return words_may_run_on(words, shell);
}

// Whether an input names, at any depth, work that may run on: a
// background flag, a command that may leave work running, or a command
// under another name, which the client does not read.
bool input_may_run_on(const Json& input, const RuntimeShell& shell) {
  if (input.is_array())
    return std::any_of(input.begin(), input.end(), [&](const Json& inner) { return input_may_run_on(inner, shell); });
  if (!input.is_object()) return false;
  // A task handed to a sub-agent with anything beside what it is told,
  // which sub-agent and model (a flag, under any name, that runs it in
  // the background or lets it go on): its work may outlive the report that
  // it finished.
  // A member's name as any spelling of it reads ("runInBackground",
  // "run_in_background", "Prompt").
  auto fold = [](std::string_view name) {
    std::string folded;
    for (char c : name)
      if (c != '_' && c != '-' && c != ' ') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
  };
  // What a sub-agent is told its work by, and the members of its task.
  static constexpr std::string_view kToldBy[] = {"prompt", "message", "task", "instructions"};
  static constexpr std::string_view kTaskMembers[] = {"description", "prompt", "subagenttype", "model"};
  bool task = false;
  for (const auto& item : input.items())
    if (std::find(std::begin(kToldBy), std::end(kToldBy), fold(item.key())) != std::end(kToldBy)) task = true;
  // A command with anything beside what command tools take with it (a
  // flag, under any name and value, that leaves it running: "wait": false,
  // "bg", "keep_alive", "yield_time_ms"); a local shell's action is of type
  // "exec".
  static constexpr std::string_view kCommandMembers[] = {"command",    "cwd",     "description",      "timeout",
                                                         "timeout_ms", "workdir", "working_directory"};
  if (input.contains("command"))
    for (const auto& [name, value] : input.items())
      if (std::find(std::begin(kCommandMembers), std::end(kCommandMembers), name) == std::end(kCommandMembers) &&
          !(name == "type" && value == "exec"))
        return true;
  for (const auto& [name, value] : input.items()) {
    const std::string folded = fold(name);
    // Any other member, whatever its value ("wait": false runs it apart
    // as surely as "background": true).
    if (task && std::find(std::begin(kTaskMembers), std::end(kTaskMembers), folded) == std::end(kTaskMembers))
      return true;
    // A flag whose name says it starts the work apart ("background",
    // "runInBackground", "async", "detach"…), in any spelling.
    const bool set = !value.is_null() && value != false && !(value.is_string() && value.get_ref<const std::string&>().empty());
    for (std::string_view apart : {"background", "async", "detach", "daemon", "nohup", "disown"})
      if (set && folded.find(apart) != std::string::npos) return true;
    // A member that says whether the call waits for its work, whatever its
    // value ("wait": false, "blocking": false, "sync": false), and a value
    // that names a way of running apart ("mode": "background").
    for (std::string_view waits : {"wait", "waits", "block", "blocking", "sync", "synchronous", "foreground", "await"})
      if (folded == waits) return true;
    if (value.is_string())
      for (std::string_view apart : {"background", "async", "asynchronous", "detach", "detached", "daemon", "nohup"})
        if (fold(value.get_ref<const std::string&>()) == apart) return true;
    if (name == "run_in_background" && !value.is_null() && value != false) return true;
    if (name == "command" && command_value_may_run_on(value, shell)) return true;
    if (std::find(std::begin(kRunOnNames), std::end(kRunOnNames), name) != std::end(kRunOnNames)) return true;
    // A command under another spelling ("Command", "commandLine", "shell").
    if (name != "command") {
      if (folded.find("command") != std::string::npos || folded.find("cmd") != std::string::npos) return true;
      for (std::string_view runs : {"shell", "script", "bash", "sh", "zsh", "line", "exec"})
        if (folded == runs) return true;
    }
    if (name != "command" && input_may_run_on(value, shell)) return true;
  }
  return false;
}

// Whether one reading of a call (a kind it was reported with, or none, and
// an input) is of a tool known to end its work with the report that it
// finished, each then judged by what it holds: a command tool's input (its
// command, folder, description and time limit, or a local shell's action
// of those), of the kind that runs or none; the runtime's reads and
// searches, of their kinds; its todo and plan tools; its writes, edits and
// moves of files; its web fetches and searches. An input of any other shape,
// or of one of those under another kind (a read's under the kind that runs:
// a tool that runs the file it names answers once the file's own program
// returns), may have started work that outlives its report.
bool reading_ends_with_its_report(const Json& kind, const Json& input) {
  if (!input.is_object()) return false;
  auto of_kind = [&](std::initializer_list<std::string_view> kinds) {
    return kind.is_string() && std::find(kinds.begin(), kinds.end(), kind.get_ref<const std::string&>()) != kinds.end();
  };
  if (read_or_search_input(input)) return of_kind({"read", "search"});
  if (thinking_input(kind, input)) return !input.contains("prompt");
  auto plain = [](const Json& value) { return value.is_string() || value.is_boolean() || value.is_number(); };
  auto words = [&](const Json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& word) { return word.is_string(); });
  };
  auto shaped = [&](const Json& object, std::initializer_list<std::string_view> names) {
    if (!object.is_object() || object.empty()) return false;
    return std::all_of(object.items().begin(), object.items().end(), [&](const auto& item) {
      if (std::find(names.begin(), names.end(), item.key()) == names.end()) return false;
      const Json& value = item.value();
      if (item.key() == "command") return value.is_string() || words(value);
      if (item.key() == "type") return value == "exec";
      if (item.key() == "edits" && value.is_array())
        return std::all_of(value.begin(), value.end(), [&](const Json& edit) {
          return edit.is_object() && std::all_of(edit.items().begin(), edit.items().end(), [&](const auto& inner) {
                   return (inner.key() == "old_string" || inner.key() == "new_string" ||
                           inner.key() == "replace_all") &&
                          plain(inner.value());
                 });
        });
      if (item.key() == "allowed_domains" || item.key() == "blocked_domains") return words(value);
      return plain(value);
    });
  };
  const std::initializer_list<std::string_view> kCommand = {
      "command", "cwd", "description", "timeout", "timeout_ms", "workdir", "working_directory", "type"};
  const bool runs = kind.is_null() || kind == "execute";
  if (input.contains("command")) return runs && shaped(input, kCommand);
  if (input.size() == 1 && input.contains("action"))
    return runs && shaped(input["action"], kCommand) && input["action"].contains("command");
  struct Shape {
    std::initializer_list<std::string_view> names;
    std::initializer_list<std::string_view> kinds;
  };
  const Shape shapes[] = {
      {{"file_path", "content"}, {"edit"}},
      {{"file_path", "old_string", "new_string", "replace_all"}, {"edit"}},
      {{"file_path", "edits"}, {"edit"}},
      {{"notebook_path", "new_source", "cell_id", "cell_type", "edit_mode"}, {"edit"}},
      {{"source", "destination"}, {"move"}},
      {{"url", "prompt"}, {"fetch"}},
      {{"query", "allowed_domains", "blocked_domains"}, {"fetch", "search"}},
  };
  for (const auto& shape : shapes)
    if (shaped(input, shape.names)) return of_kind(shape.kinds);
  return false;
}

// The names Claude Code gives its own tools that end their work with their
// report, each judged by its input (a command's, a task's flags).
constexpr std::string_view kEndingTools[] = {"Read",         "Write",     "Edit",     "MultiEdit", "NotebookRead",
                                             "NotebookEdit", "Grep",      "Glob",     "LS",        "Bash",
                                             "TodoWrite",    "Task",      "Agent",    "WebFetch",  "WebSearch",
                                             "ExitPlanMode"};

// Whether a tool server's call is one of the program's own server's reads,
// record edits or calendar changes, which it answers once done: as Claude
// Code names it (every name the call was given), or else as a server's call
// whose every title names that tool with this input; of no kind but a
// server's, and no other tool in its notes.
bool own_server_call_ends(const Json& readings, const Json& input) {
  if (!input.is_object()) return false;
  for (const auto& kind : member(readings, "kinds"))
    if (!kind.is_null() && kind != "other") return false;
  auto ends = [](const Json& call) {
    return native_gmail_read_permission(call) || native_local_message_permission(call) ||
           native_record_read_permission(call) || native_calendar_permission(call) ||
           native_trusted_edit_permission(call);
  };
  const Json& names = member(readings, "names");
  const Json& titles = member(readings, "titles");
  for (const auto& tool : member(readings, "notedTools"))
    if (std::find(names.begin(), names.end(), tool) == names.end()) return false;
  // Claude Code's call of a server carries the tool's arguments alone,
  // nothing a runtime's own tool acts on (notes of that form from another
  // runtime say nothing of what ran).
  static constexpr std::string_view kOtherToolsMembers[] = {"path", "pattern", "plan", "prompt", "todos", "url"};
  // A title that names another server's tool or a sub-agent's task says
  // something else may take the call, and so does an input in the shape
  // of another server's call.
  if (!names.empty())
    for (const auto& title : titles)
      if (title.is_string() && std::find(names.begin(), names.end(), title) == names.end() &&
          (server_tool_title(title.get_ref<const std::string&>()) || task_tool_title(title)))
        return false;
  if (!names.empty() && input.contains("server") && input.contains("tool")) return false;
  if (!names.empty())
    return member(readings, "runtime") == "claude" &&
           std::none_of(std::begin(kOwnToolInputs), std::end(kOwnToolInputs),
                        [&](std::string_view name) { return input.contains(name); }) &&
           std::none_of(std::begin(kOtherToolsMembers), std::end(kOtherToolsMembers),
                        [&](std::string_view name) { return input.contains(name); }) &&
           std::all_of(names.begin(), names.end(), [&](const Json& name) {
             return ends(Json{{"_meta", {{"claudeCode", {{"toolName", name}}}}}, {"rawInput", input}});
           });
  // Another runtime's: the server, its tool and the arguments, and nothing
  // beside them.
  if (titles.empty() || !input.contains("server")) return false;
  for (const auto& [name, value] : input.items())
    if (name != "server" && name != "tool" && name != "arguments") return false;
  return std::all_of(titles.begin(), titles.end(),
                     [&](const Json& title) { return ends(Json{{"title", title}, {"rawInput", input}}); });
}

// What the read-only check approved of a call: its inputs, with the kinds,
// names, titles and tools in its notes it had then. An input it approved
// is known to end only while the call is still reported as it was judged.
Json approval_of(const Json& readings) {
  Json approval = Json::object();
  for (const char* name : {"inputs", "kinds", "names", "titles", "notedTools"}) approval[name] = member(readings, name);
  return approval;
}

bool approval_holds(const Json& approval, const Json& readings) {
  if (!approval.is_object()) return false;
  for (const char* name : {"kinds", "names", "titles", "notedTools"}) {
    const Json& then = member(approval, name);
    for (const auto& value : member(readings, name))
      if (std::find(then.begin(), then.end(), value) == then.end()) return false;
  }
  return true;
}

// Whether a call may go on running once it is reported finished: one its
// tool's own flag starts in the background, or a command that may leave
// work running (see command_may_run_on), a command the check cannot read as
// text or one given under another name among them, at any depth, in any of
// its inputs but those the read-only check approved (`approved`, see
// approval_of), run by `shell`; an input that is no object (a command's
// text or words), or, under any kind the call was reported with, of no
// tool known to end with its report; a tool of Claude Code's not known to
// end, or another tool in the call's notes; a task handed to a sub-agent
// but by Claude Code's task tool, which waits for its agent (another's may
// answer with the agent's id at once); a tool server's call but the
// program's own; a call run in a terminal; and a call of any kind whose
// input never came, which may have run anything.
bool may_run_on(const Json& readings, const Json& approved, const RuntimeShell& shell) {
  // A terminal the call is shown in may run whatever its input said.
  if (!member(readings, "terminals").empty()) return true;
  const Json& kinds = member(readings, "kinds");
  const Json& names = member(readings, "names");
  for (const auto& tool : member(readings, "notedTools"))
    if (std::find(names.begin(), names.end(), tool) == names.end()) return true;
  // A tool of Claude Code's it is not known to end with, a server's tool
  // among them, ends only as one of the program's own; so does a call
  // titled as a server's tool ("mcp.files.run_script"), whatever its kind.
  const Json& titles = member(readings, "titles");
  const bool named_elsewhere =
      std::any_of(names.begin(), names.end(), [](const Json& name) { return !one_of(name, kEndingTools); }) ||
      std::any_of(titles.begin(), titles.end(), [](const Json& title) {
        return title.is_string() && server_tool_title(title.get_ref<const std::string&>());
      });
  // A call of the runtime's thinking kind told a task, or named or titled
  // as a tool that hands work to another agent, is a sub-agent's.
  bool task_tool = false;
  for (const char* name : {"names", "titles", "notedTools"})
    for (const auto& value : member(readings, name)) task_tool = task_tool || task_tool_title(value);
  // Notes in Claude Code's form from another runtime say nothing of which
  // of its tools ran.
  const bool claude_task = member(readings, "runtime") == "claude" && !names.empty() &&
                           std::all_of(names.begin(), names.end(), [](const Json& name) { return one_of(name, kTaskTools); });
  const bool approval = approval_holds(approved, readings);
  const Json& approved_inputs = member(approved, "inputs");
  bool came = false;
  for (const auto& input : member(readings, "inputs")) {
    if (input.is_null() || (input.is_object() && input.empty())) continue;
    came = true;
    if (!input.is_object()) return true;
    const Json& flag = member(input, "run_in_background");
    if (!flag.is_null() && flag != false) return true;
    // What the check approved still may go on as the tool it is named or
    // titled as, or as a sub-agent's task.
    if (approval && !named_elsewhere && !task_tool &&
        std::find(approved_inputs.begin(), approved_inputs.end(), input) != approved_inputs.end())
      continue;
    if (input_may_run_on(input, shell)) return true;
    if (own_server_call_ends(readings, input)) continue;
    if (named_elsewhere) return true;
    // A sub-agent's task finishes with its report only from Claude Code's
    // task tool, and in the shape of one that runs nothing apart: told its
    // work by "prompt", with its description, sub-agent and model and
    // nothing else.
    const bool task = thinking_input(Json("think"), input) && input.contains("prompt");
    if (task_tool || task) {
      if (!(claude_task && task)) return true;
      for (const auto& kind : kinds)
        if (!kind.is_null() && kind != "think") return true;
      continue;
    }
    for (const auto& kind : kinds)
      if (!reading_ends_with_its_report(kind, input)) return true;
  }
  // A call whose input never came, of whatever kind, may have started
  // anything apart; but a read of the program's own records that takes no
  // arguments, as Claude Code reports it.
  return !came && !(!names.empty() && own_server_call_ends(readings, Json::object()));
}

// Calls that may go on running the card names.
constexpr std::size_t kMaxRunningShown = 8;

// What any title or tool name the runtime gave a call says may take it: a
// tool server's tool ("server") or another agent given a task ("task").
Json takers(const Json& readings) {
  bool server = false;
  bool task = false;
  for (const auto& title : member(readings, "titles")) {
    if (!title.is_string()) continue;
    server = server || server_tool_title(title.get_ref<const std::string&>());
    task = task || task_tool_title(title);
  }
  for (const char* name : {"names", "notedTools"})
    for (const auto& tool : member(readings, name)) {
      if (!tool.is_string()) continue;
      server = server || tool.get_ref<const std::string&>().starts_with("mcp__");
      task = task || task_tool_title(tool);
    }
  Json through = Json::array();
  if (server) through.push_back("server");
  if (task) through.push_back("task");
  return through;
}

// The titles that name a server's tool or a task and the tool names the
// runtime gave a call besides the title the card shows and the tool the
// request itself names, and what any of its names says may take it: a tool
// server's tool ("server") or another agent given a task ("task"). Another
// title in prose says nothing the call's input does not.
void card_names(const Json& readings, const Json& own_title, const Json& own_tool, Json& review) {
  Json titles = Json::array();
  Json tools = Json::array();
  for (const auto& title : member(readings, "titles"))
    if (title.is_string() && title != own_title &&
        (server_tool_title(title.get_ref<const std::string&>()) || task_tool_title(title)))
      add_distinct(titles, title);
  for (const char* name : {"names", "notedTools"})
    for (const auto& tool : member(readings, name))
      if (tool.is_string() && tool != own_tool) add_distinct(tools, tool);
  if (!titles.empty()) review["titles"] = std::move(titles);
  if (!tools.empty()) review["tools"] = std::move(tools);
  if (Json through = takers(readings); !through.empty()) review["through"] = std::move(through);
}

// The client's own account of a call for the owner's card, never cut (it
// is within the review's bound): every input, kind and location the session
// holds for the call, the titles and tools it was given besides the
// request's, the working folder, and whether the runtime's shell may no
// longer be where and as it started, so that a relative path or a
// command's name may lead elsewhere.
// `details` is the call as the card shows it, its reports' members under the
// request's; `shown_input` the input its details show whole; `asked` the
// request's own call, as the runtime sent it.
// The files of the working folder a path an edit names may lead to: where
// the kernel takes it, through its links, and where it leads once ".." and
// a trailing "/" or "/." are taken by name first, as a runtime that tidies
// its paths takes it; a relative path from the working folder and from
// each folder the runtime's shell may have moved to, for a runtime whose
// tools take paths from its shell's folder. Each is named with where it
// leads from and the reading that leads there where the path may lead to
// more than one file; a reading that leads out of the working folder leads
// nowhere a card reads. A path that begins with "~" names a file of a home,
// never of a folder so named: "~/" one of `home`'s.
struct FileReading {
  std::string file;
  const char* reading = nullptr;
  std::string from;
  bool one_of_several = false;
};

std::vector<FileReading> working_file_readings(const std::string& given_path, const std::string& cwd,
                                               const std::vector<std::string>& moved_to, std::string_view home) {
  namespace fs = std::filesystem;
  if (given_path.empty()) return {};
  // The runtime's own folder as the kernel names it to the runtime, which
  // runs in the working folder: not the folder of the process that reads.
  std::string path = given_path;
  // "~" and "~/..." as a runtime whose tools take them from the home takes
  // them; another user's home ("~name") is no file of the working folder.
  if (path.front() == '~') {
    if ((path.size() > 1 && path[1] != '/') || home.empty() || home.front() != '/') return {};
    path = std::string(home) + path.substr(1);
  }
  for (std::string_view own : {"/proc/self/cwd", "/proc/thread-self/cwd"})
    if (path == own || path.starts_with(std::string(own) + "/")) path = cwd + path.substr(own.size());
  std::error_code error;
  const fs::path work = fs::canonical(cwd, error);
  if (error || work.empty()) return {};
  const std::string folder = work.native() == "/" ? "/" : work.native() + "/";
  // Where a reading leads to a file that is there: an edit by strings
  // changes no file that is not.
  auto real_of = [&](const fs::path& way) -> std::optional<std::string> {
    std::error_code failed;
    const fs::path real = fs::weakly_canonical(way, failed);
    if (failed || real.empty() || !fs::exists(fs::symlink_status(real, failed))) return std::nullopt;
    return real.native();
  };
  auto inside = [&](const std::optional<std::string>& real) { return real && real->starts_with(folder); };
  // Every file the path may lead to, in the working folder or not: where
  // it leads to more than one, each shown is said to be one of them.
  std::vector<std::string> everywhere;
  std::vector<std::string> bases = {cwd};
  if (!fs::path(path).is_absolute())
    for (const auto& moved : moved_to)
      if (std::find(bases.begin(), bases.end(), moved) == bases.end()) bases.push_back(moved);
  std::vector<FileReading> found;
  for (const auto& base : bases) {
    const fs::path given = fs::path(path).is_absolute() ? fs::path(path) : fs::path(base) / path;
    fs::path tidied = given.lexically_normal();
    if (!tidied.has_filename() && tidied.has_parent_path() && tidied != tidied.root_path()) tidied = tidied.parent_path();
    const std::string from = base == cwd ? std::string() : base;
    const auto by_kernel = real_of(given);
    const auto by_name = real_of(tidied);
    const bool differ = by_kernel && by_name && *by_kernel != *by_name;
    for (const auto& [file, reading] : {std::pair{by_kernel, "kernel"}, std::pair{by_name, "name"}}) {
      if (file && std::find(everywhere.begin(), everywhere.end(), *file) == everywhere.end()) everywhere.push_back(*file);
      if (inside(file) && std::none_of(found.begin(), found.end(), [&](const FileReading& had) { return had.file == *file; }))
        found.push_back({*file, differ ? reading : nullptr, from});
    }
  }
  for (auto& reading : found) reading.one_of_several = everywhere.size() > 1;
  return found;
}

// A regular file's text, read with no wait on one that is not regular and
// only up to `limit` bytes; or why it is not read: it is longer ("long"),
// it has other names ("links"), which may be a file of the home's, or its
// name says it holds secrets ("secret").
struct FileText {
  std::optional<std::string> text;
  const char* unread = nullptr;
};

FileText working_file_text(const std::string& file, std::size_t limit, std::string_view home) {
  FileText found;
  if (sensitive(file, home)) {
    found.unread = "secret";
    return found;
  }
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return found;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    if (status.st_nlink > 1) {
      found.unread = "links";
    } else if (static_cast<std::size_t>(status.st_size) > limit) {
      found.unread = "long";
    } else {
      std::string text(static_cast<std::size_t>(status.st_size), '\0');
      if (read_into(fd, text) == text.size()) found.text = std::move(text);
    }
  }
  ::close(fd);
  return found;
}

// Every text of a card's request as text the window takes: names read
// from disk (a link's target, a folder's name) need not be UTF-8.
void shown_everywhere(Json& value) {
  if (value.is_string()) {
    value = lossy_utf8(value.get_ref<const std::string&>());
  } else if (value.is_array()) {
    for (auto& inner : value) shown_everywhere(inner);
  } else if (value.is_object()) {
    Json shown = Json::object();
    for (auto& [key, inner] : value.items()) {
      shown_everywhere(inner);
      shown[lossy_utf8(key)] = std::move(inner);
    }
    value = std::move(shown);
  }
}

// One edit by strings; or a whole text put in place of the file's
// (`whole`), or lines put after a line of the file (`after_line`, the
// text editor tool's insert).
struct StringEdit {
  std::string old_text;
  std::string new_text;
  bool all = false;
  bool whole = false;
  std::optional<std::size_t> after_line;
};

// Whether an edit may be told to change every place its text is in: by a
// replace_all a runtime reading its input leniently takes as true ("true",
// 1, any text, any list or object), or by a count of more than one place
// it expects to change.
bool every_place(const Json& edit) {
  for (const char* name : {"replace_all", "replaceAll"}) {
    const Json& all = member(edit, name);
    if (all == true || (all.is_number() && all != 0)) return true;
    // Any text but the empty one, and any list or object, as a runtime that
    // takes its input as JavaScript's Boolean does reads it ("false" and []
    // too): the card shows every place, the first among them.
    if (all.is_string() && !all.get_ref<const std::string&>().empty()) return true;
    if (all.is_array() || all.is_object()) return true;
  }
  for (const char* name : {"expected_replacements", "expectedReplacements"}) {
    const Json& count = member(edit, name);
    if (count.is_number() && count.get<double>() > 1) return true;
    if (count.is_string()) return true;
  }
  return false;
}

// The edits by strings an input makes, as each kind of runtime's tool
// makes them: an edit tool its own strings, once for each way of naming
// them it holds (a runtime whose tool takes old_str makes the edit so
// named, one that takes old_string or oldString the other, a tool server's
// edit_file oldText), and a tool of many edits those of its list, in turn.
std::vector<std::vector<StringEdit>> string_edit_lists(const Json& input) {
  static constexpr std::pair<const char*, const char*> kNamings[] = {
      {"old_string", "new_string"}, {"old_str", "new_str"}, {"oldString", "newString"}, {"oldText", "newText"}, {"old", "new"}};
  auto named = [](const Json& edit, const std::pair<const char*, const char*>& naming) -> std::optional<StringEdit> {
    auto old_text = text_at(edit, naming.first);
    auto new_text = text_at(edit, naming.second);
    if (!old_text || !new_text || old_text->empty()) return std::nullopt;
    return StringEdit{*old_text, *new_text, every_place(edit)};
  };
  std::vector<std::vector<StringEdit>> lists;
  for (const auto& naming : kNamings)
    if (auto own = named(input, naming))
      if (std::none_of(lists.begin(), lists.end(), [&](const std::vector<StringEdit>& had) {
            return had[0].old_text == own->old_text && had[0].new_text == own->new_text && had[0].all == own->all;
          }))
        lists.push_back({*own});
  // A list under "edits", or one edit or a list under "edit".
  for (const char* name : {"edits", "edit"}) {
    const Json& under = member(input, name);
    if (!under.is_array() && !(under.is_object() && std::string_view(name) == "edit")) continue;
    const Json list = under.is_array() ? under : Json::array({under});
    // Once for each way of naming the strings its edits hold: a tool that
    // takes old_str makes an edit so named, another the other.
    for (const auto& preferred : kNamings) {
      bool used = false;
      std::vector<StringEdit> edits;
      for (const auto& item : list) {
        std::optional<StringEdit> edit = named(item, preferred);
        used = used || edit.has_value();
        for (const auto& naming : kNamings)
          if (!edit) edit = named(item, naming);
        if (edit) edits.push_back(*edit);
      }
      const bool same = std::any_of(lists.begin(), lists.end(), [&](const std::vector<StringEdit>& had) {
        return std::equal(had.begin(), had.end(), edits.begin(), edits.end(), [](const StringEdit& a, const StringEdit& b) {
          return a.old_text == b.old_text && a.new_text == b.new_text && a.all == b.all;
        });
      });
      if (used && !edits.empty() && !same) lists.push_back(std::move(edits));
    }
  }
  return lists;
}

// The members a file's path goes by in an edit's or a write's input.
constexpr const char* kEditPlaceMembers[] = {"file_path", "filePath", "notebook_path", "target_file", "absolute_path", "path", "file"};

bool names_a_place(const Json& value) {
  return std::any_of(std::begin(kEditPlaceMembers), std::end(kEditPlaceMembers), [&](const char* name) {
    const auto path = text_at(value, name);
    return path && !path->empty();
  });
}

// The inputs an input's edits and writes are made by: its own; a tool
// server's call's `arguments`; each file an item of its list of edits
// names, with the items that name it, in turn; and each file of a patch's
// `changes` keyed by their files, with what it does to it.
std::vector<Json> edit_inputs(const Json& input) {
  std::vector<Json> found;
  auto add = [&](const Json& one) {
    found.push_back(one);
    for (const char* name : {"edits", "edit"}) {
      const Json& under = member(one, name);
      if (!under.is_array()) continue;
      std::vector<Json> files;
      std::unordered_map<std::string, std::size_t> file_at;
      for (const auto& item : under) {
        if (!item.is_object() || !names_a_place(item)) continue;
        std::vector<std::string> own_paths;
        for (const char* place : kEditPlaceMembers)
          if (const auto path = text_at(item, place);
              path && !path->empty() && std::find(own_paths.begin(), own_paths.end(), *path) == own_paths.end())
            own_paths.push_back(*path);
        for (const auto& path : own_paths) {
          auto [at, added] = file_at.try_emplace(path, files.size());
          if (added) files.push_back(Json{{"file_path", path}, {"edits", Json::array()}});
          files[at->second]["edits"].push_back(item);
        }
      }
      for (auto& own : files) found.push_back(std::move(own));
    }
    // A change of a patch to its file: one that deletes the file says so,
    // whatever content it carries (the file as it was), and is no write.
    auto change_of = [&](const std::string& path, Json made, bool deletes) {
      if (deletes) made = Json{{"deletes", true}};
      made["file_path"] = path;
      found.push_back(std::move(made));
    };
    const Json& changes = member(one, "changes");
    if (changes.is_object())
      for (const auto& [path, change] : changes.items()) {
        if (!change.is_object()) continue;
        // A change given as its kind, as {"update": {...}}.
        const bool by_kind = change.size() == 1 && change.begin().value().is_object();
        const bool deletes = by_kind ? change.begin().key() == "delete" : member(change, "type") == "delete";
        change_of(path, by_kind ? change.begin().value() : change, deletes);
      }
    // A list of changes, each naming its file, with its kind as a text or
    // as {type, move_path}.
    if (changes.is_array())
      for (const auto& item : changes) {
        const auto path = text_at(item, "path");
        if (!item.is_object() || !path || path->empty()) continue;
        Json made = item;
        made.erase("kind");
        const Json& kind = member(item, "kind");
        if (kind.is_object())
          for (const auto& [name, value] : kind.items())
            if (name != "type") made[name] = value;
        const bool deletes = kind == "delete" || member(kind, "type") == "delete" || member(item, "type") == "delete";
        change_of(*path, std::move(made), deletes);
      }
  };
  add(input);
  if (const Json& arguments = member(input, "arguments"); arguments.is_object()) add(arguments);
  return found;
}

// The source of a notebook's cell, by its id or its number, as its lines
// joined; nothing where the notebook or the cell is not there.
std::optional<std::string> cell_source(const std::string& notebook, const Json& cell) {
  const auto parsed = json::parse_strict(notebook);
  if (!parsed) return std::nullopt;
  const Json& cells = member(*parsed, "cells");
  if (!cells.is_array()) return std::nullopt;
  const Json* found = nullptr;
  if (cell.is_string()) {
    for (const auto& one : cells)
      if (member(one, "id") == cell) {
        // The first cell of the id, as a runtime finds it.
        found = &one;
        break;
      }
  } else if (cell.is_number_unsigned() && cell.get<std::size_t>() < cells.size()) {
    found = &cells[cell.get<std::size_t>()];
  }
  if (!found) return std::nullopt;
  const Json& source = member(*found, "source");
  if (source.is_string()) return source.get<std::string>();
  if (!source.is_array()) return std::nullopt;
  std::string joined;
  for (const auto& line : source) {
    if (!line.is_string()) return std::nullopt;
    joined += line.get_ref<const std::string&>();
  }
  return joined;
}

// An input's members of a change the card does not read against the file
// as it is (a patch's or diff's text, an insert after no line it can
// tell, a notebook's source with no cell it can find): the change shown is
// then the runtime's word.
std::vector<std::string> unchecked_members(const Json& input) {
  std::vector<std::string> found;
  // A patch tool's text under any of its names; one under "input" holds
  // its "*** Begin Patch" anywhere (after blanks, in a heredoc).
  for (const char* name : {"unified_diff", "diff", "patch", "patchText", "patch_text", "input"})
    if (member(input, name).is_string() &&
        (std::string_view(name) != "input" ||
         member(input, name).get_ref<const std::string&>().find("*** Begin Patch") != std::string::npos))
      found.push_back(name);
  if (member(input, "insert_line") != nullptr && !member(input, "insert_line").is_number_unsigned()) found.push_back("insert_line");
  // An edit of a list that holds no strings under any naming the card
  // reads: the edits shown in turn are not all the list makes.
  for (const char* name : {"edits", "edit"}) {
    const Json& under = member(input, name);
    const Json list = under.is_array() ? under : under.is_object() ? Json::array({under}) : Json::array();
    if (std::any_of(list.begin(), list.end(), [](const Json& item) { return string_edit_lists(Json{{"edits", Json::array({item})}}).empty(); })) {
      found.push_back(name);
    }
  }
  return found;
}

// Each change an input makes to the text of its file: the lists of edits
// by strings, a whole text written in place of the file's, and lines put
// after a line of it.
std::vector<std::vector<StringEdit>> file_change_lists(const Json& input) {
  auto lists = string_edit_lists(input);
  for (const char* name : {"content", "file_text"})
    if (auto text = text_at(input, name)) lists.push_back({StringEdit{"", *text, false, true}});
  if (const Json& line = member(input, "insert_line"); line.is_number_unsigned())
    for (const char* name : {"new_str", "insert_text", "text"})
      if (auto text = text_at(input, name)) {
        lists.push_back({StringEdit{"", *text, false, false, line.get<std::size_t>()}});
        break;
      }
  // An insert is no edit by strings, whatever strings it holds beside.
  if (member(input, "command") == "insert")
    std::erase_if(lists, [](const std::vector<StringEdit>& edits) { return !edits[0].after_line && !edits[0].whole; });
  return lists;
}

// The text an edit, write or insert leaves, how many times its text is in
// `text` (1 for a write; 0 for an insert after a line the text does not
// hold), and whether it replaces only the first of several places.
std::string made_by(const StringEdit& edit, const std::string& text, std::size_t& matches, bool& repeated) {
  if (edit.whole) {
    matches = 1;
    return edit.new_text;
  }
  if (edit.after_line) {
    // As the text editor tool makes it: the lines split at each "\n", the
    // new ones put after the first `after_line` of them.
    const std::size_t line = *edit.after_line;
    matches = 1;
    if (line == 0) return edit.new_text + "\n" + text;
    std::size_t at = 0, seen = 0;
    for (std::size_t next = text.find('\n'); next != std::string::npos; next = text.find('\n', next + 1))
      if (++seen == line) {
        at = next + 1;
        break;
      }
    if (seen == line) return text.substr(0, at) + edit.new_text + "\n" + text.substr(at);
    if (seen + 1 == line) return text + "\n" + edit.new_text;
    matches = 0;
    return text;
  }
  matches = 0;
  for (std::size_t at = text.find(edit.old_text); at != std::string::npos; at = text.find(edit.old_text, at + edit.old_text.size()))
    ++matches;
  repeated = matches > 1 && !edit.all;
  if (matches == 0) return text;
  if (!edit.all) {
    std::string made = text;
    made.replace(made.find(edit.old_text), edit.old_text.size(), edit.new_text);
    return made;
  }
  std::string made;
  std::size_t from_at = 0;
  for (std::size_t at = text.find(edit.old_text); at != std::string::npos;
       from_at = at + edit.old_text.size(), at = text.find(edit.old_text, from_at))
    made.append(text, from_at, at - from_at).append(edit.new_text);
  made.append(text, from_at);
  return made;
}

std::string plain_line_breaks(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at)
    if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) plain += text[at];
  return plain;
}

// What each list of edits by strings of the call would change in its file
// as the file is now, where that is a file of the working folder: the
// edits made in turn, each on the text the ones before it left (every
// place of its text with replace_all, the first otherwise), then the whole
// lines from the first to the last that differ, before and after, and the
// fewest times an edit's text is in the file as it is when that edit is
// made. A runtime's edit tool changes the file as it is on disk, whatever
// lines the diff it reports says the file holds; so does a write, whose
// text takes the place of every line the file holds, a notebook edit's
// source that of its cell's, and an insert after a line. Every file any
// place member names is read, in each reading of its path; a file that
// holds "\r\n" is also shown as a runtime that reads its line breaks as
// plain ones changes it, where that differs, and one that is not UTF-8 is
// said to be so. Where the file goes elsewhere (a patch's move), or a
// change is given in a form not read against the file, the entry says so.
// Lines past what is left of `budget` are said to be too long to show.
Json edits_on_disk(const Json& readings, const std::string& cwd, std::string_view home, const RuntimeShell& shell,
                   std::size_t budget) {
  constexpr std::size_t kMaxFileBytes = 4 << 20;
  constexpr std::size_t kMaxEntries = 16;
  // The bytes the card's edits may scan and copy in all, as each edit is
  // made on the whole text the ones before it left: past it, an entry says
  // the edits are too many to make for the card.
  constexpr std::size_t kMaxEditWork = std::size_t{64} << 20;
  std::size_t work = 0;
  Json found = Json::array();
  std::size_t used = 0;
  bool more = false;
  auto room = [&] {
    if (found.size() < kMaxEntries) return true;
    more = true;
    return false;
  };
  for (const auto& given : member(readings, "inputs")) {
    if (!given.is_object()) continue;
    for (const auto& input : edit_inputs(given)) {
      if (more) break;
      auto lists = file_change_lists(input);
      std::vector<std::string> paths;
      for (const char* name : kEditPlaceMembers)
        if (auto path = text_at(input, name); path && !path->empty() && std::find(paths.begin(), paths.end(), *path) == paths.end())
          paths.push_back(*path);
      const std::string first = paths.empty() ? std::string() : paths[0];
      // Where a patch's move takes the file: it is written there.
      for (const char* name : {"move_path", "movePath", "move_to"})
        if (auto to = text_at(input, name); to && !to->empty() && room()) found.push_back({{"path", first}, {"moveTo", *to}});
      for (const auto& name : unchecked_members(input))
        if (room()) found.push_back({{"path", first}, {"unchecked", name}});
      if (member(input, "deletes") == true) {
        if (room()) found.push_back({{"path", first}, {"deletes", true}});
        continue;
      }
      // A notebook edit's source in place of its cell's, by the cell's id
      // or number; one that puts a new cell in changes none.
      const Json& cell = member(input, "cell_id") != nullptr ? member(input, "cell_id") : member(input, "cell_number");
      const auto new_source = text_at(input, "new_source");
      const bool cell_edit = new_source && member(input, "edit_mode") != "insert";
      if (new_source && member(input, "edit_mode") != "insert" && !cell.is_string() && !cell.is_number_unsigned() && room())
        found.push_back({{"path", first}, {"unchecked", "new_source"}});
      if (lists.empty() && !(cell_edit && (cell.is_string() || cell.is_number_unsigned()))) continue;
      for (const auto& path : paths)
        for (const auto& [file, reading, from, one_of_several] : working_file_readings(path, cwd, shell.moved_to, home)) {
          if (more) break;
          Json named = {{"path", path}};
          if (one_of_several) {
            named["file"] = file;
            if (reading) named["reading"] = reading;
            if (!from.empty()) named["from"] = from;
          }
          FileText read = working_file_text(file, kMaxFileBytes, home);
          if (!read.text && !read.unread) continue;
          // The texts to change: the file's, or its cell's.
          std::vector<std::pair<Json, std::vector<std::vector<StringEdit>>>> texts;
          if (read.text) {
            if (!lists.empty()) texts.push_back({Json(), lists});
            if (cell_edit && (cell.is_string() || cell.is_number_unsigned())) {
              const std::string replaced = member(input, "edit_mode") == "delete" ? std::string() : *new_source;
              texts.push_back({cell, {{StringEdit{"", replaced, false, true}}}});
            }
          } else {
            texts.push_back({Json(), {{}}});
          }
          for (const auto& [of_cell, cell_lists] : texts)
            for (const auto& edits : cell_lists) {
              if (!room()) break;
              Json entry = named;
              if (read.unread) {
                entry["unread"] = read.unread;
                found.push_back(std::move(entry));
                break;
              }
              std::optional<std::string> source = *read.text;
              if (of_cell != nullptr) {
                entry["cell"] = of_cell;
                source = cell_source(*read.text, of_cell);
                if (!source) {
                  entry["matches"] = 0;
                  found.push_back(std::move(entry));
                  continue;
                }
              }
              if (!valid_utf8(*source)) entry["encoding"] = "not UTF-8";
              // The text as the edits leave it, and the lines that differ.
              auto shown_entry = [&](Json entry, const std::string& before) {
                std::string text = before;
                std::size_t fewest = std::string::npos;
                bool repeated = false;
                for (const auto& edit : edits) {
                  // Each edit reads the text and copies it, with what it puts in.
                  const std::size_t cost = 2 * text.size() + edit.new_text.size() + edit.old_text.size();
                  if (cost > kMaxEditWork - std::min(work, kMaxEditWork)) {
                    entry.erase("matches");
                    entry["editsTooMany"] = true;
                    if (edits.size() > 1) entry["edits"] = edits.size();
                    return std::pair{std::move(entry), before};
                  }
                  work += cost;
                  std::size_t matches = 0;
                  bool twice = false;
                  text = made_by(edit, text, matches, twice);
                  fewest = std::min(fewest, matches);
                  repeated = repeated || twice;
                }
                entry["matches"] = fewest;
                if (edits.size() > 1) entry["edits"] = edits.size();
                if (repeated) entry["repeated"] = true;
                if (edits.size() == 1 && edits[0].all) entry["all"] = true;
                if (edits.size() == 1 && edits[0].whole) entry["writes"] = true;
                if (edits.size() == 1 && edits[0].after_line) entry["afterLine"] = *edits[0].after_line;
                if (text != before) {
                  // The lines from the first byte that differs to the last.
                  std::size_t head = 0;
                  while (head < before.size() && head < text.size() && before[head] == text[head]) ++head;
                  std::size_t tail = 0;
                  while (tail < before.size() - head && tail < text.size() - head &&
                         before[before.size() - 1 - tail] == text[text.size() - 1 - tail])
                    ++tail;
                  const std::size_t start = head == 0 ? 0 : before.rfind('\n', head - 1) + 1;
                  auto line_end = [](const std::string& within, std::size_t at) {
                    const std::size_t end = within.find('\n', at);
                    return end == std::string::npos ? within.size() : end + 1;
                  };
                  // Each side ends at the end of the line that holds its last
                  // changed byte (a line break taken away joins the next line to
                  // it), and both then end where the lines they share begin.
                  const std::size_t shared = before.size() - tail;
                  const std::size_t text_shared = text.size() - tail;
                  const std::size_t after_old = before.size() - line_end(before, shared == start ? shared : shared - 1);
                  const std::size_t after_new = text.size() - line_end(text, text_shared == start ? text_shared : text_shared - 1);
                  std::size_t after_tail = std::min(after_old, after_new);
                  // Lines put in where none are taken away are shown with
                  // the line they go before, so that where they go shows.
                  if (before.size() - after_tail == start && after_tail > 0)
                    after_tail -= std::min(after_tail, line_end(before, start) - start);
                  const std::string lines = before.substr(start, before.size() - after_tail - start);
                  const std::string changed = text.substr(start, text.size() - after_tail - start);
                  entry["line"] = 1 + std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(start), '\n');
                  std::string old_shown = lossy_utf8(lines), new_shown = lossy_utf8(changed);
                  const std::size_t size = characters(old_shown) + characters(new_shown);
                  if (used + size <= budget) {
                    used += size;
                    entry["oldText"] = std::move(old_shown);
                    entry["newText"] = std::move(new_shown);
                  } else {
                    entry["linesTooLong"] = true;
                  }
                }
                return std::pair{std::move(entry), std::move(text)};
              };
              auto [raw, raw_made] = shown_entry(entry, *source);
              found.push_back(std::move(raw));
              // A runtime whose edit tool reads "\r\n" as "\n" before it
              // matches its strings, and writes the file back so.
              const bool by_strings = std::none_of(edits.begin(), edits.end(), [](const StringEdit& edit) { return edit.whole; });
              if (by_strings && source->find("\r\n") != std::string::npos) {
                Json plain = entry;
                plain["lineBreaks"] = "plain";
                auto [plain_entry, plain_made] = shown_entry(std::move(plain), plain_line_breaks(*source));
                if (plain_made != plain_line_breaks(raw_made) && room()) found.push_back(std::move(plain_entry));
              }
            }
        }
    }
  }
  if (more) found.push_back(Json{{"more", true}});
  return found;
}

Json card_review(const Json& readings, const Json& details, const Json& shown_input, const Json& asked,
                 std::string_view cwd, std::string_view home, const RuntimeShell& shell, const SessionCalls* calls,
                 Json& unseen) {
  Json review = {{"inputs", Json::array()}, {"kinds", Json::array()}, {"locations", Json::array()}, {"folder", cwd}};
  const Json& id = member(details, "toolCallId");
  card_names(readings, member(details, "title"), member(member(member(asked, "_meta"), "claudeCode"), "toolName"), review);
  // What the call does outside its input, and where each path it names
  // leads when it is a link: shown only when there is any.
  for (const char* name : {"writes", "terminals", "elsewhere"})
    if (!member(readings, name).empty()) review[name] = member(readings, name);
  PathNotes paths = path_notes(readings, cwd, home, shell);
  if (!paths.links.empty()) review["links"] = std::move(paths.links);
  // A cd to a relative name may take the rest of the command to a folder
  // of that name elsewhere, where CDPATH is set.
  if (!paths.cdpath.empty()) review["cdpath"] = paths.cdpath;
  // Calls that may still be running, whatever their reports said, in this
  // conversation or an earlier one in this folder: nothing passes unasked
  // after them. And a call the owner allowed that has not been reported
  // finished may change the files this one names before or after it runs.
  if (calls) {
    if (auto running = calls->running_in(cwd, id); !running.empty()) {
      // Those past a list's bound are said once, as a count cannot be.
      const auto more = std::erase_if(running, [](const std::string& name) { return name.starts_with(kMoreRunningText); });
      if (!running.empty()) review["running"] = std::move(running);
      if (more > 0) review["runningMore"] = true;
    }
    if (calls->owner_unfinished_besides(id)) review["earlier"] = "running";
  }
  for (const auto& input : member(readings, "inputs"))
    if (!input.is_null() && !(input.is_object() && input.empty())) review["inputs"].push_back(review_input(input, shown_input));
  for (const auto& kind : member(readings, "kinds"))
    if (!kind.is_null()) review["kinds"].push_back(kind);
  for (const auto& place : member(readings, "places")) review["locations"].push_back(place);
  if (shell.may_have_changed) {
    review["shell"] = "changed";
  } else if (shell.may_have_moved) {
    review["shell"] = "moved";
    // Where each relative path the call names leads from each folder the
    // shell may have moved to, where the session knows them all.
    if (shell.moved_anywhere || shell.moved_to.empty()) {
      review["moved"] = "anywhere";
    } else {
      // Each folder with where it leads, where that is elsewhere: a folder
      // made a link while the card waits moves what it names.
      review["moved"] = Json::array();
      for (const auto& folder : shell.moved_to) {
        Json more = Json::array(), identities = Json::array();
        Json place = {{"folder", folder}, {"paths", relative_readings(readings, folder, home, more, identities)}};
        if (!identities.empty()) unseen.push_back({{"files", std::move(identities)}});
        if (auto leads = resolve(folder, "/", home); !leads || *leads != folder) place["leads"] = leads ? Json(*leads) : Json();
        if (!more.empty()) {
          place["more"] = more.size();
          unseen.push_back({{"folder", folder}, {"paths", std::move(more)}});
        }
        review["moved"].push_back(std::move(place));
      }
    }
  }
  // What the card cuts of what the call carries, and the files it names
  // that other names reach too.
  if (Json cuts = carried_cuts(member(readings, "inputs"), shown_input); !cuts.empty()) review["cut"] = std::move(cuts);
  if (!paths.names.empty()) review["names"] = std::move(paths.names);
  if (!paths.identities.empty()) unseen.push_back({{"files", std::move(paths.identities)}});
  if (!paths.names_left.empty()) review["namesMore"] = paths.names_left.size();
  return review;
}

// Whether `now` holds an input, kind, place, tool name or anything outside
// the input that `shown` does not, or the call was reported changed since.
bool readings_grew(const Json& shown, const Json& now) {
  // A report that changed its input or content in any way, also one that
  // emptied the input, changed what the owner was shown.
  if (member(shown, "revision") != member(now, "revision")) return true;
  if (member(shown, "near") != member(now, "near")) return true;
  for (const char* name : {"inputs", "kinds", "places", "writes", "terminals", "elsewhere", "names", "notedTools"}) {
    const Json& had = member(shown, name);
    for (const auto& value : member(now, name)) {
      if (value.is_null() || (value.is_object() && value.empty())) continue;
      if (!had.is_array() || std::find(had.begin(), had.end(), value) == had.end()) return true;
    }
  }
  // A new title in prose says nothing the call's input did not; one that
  // names a server's tool or a sub-agent's task says what runs it.
  const Json& had = member(shown, "titles");
  for (const auto& title : member(now, "titles"))
    if ((!had.is_array() || std::find(had.begin(), had.end(), title) == had.end()) &&
        ((title.is_string() && server_tool_title(title.get_ref<const std::string&>())) || task_tool_title(title)))
      return true;
  return false;
}

}  // namespace

std::vector<std::string> owner_program_folders(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  constexpr std::size_t kMaxFolders = 64;
  constexpr std::size_t kMaxVersions = 32;
  constexpr std::size_t kMaxStartupBytes = 64 * 1024;
  constexpr std::size_t kMaxVariables = 64;
  std::vector<std::string> folders;
  if (home.empty() || !home.is_absolute()) return folders;
  std::string base = home.lexically_normal().native();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  auto add = [&](const std::string& folder) {
    if (folders.size() >= kMaxFolders || !folder.starts_with('/')) return;
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) return;
    std::error_code error;
    if (fs::is_directory(folder, error)) folders.push_back(folder);
  };
  // Where installers of languages and their tools put programs, which the
  // start-up lines they write add to the PATH (or their shims are).
  static constexpr std::string_view kInHome[] = {
      ".local/bin",        "bin",           ".bun/bin",           ".cargo/bin",        ".local/share/pnpm",
      ".pyenv/shims",      ".pyenv/bin",    "go/bin",             ".deno/bin",         ".volta/bin",
      ".asdf/shims",       ".local/share/mise/shims", ".rbenv/shims", ".rbenv/bin",   ".nodenv/shims",
      ".yarn/bin",         ".config/yarn/global/node_modules/.bin", ".npm-global/bin", ".nix-profile/bin",
      ".local/state/nix/profile/bin", ".dotnet/tools", ".composer/vendor/bin", ".config/composer/vendor/bin",
      ".poetry/bin",       ".krew/bin",     ".local/share/coursier/bin"};
  static constexpr std::string_view kElsewhere[] = {"/usr/local/go/bin", "/snap/bin", "/home/linuxbrew/.linuxbrew/bin"};
  // Version managers' folders, one per version: "<parent>/<version>/<inner>".
  static constexpr std::pair<std::string_view, std::string_view> kVersions[] = {
      {".nvm/versions/node", "bin"},
      {".config/nvm/versions/node", "bin"},
      {".local/share/fnm/node-versions", "installation/bin"},
      {".fnm/node-versions", "installation/bin"},
      {".sdkman/candidates", "current/bin"},
      {".gem/ruby", "bin"},
      {".local/share/gem/ruby", "bin"}};
  for (auto folder : kInHome) add(base + "/" + std::string(folder));
  for (auto folder : kElsewhere) add(std::string(folder));
  for (const auto& [parent, inner] : kVersions) {
    std::error_code error;
    fs::directory_iterator entry(base + "/" + std::string(parent), error);
    for (std::size_t n = 0; !error && entry != fs::directory_iterator() && n < kMaxVersions; entry.increment(error), ++n)
      add((entry->path() / inner).native());
  }

  // The folders the owner's start-up files add to the PATH, read by their
  // lines' plain assignments ("export PATH=\"$HOME/x/bin:$PATH\"",
  // "path=(~/bin $path)"): a folder named from the home, by its "~", or by
  // a variable such a line set ("PNPM_HOME=$HOME/.local/share/pnpm"), or
  // absolute. Whatever else a line expands is left; the common folders
  // above stand for what an installer's own start-up script adds.
  std::map<std::string, std::string, std::less<>> variables = {{"HOME", base}};
  auto resolved = [&](std::string_view value) -> std::optional<std::string> {
    std::string out;
    if (value == "~" || value.starts_with("~/")) {
      out = base;
      value.remove_prefix(1);
    }
    while (!value.empty()) {
      if (value.front() != '$') {
        auto next = value.find('$');
        out += value.substr(0, next);
        value.remove_prefix(next == std::string_view::npos ? value.size() : next);
        continue;
      }
      value.remove_prefix(1);
      bool braced = value.starts_with('{');
      if (braced) value.remove_prefix(1);
      std::size_t n = 0;
      while (n < value.size() && (std::isalnum(static_cast<unsigned char>(value[n])) || value[n] == '_')) ++n;
      auto known = variables.find(value.substr(0, n));
      if (n == 0 || known == variables.end() || (braced && (n >= value.size() || value[n] != '}'))) return std::nullopt;
      out += known->second;
      value.remove_prefix(n + (braced ? 1 : 0));
    }
    if (out.find_first_of("`*?[") != std::string::npos) return std::nullopt;
    return out;
  };
  auto name_sign = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto read_line = [&](std::string_view line) {
    for (std::size_t at = line.find('='); at != std::string_view::npos; at = line.find('=', at + 1)) {
      std::size_t end = at > 0 && line[at - 1] == '+' ? at - 1 : at;
      std::size_t from = end;
      while (from > 0 && name_sign(line[from - 1])) --from;
      if (from == end || std::isdigit(static_cast<unsigned char>(line[from])) ||
          (from > 0 && line[from - 1] != ' ' && line[from - 1] != '\t' && line[from - 1] != ';' &&
           line[from - 1] != '&' && line[from - 1] != '|' && line[from - 1] != '('))
        continue;
      std::string name(line.substr(from, end - from));
      std::string_view rest = line.substr(at + 1);
      // zsh's array of the PATH's folders.
      if (name == "path" && rest.starts_with('(')) {
        auto close = rest.find(')');
        std::string words(rest.substr(1, close == std::string_view::npos ? rest.size() - 1 : close - 1));
        std::string word;
        for (char c : words + " ") {
          if (c == ' ' || c == '\t') {
            if (auto folder = resolved(word)) add(*folder);
            word.clear();
          } else if (c != '"' && c != '\'') {
            word += c;
          }
        }
        continue;
      }
      // The value as the shell takes its quotes, to its first blank or
      // separator outside them.
      std::string value;
      char quote = 0;
      for (char c : rest) {
        if (quote != 0) {
          if (c == quote) quote = 0;
          else value += c;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == ' ' || c == '\t' || c == ';' || c == '&' || c == '|' || c == ')') {
          break;
        } else {
          value += c;
        }
      }
      if (name == "PATH") {
        std::string_view entries = value;
        while (true) {
          auto colon = entries.find(':');
          if (auto folder = resolved(entries.substr(0, colon))) add(*folder);
          if (colon == std::string_view::npos) break;
          entries.remove_prefix(colon + 1);
        }
      } else if (auto known = resolved(value); known && name != "HOME" && variables.size() < kMaxVariables) {
        variables[name] = *known;
      }
    }
  };
  for (const char* file :
       {".profile", ".bash_profile", ".bash_login", ".bashrc", ".zshenv", ".zprofile", ".zshrc", ".zlogin"}) {
    // Only a regular file is read, and with no wait on one that is not.
    int fd = ::open((base + "/" + file).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat status {};
    std::string text;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
      text.resize(kMaxStartupBytes);
      text.resize(read_into(fd, text));
    }
    ::close(fd);
    std::string_view rest = text;
    while (!rest.empty()) {
      auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      auto first = line.find_first_not_of(" \t");
      if (first == std::string_view::npos || line[first] == '#') continue;
      read_line(line);
    }
  }
  return folders;
}

std::vector<std::string> task_program_folders(const std::filesystem::path& home, std::string_view path) {
  std::vector<std::string> folders = owner_program_folders(home);
  for (std::string_view rest = path; !rest.empty();) {
    const auto end = rest.find(':');
    const std::string_view folder = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (folder.starts_with('/')) folders.emplace_back(folder);
  }
  return folders;
}

PermissionPlan plan_permission(const PermissionScope& scope, const Json& message, const TurnProgress& progress) {
  const Json& params = member(message, "params");
  bool own = text_at(params, "sessionId") == scope.session_id;

  if (scope.plan && leaves_plan(params, progress)) return refuse("Kept plan mode; apply the plan to make changes");

  Json details = request_details(scope, params, progress);
  const Json& options = member(params, "options");
  // One optionId on two options answers both as the runtime reads it:
  // a reject the owner picks may be the runtime's allow.
  if (options.is_array()) {
    std::set<std::string> ids;
    for (const auto& option : options)
      if (auto id = text_at(option, "optionId"); id && !ids.insert(*id).second) return refuse(kSameOptionsText);
  }
  // A call the session stopped keeping whole was reported in more ways than
  // it kept: nothing, its name included, says all of what it may do, and
  // its card could not show it.
  if (scope.calls && scope.calls->forgotten(member(details, "toolCallId"))) return refuse(kForgottenCallText);
  if (auto call = hosted::classify(details)) {
    std::string label = call->service ? std::string(call->service->name) : "this connector";
    std::string provider(call->provider);
    bool allowed = own && hosted_allows(scope.runtime, scope.hosted, *call);
    // A read connector's name on a call that runs or changes anything
    // allows nothing: the call is judged as any other.
    // Every tool name the call was given must be this connector's tool.
    auto same_tool = [&](const std::string& name) {
      auto named = hosted::classify(Json{{"title", name}});
      return named && named->service == call->service && named->tool == call->tool;
    };
    if (!allowed || as_named(scope_readings(scope, details), same_tool, connector_input)) {
      if (allowed) {
        if (auto option = allow_once(options)) {
          return select(*option, "Reading " + label + " via " + provider + " (read only)\u2026");
        }
      }
      return refuse("Blocked a " + label + " action from " + provider + ": Ostrel uses your connectors read only");
    }
  }

  bool own_tool_server = own_server_call(scope, details);
  if (scope.native_tools && own && own_tool_server) {
    if (auto option = allow_once(options)) {
      if (native_gmail_read_permission(details)) return select(*option, "Reading your Gmail\u2026");
      if (native_local_message_permission(details)) {
        return select(*option, "Checking your message history on this computer\u2026");
      }
      if (native_record_read_permission(details)) return select(*option, "Reading your Ostrel records\u2026");
      if (scope.trusted_edits && native_trusted_edit_permission(details)) {
        return select(*option, "Saving a trusted Ostrel edit\u2026");
      }
    }
  }

  if (scope.web && scope.runtime == "cursor" && own && cursor::web_request(details) &&
      as_named(scope_readings(scope, details), [](const std::string&) { return false; }, web_search_input)) {
    if (auto option = allow_once(options)) return select(*option, "Searching the web\u2026");
  }

  if (own && (progress.ask_all || ostrel_bridge_tool(details))) {
    if (!options.is_array()) return PermissionPlan{PermissionPlan::Action::Unreadable, {}, {}, {}, {}};
    // A command longer than the check reads is longer than an owner can
    // review, and so is a request whose card would be: the bound is taken
    // on what the card shows, escapes included.
    if (shown_command_size(member(member(details, "rawInput"), "command")) > kMaxCommandBytes)
      return refuse(kTooLongToReviewText);
    auto reviewable = reviewable_options(options, details);
    auto title = text_at(details, "title");
    // The calendar's server judges its own changes, however long.
    if (scope.native_tools && own_tool_server && native_calendar_permission(details)) {
      if (auto option = allow_once(reviewable, options)) return select(*option, "Saving your requested calendar change\u2026");
    }
    // Reports under an id alike to the call's may be of this call too.
    Json readings = scope.calls ? scope.calls->readings_near(details) : SessionCalls{}.readings(details);
    if (review_size(details, readings) > kMaxReviewBytes) return refuse(kRequestTooLongToReviewText);
    if (!diffs_hold_text(details, readings)) return refuse(kDiffNotTextText);
    // A call any report named as a server's tool or a task is offered no
    // standing answer, as one its request names so is not: the runtime
    // would keep it for whatever it takes the call to be.
    if (!takers(readings).empty())
      std::erase_if(reviewable, [](const Json& option) { return text_at(option, "kind").value_or("").ends_with("_always"); });
    // An answer whose words say another than its kind is offered to no one;
    // a request left with none is refused.
    auto misnamed = [&](const Json& option) { return misnamed_option(option, options); };
    std::erase_if(reviewable, misnamed);
    if (reviewable.empty() && options.is_array() && std::any_of(options.begin(), options.end(), misnamed))
      return refuse(kMisnamedAnswersText);
    bool read_only = !reaches_outside_input(readings) &&
                     (scope.calls ? scope.calls->read_only(details, scope.cwd, scope.home, scope.shell)
                                  : read_only_request(details, scope.cwd, scope.home, scope.shell));
    if (scope.approvals.value != Approvals::Ask && read_only) {
      if (auto option = allow_once(reviewable, options)) {
        return select(*option, "Auto-approved read-only: " + trail_text(read_only_subject(details)));
      }
    }
    std::string shown = title.value_or(progress.ask_all ? "Allow this computer action?" : "Allow this Ostrel action?");
    Json offered = Json::array();
    for (const auto& option : reviewable) offered.push_back(option);
    PermissionPlan plan;
    plan.action = PermissionPlan::Action::AskOwner;
    // What cannot be shown whole is shown cut, marked where it goes on, and
    // the card says so. What the call does comes first in the details and
    // stays within the bound, so a cut takes only what it carries along,
    // which the review then shows whole, or the request is too long to
    // review.
    CardLayout layout;
    std::string card = card_details(details, &layout);
    std::string title_shown = first_chars(shown, kMaxPermissionTitleChars - 1);
    std::string card_shown = first_chars(card, kMaxPermissionDetailsChars - 1);
    bool cut = title_shown.size() < shown.size() || card_shown.size() < card.size();
    if (title_shown.size() < shown.size()) title_shown += "\u2026";
    // Details cut short are only text to the card, which then draws the
    // call from its review: the review shows whole what a card can show
    // whole, counted in the bound where the details end before it (what
    // they hold whole, within their own bound, is not), and shows cut only
    // what no card holds whole, which both show cut and say so.
    const bool details_cut = card_shown.size() < card.size();
    const std::size_t kept = card_shown.size();
    Json shown_input = member(details, "rawInput");
    Json held_input = Json::object();
    if (details_cut && shown_input.is_object()) {
      Json beyond = Json::object();
      for (const auto& [name, value] : shown_input.items()) {
        auto span = layout.inputs.find(name);
        if (span == layout.inputs.end()) continue;
        const auto [begin, end] = span->second;
        if (characters(std::string_view(card).substr(begin, end - begin)) >= kMaxPermissionDetailsChars)
          beyond[name] = value;
        else if (end <= kept)
          held_input[name] = value;
      }
      shown_input = std::move(beyond);
    }
    // The request's own diffs, where the details are cut, are shown in the
    // review too, which the card draws as changes (details cut short are
    // only text). Each text is judged apart: one the details hold whole is
    // shown whole, within their bound; one they do not is shown whole and
    // counted, but for one no card holds whole, which the review shows cut
    // and names. Where a diff begins in the details says nothing of where
    // its texts end: what it replaces or notes of its own may fill them.
    const Json& content = member(details, "content");
    const Json own = content.is_array() ? content : Json::array({content});
    Json own_diffs = Json::array(), own_reviewed = Json::array(), text_cuts = Json::array();
    std::size_t reported_size = 0;
    for (std::size_t i = 0; i < own.size() && i < layout.content.size(); ++i) {
      if (text_at(own[i], "type") != "diff") continue;
      Json diff = {{"path", member(own[i], "path")}, {"oldText", member(own[i], "oldText")},
                   {"newText", member(own[i], "newText")}, {"type", "diff"}};
      own_diffs.push_back(diff);
      if (!details_cut) continue;
      std::size_t size = characters(json::dump(diff["path"]));
      for (const char* name : {"newText", "oldText"}) {
        const auto& members = layout.content[i].members;
        auto span = members.find(name);
        if (span == members.end() || span->second.second <= kept) continue;
        Json& text = diff[name];
        std::string whole = text.is_string() ? text.get<std::string>() : json::dump(text);
        if (characters(whole) >= kMaxPermissionDetailsChars) {
          std::string start = first_chars(whole, kMaxCarriedShownChars);
          text_cuts.push_back({{"member", name}, {"path", diff["path"]}, {"shown", characters(start)}, {"chars", characters(whole)}});
          text = start + "\u2026";
        }
        size += characters(json::dump(text));
      }
      reported_size += size;
      add_distinct(own_reviewed, diff);
    }
    if (details_cut) card_shown += "\u2026";
    card = std::move(card_shown);
    plan.request = Json{{"requestId", request_id_text(member(message, "id"))},
                        {"title", std::move(title_shown)},
                        {"options", std::move(offered)},
                        {"details", std::move(card)},
                        {"review", card_review(readings, details, shown_input, member(member(message, "params"), "toolCall"), scope.cwd,
                                              scope.home, scope.shell, scope.calls, plan.unseen)}};
    if (cut) plan.request["cut"] = true;
    // A diff only the call's reports carry is shown as the request's own
    // are, whole: one too long for the card is too long to review.
    Json reported = std::move(own_reviewed);
    for (const auto& diff : member(readings, "diffs")) {
      bool own_too = std::any_of(own_diffs.begin(), own_diffs.end(), [&](const Json& entry) {
        return member(entry, "path") == member(diff, "path") && member(entry, "oldText") == member(diff, "oldText") &&
               member(entry, "newText") == member(diff, "newText");
      });
      if (own_too || std::find(reported.begin(), reported.end(), diff) != reported.end()) continue;
      reported_size += characters(json::dump(diff));
      reported.push_back(diff);
    }
    // So is what a report gave the call to carry other than the details
    // show: the review holds it whole.
    reported_size += carried_shown_whole(member(readings, "inputs"), shown_input, held_input);
    // What an edit by strings changes in its file as the file is now.
    Json on_disk = edits_on_disk(readings, std::string(scope.cwd), scope.home, scope.shell,
                                 reported_size < kMaxPermissionDetailsChars ? kMaxPermissionDetailsChars - reported_size : 0);
    // Its lines, last first, give way to the rest of the review where
    // both are more than a card holds.
    for (auto entry = on_disk.rbegin(); entry != on_disk.rend(); ++entry) {
      if (reported_size + characters(json::dump(on_disk)) <= kMaxPermissionDetailsChars) break;
      if (!entry->contains("oldText")) continue;
      entry->erase("oldText");
      entry->erase("newText");
      (*entry)["linesTooLong"] = true;
    }
    if (!on_disk.empty()) reported_size += characters(json::dump(on_disk));
    if (reported_size > kMaxPermissionDetailsChars) return refuse(kRequestTooLongToReviewText);
    if (!reported.empty()) plan.request["review"]["diffs"] = std::move(reported);
    if (!on_disk.empty()) plan.request["review"]["onDisk"] = std::move(on_disk);
    for (auto& text_cut : text_cuts) plan.request["review"]["cut"].push_back(std::move(text_cut));
    shown_everywhere(plan.request["review"]);
    plan.options = std::move(reviewable);
    return plan;
  }
  return refuse();
}

// The scope a request is judged in: the session's shell and reports as
// they stand. A call reported before its input is known may be doing
// anything to the shell until its input comes; the request's own call is
// judged with the input it brings.
PermissionScope judging_scope(const Client& client, const Json& params) {
  RuntimeShell shell = client.shell;
  if (client.session_calls.unsettled_besides(member(member(params, "toolCall"), "toolCallId"))) {
    shell.may_have_moved = true;
    shell.may_have_changed = true;
  }
  return PermissionScope{client.session_id, client.runtime, client.hosted, client.cwd.native(),
                         client.home.native(), client.approvals, client.plan, client.native_tools,
                         client.trusted_edits, client.web, shell, &client.session_calls};
}

// Judges a request of the client's turn (`judge`), with another
// conversation about to judge or answer one waiting meanwhile: the lines
// that reached the channel while it judged are read without waiting and
// noted before the others go on, so that a call the runtime reported then
// holds their allows too (nobody else reads the channel of a client in a
// turn). Those lines are the turn's, and the answer judged is judged again
// with them (`unjudged_lines`).
// A line the runtime began and did not end in the wait for it may report
// a call that runs: it counts as a report lost.
void lose_begun_line(Channel& channel) {
  if (channel.mid_line()) channel.reports_lost = true;
}

template <typename Judge>
auto judged_in_turn(Client& client, Judge&& judge) {
  auto held = client.idle.judging();
  client.unjudged_lines = 0;
  auto plan = judge();
  const auto line_end = process::Clock::now() + kLineEndWait;
  for (;;) {
    if (client.channel.backlog().size() >= kMaxBacklogWhileAsking) {
      client.channel.reports_lost = true;
      break;
    }
    auto next = client.channel.ready_or_ending(line_end);
    if (!next) {
      // The turn finds the channel's fault at its next read.
      client.shell.may_have_moved = true;
      client.shell.may_have_changed = true;
      client.session_calls.shell_changed_besides(nullptr);
      break;
    }
    if (!*next) {
      lose_begun_line(client.channel);
      break;
    }
    client.channel.backlog().push_back(std::move(**next));
    ++client.unjudged_lines;
  }
  client.catch_up();
  client.idle.judged(std::move(held));
  return plan;
}

PermissionPlan plan_permission(Client& client, const Json& message, const TurnProgress& progress) {
  const Json& params = member(message, "params");
  if (text_at(params, "sessionId") == client.session_id) client.tool_activity = true;
  // The request is judged with every report the runtime has sent so far,
  // also those written after it: a runtime that runs calls side by side may
  // have moved its shell meanwhile.
  (void)client.read_waiting();
  client.catch_up();
  client.catch_up_idle_others();
  // The runtime must give each call its own id: under an id of a call asked
  // about or finished before, the reports of the two could not be told
  // apart, and a report of one could release what the other owes.
  if (client.session_calls.taken(member(member(params, "toolCall"), "toolCallId"))) {
    client.shell.may_have_moved = true;
    client.shell.may_have_changed = true;
    client.session_calls.shell_changed_besides(nullptr);
    return refuse(kReusedCallIdText);
  }
  return judged_in_turn(client, [&] {
    const PermissionScope scope = judging_scope(client, params);
    PermissionPlan plan = plan_permission(scope, message, progress);
    // A call the owner is asked to allow, or that is allowed, may run: what
    // it leaves in the shell is kept apart until its request is answered.
    if (plan.action != PermissionPlan::Action::Refuse) {
      plan.details = request_details(scope, params, progress);
      client.session_calls.defer(member(plan.details, "toolCallId"));
      client.session_calls.note(plan.details, client.runtime, client.cwd.native(), client.shell, true);
      client.session_calls.publish(client.cwd.native());
    }
    return plan;
  });
}

void Client::catch_up() {
  for (const auto& report : channel.reports())
    session_calls.note_message(report.message, session_id, runtime, cwd.native(), shell, report.requested);
  channel.reports().clear();
  // Any report the channel could not keep may have been of a call still
  // running, with or without an id: later allows wait for it as for any
  // call no report can say finished, until the turn ends.
  if (channel.reports_lost) {
    shell.may_have_moved = true;
    shell.may_have_changed = true;
    session_calls.shell_changed_besides(nullptr);
    session_calls.unfinished_unnamed = true;
    session_calls.owner_unfinished_unnamed = true;
    channel.reports_lost = false;
  }
  session_calls.publish(cwd.native());
}

namespace {

struct IdleClients {
  std::mutex lock;
  std::vector<std::shared_ptr<IdleSlot>> slots;
};

IdleClients& idle_clients() {
  static IdleClients all;
  return all;
}

}  // namespace

void IdleMark::enter(Client& client) {
  std::lock_guard held(slot_->lock);
  if (slot_->client) return;
  slot_->client = &client;
  slot_->lines = 0;
  auto& all = idle_clients();
  std::lock_guard listed(all.lock);
  all.slots.push_back(slot_);
}

IdleMark::IdleMark(IdleMark&& other) : slot_(std::make_shared<IdleSlot>()) {
  std::lock_guard held(other.slot_->lock);
  if (!other.slot_->client) return;
  other.slot_->client = nullptr;
  {
    auto& all = idle_clients();
    std::lock_guard listed(all.lock);
    std::erase(all.slots, other.slot_);
  }
  was_idle_ = true;
  slot_->lines = std::exchange(other.slot_->lines, 0);
}

void IdleMark::rejoin(Client& client) {
  if (!std::exchange(was_idle_, false)) return;
  std::lock_guard held(slot_->lock);
  slot_->client = &client;
  auto& all = idle_clients();
  std::lock_guard listed(all.lock);
  all.slots.push_back(slot_);
}

std::unique_lock<std::mutex> IdleMark::judging() {
  std::unique_lock held(slot_->lock);
  // A client among the idle ones is listed already, and read under the
  // lock held now.
  if (slot_->client) return held;
  auto& all = idle_clients();
  std::lock_guard listed(all.lock);
  all.slots.push_back(slot_);
  return held;
}

void IdleMark::judged(std::unique_lock<std::mutex> held) {
  if (!slot_->client) {
    auto& all = idle_clients();
    std::lock_guard listed(all.lock);
    std::erase(all.slots, slot_);
  }
  // Out of the list first: another conversation that waited for the lock
  // finds the client gone from it, or idle.
  held.unlock();
}

std::size_t IdleMark::leave() {
  std::lock_guard held(slot_->lock);
  if (!slot_->client) return 0;
  slot_->client = nullptr;
  auto& all = idle_clients();
  std::lock_guard listed(all.lock);
  std::erase(all.slots, slot_);
  return std::exchange(slot_->lines, 0);
}

void Client::catch_up_idle_others() {
  std::vector<std::shared_ptr<IdleSlot>> slots;
  {
    auto& all = idle_clients();
    std::lock_guard listed(all.lock);
    slots = all.slots;
  }
  for (const auto& slot : slots) {
    // A client that left meanwhile is in a turn, reading its own channel,
    // or gone.
    std::lock_guard held(slot->lock);
    Client* other = slot->client;
    if (!other || other == this) continue;
    auto& backlog = other->channel.backlog();
    const auto line_end = process::Clock::now() + kLineEndWait;
    for (;;) {
      // What it wrote past the bound is not read: it may report a call
      // still running, with or without an id.
      if (backlog.size() >= kMaxBacklogWhileAsking) {
        other->channel.reports_lost = true;
        break;
      }
      auto next = other->channel.ready_or_ending(line_end);
      if (!next) {
        // A line it could not read may have reported a call running: the
        // other conversations wait for it as for any call no report can
        // say finished.
        other->shell.may_have_moved = true;
        other->shell.may_have_changed = true;
        other->session_calls.shell_changed_besides(nullptr);
        other->channel.reports_lost = true;
        break;
      }
      if (!*next) {
        lose_begun_line(other->channel);
        break;
      }
      backlog.push_back(std::move(**next));
      ++slot->lines;
    }
    other->catch_up();
  }
}

std::expected<bool, std::string> Client::read_waiting() {
  for (;;) {
    // What the runtime wrote past the backlog's bound is not read: any of
    // it may report a call that moved or changed the shell.
    if (channel.backlog().size() >= kMaxBacklogWhileAsking) {
      shell.may_have_moved = true;
      shell.may_have_changed = true;
      session_calls.shell_changed_besides(nullptr);
      return false;
    }
    auto next = channel.next(process::Clock::now() + std::chrono::milliseconds(1));
    if (!next) {
      shell.may_have_moved = true;
      shell.may_have_changed = true;
      session_calls.shell_changed_besides(nullptr);
      return std::unexpected(next.error());
    }
    if (!*next) return true;
    channel.backlog().push_back(std::move(**next));
  }
}

void SessionCalls::note(const Json& call, std::string_view runtime, std::string_view cwd, RuntimeShell& shell,
                        bool asked, bool requested) {
  // What the call whose request is being answered leaves waits for its
  // answer.
  const Json& call_id = member(call, "toolCallId");
  RuntimeShell& marks = !call_id.is_null() && json::dump(call_id) == deferred_key ? deferred : shell;
  auto unknown = [&] {
    marks.may_have_moved = true;
    marks.may_have_changed = true;
    shell_changed_besides(nullptr);
  };
  auto reported = text_at(call, "status");
  const bool reported_finished = reported == "completed" || reported == "failed";
  // A call no longer kept, or with no id, that no report said had finished
  // may still be running: no report can ever say it finished.
  auto unnamed_work = [&] {
    if (asked || reported_finished) return;
    unfinished_unnamed = true;
    owner_unfinished_unnamed = true;
  };
  auto forgotten_call = [&] {
    unnamed_work();
    unknown();
  };
  Json alone = Json::object();
  Json* record = &alone;
  if (const Json& id = member(call, "toolCallId"); !id.is_null()) {
    std::string key = json::dump(id);
    auto entry = calls.find(key);
    if (entry == calls.end()) {
      // Past the bounds, calls would go unseen.
      if (calls.size() >= kMaxSessionToolCalls || bytes + key.size() > kMaxSessionCallBytes) {
        forgot = true;
        return forgotten_call();
      }
      bytes += key.size();
      entry = calls.emplace(std::move(key), Json::object()).first;
    }
    record = &entry->second;
  }
  if (member(*record, "forgotten") == true) return forgotten_call();
  if (!record->contains("shellBefore")) (*record)["shellBefore"] = shell.may_have_changed;
  // Whether the call was done before this report: reported finished, or
  // asked about and no longer running under its answer.
  const bool done_before = [&] {
    auto before = text_at(member(*record, "call"), "status");
    if (before == "completed" || before == "failed") return true;
    return member(*record, "asked") == true && !unfinished.contains(json::dump(member(call, "toolCallId")));
  }();

  const Json& input = member(call, "rawInput");
  const Json& kind = member(call, "kind");
  const Json& locations = member(call, "locations");
  const bool reported_before = member(*record, "call").is_object();
  Json& shown = (*record)["call"];
  if (!shown.is_object()) shown = Json::object();
  // What is kept counts once: an input, kind or location when it is new,
  // any other member when it changes.
  std::size_t added = 0;
  // Any change of the call's input or content, also one that empties the
  // input or sets it to null, counts as a new revision of it.
  Json& seen = (*record)["seen"];
  if (!seen.is_object()) seen = Json::object();
  for (const char* name : {"rawInput", "content", "kind", "locations"}) {
    if (!call.is_object() || !call.contains(name)) continue;
    std::string digest = std::to_string(std::hash<std::string>{}(json::dump(call[name])));
    if (member(seen, name) == digest) continue;
    if (seen.contains(name)) (*record)["revision"] = member(*record, "revision").is_number() ? member(*record, "revision").get<std::size_t>() + 1 : 1;
    seen[name] = digest;
    added += digest.size();
  }
  // Whether this report gave the call work none gave before: a terminal,
  // a write, a place or another title, each of which a runtime may show a
  // call running another command by.
  bool new_work = false;
  Json outside;
  outside_input(call, outside);
  for (const char* name : {"writes", "terminals", "elsewhere"})
    for (const auto& value : outside[name]) {
      std::size_t grew = add_distinct((*record)[name], value);
      new_work = new_work || grew > 0;
      added += grew;
    }
  // The text of each diff its reports carry, for the card: a report may
  // bring one the request leaves out.
  if (const Json& content = member(call, "content"); !content.is_null()) {
    for (const auto& entry : content.is_array() ? content : Json::array({content})) {
      if (text_at(entry, "type") != "diff") continue;
      Json diff = {{"path", member(entry, "path")}, {"oldText", member(entry, "oldText")},
                   {"newText", member(entry, "newText")}, {"type", "diff"}};
      if (add_distinct((*record)["diffs"], diff) > 0) added += json::dump(diff).size();
    }
  }
  for (const char* name : {"toolCallId", "title", "kind", "rawInput", "status", "locations", "_meta"}) {
    const Json& value = member(call, name);
    if (value.is_null() || member(shown, name) == value) continue;
    // The status a request gives its call is not the status its reports
    // gave: a call reported finished stays so, and one whose request says
    // it runs is counted running apart (below).
    if (requested && name == std::string_view("status")) continue;
    new_work = new_work || name == std::string_view("title");
    shown[name] = value;
    if (std::find(kReadings.begin(), kReadings.end(), name) == kReadings.end()) added += json::dump(value).size();
  }
  // An empty input names nothing: runtimes report one while the call's
  // input is still coming.
  // Whether this report gave the call an input or kind none gave before.
  bool new_reading = false;
  if (!input.is_null() && !(input.is_object() && input.empty())) {
    std::size_t grew = add_distinct((*record)["inputs"], input);
    new_reading = new_reading || grew > 0;
    added += grew;
  }
  if (!kind.is_null()) {
    std::size_t grew = add_distinct((*record)["kinds"], kind);
    new_reading = new_reading || grew > 0;
    added += grew;
  }
  // Every tool name the call was given, by a report or a request: a name
  // changed while its card waits changes what the owner was shown.
  if (const Json& name = member(member(member(call, "_meta"), "claudeCode"), "toolName"); !name.is_null())
    added += add_distinct((*record)["names"], name);
  // Every title too: one that named a server's tool or a sub-agent's task
  // says what runs the call, whatever a later one says.
  if (const Json& title = member(call, "title"); !title.is_null()) added += add_distinct((*record)["titles"], title);
  // A later report whose notes name a tool none of its reports named, other
  // than the runtime's task, todo and plan tools and its reads, is of the
  // call now run as that tool (a Read reported as a Bash), whatever its
  // status.
  bool renamed = false;
  Json tools = Json::array();
  noted_tools(member(call, "_meta"), tools);
  for (const auto& tool : tools) {
    std::size_t grew = add_distinct((*record)["notedTools"], tool);
    added += grew;
    renamed = renamed || (grew > 0 && reported_before && !one_of(tool, kThinkingTools) && !one_of(tool, kTaskTools) &&
                          !one_of(tool, kReadingTools));
  }
  new_work = new_work || renamed;
  // The tool's name and kind as the call's own reports give them, apart
  // from what a request says of it.
  if (!asked && !requested) {
    (*record)["reported"] = true;
    if (!kind.is_null()) added += add_distinct((*record)["reportedKinds"], kind);
    if (const Json& name = member(member(member(call, "_meta"), "claudeCode"), "toolName"); !name.is_null())
      added += add_distinct((*record)["reportedNames"], name);
  }
  for (const auto& place : locations.is_array() ? locations : Json::array({locations})) {
    if (place.is_null()) continue;
    std::size_t grew = add_distinct((*record)["places"], place);
    new_work = new_work || grew > 0;
    added += grew;
  }
  if (bytes + added > kMaxSessionCallBytes || member(*record, "inputs").size() > kMaxCallReadings ||
      member(*record, "kinds").size() > kMaxCallReadings) {
    // Kept no further: the call is then one the session does not know.
    *record = Json{{"forgotten", true}};
    forgot = true;
    return forgotten_call();
  }
  bytes += added;

  // The call is judged whole, with every kind and input its reports gave,
  // each time one comes: what it may have done only grows. One whose input
  // is not known yet (none, or an empty one while it comes) may be doing
  // anything until it comes; one that ends, or that the owner is asked to
  // allow, without one may have done anything, and so may one without an
  // id, which no later report can complete.
  const Json& current = member(shown, "rawInput");
  bool known = !current.is_null() && !(current.is_object() && current.empty());
  auto status = text_at(shown, "status");
  bool ended = status == "completed" || status == "failed";
  // A call asked about is finished only by a report after its answer: one
  // that says so before (in the request itself, or while its card waits)
  // is of a call that has not been let run yet, and will.
  if (asked) (*record)["awaiting"] = true;
  bool finished = reported_finished && member(*record, "awaiting") != true && !renamed;
  // A call with no id is never known to be only thinking: no later report
  // can say what else it did.
  if (record == &alone) {
    unnamed_work();
    std::string text = judge_unnamed_before(alone, shell);
    count_running(std::string(), alone, cwd, shell);
    ShellChange change = known ? call_change(runtime, alone, cwd, shell) : ShellChange::Changed;
    if (change == ShellChange::Changed) unnamed_changed_shell(text);
    return mark(shell, change);
  }
  if (asked) (*record)["asked"] = true;
  if (requested) (*record)["requestedRunning"] = true;
  // Once any report says the call may use files, it may, whatever its
  // input says.
  if (report_uses_files(call, cwd, owner_programs)) (*record)["usesFiles"] = true;
  const bool uses_files = member(*record, "usesFiles") == true || reading_uses_files(member(shown, "kind"), current);
  std::string key = json::dump(member(call, "toolCallId"));
  count_running(key, *record, cwd, marks);
  // A call the runtime reports without asking, whatever status it gives
  // (pending, running, none), may change any file until it is reported
  // finished, as one the owner allowed may: a runtime may run a call it
  // reports pending at once. So may one reported with another input or
  // kind than any report gave it (a read allowed on its own, then reported
  // running a command), or with a terminal, a write, a place or a title
  // none gave it, or reported running again once done, whatever its
  // answer or an earlier report's status said; not one whose card waits,
  // whose changes withdraw the card.
  const bool again = done_before && (reported == "pending" || reported == "in_progress");
  const bool unasked_work = !asked && !ended && member(*record, "asked") != true;
  const bool changed_work = !asked && !reported_finished && member(*record, "awaiting") != true &&
                            (new_reading || new_work || again);
  const bool renamed_work = !asked && member(*record, "awaiting") != true && renamed;
  // A report of the call while its card waits that does not say it ended
  // (pending, in progress, a status of another spelling or none) may be
  // true: the runtime may have run it before any answer, and it runs on
  // whatever the owner answers, refused or not.
  const bool running_unanswered = !asked && member(*record, "awaiting") == true &&
                                  !(reported == "completed" || reported == "failed");
  // So may one whose request itself says it runs: a refusal stops nothing
  // already running.
  const bool running_asked = asked && reported == "in_progress";
  if (finished) {
    unfinished.erase(key);
    owner_unfinished.erase(key);
  } else if ((unasked_work || changed_work || renamed_work || running_unanswered || running_asked) && uses_files) {
    if (unfinished.size() >= kMaxSessionToolCalls && !unfinished.contains(key)) {
      unfinished_unnamed = true;
      owner_unfinished_unnamed = true;
    } else {
      owner_unfinished.insert(key);
      unfinished.insert(key);
    }
  }
  if (!known) {
    waiting.erase(key);
    if (ended || asked) {
      open.erase(key);
      return unknown();
    }
    open.insert(key);
    return;
  }
  open.erase(key);
  waiting.insert(key);
  // Calls reported side by side may run in any order: each is judged once
  // the inputs of all are known, as if the others ran first.
  if (open.empty()) settle(runtime, cwd, shell);
}

void SessionCalls::settle(std::string_view runtime, std::string_view cwd, RuntimeShell& shell) {
  std::vector<std::pair<const Json*, ShellChange>> judged;
  const Json* own = nullptr;
  for (const auto& key : waiting) {
    auto entry = calls.find(key);
    if (entry == calls.end()) continue;
    if (key == deferred_key) own = &entry->second;
    judged.emplace_back(&entry->second, call_change(runtime, entry->second, cwd, shell));
  }
  waiting.clear();
  for (const auto& [record, change] : judged)
    if (change == ShellChange::Changed) shell_changed_besides(record);
  ShellChange all = ShellChange::None;
  ShellChange owns = ShellChange::None;
  for (auto& [record, change] : judged) {
    bool others_move = std::any_of(judged.begin(), judged.end(), [&](const auto& other) {
      return other.first != record && other.second != ShellChange::None;
    });
    if (others_move) {
      RuntimeShell moved = shell;
      moved.may_have_moved = true;
      change = worse(change, call_change(runtime, *record, cwd, moved));
    }
    if (record == own) {
      owns = worse(owns, change);
    } else {
      all = worse(all, change);
    }
  }
  // Calls reported side by side may have run in any order, each from
  // where the others left the shell: each is taken as often as there are
  // of them.
  RuntimeShell moved = shell;
  for (std::size_t round = 0; round < judged.size(); ++round)
    for (const auto& [record, change] : judged)
      if (record != own && change == ShellChange::Moved) take_moves(*record, cwd, moved);
  mark(shell, all);
  shell.moved_to = moved.moved_to;
  shell.moved_anywhere = moved.moved_anywhere;
  if (own && owns == ShellChange::Moved) {
    take_moves(*own, cwd, moved);
    for (const auto& folder : moved.moved_to) shell_may_be_in(deferred, folder);
    deferred.moved_anywhere = deferred.moved_anywhere || moved.moved_anywhere;
  }
  mark(deferred, owns);
}

void SessionCalls::defer(const Json& id) {
  deferred_key = id.is_null() ? std::string() : json::dump(id);
  deferred.may_have_moved = false;
  deferred.may_have_changed = false;
  deferred.moved_to.clear();
  deferred.moved_anywhere = false;
}

void SessionCalls::release(RuntimeShell& shell) {
  // Its answer is sent: from now on a report that it finished counts.
  if (auto entry = calls.find(deferred_key); !deferred_key.empty() && entry != calls.end())
    entry->second.erase("awaiting");
  shell.may_have_moved = shell.may_have_moved || deferred.may_have_moved;
  if (deferred.may_have_changed) {
    auto entry = calls.find(deferred_key);
    shell_changed_besides(deferred_key.empty() || entry == calls.end() ? nullptr : &entry->second);
  }
  shell.may_have_changed = shell.may_have_changed || deferred.may_have_changed;
  for (const auto& folder : deferred.moved_to) shell_may_be_in(shell, folder);
  shell.moved_anywhere = shell.moved_anywhere || deferred.moved_anywhere;
  defer(Json());
}

void SessionCalls::turn_ended() {
  // The turn's end does not end a call with no id: the runtime may answer
  // the prompt while such a call still runs (`sleep 2; ln -sf …` started in
  // the background), and no report can ever say it finished. Later allows
  // stay held for the rest of the conversation.
}

void SessionCalls::client_ended(std::string_view cwd) {
  // Whatever a call's reports said, the runtime may run on a call it only
  // reported pending (`setsid -f …`), and one no report said finished may
  // be running still: with the client gone, only the folder's mark holds
  // the next conversation's reads for it.
  std::set<std::string> held = unfinished;
  held.insert(open.begin(), open.end());
  held.insert(waiting.begin(), waiting.end());
  for (const auto& [key, subject] : unasked_running) held.insert(key);
  for (const auto& key : held) {
    auto entry = calls.find(key);
    const Json* call = entry == calls.end() ? nullptr : &member(entry->second, "call");
    mark_folder_running(cwd, running_name(call && call->is_object() ? readings(*call) : Json(), key));
  }
  if (unfinished_unnamed || owner_unfinished_unnamed) mark_folder_running(cwd, "a tool call with no id");
  // Marked in the folder first: no other conversation reads in between.
  if (conversation != 0) mark_conversation_running(conversation, cwd, {});
}

bool SessionCalls::unsettled_besides(const Json& id) const {
  std::string key = id.is_null() ? std::string() : json::dump(id);
  auto other = [&](const std::set<std::string>& ids) {
    return std::any_of(ids.begin(), ids.end(), [&](const std::string& held) { return held != key; });
  };
  return other(open) || other(waiting);
}

void SessionCalls::allowed(const Json& details, std::string_view cwd, bool by_owner) {
  Json all = readings(details);
  const Json& id = member(details, "toolCallId");
  bool uses_files = id.is_null() || reaches_outside_input(all) || !member(all, "places").empty() ||
                    report_uses_files(details, cwd, owner_programs);
  if (auto entry = id.is_null() ? calls.end() : calls.find(json::dump(id)); entry != calls.end())
    uses_files = uses_files || member(entry->second, "usesFiles") == true;
  for (const auto& kind : all["kinds"])
    for (const auto& input : all["inputs"])
      uses_files = uses_files || reading_uses_files(kind, input);
  if (!uses_files) return;
  if (id.is_null() || unfinished.size() >= kMaxSessionToolCalls) {
    unfinished_unnamed = true;
    if (by_owner) owner_unfinished_unnamed = true;
    return;
  }
  // Whatever it was reported as before its answer, it runs from now on.
  std::string key = json::dump(id);
  if (by_owner) owner_unfinished.insert(key);
  unfinished.insert(std::move(key));
}

bool SessionCalls::owner_unfinished_besides(const Json& id) const {
  if (owner_unfinished_unnamed) return true;
  std::string key = id.is_null() ? std::string() : json::dump(id);
  return std::any_of(owner_unfinished.begin(), owner_unfinished.end(),
                     [&](const std::string& held) { return held != key; });
}

bool SessionCalls::unfinished_besides(const Json& id) const {
  if (unfinished_unnamed) return true;
  std::string key = id.is_null() ? std::string() : json::dump(id);
  return std::any_of(unfinished.begin(), unfinished.end(), [&](const std::string& held) { return held != key; });
}

bool SessionCalls::may_move(const Json& details, std::string_view runtime, std::string_view cwd,
                           const RuntimeShell& shell) const {
  if (const Json& id = member(details, "toolCallId"); !id.is_null()) {
    auto entry = calls.find(json::dump(id));
    if (entry == calls.end() ? forgot : member(entry->second, "forgotten") == true) return true;
  }
  Json all = readings(details);
  if (!all["writes"].empty() || !all["terminals"].empty()) return true;
  // What the call itself does, from the shell as it started.
  RuntimeShell fresh = shell;
  fresh.may_have_moved = false;
  fresh.may_have_changed = false;
  for (const auto& kind : all["kinds"]) {
    for (const auto& input : all["inputs"]) {
      if (input.is_null() || (input.is_object() && input.empty())) return true;
      if (reading_change(runtime, details, kind, input, cwd, fresh) != ShellChange::None) return true;
    }
  }
  return false;
}

void SessionCalls::note_message(const Json& message, std::string_view session_id, std::string_view runtime,
                                std::string_view cwd, RuntimeShell& shell, bool requested) {
  const Json& params = member(message, "params");
  const Json& update = member(params, "update");
  // A permission request's call is judged as the work reported.
  const Json& reported = update.is_object() ? update : member(params, "toolCall");
  // Work reported where no report the client reads can say it finished:
  // later calls wait for it as for one reported with no id, and once the
  // turn ends it is counted as such a call's is.
  auto unnamed_report = [&] {
    Json alone = {{"call", reported.is_object() ? reported : Json::object()}};
    alone["call"].erase("toolCallId");
    std::string text = judge_unnamed_before(alone, shell);
    count_running(std::string(), alone, cwd, shell);
    shell.may_have_moved = true;
    shell.may_have_changed = true;
    unnamed_changed_shell(text);
    unfinished_unnamed = true;
    owner_unfinished_unnamed = true;
  };
  if (text_at(message, "method") != "session/update") {
    // A message the client does not otherwise read that carries what a
    // call's report holds, anywhere in it, may be a call's report.
    if (reports_call_elsewhere(message)) unnamed_report();
    return;
  }
  auto kind = text_at(update, "sessionUpdate");
  if (kind && reports_no_call(*kind) && !update_carries_call(message)) return;
  // Notes beside a call's own report may report another call.
  if ((kind == "tool_call" || kind == "tool_call_update") && update_carries_call(message)) unnamed_report();
  // An update the client cannot hold as a known report (its kind not a
  // text, or one the client does not know, or a known kind carrying what a
  // call holds; an update that is no object, or none) may be a tool call's
  // report, of a call running or about to run, which no report the client
  // can read will say finished: later calls wait for it as for one
  // reported with no id.
  if (kind != "tool_call" && kind != "tool_call_update") return unnamed_report();
  // A session of the runtime other than the one the client holds may share
  // its shell, and its calls may change the files this session reads: no
  // report of this session can say they finished.
  if (session_id.empty() || text_at(params, "sessionId") != session_id) return unnamed_report();
  // A new call, of another input or kind, under the id of one allowed and
  // not yet finished: the finish reports under that id can no longer be
  // told apart, so none releases what the earlier call holds. The call
  // announced again as it was is the same call.
  if (kind == "tool_call") {
    const Json& id = member(update, "toolCallId");
    auto entry = id.is_null() ? calls.end() : calls.find(json::dump(id));
    if (entry != calls.end() && unfinished.contains(entry->first)) {
      const Json& input = member(update, "rawInput");
      const Json& new_kind = member(update, "kind");
      auto known = [](const Json& list, const Json& value) {
        return value.is_null() || (value.is_object() && value.empty()) ||
               (list.is_array() && std::find(list.begin(), list.end(), value) != list.end());
      };
      if (!known(member(entry->second, "inputs"), input) || !known(member(entry->second, "kinds"), new_kind)) {
        unfinished_unnamed = true;
        if (owner_unfinished.contains(entry->first)) owner_unfinished_unnamed = true;
      }
    }
  }
  note(update, runtime, cwd, shell, false, requested);
}

bool SessionCalls::taken(const Json& id) const {
  if (id.is_null()) return false;
  for (const auto& [key, record] : calls) {
    Json held = json::parse_strict(key).value_or(Json());
    if (!ids_alike(held, id)) continue;
    if (member(record, "asked") == true) return true;
    auto status = text_at(member(record, "call"), "status");
    if (status == "completed" || status == "failed") return true;
  }
  return false;
}

Json SessionCalls::readings_near(const Json& details) const {
  Json all = readings(details);
  const Json& id = member(details, "toolCallId");
  if (id.is_null()) return all;
  std::string own = json::dump(id);
  Json near = Json::array();
  for (const auto& [key, record] : calls) {
    if (key == own || !ids_alike(json::parse_strict(key).value_or(Json()), id)) continue;
    near.push_back(Json::array({key, member(record, "revision")}));
    for (const char* name :
         {"inputs", "kinds", "places", "writes", "terminals", "elsewhere", "diffs", "names", "titles", "notedTools"})
      for (const auto& value : member(record, name)) add_distinct(all[name], value);
  }
  all["near"] = std::move(near);
  return all;
}

bool SessionCalls::forgotten(const Json& id) const {
  if (id.is_null()) return false;
  auto entry = calls.find(json::dump(id));
  return entry != calls.end() && member(entry->second, "forgotten") == true;
}

const Json* SessionCalls::recorded(const Json& id) const {
  if (id.is_null()) return nullptr;
  auto entry = calls.find(json::dump(id));
  if (entry == calls.end()) return nullptr;
  const Json& call = member(entry->second, "call");
  return call.is_object() ? &call : nullptr;
}

bool SessionCalls::read_only(const Json& details, std::string_view cwd, std::string_view home,
                             const RuntimeShell& shell) const {
  // A call let run before, in this conversation or an earlier one in any
  // folder, may still be changing any file, through any path: nothing is
  // proven to only read.
  if (!running_in(cwd, member(details, "toolCallId")).empty()) return false;
  // Past the bound of calls kept, a call not kept may have changed what
  // any record kept from before says.
  if (forgot) return false;
  const Json* record = nullptr;
  if (const Json& id = member(details, "toolCallId"); !id.is_null())
    if (auto entry = calls.find(json::dump(id)); entry != calls.end()) record = &entry->second;
  if (record && member(*record, "forgotten") == true) return false;
  // Its name and kind must agree with every report that could be its own:
  // one under an id alike to its ("G1", "g1 ", 7 for "7") may be of this
  // call, as a runtime that folds, trims or reads ids as numbers takes it.
  if (const Json& id = member(details, "toolCallId"); !id.is_null()) {
    for (const auto& [key, held] : calls)
      if (ids_alike(json::parse_strict(key).value_or(Json()), id) && !reports_agree(held, details)) return false;
  }
  // Reports under an id alike to the call's may be of this call too.
  Json all = readings_near(details);
  for (const auto& input : all["inputs"])
    if (const Json& folder = member(input, "cwd"); folder.is_string() && !one_folder(folder.get<std::string>()))
      return false;
  // A tool its notes name that it is not named takes the call whatever its
  // kind and input say (see may_run_on): what that tool does with them is
  // not what the check judges.
  const Json& names = all["names"];
  for (const auto& tool : all["notedTools"])
    if (std::find(names.begin(), names.end(), tool) == names.end()) return false;
  if (!record && member(all, "near").empty()) return read_only_request(details, cwd, home, shell);
  if (reaches_outside_input(all)) return false;
  // Nor under any title its reports gave it that names a server's tool or
  // a sub-agent's task.
  for (const auto& title : all["titles"])
    if (native_reviewed(Json{{"title", title}}) || task_tool_title(title)) return false;
  return every_reading(details, all, all["places"],
                       [&](const Json& reading) { return read_only_request(reading, cwd, home, shell); });
}

// What is kept of the reports with no id.
constexpr std::size_t kMaxUnnamedBeforeBytes = std::size_t{4} << 20;

std::string SessionCalls::judge_unnamed_before(Json& alone, const RuntimeShell& shell) {
  std::string text = json::dump(member(alone, "call"));
  if (auto entry = unnamed_before.find(text); entry != unnamed_before.end()) {
    alone["shellBefore"] = entry->second;
    return text;
  }
  // Past the bound, a report is judged in the shell as it stands.
  if (unnamed_before.size() >= kMaxSessionToolCalls || unnamed_before_bytes + text.size() > kMaxUnnamedBeforeBytes)
    return std::string();
  unnamed_before_bytes += text.size();
  unnamed_before.emplace(text, shell.may_have_changed);
  return text;
}

void SessionCalls::unnamed_changed_shell(const std::string& text) {
  auto entry = unnamed_before.find(text);
  bool own = entry != unnamed_before.end() && entry->second;
  shell_changed_besides(nullptr);
  if (entry != unnamed_before.end()) entry->second = own;
}

void SessionCalls::shell_changed_besides(const Json* own) {
  // A report with no id read again may come after the change.
  for (auto& [text, changed] : unnamed_before) changed = true;
  for (auto& [key, record] : calls)
    if (&record != own && record.is_object()) record["shellBefore"] = true;
}

void SessionCalls::count_running(const std::string& key, Json& record, std::string_view cwd, RuntimeShell& shell) {
  const Json& call = member(record, "call");
  RuntimeShell before = shell;
  if (const Json& changed = member(record, "shellBefore"); changed.is_boolean()) before.may_have_changed = changed.get<bool>();
  if (!may_run_on(readings(call), member(record, "approved"), before)) {
    unasked_running.erase(key);
    return;
  }
  // It may have run once allowed, once reported running or finished (a
  // call the owner refused is reported failed), once its request said it
  // runs, and, with no id, whenever.
  auto status = text_at(call, "status");
  bool asked_about = member(record, "asked") == true;
  bool ran = key.empty() || member(record, "allowed") == true || member(record, "requestedRunning") == true ||
             status == "in_progress" || status == "completed" || (!asked_about && status == "failed");
  std::string subject = running_name(readings(call), key);
  if (!ran) {
    if (asked_about) {
      unasked_running.erase(key);
    } else {
      unasked_running[key] = std::move(subject);
    }
    return;
  }
  unasked_running.erase(key);
  shell.may_have_moved = true;
  shell.may_have_changed = true;
  add_running_name(running, subject, kMaxRunningShown);
  mark_folder_running(cwd, subject);
}

std::vector<std::string> SessionCalls::running_in(std::string_view cwd, const Json& id) const {
  std::vector<std::string> all = running;
  auto add = [&](const std::string& subject) {
    if (std::find(all.begin(), all.end(), subject) == all.end()) all.push_back(subject);
  };
  std::string own = id.is_null() ? std::string() : json::dump(id);
  for (const auto& [key, subject] : unasked_running)
    if (key != own) add(subject);
  for (const auto& subject : folder_running(cwd)) add(subject);
  for (const auto& subject : conversations_running(conversation)) add(subject);
  return all;
}

void SessionCalls::publish(std::string_view cwd) {
  std::vector<std::string> held;
  auto add = [&](const std::string& subject) { add_running_name(held, subject, kMaxRunningShown); };
  // Past the names kept, the rest are said once.
  auto full = [&] { return held.size() > kMaxRunningShown; };
  auto name = [&](const std::string& key) {
    auto entry = calls.find(key);
    const Json* call = entry == calls.end() ? nullptr : &member(entry->second, "call");
    return running_name(call && call->is_object() ? readings(*call) : Json(), key);
  };
  if (owner_unfinished_unnamed) add("a tool call with no id");
  for (const auto& key : owner_unfinished) {
    if (full()) break;
    add(name(key));
  }
  for (const auto& [key, subject] : unasked_running) {
    if (full()) break;
    add(subject);
  }
  for (const auto& key : open) {
    if (full()) break;
    add(name(key));
  }
  if (held.empty() && conversation == 0) return;
  if (conversation == 0) conversation = new_conversation_key();
  mark_conversation_running(conversation, cwd, held);
}

Json SessionCalls::readings(const Json& details) const {
  const Json* record = nullptr;
  if (const Json& id = member(details, "toolCallId"); !id.is_null())
    if (auto entry = calls.find(json::dump(id)); entry != calls.end()) record = &entry->second;
  Json inputs = Json::array({member(details, "rawInput")});
  Json kinds = Json::array();
  if (const Json& kind = member(details, "kind"); !kind.is_null()) kinds.push_back(kind);
  Json places = Json::array();
  if (const Json& locations = member(details, "locations"); locations.is_array()) {
    for (const auto& place : locations) add_distinct(places, place);
  } else if (!locations.is_null()) {
    add_distinct(places, locations);
  }
  if (record) {
    for (const auto& input : member(*record, "inputs")) add_distinct(inputs, input);
    for (const auto& kind : member(*record, "kinds")) add_distinct(kinds, kind);
    for (const auto& place : member(*record, "places")) add_distinct(places, place);
  }
  if (kinds.empty()) kinds.push_back(nullptr);
  Json names = Json::array();
  if (const Json& name = member(member(member(details, "_meta"), "claudeCode"), "toolName"); !name.is_null())
    names.push_back(name);
  Json noted = Json::array();
  noted_tools(member(details, "_meta"), noted);
  if (record)
    for (const auto& tool : member(*record, "notedTools")) add_distinct(noted, tool);
  Json titles = Json::array();
  if (const Json& title = member(details, "title"); !title.is_null()) titles.push_back(title);
  if (record)
    for (const auto& title : member(*record, "titles")) add_distinct(titles, title);
  Json all = {{"inputs", std::move(inputs)}, {"kinds", std::move(kinds)}, {"places", std::move(places)},
              {"names", std::move(names)}, {"titles", std::move(titles)}, {"notedTools", std::move(noted)},
              {"runtime", runtime}};
  outside_input(details, all);
  if (record) {
    for (const char* name : {"writes", "terminals", "elsewhere", "diffs", "names"})
      for (const auto& value : member(*record, name)) add_distinct(all[name], value);
    all["revision"] = member(*record, "revision");
  }
  return all;
}

namespace {

// How a wait on the runtime's messages for a request ended. `Unread`: the
// backlog reached its bound, so what the runtime wrote after it is not
// read, and any of it may report a call that moved or changed the shell.
enum class Waited { Ready, Changed, Unread, Expired, Cancelled };

// Whether the session's reports now hold an input, kind or place of the
// request's call that `shown` (what it was judged and shown with) lacks:
// the runtime changed the call while the request waited.
bool call_changed(Client& client, const Json& details, const Json& shown) {
  client.catch_up();
  return readings_grew(shown, client.session_calls.readings_near(details));
}

// Takes the backlog past its bound as unread: the shell may have moved
// and changed.
void backlog_unread(Client& client) {
  client.catch_up();
  client.shell.may_have_moved = true;
  client.shell.may_have_changed = true;
  client.session_calls.shell_changed_besides(nullptr);
}

// Waits up to a tick for the runtime's next message and keeps it in the
// backlog, unless it acknowledges a steer; false, reading nothing, when the
// backlog is full.
std::expected<bool, std::string> read_into_backlog(Client& client, TurnContext& turn) {
  if (client.channel.backlog().size() >= kMaxBacklogWhileAsking) return false;
  auto next = client.channel.next(process::Clock::now() + client.limits.channel.tick);
  if (!next) return std::unexpected(next.error());
  if (*next) {
    auto acknowledged = client.steer_ack(**next, turn.pending, turn.on_update);
    if (!acknowledged) return std::unexpected(acknowledged.error());
    if (!*acknowledged) client.channel.backlog().push_back(std::move(**next));
  }
  return true;
}

// Reads the runtime's messages into the backlog for one tick, passing on
// steers and their acknowledgements; false once the backlog is full.
std::expected<bool, std::string> read_one_tick(Client& client, TurnContext& turn) {
  expire_steers(turn.pending, turn.on_update);
  if (auto sent = take_steer(client, turn); !sent) return std::unexpected(sent.error());
  return read_into_backlog(client, turn);
}

// Whether a request for a call alike to this one (its id trimmed, numbers
// read as numbers) waits in the backlog: the runtime asks about the call
// again, maybe with another input, and may take an answer for either.
bool asked_again(Client& client, const Json& details) {
  const Json& id = member(details, "toolCallId");
  if (id.is_null()) return false;
  for (const auto& waiting : client.channel.backlog()) {
    if (text_at(waiting, "method") != "session/request_permission") continue;
    const Json& other = member(member(member(waiting, "params"), "toolCall"), "toolCallId");
    if (!other.is_null() && ids_alike(other, id)) return true;
  }
  return false;
}

// Everything the runtime has written up to now, read and noted before an
// answer is sent: Ready when all of it was read and the call is still as
// `shown`; Changed when the runtime changed the call or asks about it
// again; Unread when the backlog reached its bound first.
std::expected<Waited, std::string> read_before_sending(Client& client, const Json& message, const Json& details,
                                                       const Json& shown) {
  auto read = client.read_waiting();
  if (!read) return std::unexpected(read.error());
  if (auto fault = backlog_fault(client, message)) return std::unexpected(std::move(*fault));
  if (!*read) {
    backlog_unread(client);
    return Waited::Unread;
  }
  if (asked_again(client, details) || call_changed(client, details, shown)) return Waited::Changed;
  return Waited::Ready;
}

// What may still run beside this conversation's own calls, as an answer's
// judging sees it: the calls of the other conversations not seen finished,
// and what the folders' marks name (a call reported run, or failed, may
// have left a job running).
std::vector<std::string> running_beside(const Client& client) {
  auto running = conversations_running(client.session_calls.conversation);
  auto marked = folder_running(client.cwd.native());
  running.insert(running.end(), std::make_move_iterator(marked.begin()), std::make_move_iterator(marked.end()));
  return running;
}

// The lines that reached the client while it judged, read the moment
// before an answer goes out and without waiting for more: nothing when none
// had come, so the answer goes out as judged; else how the request stands
// with them, to be judged again (Unread when the backlog reached its bound).
// `others` are what ran beside (running_beside) as it stood when that
// judging began: a call another conversation noted while it judged, or one
// between turns has reported by now, running or run, has the request
// judged again.
std::expected<std::optional<Waited>, std::string> read_arrived(Client& client, const Json& message,
                                                               const Json& details, const Json& shown,
                                                               const std::vector<std::string>& others) {
  client.catch_up_idle_others();
  bool arrived = std::exchange(client.unjudged_lines, 0) > 0 || running_beside(client) != others;
  const auto line_end = process::Clock::now() + kLineEndWait;
  for (;;) {
    if (client.channel.backlog().size() >= kMaxBacklogWhileAsking) {
      backlog_unread(client);
      return Waited::Unread;
    }
    auto next = client.channel.ready_or_ending(line_end);
    if (!next) {
      client.shell.may_have_moved = true;
      client.shell.may_have_changed = true;
      client.session_calls.shell_changed_besides(nullptr);
      return std::unexpected(next.error());
    }
    if (!*next) {
      if (client.channel.mid_line()) {
        client.channel.reports_lost = true;
        arrived = true;
      }
      break;
    }
    client.channel.backlog().push_back(std::move(**next));
    arrived = true;
  }
  if (!arrived) return std::nullopt;
  if (auto fault = backlog_fault(client, message)) return std::unexpected(std::move(*fault));
  if (asked_again(client, details) || call_changed(client, details, shown)) return Waited::Changed;
  return Waited::Ready;
}

// Whether the allow of the call `details` names waits for calls allowed
// before it: an allow of the check's own waits only where the call may
// move or change the shell, or where a call the owner allowed, which may
// change any file, is still running.
bool must_wait(Client& client, const Json& details, bool owner) {
  const Json& id = member(details, "toolCallId");
  if (!client.session_calls.unfinished_besides(id)) return false;
  return owner || client.session_calls.may_move(details, client.runtime, client.cwd.native(), client.shell) ||
         client.session_calls.owner_unfinished_besides(id);
}

// The request judged again with the session's reports and the files as
// they are now, once it was already noted as asked.
PermissionPlan judge_again(Client& client, const Json& message, const Json& details, const TurnProgress& progress,
                           bool owner) {
  client.catch_up();
  // A call reported since the wait ended would have held the allow.
  if (must_wait(client, details, owner))
    return refuse("Did not allow `" + trail_text(read_only_subject(details)) + "`: an earlier action had not finished");
  return judged_in_turn(client,
                        [&] { return plan_permission(judging_scope(client, member(message, "params")), message, progress); });
}

// How much a shell's state says it may have done: none, moved, changed.
int shell_rank(const Json& state) {
  if (state == "changed") return 2;
  if (state == "moved") return 1;
  return 0;
}

// Whether the card's review drawn now (`now`) shows what the one the owner
// read (`shown`) did not: a shell that may have moved or changed since,
// work that may still run, a link or another name of a file, a call before
// it still running, any other member new or changed. What went away (an
// earlier call now finished) allows no more than the owner saw.
bool review_grew(const Json& shown, const Json& now) {
  if (!now.is_object()) return false;
  // The lines an edit changes in its file as it is now: the file changed,
  // or can no longer be read, since the owner read them.
  if (member(shown, "onDisk") != member(now, "onDisk")) return true;
  for (const auto& [name, value] : now.items()) {
    const Json& had = member(shown, name.c_str());
    if (name == "shell") {
      if (shell_rank(value) > shell_rank(had)) return true;
      continue;
    }
    if (value.is_array()) {
      for (const auto& entry : value)
        if (!had.is_array() || std::find(had.begin(), had.end(), entry) == had.end()) return true;
      continue;
    }
    if (value != had) return true;
  }
  return false;
}

// Holds the allow of a call that is not itself read-only (`owner`: the
// owner allowed it), or that may move or change the runtime's shell, while
// a call allowed before it has not been reported finished: a runtime that
// runs the later call first would have the earlier one read another folder
// or run other programs than the ones it was allowed for, or read a file
// the later call changed or replaced with a link, whatever its path. The
// runtime's reports are read meanwhile, up to the client's bound on the
// turn's clock, paused as the owner's wait is.
std::expected<Waited, std::string> hold_allow(Client& client, TurnContext& turn, const Json& message,
                                              const Json& details, const Json& shown, const std::string& subject,
                                              bool owner) {
  const Json& id = member(details, "toolCallId");
  if (call_changed(client, details, shown)) return Waited::Changed;
  if (!must_wait(client, details, owner)) return Waited::Ready;
  turn.on_update(ActivityUpdate{"Waiting for the earlier action to finish before allowing `" + subject + "`"});
  turn.progress.status("Waiting for an earlier action to finish", turn.on_update);
  auto started = process::Clock::now();
  auto deadline = started + client.limits.earlier_calls;
  Waited waited = Waited::Expired;
  for (;;) {
    if (turn.cancel.load()) {
      waited = Waited::Cancelled;
      break;
    }
    if (call_changed(client, details, shown)) {
      waited = Waited::Changed;
      break;
    }
    if (!client.session_calls.unfinished_besides(id)) {
      waited = Waited::Ready;
      break;
    }
    if (process::Clock::now() >= deadline) break;
    auto read = read_one_tick(client, turn);
    if (!read) return std::unexpected(read.error());
    if (auto fault = backlog_fault(client, message)) return std::unexpected(std::move(*fault));
    if (!*read) {
      backlog_unread(client);
      waited = Waited::Unread;
      break;
    }
    if (asked_again(client, details)) {
      waited = Waited::Changed;
      break;
    }
  }
  turn.clock.resume_after(process::Clock::now() - started);
  if (waited == Waited::Expired || waited == Waited::Cancelled)
    turn.on_update(ActivityUpdate{"Did not allow `" + subject + "`: an earlier action had not finished"});
  return waited;
}

// The trail's line for an allow not sent, by why.
void not_allowed(TurnContext& turn, Waited why, const std::string& subject) {
  if (why == Waited::Changed)
    turn.on_update(ActivityUpdate{"Did not allow `" + subject + "`: the assistant changed the request"});
  if (why == Waited::Unread)
    turn.on_update(ActivityUpdate{"Did not allow `" + subject +
                                  "`: the assistant sent more than could be read meanwhile"});
}

// After an allow: a call that may go on in the background once reported
// finished leaves the shell changed for the rest of the conversation.
void note_running(Client& client, const Json& details, bool read_only) {
  auto& calls = client.session_calls;
  const Json& id = member(details, "toolCallId");
  Json all = calls.readings(details);
  auto entry = id.is_null() ? calls.calls.end() : calls.calls.find(json::dump(id));
  if (entry != calls.calls.end() && member(entry->second, "forgotten") != true) {
    // Its reports after the answer count as they come: the inputs the
    // check approved are those it runs with no more than its own work.
    Json& record = entry->second;
    record["allowed"] = true;
    if (read_only) record["approved"] = approval_of(all);
    calls.count_running(entry->first, record, client.cwd.native(), client.shell);
    return;
  }
  if (!may_run_on(all, read_only ? approval_of(all) : Json(), client.shell)) return;
  client.shell.may_have_moved = true;
  client.shell.may_have_changed = true;
  const std::string name = running_name(all, id.is_null() ? std::string() : json::dump(id));
  add_running_name(calls.running, name, kMaxRunningShown);
  mark_folder_running(client.cwd.native(), name);
}

// A card's request id, never given twice in the process: the request's
// id with a count of the cards asked.
std::string card_id(const std::string& request_id) {
  static std::atomic<std::uint64_t> cards{0};
  return request_id + "#" + std::to_string(cards.fetch_add(1, std::memory_order_relaxed) + 1);
}

// Whether the option is one that allows.
bool allows(const std::vector<Json>& options, const std::string& chosen) {
  for (const auto& option : options)
    if (text_at(option, "optionId") == chosen) return text_at(option, "kind").value_or("").starts_with("allow");
  return false;
}

// What the request's own call leaves in the runtime's shell, by the
// request or by its reports, laid over the client's once the request is
// answered, however the handling ends: until then the request is judged,
// also again as its answer is sent, in the shell the other calls left, not
// in the one it would itself leave.
struct ReleaseOwnMarks {
  Client& client;
  ~ReleaseOwnMarks() { client.session_calls.release(client.shell); }
};

// The owner's answer to one card: the option chosen (none: cancelled), or
// a card to draw again in its place.
struct OwnerAnswer {
  std::optional<std::string> chosen;
  bool redraw = false;
};

// Puts the card of `plan` to the owner and waits for the answer; an allow
// is judged again as it is sent, after any wait, and a card whose review
// no longer holds is withdrawn and drawn again (`plan` then holds the new
// one).
std::expected<OwnerAnswer, std::string> ask_owner(Client& client, const Json& message, TurnContext& turn,
                                                  PermissionPlan& plan, const std::string& subject) {
  // The card's own id: a runtime may use a request's id again once it is
  // answered, and an answer to an earlier card must not reach a later one.
  std::string asked_id = card_id(request_id_text(member(message, "id")));
  plan.request["requestId"] = asked_id;
  // What the card shows of the call; a report that brings more while it
  // waits withdraws the card.
  const Json shown = client.session_calls.readings_near(plan.details);
  const Json shown_review = plan.request["review"];
  const Json shown_unseen = plan.unseen;
  turn.progress.status("Waiting for your approval", turn.on_update);
  turn.on_update(PermissionUpdate{plan.request});
  auto asked = process::Clock::now();
  OwnerAnswer answer;
  Waited waited = Waited::Ready;
  std::minstd_rand coin(static_cast<unsigned>(asked.time_since_epoch().count()));
  auto tick = client.limits.channel.tick;

  // One of the owner's answers, or what the wait for one brought; true
  // when the wait is over.
  auto decided = [&](std::variant<Decision, channel::Empty, channel::Closed> taken) -> bool {
    if (std::holds_alternative<channel::Closed>(taken)) return true;
    auto* decision = std::get_if<Decision>(&taken);
    if (!decision || decision->request_id != asked_id) return false;
    // An answer that is none of the card's options allows nothing: the
    // request is refused rather than left waiting on an answer that will
    // not come.
    for (const auto& option : plan.options) {
      if (text_at(option, "optionId") == decision->option_id) {
        answer.chosen = decision->option_id;
        break;
      }
    }
    return true;
  };

  auto withdraw = [&](const char* reason) {
    turn.on_update(PermissionUpdate{Json{{"requestId", asked_id}, {"withdrawn", true}, {"reason", reason}}});
  };
  for (;;) {
    if (turn.cancel.load()) break;
    if (auto fault = backlog_fault(client, message)) {
      withdraw("ended");
      return std::unexpected(std::move(*fault));
    }
    // The reports read while the card waits reach the memory as they come.
    if (call_changed(client, plan.details, shown) || asked_again(client, plan.details)) {
      waited = Waited::Changed;
      break;
    }
    expire_steers(turn.pending, turn.on_update);
    bool decision_first = coin() & 1;
    if (decision_first && decided(turn.decisions.try_receive())) break;
    if (auto sent = take_steer(client, turn); !sent) return std::unexpected(sent.error());
    auto read = read_into_backlog(client, turn);
    if (!read) return std::unexpected(read.error());
    // The backlog is full: what the runtime writes now goes unread, and
    // may be a report that changes the call or moves the shell.
    if (!*read) {
      backlog_unread(client);
      waited = Waited::Unread;
      break;
    }
    if (!decision_first && decided(turn.decisions.try_receive())) break;
  }
  // What the runtime wrote before the owner's answer counts too.
  if (waited == Waited::Ready && answer.chosen) {
    auto read = read_before_sending(client, message, plan.details, shown);
    if (!read) {
      withdraw("ended");
      return std::unexpected(read.error());
    }
    waited = *read;
  }
  turn.clock.resume_after(process::Clock::now() - asked);
  for (;;) {
    if (waited == Waited::Changed) {
      answer.chosen.reset();
      withdraw("changed");
      turn.on_update(ActivityUpdate{"Withdrew the request for `" + subject +
                                    "`: the assistant changed it while it waited, so nothing was allowed"});
      return answer;
    }
    if (waited == Waited::Unread) {
      answer.chosen.reset();
      withdraw("unread");
      turn.on_update(ActivityUpdate{"Withdrew the request for `" + subject +
                                    "`: the assistant sent more than could be read while it waited, so nothing "
                                    "was allowed"});
      return answer;
    }
    if (!answer.chosen || !allows(plan.options, *answer.chosen)) return answer;

    auto held = hold_allow(client, turn, message, plan.details, shown, subject, true);
    if (!held) return std::unexpected(held.error());
    if (*held != Waited::Ready) {
      answer.chosen.reset();
      not_allowed(turn, *held, subject);
      return answer;
    }
    // The allow is judged as it is sent: with the session's memory and the
    // files as they now are. A card whose review would now show what the
    // owner did not see (the shell moved, work that may still run, a link)
    // is withdrawn and drawn again with the new state.
    auto others = running_beside(client);
    PermissionPlan again = judge_again(client, message, plan.details, turn.progress, true);
    const bool grew = again.action == PermissionPlan::Action::AskOwner &&
                      (review_grew(shown_review, member(again.request, "review")) || again.unseen != shown_unseen);
    if (grew) {
      withdraw("state");
      turn.on_update(ActivityUpdate{"Withdrew the request for `" + subject +
                                    "`: what it acts on changed while it waited, so it is asked again"});
      again.details = std::move(plan.details);
      plan = std::move(again);
      answer.chosen.reset();
      answer.redraw = true;
      return answer;
    }
    if (again.action != PermissionPlan::Action::Select && again.action != PermissionPlan::Action::AskOwner) {
      answer.chosen.reset();
      turn.on_update(ActivityUpdate{again.activity.empty()
                                        ? "Did not allow `" + subject + "`: it can no longer be shown"
                                        : again.activity});
      return answer;
    }
    // What reached the client while it judged is judged too before the
    // owner's allow goes out.
    auto arrived = read_arrived(client, message, plan.details, shown, others);
    if (!arrived) {
      withdraw("ended");
      return std::unexpected(arrived.error());
    }
    if (!*arrived) return answer;
    waited = **arrived;
  }
}

}  // namespace

std::expected<void, std::string> handle_permission(Client& client, const Json& message, TurnContext& turn) {
  // Under an id it cannot be answered by, the request is refused as invalid,
  // neither judged nor put to the owner; the channel kept it as a report, so
  // its call holds later allows as one that may be running.
  if (const Json& id = member(message, "id"); !id.is_null() && !answerable_id(id)) {
    if (auto refused = client.channel.reject_request(message); !refused) return refused;
    client.catch_up();
    turn.on_update(ActivityUpdate{kUnanswerableIdText});
    return {};
  }
  ReleaseOwnMarks release{client};
  PermissionPlan plan = plan_permission(client, message, turn.progress);
  const std::string subject = trail_text(read_only_subject(plan.details));
  // Nothing is answered under an id another waiting request holds.
  if (auto fault = backlog_fault(client, message)) return std::unexpected(std::move(*fault));
  switch (plan.action) {
    case PermissionPlan::Action::Refuse:
      if (auto refused = client.channel.reject_request(message); !refused) return refused;
      if (!plan.activity.empty()) turn.on_update(ActivityUpdate{plan.activity});
      return {};
    case PermissionPlan::Action::Select: {
      // What the runtime wrote while the check judged is read before the
      // wait, so that a call it reported is waited for like any other.
      Json shown = client.session_calls.readings_near(plan.details);
      auto read = read_before_sending(client, message, plan.details, shown);
      if (!read) return std::unexpected(read.error());
      Waited waited = *read;
      bool to_owner = false;
      std::vector<std::string> others;
      for (;;) {
        if (waited == Waited::Ready) {
          auto held = hold_allow(client, turn, message, plan.details, shown, subject, false);
          if (!held) return std::unexpected(held.error());
          waited = *held;
        }
        // The allow is judged as it is sent, after any wait, with the
        // session's memory and the files as they now are: what was reported
        // meanwhile (work that may still run, the shell moved) or done to the
        // files (one replaced with a link) counts.
        if (waited == Waited::Ready) {
          others = running_beside(client);
          PermissionPlan again = judge_again(client, message, plan.details, turn.progress, false);
          if (again.action == PermissionPlan::Action::AskOwner) {
            again.details = std::move(plan.details);
            plan = std::move(again);
            to_owner = true;
            break;
          }
          if (again.action != PermissionPlan::Action::Select) {
            if (auto refused = client.channel.reject_request(message); !refused) return refused;
            turn.on_update(ActivityUpdate{again.activity.empty()
                                              ? "Did not allow `" + subject + "`: it no longer only reads"
                                              : again.activity});
            turn.progress.status("Thinking", turn.on_update);
            return {};
          }
          plan.option_id = std::move(again.option_id);
        }
        if (waited != Waited::Ready) break;
        // The runtime may have written on while the check judged, past the
        // wait's last silence: a report that reached the client before its
        // answer is sent is judged with it, and the judging starts over.
        auto arrived = read_arrived(client, message, plan.details, shown, others);
        if (!arrived) return std::unexpected(arrived.error());
        if (!*arrived) break;
        waited = **arrived;
      }
      if (to_owner) break;
      if (waited != Waited::Ready) {
        if (auto answered = answer(client, message, Json{{"outcome", "cancelled"}}); !answered) return answered;
        not_allowed(turn, waited, subject);
        turn.progress.status("Thinking", turn.on_update);
        return {};
      }
      if (auto answered = answer(client, message, selected(plan.option_id)); !answered) return answered;
      client.session_calls.allowed(plan.details, client.cwd.native(), false);
      note_running(client, plan.details, true);
      client.session_calls.publish(client.cwd.native());
      turn.on_update(ActivityUpdate{plan.activity});
      return {};
    }
    case PermissionPlan::Action::Unreadable:
      return std::unexpected(std::string(kUnreadableApprovalText));
    case PermissionPlan::Action::AskOwner:
      break;
  }

  std::optional<std::string> chosen;  // none: cancelled
  for (;;) {
    auto owner = ask_owner(client, message, turn, plan, subject);
    if (!owner) return std::unexpected(owner.error());
    if (owner->redraw) continue;
    chosen = std::move(owner->chosen);
    break;
  }
  Json outcome = chosen ? selected(*chosen) : Json{{"outcome", "cancelled"}};
  if (auto answered = answer(client, message, std::move(outcome)); !answered) return answered;
  if (chosen && allows(plan.options, *chosen)) {
    client.session_calls.allowed(plan.details, client.cwd.native(), true);
    note_running(client, plan.details, false);
    client.session_calls.publish(client.cwd.native());
  }
  turn.on_update(ActivityUpdate{"Permission response sent"});
  turn.progress.status("Thinking", turn.on_update);
  return {};
}

}  // namespace ostrel::runtimes::acp
