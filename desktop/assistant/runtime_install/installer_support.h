// The small operations the assistant installer rests on: private folders,
// the removal of what an interrupted installation left behind, the cleared
// environment of its child programs, a quiet run of a setup check, and the
// sentence for an npm failure. Each gives a value or one fixed sentence.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "desktop/assistant/runtime_install/installer_http.h"
#include "runtime-connections/managed/layout.h"

namespace ostrel::runtime_install {

inline constexpr char kPrepareFolderText[] = "Ostrel could not prepare its private folder for assistants";
inline constexpr char kNotPrivateText[] = "Ostrel's assistant folder is not a private folder. Remove it and try again.";
inline constexpr char kCheckTooLongText[] = "A setup check took too long";
inline constexpr char kCheckNoStartText[] = "A setup check could not start";
inline constexpr char kCheckFailedText[] = "A setup check failed";

using runtimes::managed::Layout;

inline constexpr char kInstallStoppedText[] = "The install stopped because Ostrel is quitting";

// How often a wait for a child asks its StopTest.
inline constexpr std::chrono::milliseconds kStopPoll{100};

enum class WaitEnd { TooLong, Stopped, Failed };

// Waits for `child` to end until `deadline`, asking `stopped` every
// kStopPoll; a child that runs past either is killed with its process group
// (when it leads one). Its exit status, or why the wait ended without one.
std::expected<int, WaitEnd> wait_for_child(process::Child& child, process::Clock::time_point deadline,
                                           const StopTest& stopped);

// Makes the folder (with its parents, 0700) when nothing is there, then
// accepts it only as a real folder of ours, and sets its bits to 0700. A
// link, a file or another user's folder is refused and left untouched.
std::expected<void, std::string> private_dir(const std::filesystem::path& path);

// Whether a name in the managed folders is a leftover of an interrupted
// installation: ".staging-…", ".old-…", ".link-…" or "….part".
bool is_leftover(std::string_view name);

// Removes the leftovers in downloads, node, connections and bin; a folder
// with all it holds, anything else (links too) as a single entry, so no
// link is ever followed. Errors are ignored.
void clean_leftovers(const Layout& layout);

// Removes the entry at `path` as `clean_leftovers` does: a real folder
// with all it holds, anything else as one entry. Errors are ignored.
void remove_tree(const std::filesystem::path& path);

// Clears the child's environment and passes HOME, USER, LOGNAME, TMPDIR and
// LANG on when set, with PATH the managed bin folder, /usr/bin and /bin.
void environment(process::SpawnOptions& command, const Layout& layout);

// Runs a setup check with its input and error connected to nothing and
// gives the first 4,096 bytes of its output; the child is killed when the
// time-out passes.
std::expected<std::string, std::string> run_quiet(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  std::chrono::milliseconds timeout, const Layout& layout,
                                                  const StopTest& stopped = kNeverStopped);

// The owner's sentence for npm's error output.
std::string npm_failure(std::string_view stderr_text);

// The longest first error line a failure report quotes, in bytes.
inline constexpr std::size_t kMaxQuotedErrorBytes = 300;

// What the owner is told when npm fails at `step` ("installing the Codex
// connection"): the sentence of `npm_failure`, the step with npm's first
// error line, and the file that keeps npm's whole error output (none when it
// could not be kept).
std::string npm_failure_report(std::string_view stderr_text, std::string_view step,
                               const std::optional<std::filesystem::path>& full_output);

}  // namespace ostrel::runtime_install
