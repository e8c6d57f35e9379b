#include "desktop/local_store/store_bridge.h"

#include <cerrno>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.h"
#include "core/json_bytes.h"
#include "core/process.h"
#include "desktop/account/owner_guard.h"
#include "desktop/app/async_lock.h"
#include "desktop/local_store/local_store_state.h"
#include "desktop/local_store/private_store.h"

namespace ostrel::local_store {

namespace fs = std::filesystem;

namespace {

using json::Json;
using ostrel_account::account_generation;
using ostrel_account::kAccountChangedText;

constexpr std::uint32_t kProtocol = 1;

// The handshake line, ending in "\n".
std::expected<void, std::string> append_handshake(SecretBytes& input, std::string_view owner, const SecretBytes& key) {
  std::string text;
  try {
    json::OrderedWriter handshake(text);
    handshake.begin_object().integer_member("protocol", kProtocol).text_member("owner", owner).key("key").begin_array();
    for (std::size_t i = 0; i < key.size(); ++i) handshake.integer(key[i]);
    handshake.end_array().end_object();
    text += '\n';
    input.append(text.data(), text.size());
    wipe(text);
  } catch (const std::exception&) {
    wipe(text);
    return std::unexpected(std::string(kUnavailableText));
  }
  return {};
}

// One request line, ending in "\n".
std::expected<void, std::string> append_request(SecretBytes& input, std::string_view owner, const std::string& id,
                                                const Json& action) {
  std::string text;
  try {
    json::dump_to(Json{{"action", action}, {"id", id}, {"owner", owner}}, text);
    text += '\n';
    input.append(text.data(), text.size());
    wipe(text);
  } catch (const std::exception&) {
    wipe(text);
    return std::unexpected(std::string(kUnavailableText));
  }
  return {};
}

// The handshake line and the request line.
std::expected<SecretBytes, std::string> input_lines(std::string_view owner, const SecretBytes& key,
                                                    const std::string& id, const Json& action) {
  SecretBytes input;
  if (auto r = append_handshake(input, owner, key); !r) return std::unexpected(std::move(r.error()));
  if (auto r = append_request(input, owner, id, action); !r) return std::unexpected(std::move(r.error()));
  return input;
}

bool owner_matches(const Json& line, std::string_view owner) {
  auto it = line.find("owner");
  return it != line.end() && it->is_string() && it->get_ref<const std::string&>() == owner;
}

StoreFailure failure(const char* text) { return StoreFailure{std::string(text), std::nullopt}; }

// Checks the worker's reply line, after its ready line when there is one
// (the first exchange of a process), and takes the reply's result.
NamedStoreResult checked_reply(std::optional<std::string_view> ready_text, std::string_view reply_text,
                               std::string_view owner, const std::string& id) {
  std::optional<std::expected<Json, std::string>> ready;
  if (ready_text) ready = json::parse_strict(*ready_text);
  // A chunk of saved media comes back as one binary value.
  auto reply = json::parse_strict_lifting_bytes(reply_text, {"result", "bytes"});
  if ((ready && !*ready) || !reply) return std::unexpected(failure(kInvalidResponseText));
  if ((ready && !(*ready)->is_object()) || !reply->is_object()) return std::unexpected(failure(kOperationFailedText));

  bool ready_ok = true;
  if (ready) {
    const Json& line = **ready;
    auto ready_flag = line.find("ready");
    ready_ok = owner_matches(line, owner) && ready_flag != line.end() && *ready_flag == Json(true);
  }
  auto reply_id = reply->find("id");
  if (!ready_ok || !owner_matches(*reply, owner) || reply_id == reply->end() || !reply_id->is_string() ||
      reply_id->get_ref<const std::string&>() != id) {
    return std::unexpected(failure(kOperationFailedText));
  }
  if (auto error = reply->find("error"); error != reply->end()) {
    StoreFailure refused = failure(kOperationFailedText);
    if (error->is_string()) refused.worker_error = error->get<std::string>();
    return std::unexpected(std::move(refused));
  }
  auto result = reply->find("result");
  if (result == reply->end()) return std::unexpected(failure(kInvalidResponseText));
  return std::move(*result);
}

// Checks the worker's two lines and takes the reply's result.
NamedStoreResult read_reply(const SecretBytes& output, std::string_view owner, const std::string& id) {
  std::vector<std::string_view> pieces;
  std::string_view rest = output.text();
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    std::string_view piece = rest.substr(0, newline);
    if (!piece.empty()) pieces.push_back(piece);
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  if (pieces.size() != 2) return std::unexpected(failure(kInvalidResponseText));
  return checked_reply(pieces[0], pieces[1], owner, id);
}

StoreFailure account_changed() {
  return StoreFailure{std::string(kAccountChangedText), std::nullopt, StoreFault::AccountChanged};
}

// Under the bridge lock, before a request: the account generation, the
// owner's private folder and the owner lock.
std::expected<StorePath, StoreFailure> prepared(const app::AppHandle& app, LocalStoreState& state,
                                                std::uint64_t generation, const std::string& owner) {
  if (account_generation(app) != generation) return std::unexpected(account_changed());
  auto path = private_path(app, owner);
  if (!path) return std::unexpected(StoreFailure{std::move(path.error()), std::nullopt});
  if (auto locked = retain_owner_lock(state.held, owner, path->database); !locked) {
    return std::unexpected(StoreFailure{std::move(locked.error()), std::nullopt});
  }
  return std::move(*path);
}

// A worker error reply leaves the process able to serve the next request.
bool worker_refused(const NamedStoreResult& result) { return !result && result.error().worker_error.has_value(); }

}  // namespace

std::expected<std::string, std::string> request_id() {
  auto bytes = crypto::random_bytes(16);
  if (!bytes || bytes->size() != 16) return std::unexpected(std::string(kUnavailableText));
  (*bytes)[6] = static_cast<std::uint8_t>(((*bytes)[6] & 0x0F) | 0x40);
  (*bytes)[8] = static_cast<std::uint8_t>(((*bytes)[8] & 0x3F) | 0x80);
  std::string hex = to_hex(bytes->view());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::expected<fs::path, std::string> worker_path(const fs::path& resource_folder) {
  fs::path worker = resource_folder / kWorkerRelativePath;
  struct stat st {};
  if (::lstat(worker.c_str(), &st) != 0) return std::unexpected(std::string(kUnpackagedText));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kWorkerUnavailableText));
  return worker;
}

