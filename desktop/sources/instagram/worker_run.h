// One run of the Instagram worker script: a child process for one action,
// given the keyring session on its standard input only for the actions that
// sign in, and ended when its time is up, when its output grows past the
// limit, or when the run is abandoned. The one reply line comes back with
// a refreshed session already taken out of it and stored. The runner does
// not read the reply otherwise: each caller maps the worker's errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/sources/instagram/folders.h"

namespace ostrel::instagram {

namespace session {
class Store;
}

inline constexpr char kStartFailedText[] = "Could not start Instagram worker";
inline constexpr char kTimedOutText[] = "Instagram operation timed out; previous cache and cursor are preserved";
inline constexpr char kTooLargeText[] = "Instagram worker response too large";
inline constexpr std::size_t kMaxOutputBytes = 16'777'216;

struct WorkerOutput {
  int status = 0;
  std::string output;
};
using RunResult = std::expected<WorkerOutput, std::string>;

// Whether the worker signs in to Instagram for this action.
bool session_action(std::string_view action);

boost::asio::awaitable<RunResult> run(app::AppHandle app, WorkerCommand command, std::uint64_t timeout_seconds);
// `extra`, the send input, is handed over and wiped with the run.
boost::asio::awaitable<RunResult> run_with_input(std::shared_ptr<session::Store> store, WorkerCommand command,
                                                 std::uint64_t timeout_seconds, std::optional<SecretBytes> extra);

}  // namespace ostrel::instagram
