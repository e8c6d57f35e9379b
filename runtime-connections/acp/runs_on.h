// Whether a command the runtime runs may leave work running once it has
// returned, and the working folders where such work was let run, kept for
// the life of the program: a job started in one conversation goes on after
// it, and may change the files a later conversation in that folder reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime-connections/acp/read_only.h"

namespace ostrel::runtimes::acp {

// Whether the shell command `command`, run by `shell`, may leave work
// running after it returns. The client cannot know what a program it does
// not know leaves behind (a script, a build, an interpreter, a service
// starter, a program whose own files name others to run), so a command
// ends with its work only where the read-only check approves it (from the
// working folder, as the shell started), or where every simple command in
// it is one of a short list of programs known to end with theirs, found in
// the system's folders of programs (cat, ls, grep, echo, mkdir, touch, cp,
// mv, rm, ln, chmod, tar and unzip without an option that runs another
// program...), with nothing sent to the background ("&"), no substitution,
// expansion of a variable, group or subshell, no assignment before a
// program, and only redirections to and from files. A name after a
// command that may have written a file (or beside one in a pipeline) may
// find a program it put in a folder of PATH, and tar runs its compressor
// by name: neither is known to end unless what PATH finds is the system's.
// Text that only looks like a background job (a quoted "&", a URL, the
// word "nohup" in quotes) is a word like any other. git is none of them:
// the repository's own settings, which the runtime may write, name
// programs any of its commands may run (hooks, filters, a pager, a file
// system monitor) and it may leave its upkeep running when it returns.
bool command_may_run_on(std::string_view command, const RuntimeShell& shell);
// The same for a command given as its words (argv), run with no shell.
bool words_may_run_on(const std::vector<std::string>& words, const RuntimeShell& shell);

// Whether the shell finds `name` as a program of the system's own folders
// (see the read-only check).
bool system_program_found(std::string_view name, const RuntimeShell& shell);
// The same, or no folder of PATH holds a program of that name: a program
// that runs `name` by itself then runs no other.
bool no_other_program_found(std::string_view name, const RuntimeShell& shell);

// The working folder `folder` (by its real path) had a call let run that
// may go on running: `subject` names it. Kept until the program ends.
void mark_folder_running(std::string_view folder, const std::string& subject);
// The calls marked so, the first few: those of the working folder `folder`
// first, then those of every other folder, each named with its folder (a
// job that runs on may change files anywhere).
std::vector<std::string> folder_running(std::string_view folder);
// Forgets every folder's calls, as a restart of the program does.
void forget_running_folders();
// A conversation in `folder` is ending: until its client has marked what it
// left running, folder_running names it. Returns the key to take it back by.
std::string mark_folder_ending(std::string_view folder);
void unmark_folder_ending(const std::string& key);
inline constexpr const char* kConversationEndingText = "a conversation still ending";
// What a list of calls that may still run says, once, of those past its
// bound (each list's name of it may carry a folder after it). It begins
// with a character no call's name begins with (see running_name).
inline constexpr std::string_view kMoreRunningText = "\x1f" "more calls, not named here";
// Adds `subject` to the names `names` unless it is there; once `most` are
// named, the rest are said once as kMoreRunningText.
void add_running_name(std::vector<std::string>& names, const std::string& subject, std::size_t most);

// Live conversations of the program, each by a key of its own: the calls
// one has not seen finished (those it runs unasked, those allowed that may
// change any file) are work any other conversation's reads wait for,
// wherever either runs, until they are reported finished or the
// conversation ends and leaves what remains to its folder's marks.
std::uint64_t new_conversation_key();
// Sets the calls, as the trail names them, that the conversation
// `conversation` in the working folder `folder` has not seen finished;
// none takes it out.
void mark_conversation_running(std::uint64_t conversation, std::string_view folder,
                               const std::vector<std::string>& subjects);
// The calls every live conversation but `besides` has not seen finished,
// the first few, each named with its folder.
std::vector<std::string> conversations_running(std::uint64_t besides);

}  // namespace ostrel::runtimes::acp
