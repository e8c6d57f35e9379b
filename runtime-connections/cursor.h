// Isolated Cursor sessions. Cursor's command-line agent ("cursor-agent")
// normally reads the owner's own Cursor setup and other agents' instruction
// files from the home folder; when this program drives it, none of that may
// leak in. Every run gets:
// - a private session folder (0700, ours, never a link) under a per-user
//   root, holding a fixed CLI configuration and removed when the run ends;
// - a confinement that hides the owner's Cursor, Claude and agent
//   configuration from it (`isolation_policy` names the paths; on this
//   platform bubblewrap mounts an empty folder or the null device over each);
// - the argument and environment that point it at the private folder.
// The sign-in check runs the CLI the same way, under a hard time limit, and
// kills it with everything it started. `normalize` and `web_request` read
// the runtime's permission requests.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/process.h"
#include "runtime-connections/runtime_catalogue.h"
#include "runtime-connections/search_paths.h"

namespace ostrel::runtimes::cursor {

namespace fs = std::filesystem;

// Every wait of this module; tests shorten them.
struct Limits {
  std::chrono::milliseconds status_time{8'000};  // the sign-in check
  std::chrono::seconds stale_after{86'400};      // sessions older than this are swept
};

inline constexpr std::size_t kMaxStatusBytes = 65'536;
inline constexpr char kPrepareFailedText[] = "Could not prepare the Cursor session";
inline constexpr char kHomeUnavailableText[] = "Home folder unavailable";
inline constexpr char kSandboxProgram[] = "/usr/bin/bwrap";
inline constexpr char kSandboxFailedText[] = "The Cursor sandbox could not start: ";
inline constexpr std::size_t kMaxSandboxReasonBytes = 4096;

// One private session folder. Dropping it removes the folder and all it
// holds, ignoring failure (the next sweep takes what is left).
class Session {
 public:
  explicit Session(fs::path dir) : dir_(std::move(dir)) {}
  Session(Session&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  Session& operator=(Session&&) = delete;
  Session(const Session&) = delete;
  ~Session();

  const fs::path& dir() const { return dir_; }
  fs::path config_dir() const { return dir_ / ".cursor"; }

 private:
  fs::path dir_;
};

// Where sessions live: "ostrel-cursor" in XDG_RUNTIME_DIR (per user), else
// "ostrel-cursor-<uid>" in TMPDIR or /tmp.
fs::path session_root();

// A session under `session_root`.
std::expected<Session, std::string> new_session(const Limits& limits = {});

// Makes the root private, sweeps sessions older than `stale_after` (links
// are removed, never followed), and makes a fresh session folder with its
// ".cursor" folder and "cli-config.json".
std::expected<Session, std::string> prepare_session(const fs::path& root, const Limits& limits = {});

// Creates the folder (and missing parents), then checks that it is a real
// folder of ours, not a link, and sets its mode to 0700.
std::expected<void, std::string> make_private(const fs::path& folder);

// The CLI's configuration: nothing allowed in advance; reading, writing,
// shell commands and web fetches by its own tools denied.
json::Json cli_config();
// Two spaces per level, keys in byte order, no final line feed.
std::string cli_config_text();

// The hidden paths of `home`, each joined and in its canonical form (the
// joined path standing in when it cannot be resolved), compared component by
// component, in ascending order.
std::vector<fs::path> hidden_paths(const fs::path& home);

// The sandbox profile denying reading of the hidden paths.
std::string isolation_policy(const fs::path& home);

// What the sandbox covers for the hidden paths of `home`: each path that
// resolves, in its canonical form (all links followed, so a link into a
// dotfiles folder, inside the home or not, is hidden by covering its
// target), once, in ascending order. A path that does not resolve, a
// dangling link among them, is left out: bubblewrap cannot mount on a link,
// and there is nothing behind it to read.
std::vector<fs::path> sandbox_targets(const fs::path& home);

// The command that starts `program` unable to read the hidden paths of
// `home`: bubblewrap sharing everything else and covering each of
// `sandbox_targets` with an empty folder or the null device, with no new
// session or process namespace so that killing the process group reaches
// every process. `home` must be absolute. Arguments for `program` follow.
std::vector<std::string> sandbox_argv(const fs::path& home, const fs::path& program);

// Why the sandbox of `home` cannot start ("The Cursor sandbox could not
// start: " and bubblewrap's own reason), or nothing when it starts: the
// same sandbox runs /bin/true, which must end with status 0 in time.
std::optional<std::string> sandbox_problem(const fs::path& home,
                                           std::chrono::milliseconds time_limit = std::chrono::seconds(10));

// The command that starts the Cursor CLI for a session: confined as
// `sandbox_argv` gives it for the home folder in HOME, working in the
// session folder, leading a process group of its own. HOME unset or not
// absolute gives "Home folder unavailable". The caller adds its own
// environment, then calls `configure`.
std::expected<process::SpawnOptions, std::string> runtime_command(const fs::path& program, const Session& session);

// Points the command at the session: adds "acp", sets CURSOR_CONFIG_DIR and
// CURSOR_DATA_DIR to the session's ".cursor" folder, and removes
// XDG_CONFIG_HOME, CODEX_HOME and CLAUDE_CONFIG_DIR.
void configure(process::SpawnOptions& command, const Session& session);

// The sign-in check: "status --format json" in a private session of its
// own, with a clean environment and the time limit. Never fails: anything
// but a JSON answer with a boolean "isAuthenticated" is check_failed.
AuthStatus auth_status(const fs::path& program, const Folders& folders, const Limits& limits = {});

// The answer of "status --format json".
AuthStatus read_status(std::string_view output);

// Rewrites a Cursor tool-server call to the common form: title
// "mcp.<server>.<tool>" and rawInput {"arguments", "server", "tool"}.
// Anything else stays unchanged.
void normalize(json::Json& call);

// Whether a permission request is Cursor's web search.
bool web_request(const json::Json& call);

}  // namespace ostrel::runtimes::cursor
