#include "desktop/sources/instagram/operation.h"

#include <array>
#include <chrono>
#include <filesystem>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/ascii.h"
#include "desktop/account/owner_guard.h"
#include "desktop/sources/instagram/file_choice.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/instagram_state.h"
#include "desktop/sources/instagram/neighbour_seams.h"
#include "desktop/sources/instagram/refresh_spacing.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/sources/instagram/worker_run.h"

namespace ostrel::instagram {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;
using Result = std::expected<Json, std::string>;

constexpr std::array<std::string_view, 19> kActions = {
    "status",        "verify",          "import",         "import_preview", "disconnect",
    "updates",       "followers",       "following",      "interactions",   "profile_context",
    "profile_people", "profile_people_saved", "profile_thread", "inbox",     "thread",
    "inbox_enable",  "inbox_disable",   "likes",          "comments"};
constexpr std::array<std::string_view, 5> kProfileActions = {"interactions", "profile_context", "profile_thread",
                                                             "profile_people", "profile_people_saved"};
constexpr std::array<std::string_view, 6> kContactsActions = {"import", "verify", "updates",
                                                              "followers", "following", "import_preview"};
constexpr std::size_t kMaxCursorBytes = 2'048;
constexpr std::size_t kMaxUsername = 30;
constexpr std::chrono::milliseconds kLockPoll{50};

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool username_char(char c) { return ascii_alnum(c) || c == '.' || c == '_'; }

// Unicode white space at the start or the end of a UTF-8 text.
std::size_t space_length(std::string_view text, bool at_end) {
  static constexpr std::array<std::string_view, 18> kSpaces = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE3\x80\x80"};
  if (text.empty()) return 0;
  const char c = at_end ? text.back() : text.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto space : kSpaces) {
    if (at_end ? text.ends_with(space) : text.starts_with(space)) return space.size();
  }
  if (at_end ? text.ends_with("\xE2\x81\x9F") : text.starts_with("\xE2\x81\x9F")) return 3;  // U+205F
  return 0;
}

std::string_view trim(std::string_view text) {
  while (std::size_t n = space_length(text, false)) text.remove_prefix(n);
  while (std::size_t n = space_length(text, true)) text.remove_suffix(n);
  return text;
}

bool control_free(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

bool digits(std::string_view text, std::size_t least, std::size_t most) {
  if (text.size() < least || text.size() > most) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

asio::awaitable<void> pause(std::chrono::milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

// Waits for the operation lock at most `limit`.
asio::awaitable<bool> lock_within(app::AsyncLock& lock, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (lock.try_lock()) co_return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return false;
    co_await pause(std::min<std::chrono::milliseconds>(
        kLockPoll, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1)));
  }
}

asio::awaitable<void> hold_key(InstagramState& state, const std::string& key, std::chrono::seconds delay) {
  auto guard = co_await state.refreshes.lock.lock();
  state.refreshes.deadlines[key] = RefreshClock::now() + delay;
}

bool send_enabled(const fs::path& root) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(root / kSendFlagName, error));
}

Json not_connected() { return Json{{"connected", false}, {"setupRequired", false}}; }

std::optional<std::string> cursor_argument(const OperationRequest& request, std::optional<std::string>& failure) {
  if (!request.cursor) return std::nullopt;
  if (request.cursor->size() > kMaxCursorBytes || !control_free(*request.cursor)) failure = kInvalidPageText;
  return request.cursor;
}

// The worker's arguments after the action; a refusal text instead.
std::expected<std::vector<std::string>, std::string> action_arguments(const OperationRequest& request,
                                                                      const std::string& handle,
                                                                      const std::optional<std::string>& list) {
  std::vector<std::string> args;
  const std::string& action = request.action;
  if (request.handle) {
    const std::string& raw = *request.handle;
    if (raw.size() > kMaxUsername || !std::all_of(raw.begin(), raw.end(), username_char)) {
      return fail(kInvalidUsernameText);
    }
    args.insert(args.end(), {"--handle", raw});
  }
  if (list) args.insert(args.end(), {"--list", *list});
  std::optional<std::string> failure;
  if (among(kProfileActions, action)) {
    if (handle.empty()) return fail(kChooseProfileText);
    auto cursor = cursor_argument(request, failure);
    if (failure) return fail(*failure);
    if (cursor) args.insert(args.end(), {"--cursor", *cursor});
  } else if (action == "thread") {
    if (!request.thread_id) return fail(kChooseConversationText);
    if (!digits(*request.thread_id, 1, 100)) return fail(kInvalidConversationText);
    args.insert(args.end(), {"--thread-id", *request.thread_id});
  } else if (action == "likes" || action == "comments") {
    const auto& media = request.media_id;
    if (!media || media->size() < 5 || !media->starts_with("post:")) return fail(kChoosePostText);
    if (media->size() < 6 || media->size() > 85 || !digits(std::string_view(*media).substr(5), 1, 80)) {
      return fail(kInvalidPostText);
    }
    args.insert(args.end(), {"--media-id", *media});
    auto cursor = cursor_argument(request, failure);
    if (failure) return fail(*failure);
    if (cursor) args.insert(args.end(), {"--cursor", *cursor});
  }
  return args;
}

