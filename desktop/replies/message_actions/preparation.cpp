#include "desktop/replies/message_actions/preparation.h"

#include <mutex>
#include <system_error>

#include "desktop/account/message_access.h"
#include "desktop/account/message_state.h"
#include "desktop/account/owner_guard.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/replies/message_actions/access_modes.h"
#include "desktop/replies/message_actions/roads.h"
#include "desktop/replies/message_actions/source_routes.h"
#include "desktop/replies/message_actions/thread_reads.h"
#include "desktop/sources/messages/unicode_text.h"
#include "desktop/sources/telegram_helper/telegram_checks.h"
#include "desktop/sources/whatsapp_helper/whatsapp_helper.h"

namespace ostrel::message_actions {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kMaxTextBytes = 8000;
constexpr std::size_t kMaxTelegramChars = 4096;

bool same_text(const Json& draft, const char* key, const std::string& value) {
  auto it = draft.find(key);
  return it != draft.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// Route and fingerprint of a Messages or WhatsApp peer, read on the blocking pool.
asio::awaitable<ReviewResult> local_review(const app::AppHandle& app, const std::string& source,
                                           const std::string& peer) {
  auto path = database(app, source);
  if (!path) co_return std::unexpected(std::move(path.error()));
  try {
    co_return co_await app.runtime().blocking([&]() -> ReviewResult {
      auto route = send_route(*path, source, peer);
      if (!route) return std::unexpected(route.error());
      auto fingerprint = source_fingerprint(*path, source, peer);
      if (!fingerprint) return std::unexpected(fingerprint.error());
      return RouteReview{*route, *fingerprint, {}};
    });
  } catch (...) {
    co_return std::unexpected(std::string(kRecipientCheckStoppedText));
  }
}

std::expected<Json, std::string> worker_command(std::optional<Json> action, Json draft) {
  if (!action) return Json{{"command", "prepare_message"}, {"draft", std::move(draft)}};
  if (!action->is_object()) return std::unexpected(std::string("Invalid message action"));
  Json& args = (*action)["args"];
  if (args.is_null()) args = Json::object();
  if (!args.is_object()) return std::unexpected(std::string("Invalid message action"));
  args["draft"] = std::move(draft);
  return std::move(*action);
}

asio::awaitable<app::CommandReply> prepare_body(const app::CommandCall& call, const app::Args& args) {
  auto id = local_store::request_id();
  if (!id) co_return std::unexpected(std::move(id.error()));
  Json origin = args.has("draftOrigin") ? Json(args.text("draftOrigin")) : Json(nullptr);
  Json action = {{"command", "assistance"},
                 {"operation", "prepare"},
                 {"args", {{"origin", std::move(origin)}}},
                 {"now", now(call.app)}};
  PrepareRequest request{call.app, args.text("expectedOwner"), args.text("source"), args.text("peer"),
                         args.text("text"), *id, std::move(action)};
  auto record = co_await prepare_message_bound(std::move(request));
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return std::move(*record);
}

}  // namespace

bool valid_message_text(std::string_view text) {
  return text.size() <= kMaxTextBytes && text.find('\0') == std::string_view::npos &&
         local_messages::valid_utf8(text) && !local_messages::trim(text).empty();
}

bool valid_telegram_text(std::string_view text) {
  return valid_message_text(text) && telegram_helper::char_count(text) <= kMaxTelegramChars;
}

asio::awaitable<std::expected<Json, std::string>> prepare_message_bound(PrepareRequest r) {
  const app::AppHandle& app = r.app;
  auto ways = roads(app);
  // 1. Access generation.
  auto access_generation = send_generation(app, r.source);
  if (!access_generation) co_return std::unexpected(std::move(access_generation.error()));
  // 2, 3. Text.
  if (!valid_message_text(r.text)) co_return std::unexpected(std::string(kTextLimitText));
  if (r.source == "telegram" && !valid_telegram_text(r.text)) {
    co_return std::unexpected(std::string(kTelegramTextLimitText));
  }
  // 4. Owner.
  auto account_generation = co_await ostrel_account::owner_generation(app, r.owner);
  if (!account_generation) co_return std::unexpected(std::move(account_generation.error()));
  // 5. Route and fingerprint.
  ReviewResult review = std::unexpected(std::string());
  if (r.source == "signal") {
    review = co_await ways->signal_review(app, r.owner, r.peer, *account_generation, true);
  } else if (r.source == "telegram") {
    review = co_await ways->telegram_review(app, r.owner, r.peer, *account_generation, true);
  } else if (r.source == "instagram") {
    review = co_await ways->instagram_review(app, r.owner, r.peer, *account_generation, true);
  } else {
    review = co_await local_review(app, r.source, r.peer);
  }
  if (!review) co_return std::unexpected(std::move(review.error()));
  // 6. WhatsApp binding to the direct-send account, when there is one.
  if (r.source == "whatsapp") {
    auto account = ways->whatsapp_account(app, r.owner);
    if (account) {
      if (auto limit = ways->whatsapp_max_text(app, r.owner); limit && r.text.size() > *limit) {
        co_return std::unexpected(whatsapp_helper::too_long_copy(*limit));
      }
    }
    review->route = whatsapp_route(review->route, account);
    review->fingerprint = bind_transport(review->fingerprint, account);
  }
  // 7. Liveness.
  if (!live(app, *account_generation, *access_generation)) co_return std::unexpected(std::string(kAccessChangedText));
  // 8. An existing record must carry the same fields.
  std::optional<Json> record;
  Json read = {{"command", "message_record"}, {"id", r.id}};
  auto existing = co_await ways->store(app, *account_generation, r.owner, std::move(read));
  if (existing) {
    const Json draft = existing->is_object() ? existing->value("draft", Json()) : Json();
    if (!draft.is_object() || !same_text(draft, "peer", r.peer) || !same_text(draft, "source", r.source) ||
        !same_text(draft, "text", r.text) || !same_text(draft, "route", review->route)) {
      co_return std::unexpected(std::string(kFieldsChangedText));
    }
    record = std::move(*existing);
  } else {
    // 9. A new record.
    Json draft = {{"id", r.id},           {"source", r.source}, {"peer", r.peer},
                  {"route", review->route}, {"text", r.text},     {"created_at", now(app)}};
    auto command = worker_command(std::move(r.action), std::move(draft));
    if (!command) co_return std::unexpected(std::move(command.error()));
    auto written = co_await ways->store(app, *account_generation, r.owner, std::move(*command));
    if (!written) co_return std::unexpected(std::move(written.error().text));
    record = std::move(*written);
  }
  // 10. Liveness again.
  if (!live(app, *account_generation, *access_generation)) co_return std::unexpected(std::string(kAccessChangedText));
  // 11. Registration.
  auto& state = app.state<MessageState>();
  try {
    std::lock_guard guard(state.prepared_lock);
    if (state.prepared.size() >= MessageState::kMaxPrepared) state.prepared.clear();
    state.prepared[r.id] = PreparedEntry{r.owner, *account_generation, *access_generation, review->fingerprint};
  } catch (const std::system_error&) {
    co_return std::unexpected(std::string(kReviewUnavailableText));
  }
  co_return std::move(*record);
}

asio::awaitable<std::expected<Json, std::string>> prepare_message_with_public(app::AppHandle app, std::string owner,
                                                                             std::string source, std::string peer,
                                                                             std::string text, std::string id,
                                                                             std::optional<Json> public_args) {
  std::optional<Json> action;
  if (public_args) {
    action = Json{{"command", "public_face"}, {"operation", "prepare_review"}, {"args", std::move(*public_args)}};
  }
  PrepareRequest request{std::move(app),  std::move(owner), std::move(source), std::move(peer),
                         std::move(text), std::move(id),    std::move(action)};
  co_return co_await prepare_message_bound(std::move(request));
}

void register_prepare_command(app::CommandTable& table) {
  table.serve("prepare_local_message", app::AsyncBody(prepare_body));
}

}  // namespace ostrel::message_actions
