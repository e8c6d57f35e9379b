#include "desktop/local_store/store_bridge.h"

#include <cerrno>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.h"
#include "core/process.h"
#include "desktop/account/owner_guard.h"
#include "desktop/local_store/local_store_state.h"
#include "desktop/local_store/private_store.h"

namespace ostrel::local_store {

namespace fs = std::filesystem;

namespace {

using json::Json;
using ostrel_account::account_generation;
using ostrel_account::kAccountChangedText;

constexpr std::uint32_t kProtocol = 1;

// The handshake line and the request line, each ending in "\n".
std::expected<SecretBytes, std::string> input_lines(std::string_view owner, const SecretBytes& key,
                                                    const std::string& id, const Json& action) {
  SecretBytes input;
  std::string text;
  try {
    json::OrderedWriter handshake(text);
    handshake.begin_object().integer_member("protocol", kProtocol).text_member("owner", owner).key("key").begin_array();
    for (std::size_t i = 0; i < key.size(); ++i) handshake.integer(key[i]);
    handshake.end_array().end_object();
    text += '\n';
    input.append(text.data(), text.size());
    wipe(text);
    json::dump_to(Json{{"action", action}, {"id", id}, {"owner", owner}}, text);
    text += '\n';
    input.append(text.data(), text.size());
    wipe(text);
  } catch (const std::exception&) {
    wipe(text);
    return std::unexpected(std::string(kUnavailableText));
  }
  return input;
}

bool owner_matches(const Json& line, std::string_view owner) {
  auto it = line.find("owner");
  return it != line.end() && it->is_string() && it->get_ref<const std::string&>() == owner;
}

StoreFailure failure(const char* text) { return StoreFailure{std::string(text), std::nullopt}; }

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
  auto ready = json::parse_strict(pieces[0]);
  auto reply = json::parse_strict(pieces[1]);
  if (!ready || !reply) return std::unexpected(failure(kInvalidResponseText));
  if (!ready->is_object() || !reply->is_object()) return std::unexpected(failure(kOperationFailedText));

  auto ready_flag = ready->find("ready");
  auto reply_id = reply->find("id");
  if (!owner_matches(*ready, owner) || ready_flag == ready->end() || *ready_flag != Json(true) ||
      !owner_matches(*reply, owner) || reply_id == reply->end() || !reply_id->is_string() ||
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
  auto changed = [] {
    return std::unexpected(StoreFailure{std::string(kAccountChangedText), std::nullopt, StoreFault::AccountChanged});
  };
  auto& state = app.state<LocalStoreState>();
  auto held = co_await state.lock.lock();
  if (account_generation(app) != generation) co_return changed();

  auto path = private_path(app, owner);
  if (!path) co_return failed(std::move(path.error()));
  if (auto locked = retain_owner_lock(state.held, owner, path->database); !locked) {
    co_return failed(std::move(locked.error()));
  }
  auto store_key = key(app, path->owner_hash, path->database);
  if (!store_key) co_return failed(std::move(store_key.error()));
  auto worker = worker_path(app);
  if (!worker) co_return failed(std::move(worker.error()));

  NamedStoreResult result = co_await app.runtime().blocking(
      [&] { return exchange(*worker, path->database, owner, *store_key, action); });
  if (result && account_generation(app) != generation) co_return changed();
  co_return result;
}

boost::asio::awaitable<StoreResult> request(app::AppHandle app, std::uint64_t generation, std::string owner,
                                            Json action) {
  NamedStoreResult result = co_await request_named(std::move(app), generation, std::move(owner), std::move(action));
  if (!result) co_return std::unexpected(std::move(result.error().text));
  co_return std::move(*result);
}

}  // namespace ostrel::local_store