asio::awaitable<Result> run_operation(app::AppHandle app, OperationRequest request);

}  // namespace

bool valid_username(std::string_view text) {
  return !text.empty() && text.size() <= kMaxUsername && std::all_of(text.begin(), text.end(), username_char);
}

std::optional<std::string> normalized_handle(std::string_view handle) {
  std::string lower = ascii_lower(trim(handle));
  if (!lower.empty() && !valid_username(lower)) return std::nullopt;
  return lower;
}

std::string read_stopped_text(std::string_view name) {
  return "Instagram read stopped (" + std::string(name) +
         "). Check Instagram for any sign-in challenge; cached pages remain unchanged.";
}

OperationRequest operation_request(const app::Args& args) {
  OperationRequest request;
  request.action = args.text("action");
  request.handle = args.optional_text("handle");
  request.thread_id = args.optional_text("threadId");
  request.media_id = args.optional_text("mediaId");
  request.cursor = args.optional_text("cursor");
  request.expected_owner = args.optional_text("expectedOwner");
  request.automatic = args.optional_flag("automatic").value_or(false);
  request.list = args.optional_text("list");
  return request;
}

asio::awaitable<Result> instagram_operation(app::AppHandle app, OperationRequest request) {
  // 1 to 3: what can be refused before any lock is taken.
  const bool lists = request.action == "profile_people" || request.action == "profile_people_saved";
  if (lists && request.list != "followers" && request.list != "following") co_return fail(kChooseListText);
  if (!lists) request.list.reset();
  if (request.automatic &&
      !automatic_action_allowed(request.action, request.expected_owner.has_value(), request.cursor)) {
    co_return fail(kAutomaticText);
  }
  if (!among(kActions, request.action)) co_return fail(kUnknownActionText);

  // 4: one Instagram operation at a time.
  auto& state = app.state<InstagramState>();
  if (!state.operation.try_lock()) {
    if (request.automatic) co_return Json{{"refreshSkipped", true}};
    const auto wait = state.operation_wait;
    if (!co_await lock_within(state.operation, wait)) co_return fail(kBusyText);
  }
  app::AsyncLock::Guard held(&state.operation);
  co_return co_await run_operation(std::move(app), std::move(request));
}

namespace {

asio::awaitable<Result> run_operation(app::AppHandle app, OperationRequest request) {
  auto& state = app.state<InstagramState>();
  const std::string& action = request.action;

  // 5 to 7: the owner before anything is read.
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status) co_return fail(status.error());
  if (!*status) co_return fail(ostrel_account::kSignInFirstText);
  const std::string owner = (*status)->sub;
  if (ostrel_account::account_generation(app) != generation ||
      (request.expected_owner && *request.expected_owner != owner)) {
    co_return fail(ostrel_account::kAccountChangedText);
  }

  // 8 and 9: the profile.
  auto normalized = normalized_handle(request.handle.value_or(""));
  if (!normalized) co_return fail(kInvalidUsernameText);
  const std::string handle = *normalized;
  if (!handle.empty() && (action == "followers" || action == "following")) co_return fail(kOwnListsText);

  // 10: spacing of refreshes.
  std::optional<std::string> key;
  if (spaced_refresh(action, request.cursor)) {
    key = refresh_key(owner, action, handle);
    auto guard = co_await state.refreshes.lock.lock();
    const auto now = RefreshClock::now();
    if (!reserve_refresh(state.refreshes.deadlines, *key, now, request.automatic)) {
      co_return Json{{"refreshSkipped", true}};
    }
    if (action == "interactions") state.refreshes.deadlines[*key] = now + kInteractionsWindow;
  }

  // 11 and 12: the account folder, and disconnecting without a run.
  auto root = account_root(app, owner);
  if (!root) co_return fail(root.error());
  if (action == "disconnect") {
    if (auto removed = session_store(app)->remove(owner, *root); !removed) co_return fail(removed.error());
    co_await neighbours::forget_saved(app, owner, root->string(), generation);
    std::error_code ignored;
    fs::remove(*root / kSendFlagName, ignored);
    fs::remove(*root / kRoutesName, ignored);
    app.emit("ostrel-contacts-changed", Json{{"owner", owner}});
    co_return not_connected();
  }

  // 13 and 14: the installation and the script on disk.
  auto folder = base(app);
  if (!folder) co_return fail(folder.error());
  std::error_code error;
  if (!fs::is_regular_file(*folder / kVenvPython, error)) {
    Json reply{{"setupRequired", true}};
    if (auto found = python(app); !found) reply["setupUnavailable"] = found.error();
    co_return reply;
  }
  auto script = write_script(*folder);
  if (!script) co_return fail(script.error());

  // 15 to 17: a chosen session or preview, and the session itself.
  bool imported = false;
  if (action == "import") {
    if (session_present(app, owner, *root)) co_return fail(kAlreadyConnectedText);
    auto stored = co_await import_session(app, owner, *root, generation);
    if (!stored) co_return fail(stored.error());
    imported = true;
  }
  if (!session_present(app, owner, *root)) co_return not_connected();
  std::optional<fs::path> preview;
  if (action == "import_preview") {
    auto chosen = co_await choose_preview(app, generation);
    if (!chosen) co_return fail(chosen.error());
    preview = *chosen;
  }

