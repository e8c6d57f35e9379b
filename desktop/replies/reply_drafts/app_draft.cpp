#include "desktop/replies/reply_drafts/app_draft.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <system_error>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <date/date.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/app/command_table.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/replies/message_actions/thread_reads.h"
#include "desktop/replies/reply_drafts/text_rules.h"
#include "desktop/sources/instagram/operation.h"
#include "runtime-connections/local_chat.h"
#include "runtime-connections/local_servers.h"
#include "runtime-connections/managed_resolution.h"

namespace ostrel::reply_drafts {

boost::asio::awaitable<Outcome<std::optional<ostrel_agent::LocalTarget>>> local_target_for(
    std::string runtime, std::optional<std::string> endpoint, std::optional<std::string> model) {
  if (runtime != "local") co_return std::optional<ostrel_agent::LocalTarget>();
  auto target = co_await ostrel_agent::local_target(std::move(endpoint), std::move(model));
  if (!target) co_return std::unexpected(std::move(target.error()));
  co_return std::optional<ostrel_agent::LocalTarget>(std::move(*target));
}
namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;

namespace {

bool digits_only(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool instagram_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxInstagramNameChars &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
         });
}

// Stops the watchdog and removes the turn's folder however `complete`
// ends, also when its caller abandons it.
struct TurnCleanup {
  std::shared_ptr<std::atomic<bool>> watchdog_done = std::make_shared<std::atomic<bool>>(false);
  std::optional<fs::path> folder;
  ~TurnCleanup() {
    watchdog_done->store(true);
    if (folder) {
      std::error_code ignored;
      fs::remove_all(*folder, ignored);
    }
  }
};

