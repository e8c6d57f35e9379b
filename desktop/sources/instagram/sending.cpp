#include "desktop/sources/instagram/sending.h"

#include <algorithm>
#include <fstream>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/crypto.h"
#include "core/sqlite.h"
#include "desktop/account/owner_guard.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/instagram_state.h"
#include "desktop/sources/instagram/operation.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/sources/instagram/worker_run.h"

namespace ostrel::instagram {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;

// Fixed: the same at review and at confirmation.
constexpr char kFingerprintTag[] = "ostrel.instagram.send-review.v1";
constexpr std::size_t kMaxRoutesBytes = 1'048'576;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

bool digits(std::string_view text, std::size_t most) {
  return !text.empty() && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool switched_on(const fs::path& root) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(root / kSendFlagName, error));
}

std::optional<Json> read_routes(const fs::path& root) {
  std::error_code error;
  const fs::path file = root / kRoutesName;
  if (!fs::is_regular_file(fs::symlink_status(file, error))) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string text;
  text.resize(kMaxRoutesBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxRoutesBytes) return std::nullopt;
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

asio::awaitable<bool> lock_within(app::AsyncLock& lock, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

SendOutcome outcome(const char* state) { return SendOutcome{state, std::nullopt}; }

}  // namespace

std::optional<std::string> bound_account(const fs::path& root) {
  const fs::path file = root / "cache.sqlite";
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  auto db = sqlite::Database::open(file.string(), sqlite::OpenMode::ReadOnly);
  if (!db) return std::nullopt;
  if (!db->exec("PRAGMA busy_timeout = 1000")) return std::nullopt;
  auto statement = db->prepare("SELECT value FROM metadata WHERE key = 'ownerId'");
  if (!statement) return std::nullopt;
  auto step = statement->step();
  if (!step || *step != sqlite::Step::Row) return std::nullopt;
  std::string value = statement->column_text(0);
  if (!digits(value, 80)) return std::nullopt;
  return value;
}

std::optional<std::pair<std::string, std::string>> parse_route(std::string_view route) {
  if (!route.starts_with("ig:")) return std::nullopt;
  route.remove_prefix(3);
  const auto colon = route.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view thread = route.substr(0, colon), person = route.substr(colon + 1);
  if (!digits(thread, 100) || !digits(person, 80)) return std::nullopt;
  return std::pair<std::string, std::string>(thread, person);
}

asio::awaitable<std::expected<SendReview, std::string>> send_review(app::AppHandle app, std::string owner,
                                                                    std::string person, bool enforce) {
  auto root = account_root(app, owner);
  if (!root) co_return fail(root.error());
  const bool enabled = switched_on(*root);
  const bool is_connected = connected(app, owner, *root);
  if (enforce && !enabled) co_return fail(kSwitchOnFirstText);
  if (enforce && !is_connected) co_return fail(kConnectFirstText);
  auto account = bound_account(*root);
  if (!account) co_return fail(kConnectFirstText);
  auto routes = read_routes(*root);
  if (!routes) co_return fail(kSyncFirstText);
  if (!digits(person, 80) || person == *account) co_return fail(kChooseConversationText);
  if (!routes->contains("account") || (*routes)["account"] != Json(*account)) co_return fail(kSyncFirstText);
  if (routes->contains("ambiguous") && (*routes)["ambiguous"].is_array()) {
    for (const auto& item : (*routes)["ambiguous"]) {
      if (item == Json(person)) co_return fail(kAmbiguousText);
    }
  }
  const Json* threads = routes->contains("threads") ? &(*routes)["threads"] : nullptr;
  if (!threads || !threads->is_object() || !threads->contains(person) || !(*threads)[person].is_string()) {
    co_return fail(kSyncFirstText);
  }
  const std::string thread = (*threads)[person].get<std::string>();
  if (!digits(thread, 100)) co_return fail(kSyncFirstText);
  SendReview review;
  review.route = "ig:" + thread + ":" + person;
  std::string material(kFingerprintTag);
  for (const std::string& part :
       {review.route, *account, std::string(enabled ? "true" : "false"), std::string(is_connected ? "true" : "false")}) {
    material.push_back('\0');
    material += part;
  }
  review.fingerprint = crypto::sha256_hex(material);
  co_return review;
}

SendOutcome parse_send(std::string_view output, bool exited_ok) {
  if (!exited_ok) return outcome("unknown");
  auto parsed = json::parse_strict(output);
  if (!parsed || !parsed->is_object() || !parsed->contains("result") || !(*parsed)["result"].is_object()) {
    return outcome("unknown");
  }
  const Json& state = (*parsed)["result"].value("state", Json(nullptr));
  if (state == Json("not_started")) return outcome("not_started");
  if (state == Json("submitted")) return SendOutcome{"submitted", std::string(kSubmittedText)};
  return outcome("unknown");
}

asio::awaitable<SendOutcome> send_dm(app::AppHandle app, std::string owner, std::uint64_t generation,
                                     std::string thread, std::string person, std::string text,
                                     std::string client_request_id, std::chrono::milliseconds lock_wait,
                                     std::chrono::milliseconds run_limit) {
  auto root = account_root(app, owner);
  if (!root) co_return outcome("not_started");
  if (!digits(thread, 100) || !digits(person, 80)) co_return outcome("not_started");
  auto allowed = [&] { return ostrel_account::account_generation(app) == generation && switched_on(*root); };
  if (!allowed()) co_return outcome("not_started");
  auto& state = app.state<InstagramState>();
  if (!co_await lock_within(state.operation, lock_wait)) co_return outcome("not_started");
  app::AsyncLock::Guard held(&state.operation);
  auto account = bound_account(*root);
  if (!account || !allowed()) co_return outcome("not_started");
  auto folder = base(app);
  if (!folder) co_return outcome("not_started");
  std::error_code error;
  const fs::path venv_python = *folder / kVenvPython;
  if (!fs::is_regular_file(venv_python, error)) co_return outcome("not_started");
  auto script = write_script(*folder);
  if (!script) co_return outcome("not_started");
  WorkerCommand child = command(venv_python);
  child.args = {script->string(), "--root", root->string(), "--action", "send_dm"};
  Json request{{"client_request_id", client_request_id},
               {"expected_owner_pk", *account},
               {"recipient_pk", person},
               {"text", std::move(text)},
               {"thread_id", thread}};
  std::string dumped = json::dump(request);
  wipe(text);
  wipe(request["text"].get_ref<std::string&>());
  std::optional<SecretBytes> input(std::in_place, crypto::as_bytes(dumped));
  wipe(dumped);
  auto store = session_store(app);
  const std::uint64_t seconds =
      std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(run_limit).count()));
  auto ran = co_await run_with_input(store, std::move(child), seconds, std::move(input));
  if (!ran) co_return outcome(ran.error() == session::kSignedOutText ? "not_started" : "unknown");
  co_return parse_send(ran->output, ran->status == 0);
}

