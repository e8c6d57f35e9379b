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
// Every failure is one short text, and every worker error reply is "Local
// storage operation failed; saved data was preserved". Callers that must tell
// one worker refusal from another (such as an `OperationConflict`) use
// `request_named`, which also carries the worker's error name. A request whose account generation moved before
// it started, or while a successful exchange ran, gives "Ostrel account
// changed". The key and the input lines are wiped on every outcome.
//
// A command that makes a few store requests in a row may send them over one
// worker process with a `Session`: each request is served as `request`
// serves one (its turn at the bridge lock, the generation and owner lock
// checks, its own 15 seconds, the reply checked for its id and owner), only
// the process is started by the first request and reads the later request
// lines after it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/json.h"
#include "core/process.h"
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

// A failed store request: the text for the owner, when the worker itself
// refused, the error name of its reply (such as "OperationConflict"), and
// whether the account changed under the request.
enum class StoreFault { AccountChanged, Other };
struct StoreFailure {
  std::string text;
  std::optional<std::string> worker_error;
  StoreFault fault = StoreFault::Other;
};
using NamedStoreResult = std::expected<json::Json, StoreFailure>;

boost::asio::awaitable<StoreResult> request(app::AppHandle app, std::uint64_t generation, std::string owner,
                                            json::Json action);
boost::asio::awaitable<NamedStoreResult> request_named(app::AppHandle app, std::uint64_t generation,
                                                       std::string owner, json::Json action);

// One time-limited exchange with a worker process (blocking).
NamedStoreResult exchange(const std::filesystem::path& worker, const std::filesystem::path& database,
                          std::string_view owner, const SecretBytes& key, const json::Json& action,
                          std::chrono::milliseconds limit = kExchangeLimit);

// The blocking half of a `Session`: one worker process for one owner's
// database, started with the handshake by the first exchange and checked as
// a single exchange checks it (the ready line, then each reply's id and
// owner, each exchange within `limit` of its own start). Any failure but a
// worker error reply ends the process; the next exchange starts a fresh one.
class WorkerLine {
 public:
  WorkerLine(std::filesystem::path worker, std::filesystem::path database, std::string owner);

  bool running() const { return child_.has_value(); }
  // `key` is read only when no process runs.
  NamedStoreResult exchange(const SecretBytes* key, const json::Json& action,
                            std::chrono::milliseconds limit = kExchangeLimit);
  // Closes the worker's input and waits for it to end (killed at the limit).
  void close(std::chrono::milliseconds limit = kExchangeLimit);
  // Closes the worker's input only: it ends once it has read the rest.
  void close_input();
  // Kills the process at once.
  void end() { child_.reset(); }

 private:
  std::expected<SecretBytes, StoreFailure> next_line(std::size_t room, process::Clock::time_point deadline);
  NamedStoreResult fail(StoreFailure failure);

  std::filesystem::path worker_;
  std::filesystem::path database_;
  std::string owner_;
  std::optional<process::Child> child_;
};

// Store requests of one owner and account generation over one worker
// process. The process ends with `close`, with a failed request, or when the
// session is dropped. `close` does not wait for the process to end: the
// bridge lock does, so the next store request starts after it has ended.
class Session {
 public:
  Session(app::AppHandle app, std::uint64_t generation, std::string owner);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  boost::asio::awaitable<NamedStoreResult> request_named(json::Json action);
  boost::asio::awaitable<StoreResult> request(json::Json action);
  boost::asio::awaitable<void> close();

 private:
  app::AppHandle app_;
  std::uint64_t generation_;
  std::string owner_;
  std::unique_ptr<WorkerLine> line_;
};

// The worker executable inside the application's resource folder, checked
// without following a symbolic link.
std::expected<std::filesystem::path, std::string> worker_path(const app::AppHandle& app);
std::expected<std::filesystem::path, std::string> worker_path(const std::filesystem::path& resource_folder);

// A fresh random (version 4) UUID in lower-case hyphenated form.
std::expected<std::string, std::string> request_id();

}  // namespace ostrel::local_store
