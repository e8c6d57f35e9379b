// The shell's own commands and its published permission sets. Pages call
// these commands as "plugin:<module>|<command>" ("plugin:window|show"); a
// capability grants them by permission identifier: `<module>:allow-<command>`
// (`core:window:allow-show`), `<module>:deny-<command>`, the module's
// `<module>:default` set, and `core:default`, the defaults of the core
// modules together. The program defines no permissions of its own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::app {

struct ShellModule {
  std::string_view permission_prefix;  // "core:window", "opener"
  std::string_view command_prefix;     // "window", "opener"
  std::vector<std::string_view> commands;
  std::vector<std::string_view> defaults;  // the commands of its default set
};

std::span<const ShellModule> shell_modules();

// True when the shell has a command of this full name.
bool shell_has_command(std::string_view full_name);

// What one permission identifier stands for.
struct PermissionMeaning {
  std::vector<std::string> commands;  // full names
  bool allow = true;                  // false for a deny-<command> permission
};

// The meaning of a permission identifier, or nothing when the catalogue has
// no such permission.
std::optional<PermissionMeaning> permission_meaning(std::string_view identifier);

}  // namespace ostrel::app