std::expected<fs::path, std::string> worker_path(const app::AppHandle& app) {
  auto folder = app.resource_folder();
  if (!folder) return std::unexpected(std::string(kWorkerUnavailableText));
  return worker_path(*folder);
}

NamedStoreResult exchange(const fs::path& worker, const fs::path& database, std::string_view owner,
                          const SecretBytes& key, const Json& action, std::chrono::milliseconds limit) {
  auto id = request_id();
  if (!id) return std::unexpected(StoreFailure{std::move(id.error()), std::nullopt});
  auto input = input_lines(owner, key, *id, action);
  if (!input) return std::unexpected(StoreFailure{std::move(input.error()), std::nullopt});

  auto deadline = process::Clock::now() + limit;
  auto passed = [&] { return process::Clock::now() >= deadline; };
  auto child = process::Child::spawn(
      {.argv = {worker.string(), database.string()}, .environment = {}, .discard_stderr = true});
  if (!child) return std::unexpected(failure(kWorkerStartFailedText));

  auto written = child->write_all(input->text(), deadline);
  // A worker that refused its input and ended is judged by its exit status.
  if (!written && written.error() != EPIPE) {
    return std::unexpected(failure(written.error() == ETIMEDOUT || passed() ? kTimedOutText : kUnavailableText));
  }
  child->close_stdin();

  auto output = child->read_to_end(kMaxOutputBytes, deadline);
  switch (output.status) {
    case process::OutputStatus::Complete: break;
    case process::OutputStatus::TooLarge: return std::unexpected(failure(kTooLargeText));
    case process::OutputStatus::TimedOut: return std::unexpected(failure(kTimedOutText));
    case process::OutputStatus::Failed: return std::unexpected(failure(kUnavailableText));
  }
  auto status = child->wait(deadline);
  if (!status) return std::unexpected(failure(passed() ? kTimedOutText : kUnavailableText));
  if (*status != 0) return std::unexpected(failure(kLockedText));
  if (passed()) return std::unexpected(failure(kTimedOutText));
  return read_reply(output.output, owner, *id);
}

