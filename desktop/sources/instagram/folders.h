// The private Instagram folders and the worker's command line.
//
// Everything lives in the `instagram` folder of the application data folder
// (mode 0700): the worker script and its module, its virtual environment,
// and one account folder per account key, named by the key's SHA-256
// digest, which the worker receives as `--root`. Private files are created
// with mode 0600.
// The worker runs with a cleared environment of at most six variables.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/app_handle.h"

namespace ostrel::instagram {

namespace session {
class Store;
}

inline constexpr char kStorageUnavailableText[] = "App storage unavailable";
inline constexpr char kCreateFailedText[] = "Could not create private Instagram storage";
inline constexpr char kProtectFailedText[] = "Could not protect Instagram storage";
inline constexpr char kSaveFailedText[] = "Could not save private Instagram file";
inline constexpr char kNeedsToolsText[] =
    "Instagram needs Python 3 and Git, which this computer doesn't have yet. Install Python 3 (with its venv module) "
    "and Git from your system's packages, then choose Check again.";

inline constexpr char kBaseName[] = "instagram";
inline constexpr char kScriptName[] = "worker.py";
inline constexpr char kModuleName[] = "instagram_worker.py";
inline constexpr char kVenvPython[] = "venv/bin/python";

// A child command before the runner starts it.
struct WorkerCommand {
  std::string program;
  std::vector<std::string> args;         // after the program
  std::vector<std::string> environment;  // "NAME=value"
};

std::expected<std::filesystem::path, std::string> base(const app::AppHandle& app);
std::expected<void, std::string> private_dir(const std::filesystem::path& folder);
// The account folder, bound to its keyring slot in the session store.
std::expected<std::filesystem::path, std::string> account_root(const app::AppHandle& app, std::string_view account);
std::expected<void, std::string> write_private(const std::filesystem::path& file, std::string_view bytes);

// The folders searched for Python 3 and Git, in order.
std::vector<std::filesystem::path> tool_folders(const std::optional<std::filesystem::path>& developer_dir);
// The first folder that holds a regular file `name` (links followed).
std::optional<std::filesystem::path> setup_tool(std::string_view name,
                                                const std::vector<std::filesystem::path>& folders);
std::expected<std::filesystem::path, std::string> python(const app::AppHandle& app);

WorkerCommand command(const std::filesystem::path& program);

// The carried worker, written to the base folder as its module
// `instagram_worker.py` and then its launcher `worker.py` (whose path is
// returned), each through a temporary file renamed into place, so a run
// that starts meanwhile never reads half a script. The interpreter keeps
// the module's hash-checked compiled form in `__pycache__` beside it.
std::expected<std::filesystem::path, std::string> write_script(const std::filesystem::path& base);

// The program's one session store, made on first use; `existing_store`
// gives it only once it has been made.
std::shared_ptr<session::Store> session_store(const app::AppHandle& app);
std::shared_ptr<session::Store> existing_store(const app::AppHandle& app);

bool session_present(const app::AppHandle& app, std::string_view account, const std::filesystem::path& root);
bool connected(const app::AppHandle& app, std::string_view account, const std::filesystem::path& root);

}  // namespace ostrel::instagram
