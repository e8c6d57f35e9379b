// The one way the Signal link runs signal-cli: it finds the executable in
// the configured places, builds each invocation with a cleared environment
// and the owner's private data directory, runs one invocation at a time
// behind the operation lock, reads standard output within a byte and a time
// budget into a buffer wiped on release, and ends the child as soon as the
// operation is no longer wanted (cancel, access off, account change, exit).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/process.h"
#include "desktop/sources/signal/signal_state.h"

namespace ostrel::signal {

// Where signal-cli is looked for (`SignalSettings::places`) and how it gets
// there on Debian, which does not package it.
inline constexpr char kInstallText[] =
    "Install signal-cli 0.14.9 to link Signal on this computer. Ostrel looks for it only at /usr/local/bin/signal-cli "
    "and /usr/bin/signal-cli; on Debian, unpack the Linux native build from the signal-cli 0.14.9 release on "
    "github.com/AsamK/signal-cli into /usr/local/bin.";
// The search path signal-cli gets: the folders it is looked for in and the
// system's own.
inline constexpr char kChildPath[] = "/usr/local/bin:/usr/bin:/bin";
inline constexpr std::size_t kOutputLimit = 8'388'608;
inline constexpr char kMarkerName[] = "send-from-ostrel-v1";
inline constexpr char kDevicesFolder[] = "signal-linked-device";

inline constexpr char kCancelledText[] = "Signal operation cancelled";
inline constexpr char kRevokedText[] = "Signal operation cancelled or Ostrel account changed";
inline constexpr char kFailedText[] =
    "Signal operation failed. Check the device is linked and online; identity changes may require verification in "
    "Signal.";
inline constexpr char kTooLargeText[] = "Signal receive limit reached; try a smaller batch";
inline constexpr char kTimedOutText[] = "Signal operation timed out; try again";
inline constexpr char kCouldNotStartText[] = "Signal helper could not start";

// What an operation runs against: the Signal state and the account
// generation of the signed-in account as it is now.
struct Scope {
  SignalState& state;
  std::function<std::uint64_t()> account_generation;
};

// The account generation and Signal generation an operation captured when
// it started; it is live while both still hold.
struct Pair {
  std::uint64_t account = 0;
  std::uint64_t signal = 0;
};

Pair capture(const Scope& scope, std::uint64_t account_generation);
bool live(const Scope& scope, Pair pair);

// The first configured place holding a regular file (after following a
// link) owned by root or by this user and writable by nobody else.
std::optional<std::filesystem::path> binary(const SignalSettings& settings);

// The leading arguments of every invocation after the executable, and the
// only environment signal-cli gets: PATH, LANG, and HOME and TMPDIR when
// this program has them.
std::vector<std::string> leading_arguments(const std::filesystem::path& program, const std::filesystem::path& data_dir);
std::vector<std::string> child_environment();

// The leading part of every invocation: the executable, `--scrub-log`,
// `--data-dir` and the directory, with only PATH, LANG, HOME and TMPDIR in
// the environment (the last two only when this program has them). Standard
// error is dropped.
std::expected<process::SpawnOptions, std::string> command(const SignalSettings& settings,
                                                           const std::filesystem::path& data_dir);

// The owner's private data directory under the application data folder,
// made with mode 0700 when missing; a link in its place or permissions for
// group or others are refused and never repaired.
std::expected<std::filesystem::path, std::string> root(const std::optional<std::filesystem::path>& app_data,
                                                       std::string_view owner);

// Runs the invocation and gives its whole standard output, or the reason it
// gave none. The caller holds the operation lock.
boost::asio::awaitable<std::expected<SecretBytes, std::string>> bounded_output(process::SpawnOptions options,
                                                                               Scope scope, Pair pair,
                                                                               std::chrono::milliseconds budget);

// Waits at most the configured time for the operation lock.
boost::asio::awaitable<std::optional<app::AsyncLock::Guard>> store_lock(SignalState& state);

// Revokes everything in flight and marks a waiting link attempt cancelled.
void cancel_operations(SignalState& state);

bool access_on(const SignalState& state);
std::optional<std::string> check_access(const SignalState& state, std::string_view access_mode);

// Applies the owner's Signal access mode: anything but "read_only" turns
// access off, removes every owner's send marker and cancels what runs.
void set_access(SignalState& state, const std::optional<std::filesystem::path>& app_data, std::string_view mode);

// Removes the send marker from every owner's data directory, entering only
// real directories.
void remove_all_markers(const std::filesystem::path& devices_folder);

}  // namespace ostrel::signal