  // 18: the command line.
  WorkerCommand child = command(*folder / kVenvPython);
  child.args.push_back(script->string());
  if (request.automatic) child.args.push_back("--automatic");
  if (preview) child.args.insert(child.args.end(), {"--preview", preview->string()});
  child.args.insert(child.args.end(), {"--root", root->string(), "--action", action == "import" ? "verify" : action});
  // A session the owner just chose, with none connected before, may be of
  // another Instagram account than the folder's cache was read for.
  if (imported) child.args.push_back("--new-connection");
  auto extra = action_arguments(request, handle, request.list);
  if (!extra) co_return fail(extra.error());
  child.args.insert(child.args.end(), extra->begin(), extra->end());

  // 19 to 21: the run and its failures.
  auto ran = co_await run(app, std::move(child), kOperationTimeout);
  if (!ran) {
    if (key) co_await hold_key(state, *key, refresh_failure_delay(ran.error()));
    co_return fail(ran.error());
  }
  auto parsed = json::parse_strict(ran->output);
  if (!parsed) co_return fail(kInvalidResponseText);
  Json reply = std::move(*parsed);
  if (ran->status != 0) {
    if (imported) (void)session_store(app)->remove(owner, *root);
    const Json* named = reply.is_object() && reply.contains("error") ? &reply["error"] : nullptr;
    const std::string name = named && named->is_string() ? named->get<std::string>() : "ReadFailed";
    if (key) co_await hold_key(state, *key, refresh_failure_delay(name));
    if (action == "import_preview") co_return fail(kPreviewFailedText);
    if (name == "InstagramPaused") co_return fail(kPausedText);
    if (name == "BudgetExhausted") co_return fail(kBudgetText);
    if (name == "OtherInstagramAccount") co_return fail(kOtherAccountText);
    co_return fail(read_stopped_text(name));
  }

  // 22: the owner again; nothing read is kept for another owner.
  if (ostrel_account::account_generation(app) != generation) co_return fail(kWithheldText);
  auto again = co_await ostrel_account::ostrel_account_status(app);
  if (!again) co_return fail(again.error());
  if (!*again || (*again)->sub != owner) co_return fail(kWithheldText);

  // 23: follow-ups.
  if (!reply.is_object()) reply = Json::object();
  Json result = reply.contains("result") ? reply["result"] : Json(nullptr);
  Json cache = reply.contains("cache") ? reply["cache"] : Json(nullptr);
  if (result.is_object() && result.contains("inboxEnabled") && result["inboxEnabled"].is_boolean()) {
    neighbours::observe_inbox(app, owner, result["inboxEnabled"].get<bool>());
  }
  const bool has_thread = result.is_object() && result.contains("thread");
  if ((action == "thread" || action == "profile_thread") && has_thread) neighbours::sanitize_thread(result["thread"]);
  if (action == "inbox_disable") co_await neighbours::forget_saved(app, owner, root->string(), generation);
  if (action == "inbox") {
    Json threads = result.is_object() && result.contains("threads") ? result["threads"] : Json(nullptr);
    co_await neighbours::keep_list(app, owner, root->string(), std::move(threads), generation);
  }
  if (action == "profile_thread" && has_thread) {
    if (result["thread"].is_object()) {
      std::optional<std::string> next;
      if (result.contains("nextCursor") && result["nextCursor"].is_string()) next = result["nextCursor"];
      Json thread = result["thread"];
      co_await neighbours::keep_thread(app, owner, root->string(), std::move(thread), request.cursor.value_or(""),
                                       std::move(next), generation);
    }
    neighbours::strip_marks(result["thread"]);
  }
  if (action == "updates") {
    if (key && result.is_object() && result.contains("errors") && result["errors"].is_object() &&
        !result["errors"].empty()) {
      co_await hold_key(state, *key, refresh_failure_delay(json::dump(result["errors"])));
    }
    neighbours::after_updates(app, owner, generation, handle, request.automatic, reply);
  }
  if (action == "followers" || action == "following") {
    const Json* scans = cache.is_object() && cache.contains("scans") ? &cache["scans"] : nullptr;
    if (scans && scans->is_object() && scans->contains(action) && (*scans)[action].is_object() &&
        (*scans)[action].value("complete", Json(false)) == Json(true)) {
      neighbours::after_scan(app);
    }
  }
  if (action == "profile_people" && request.list) {
    neighbours::after_profile_list(app, owner, generation, handle, *request.list);
  }
  if (among(kContactsActions, action)) app.emit("ostrel-contacts-changed", Json{{"owner", owner}});

  // 24.
  co_return Json{{"connected", true},
                 {"setupRequired", false},
                 {"cache", std::move(cache)},
                 {"result", std::move(result)},
                 {"scan", neighbours::scan_status(app, owner)},
                 {"sendEnabled", send_enabled(*root)}};
}

}  // namespace

}  // namespace ostrel::instagram