boost::asio::awaitable<NamedStoreResult> request_named(app::AppHandle app, std::uint64_t generation,
                                                       std::string owner, Json action) {
  auto failed = [](std::string text) { return std::unexpected(StoreFailure{std::move(text), std::nullopt}); };
  auto& state = app.state<LocalStoreState>();
  auto held = co_await state.lock.lock();
  auto path = prepared(app, state, generation, owner);
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto store_key = key(app, path->owner_hash, path->database);
  if (!store_key) co_return failed(std::move(store_key.error()));
  auto worker = worker_path(app);
  if (!worker) co_return failed(std::move(worker.error()));

  NamedStoreResult result = co_await app.runtime().blocking(
      [&] { return exchange(*worker, path->database, owner, *store_key, action); });
  if (result && account_generation(app) != generation) co_return std::unexpected(account_changed());
  co_return result;
}

boost::asio::awaitable<StoreResult> request(app::AppHandle app, std::uint64_t generation, std::string owner,
                                            Json action) {
  NamedStoreResult result = co_await request_named(std::move(app), generation, std::move(owner), std::move(action));
  if (!result) co_return std::unexpected(std::move(result.error().text));
  co_return std::move(*result);
}

WorkerLine::WorkerLine(fs::path worker, fs::path database, std::string owner)
    : worker_(std::move(worker)), database_(std::move(database)), owner_(std::move(owner)) {}

NamedStoreResult WorkerLine::fail(StoreFailure failure) {
  child_.reset();
  return std::unexpected(std::move(failure));
}

std::expected<SecretBytes, StoreFailure> WorkerLine::next_line(std::size_t room,
                                                               process::Clock::time_point deadline) {
  for (;;) {
    auto line = child_->read_line(room, deadline);
    switch (line.status) {
      case process::LineStatus::Line: break;
      case process::LineStatus::TooLong: return std::unexpected(failure(kTooLargeText));
      case process::LineStatus::TimedOut: return std::unexpected(failure(kTimedOutText));
      case process::LineStatus::Failed: return std::unexpected(failure(kUnavailableText));
      case process::LineStatus::EndOfOutput: {
        // The worker ended before its answer: judged by its exit status.
        wipe(line.line);
        auto status = child_->wait(deadline);
        if (!status) return std::unexpected(failure(process::Clock::now() >= deadline ? kTimedOutText : kUnavailableText));
        return std::unexpected(failure(*status != 0 ? kLockedText : kInvalidResponseText));
      }
    }
    if (line.line == "\n") continue;
    SecretBytes text;
    text.append(line.line.data(), line.line.size() - 1);
    wipe(line.line);
    return text;
  }
}

