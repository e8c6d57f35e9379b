// The only road from the desktop program to the encrypted local store.
//
// `request` serves one worker command for the signed-in owner: one request
// at a time for the whole program (first come, first served), each in its
// own short-lived `ostrel-vivi-zavozar` process. The worker gets the
// database path as its only argument and an empty environment; the
// handshake (protocol, owner, store key) and the request line go to its
// input, which is then closed; its output must be exactly the ready line and
// the reply with the same id and owner, within 15 seconds of its start.
//
// Callers cannot branch on the kind of failure: every failure is one short
// text, and every worker error reply is "Local storage operation failed;
// saved data was preserved". A request whose account generation moved before
// it started, or while a successful exchange ran, gives "Ostrel account
// changed". The key and the input lines are wiped on every outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::local_store {

inline constexpr char kWorkerRelativePath[] = "resources/vivi-zavozar/ostrel-vivi-zavozar";
inline constexpr std::chrono::seconds kExchangeLimit{15};
inline constexpr std::size_t kMaxOutputBytes = 8'388'608;

inline constexpr char kWorkerUnavailableText[] = "Local worker unavailable";
inline constexpr char kUnpackagedText[] = "Reopen a packaged Ostrel build to unlock local storage";
inline constexpr char kWorkerStartFailedText[] = "Local storage worker could not start";
inline constexpr char kTooLargeText[] = "Local storage response too large";
inline constexpr char kLockedText[] = "Encrypted storage is locked or unavailable; saved data was preserved";
inline constexpr char kInvalidResponseText[] = "Invalid local storage response";
inline constexpr char kOperationFailedText[] = "Local storage operation failed; saved data was preserved";
inline constexpr char kTimedOutText[] = "Local storage timed out; saved data was preserved";

using StoreResult = std::expected<json::Json, std::string>;

boost::asio::awaitable<StoreResult> request(app::AppHandle app, std::uint64_t generation, std::string owner,
                                            json::Json action);

// One time-limited exchange with a worker process (blocking).
StoreResult exchange(const std::filesystem::path& worker, const std::filesystem::path& database,
                     std::string_view owner, const SecretBytes& key, const json::Json& action,
                     std::chrono::milliseconds limit = kExchangeLimit);

// The worker executable inside the application's resource folder, checked
// without following a symbolic link.
std::expected<std::filesystem::path, std::string> worker_path(const app::AppHandle& app);
std::expected<std::filesystem::path, std::string> worker_path(const std::filesystem::path& resource_folder);

// A fresh random (version 4) UUID in lower-case hyphenated form.
std::expected<std::string, std::string> request_id();

}  // namespace ostrel::local_store
