// Window capabilities: which of the shell's own commands a page may run.
//
// A capability grants permissions of the shell's catalogue to windows chosen
// by label. The program declares two, `main-capability` (windows `main` and
// `settings`) and `quick-ask-capability` (window `quick-ask`); both hold
// only for pages of the program's own interface. They are resolved once,
// when the application context is built, into the table that every call of
// a shell command is checked against; nothing changes it at run time.
//
// The program's own commands are outside this table: the window guard in
// front of the router admits them.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::app {

// Addresses a permission may act on, as patterns where "*" matches any run
// of characters.
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionEntry {
  std::string identifier;  // "core:window:allow-show"
  std::optional<UrlScope> scope;
};

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // empty: every web view of a listed window
  bool local = true;                  // holds for pages of the program's own interface
  std::vector<std::string> remote;    // outside addresses that receive it: none here
  std::vector<PermissionEntry> permissions;
};

// The two capabilities of the program, in their declared order.
std::vector<Capability> program_capabilities();

inline constexpr char kOpenUrlCommand[] = "plugin:opener|open_url";

// "*" matches any run of characters, every other character itself.
bool matches_pattern(std::string_view pattern, std::string_view text);

class ShellAcl {
 public:
  struct Grant {
    std::vector<std::string> windows;
    std::optional<UrlScope> scope;
  };

  // Resolves capabilities against the shell's catalogue; an unknown
  // permission identifier or a capability without an identifier fails.
  static std::expected<ShellAcl, std::string> resolve(const std::vector<Capability>& capabilities);

  // Nothing when a page of window `window` may run `command`; otherwise the
  // refusal: "Command <name> not found" for a name the shell does not have,
  // "Command <name> not allowed by ACL" for one not granted to the window or
  // called from a page that is not the program's own.
  std::optional<std::string> check(std::string_view command, std::string_view window, bool own_page) const;

  // True when some grant of `command` to `window` admits `address`.
  bool scope_allows(std::string_view command, std::string_view window, std::string_view address) const;

  // The granted commands by full name.
  std::vector<std::string> granted_commands() const;
  // The grants of one command, in declared order.
  const std::vector<Grant>* grants(std::string_view command) const;

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> granted_;
  std::map<std::string, std::vector<std::vector<std::string>>, std::less<>> denied_;
};

}  // namespace ostrel::app