NamedStoreResult WorkerLine::exchange(const SecretBytes* key, const Json& action, std::chrono::milliseconds limit) {
  auto deadline = process::Clock::now() + limit;
  auto passed = [&] { return process::Clock::now() >= deadline; };
  const bool starting = !child_;
  if (starting && !key) return std::unexpected(failure(kUnavailableText));
  auto id = request_id();
  if (!id) return std::unexpected(StoreFailure{std::move(id.error()), std::nullopt});
  SecretBytes input;
  if (starting) {
    if (auto r = append_handshake(input, owner_, *key); !r) return std::unexpected(StoreFailure{r.error(), {}});
  }
  if (auto r = append_request(input, owner_, *id, action); !r) return std::unexpected(StoreFailure{r.error(), {}});
  if (starting) {
    auto child = process::Child::spawn(
        {.argv = {worker_.string(), database_.string()}, .environment = {}, .discard_stderr = true});
    if (!child) return std::unexpected(failure(kWorkerStartFailedText));
    child_.emplace(std::move(*child));
  }

  // A worker that stopped reading is judged by how it ended.
  auto written = child_->write_all(input.text(), deadline);
  if (!written && written.error() != EPIPE) {
    return fail(failure(written.error() == ETIMEDOUT || passed() ? kTimedOutText : kUnavailableText));
  }
  // A new process's ready line and first reply share the output limit of a
  // single exchange.
  std::size_t room = kMaxOutputBytes;
  SecretBytes ready;
  if (starting) {
    auto line = next_line(room, deadline);
    if (!line) return fail(std::move(line.error()));
    room -= std::min(room, line->size() + 1);
    ready = std::move(*line);
  }
  auto reply = next_line(room, deadline);
  if (!reply) return fail(std::move(reply.error()));
  if (passed()) return fail(failure(kTimedOutText));
  auto result = checked_reply(starting ? std::optional(ready.text()) : std::nullopt, reply->text(), owner_, *id);
  if (!result && !worker_refused(result)) child_.reset();
  return result;
}

void WorkerLine::close(std::chrono::milliseconds limit) {
  if (!child_) return;
  auto deadline = process::Clock::now() + limit;
  child_->close_stdin();
  (void)child_->read_to_end(kMaxOutputBytes, deadline);
  (void)child_->wait(deadline);
  child_.reset();
}

void WorkerLine::close_input() {
  if (child_) child_->close_stdin();
}

Session::Session(app::AppHandle app, std::uint64_t generation, std::string owner)
    : app_(std::move(app)), generation_(generation), owner_(std::move(owner)) {}

boost::asio::awaitable<NamedStoreResult> Session::request_named(Json action) {
  auto failed = [](std::string text) { return std::unexpected(StoreFailure{std::move(text), std::nullopt}); };
  auto& state = app_.state<LocalStoreState>();
  auto held = co_await state.lock.lock();
  auto path = prepared(app_, state, generation_, owner_);
  if (!path) {
    // A worker of an account that changed is not kept.
    if (line_ && path.error().fault == StoreFault::AccountChanged) line_->end();
    co_return std::unexpected(std::move(path.error()));
  }
  std::optional<SecretBytes> store_key;
  if (!line_ || !line_->running()) {
    auto found = key(app_, path->owner_hash, path->database);
    if (!found) co_return failed(std::move(found.error()));
    store_key = std::move(*found);
    auto worker = worker_path(app_);
    if (!worker) co_return failed(std::move(worker.error()));
    line_ = std::make_unique<WorkerLine>(std::move(*worker), path->database, owner_);
  }

  NamedStoreResult result = co_await app_.runtime().blocking(
      [&] { return line_->exchange(store_key ? &*store_key : nullptr, action); });
  if (result && account_generation(app_) != generation_) {
    line_->end();
    co_return std::unexpected(account_changed());
  }
  co_return result;
}

boost::asio::awaitable<StoreResult> Session::request(Json action) {
  NamedStoreResult result = co_await request_named(std::move(action));
  if (!result) co_return std::unexpected(std::move(result.error().text));
  co_return std::move(*result);
}

namespace {

// Waits for a closed worker to end, holding the bridge lock meanwhile.
boost::asio::awaitable<void> await_end(app::AppHandle app, std::unique_ptr<WorkerLine> line,
                                       app::AsyncLock::Guard held) {
  co_await app.runtime().blocking([&] { line->close(); });
}

}  // namespace

boost::asio::awaitable<void> Session::close() {
  if (!line_ || !line_->running()) co_return;
  // The worker ends on its own (its store writes back what its requests
  // committed) while the command goes on: a task of its own waits for the
  // end under the bridge lock, so the next store request still starts after
  // this worker has ended.
  line_->close_input();
  auto held = co_await app_.state<LocalStoreState>().lock.lock();
  app_.runtime().spawn(await_end(app_, std::move(line_), std::move(held)));
}

}  // namespace ostrel::local_store