std::expected<Json, std::string> send_status(const app::AppHandle& app, const std::string& owner) {
  auto root = account_root(app, owner);
  if (!root) return fail(root.error());
  return Json{{"connected", connected(app, owner, *root)}, {"enabled", switched_on(*root)}, {"owner", owner}};
}

asio::awaitable<std::expected<Json, std::string>> instagram_send_status(app::AppHandle app,
                                                                        std::string expected_owner) {
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto checked = co_await recent_interactions::check_owner(app, expected_owner);
  if (!checked) co_return fail(checked.error());
  auto status = send_status(app, expected_owner);
  if (ostrel_account::account_generation(app) != generation) co_return fail(ostrel_account::kAccountChangedText);
  co_return status;
}

asio::awaitable<std::expected<Json, std::string>> instagram_send_set(app::AppHandle app, std::string expected_owner,
                                                                     bool enabled) {
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto checked = co_await recent_interactions::check_owner(app, expected_owner);
  if (!checked) co_return fail(checked.error());
  auto root = account_root(app, expected_owner);
  if (!root) co_return fail(root.error());
  if (ostrel_account::account_generation(app) != generation) co_return fail(ostrel_account::kAccountChangedText);
  if (enabled) {
    if (!connected(app, expected_owner, *root)) co_return fail(kConnectFirstText);
    if (auto written = write_private(*root / kSendFlagName, "1"); !written) co_return fail(written.error());
  } else {
    std::error_code error;
    fs::remove(*root / kSendFlagName, error);
    if (error && error != std::errc::no_such_file_or_directory) co_return fail(kTurnOffFailedText);
  }
  co_return send_status(app, expected_owner);
}

std::expected<void, std::string> save_routes(const fs::path& root, const std::string& account,
                                             const std::vector<std::pair<std::string, std::string>>& routes,
                                             const std::vector<std::string>& ambiguous) {
  Json threads = Json::object();
  for (const auto& [person, thread] : routes) threads[person] = thread;
  Json body{{"account", account}, {"ambiguous", ambiguous}, {"threads", std::move(threads)}};
  return write_private(root / kRoutesName, json::dump(body));
}

}  // namespace ostrel::instagram