asio::awaitable<void> watchdog(app::AppHandle app, std::uint64_t generation, bool automatic, StopFlag cancel,
                               std::shared_ptr<std::atomic<bool>> done, std::chrono::milliseconds tick) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!done->load()) {
    if (ostrel_account::account_generation(app) != generation || (automatic && automations_paused(app))) {
      cancel->store(true);
      co_return;
    }
    timer.expires_after(tick);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

AppDraft::AppDraft(app::AppHandle app, std::string owner, std::string source, std::string peer, std::string runtime,
                   std::optional<std::string> model, std::optional<ostrel_agent::LocalTarget> local, StopFlag cancel,
                   std::uint64_t generation, bool automatic, bool small)
    : app(std::move(app)),
      owner(std::move(owner)),
      source(std::move(source)),
      peer(std::move(peer)),
      runtime(std::move(runtime)),
      model(std::move(model)),
      local(std::move(local)),
      cancel(std::move(cancel)),
      generation(generation),
      automatic(automatic),
      small(small) {}

bool automations_paused(const app::AppHandle& app) {
  const auto& data_dir = app.options().data_dir;
  if (!data_dir) return false;
  std::error_code error;
  return fs::exists(*data_dir / kPausedMarker, error);
}

bool readable(const app::AppHandle& app, std::string_view owner, std::string_view source) {
  auto& access = app.state<source_access::SourceAccess>();
  if (source == "instagram") return access.instagram_inbox(owner);
  return access.readable(source);
}

bool AppDraft::allowed() {
  if (automatic && automations_paused(app)) return false;
  if (ostrel_account::account_generation(app) != generation) return false;
  if (source.empty()) return true;
  return readable(app, owner, source);
}

asio::awaitable<Outcome<std::vector<Message>>> AppDraft::read_thread() {
  if (source != "instagram") {
    auto& reader = app.state<ReplyDraftState>().read_local_thread;
    if (reader) co_return co_await reader(app, owner, source, peer, kThreadLimit);
    auto lines = co_await message_actions::draft_thread(app, owner, source, peer, kThreadLimit);
    if (!lines) co_return std::unexpected(std::move(lines.error()));
    std::vector<Message> messages;
    messages.reserve(lines->size());
    for (auto& line : *lines) messages.push_back(Message{std::move(line.text), line.at, line.sent});
    co_return messages;
  }
  if (peer.empty() || peer.size() > kMaxInstagramThreadDigits || !digits_only(peer)) {
    co_return std::unexpected(std::string(kChooseInstagramText));
  }
  Json action{{"command", "source_snapshot"}, {"source", "instagram"}};
  auto snapshot = co_await local_store::request(app, generation, owner, std::move(action));
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  std::optional<std::string> username;
  const Json* rows = nullptr;
  if (snapshot->is_object() && snapshot->contains("snapshot") && (*snapshot)["snapshot"].is_object() &&
      (*snapshot)["snapshot"].contains("rows") && (*snapshot)["snapshot"]["rows"].is_array()) {
    rows = &(*snapshot)["snapshot"]["rows"];
  }
  if (rows) {
    for (const auto& row : *rows) {
      if (!row.is_object() || !row.contains("peer") || row["peer"] != Json(peer)) continue;
      if (row.contains("name") && row["name"].is_string() && instagram_name(row["name"].get<std::string>())) {
        username = row["name"].get<std::string>();
      }
      break;
    }
  }
  if (!username) co_return std::unexpected(std::string(kSyncInstagramText));
  // The owner's own read of the conversation's first page, never skipped.
  instagram::OperationRequest request;
  request.action = "profile_thread";
  request.handle = *username;
  request.expected_owner = owner;
  auto reply = co_await instagram::instagram_operation(app, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const Json* thread = nullptr;
  if (reply->is_object() && reply->contains("result") && (*reply)["result"].is_object() &&
      (*reply)["result"].contains("thread")) {
    thread = &(*reply)["result"]["thread"];
  }
  if (!thread || !thread->is_object()) co_return std::unexpected(std::string(kSyncInstagramText));
  std::optional<std::string> owner_id;
  if (thread->contains("ownerId") && (*thread)["ownerId"].is_string()) owner_id = (*thread)["ownerId"];
  auto messages = instagram_messages(thread->value("messages", Json::array()), owner_id);
  if (messages.size() > kInstagramThreadMessages) {
    messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(kInstagramThreadMessages));
  }
  co_return messages;
}

asio::awaitable<Outcome<ModelReply>> AppDraft::complete(std::string prompt) {
  if (!allowed()) co_return std::unexpected(std::string(kTurnOnAccessText));
  auto& state = app.state<ReplyDraftState>();
  const DraftLimits limits = state.limits;
  TurnCleanup cleanup;
  auto start_watchdog = [&] {
    app.runtime().spawn(watchdog(app, generation, automatic, cancel, cleanup.watchdog_done, limits.watchdog));
  };

  if (local) {
    if (!runtimes::local::valid_model(local->model)) {
      co_return std::unexpected(std::string(runtimes::local::kChooseModelText));
    }
    start_watchdog();
    std::vector<runtimes::local::ChatMessage> messages{{std::string("user"), std::move(prompt)}};
    runtimes::local::TextCallback no_pieces;
    auto reply = co_await runtimes::local::chat(local->endpoint, local->model, std::move(messages), limits.local,
                                                *cancel, std::move(no_pieces));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return ModelReply{reply->text, local->model, reply->tool_calls};
  }

  auto program = state.adapter ? state.adapter(runtime) : runtimes::managed::adapter_binary(runtime);
  if (!program) co_return std::unexpected(std::move(program.error()));
  auto folder = private_folder(app);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  cleanup.folder = *folder;
  start_watchdog();
  // The turn keeps what it reads alive itself, so an abandoned `complete`
  // leaves it nothing dangling; its stop flag ends it.
  auto turn = [program = *program, runtime = runtime, folder = *folder, prompt = std::move(prompt), cancel = cancel,
               model = model, small = small, limits]() -> Outcome<ModelReply> {
    if (small) return run_small_turn(true, model, program, runtime, folder, prompt, *cancel, limits);
    return run_turn(program, runtime, folder, prompt, *cancel, model, limits);
  };
  co_return co_await app.runtime().blocking(std::move(turn));
}

std::optional<std::int64_t> rfc3339_seconds(std::string_view text) {
  std::string value(text);
  for (char& c : value) {
    if (c == 't') c = 'T';
    if (c == 'z') c = 'Z';
  }
  std::istringstream in(value);
  date::sys_time<std::chrono::seconds> at;
  std::chrono::minutes offset{0};
  // Date and time, an optional fraction, then Z or an offset.
  std::string rest;
  in >> date::parse("%Y-%m-%dT%H:%M:%S", at);
  if (in.fail()) return std::nullopt;
  std::getline(in, rest);
  std::string_view tail = rest;
  if (tail.starts_with('.')) {
    tail.remove_prefix(1);
    if (tail.empty() || !(tail.front() >= '0' && tail.front() <= '9')) return std::nullopt;
    while (!tail.empty() && tail.front() >= '0' && tail.front() <= '9') tail.remove_prefix(1);
  }
  if (tail == "Z") return at.time_since_epoch().count();
  if (tail.size() != 6 || (tail[0] != '+' && tail[0] != '-') || tail[3] != ':') return std::nullopt;
  auto two = [](std::string_view d) -> std::optional<int> {
    if (d.size() != 2 || !digits_only(d)) return std::nullopt;
    return (d[0] - '0') * 10 + (d[1] - '0');
  };
  auto hours = two(tail.substr(1, 2));
  auto minutes = two(tail.substr(4, 2));
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  offset = std::chrono::minutes(*hours * 60 + *minutes);
  auto seconds = at.time_since_epoch().count() - (tail[0] == '+' ? 1 : -1) * offset.count() * 60;
  return seconds;
}

std::vector<Message> instagram_messages(const Json& elements, const std::optional<std::string>& owner_id) {
  std::vector<Message> out;
  if (!elements.is_array()) return out;
  for (const auto& element : elements) {
    if (!element.is_object()) continue;
    auto text = element.find("text");
    auto published = element.find("publishedAt");
    if (text == element.end() || !text->is_string()) continue;
    const std::string& body = text->get_ref<const std::string&>();
    if (text::trim(body).empty()) continue;
    if (published == element.end() || !published->is_string()) continue;
    auto at = rfc3339_seconds(published->get<std::string>());
    if (!at) continue;
    auto sender = element.find("senderId");
    bool mine = owner_id && !owner_id->empty() && sender != element.end() && sender->is_string() &&
                sender->get<std::string>() == *owner_id;
    out.push_back(Message{body, *at, mine});
  }
  return out;
}

}  // namespace ostrel::reply_drafts
