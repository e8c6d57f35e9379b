// Whether a shell command that an agent runtime asks to run only looks at
// things, so that it may be approved without asking the owner.
//
// The check is closed and lexical: the command is read with a small shell
// grammar of its own, any construct outside it (substitutions, input or
// writing redirections, background jobs, comments, groups) refuses the
// command, and every simple command must be one of a fixed set of
// inspection programs, without the options that write, follow, execute or
// run other programs, without those that read files the operands do not
// name (a list of files, a program or module file), and with no argument
// pointing at the owner's secrets or the system's configuration. Whatever
// may read below a folder (a recursive listing or search, diff) stays out
// of the home folder and the folders above it. Nothing is read from the file system but
// the password database, for "~name" paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::runtimes::acp {

inline constexpr std::size_t kMaxCommandBytes = 4000;
inline constexpr std::size_t kMaxCommandSegments = 24;

// Where `path` points from the folder `cwd` (absolute), normalised without
// following links; "~" is `home`, "~name" that user's home. Nothing when
// that user is unknown.
std::optional<std::string> resolve(std::string_view path, std::string_view cwd, std::string_view home);

// Whether the absolute path holds secrets or system configuration.
bool sensitive(std::string_view path, std::string_view home);

// Whether `command`, run in the folder `cwd`, is read-only.
bool read_only_command(std::string_view command, std::string_view cwd, std::string_view home);

}  // namespace ostrel::runtimes::acp
