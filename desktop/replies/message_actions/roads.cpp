#include "desktop/replies/message_actions/roads.h"

#include <filesystem>
#include <mutex>

#include "desktop/app/command_list.h"
#include "desktop/app/command_table.h"
#include "desktop/sources/signal/signal_app.h"
#include "desktop/sources/telegram_helper/sending.h"
#include "desktop/sources/whatsapp_helper/whatsapp_helper.h"
#include "desktop/sources/whatsapp_helper/whatsapp_helper_state.h"

namespace ostrel::message_actions {

namespace {

constexpr char kPauseMarker[] = "auto-reply-paused";

Async<ReviewResult> signal_review(app::AppHandle app, std::string owner, std::string peer, std::uint64_t generation,
                                  bool strict) {
  auto review = co_await signal::send_review(app, std::move(owner), std::move(peer), generation, strict);
  if (!review) co_return std::unexpected(std::move(review.error()));
  co_return RouteReview{std::move(review->route), std::move(review->fingerprint), std::move(review->account)};
}

Async<ReviewResult> telegram_review(app::AppHandle app, std::string owner, std::string peer, std::uint64_t, bool strict) {
  auto review = co_await telegram_helper::send_review(std::move(app), std::move(owner), std::move(peer), strict);
  if (!review) co_return std::unexpected(std::move(review.error()));
  co_return RouteReview{std::move(review->route), std::move(review->fingerprint), {}};
}

Async<ReviewResult> instagram_review(app::AppHandle app, std::string owner, std::string peer, std::uint64_t,
                                     bool strict) {
  auto review = co_await instagram::send_review(std::move(app), std::move(owner), std::move(peer), strict);
  if (!review) co_return std::unexpected(std::move(review.error()));
  co_return RouteReview{std::move(review->route), std::move(review->fingerprint), {}};
}

std::mutex hooks_lock;
AutoReplyHooks& hooks() {
  static AutoReplyHooks h;
  return h;
}
AutoReplyHooks current_hooks() {
  std::lock_guard guard(hooks_lock);
  return hooks();
}

Async<std::expected<bool, std::string>> automatic_reply(app::AppHandle app, std::string owner, std::string id,
                                                        std::uint64_t generation) {
  auto hook = current_hooks().validate_dispatch;
  if (!hook) co_return false;
  co_return co_await hook(std::move(app), std::move(owner), std::move(id), generation);
}

decltype(Roads::validate_review)& face_review_hook() {
  static decltype(Roads::validate_review) hook;
  return hook;
}

Async<std::expected<void, std::string>> face_review(app::AppHandle app, std::string owner, Json record,
                                                    std::uint64_t generation) {
  decltype(Roads::validate_review) hook;
  {
    std::lock_guard guard(hooks_lock);
    hook = face_review_hook();
  }
  if (!hook) co_return std::expected<void, std::string>();
  co_return co_await hook(std::move(app), std::move(owner), std::move(record), generation);
}

}  // namespace

Roads program_roads() {
  Roads r;
  r.store = [](app::AppHandle app, std::uint64_t generation, std::string owner, Json action) {
    return local_store::request_named(std::move(app), generation, std::move(owner), std::move(action));
  };
  r.now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  r.telegram_review = telegram_review;
  r.telegram_send = [](app::AppHandle app, std::string owner, std::string id, std::string user_id, std::string text) {
    return telegram_helper::send_text(std::move(app), std::move(owner), std::move(id), std::move(user_id),
                                      std::move(text));
  };
  r.instagram_review = instagram_review;
  r.instagram_send = [](app::AppHandle app, std::string owner, std::uint64_t generation, std::string thread,
                        std::string person, std::string text, std::string id, Limits limits) {
    return instagram::send_dm(std::move(app), std::move(owner), generation, std::move(thread), std::move(person),
                              std::move(text), std::move(id), limits.instagram_lock, limits.instagram);
  };
  r.signal_review = signal_review;
  r.whatsapp_account = [](const app::AppHandle& app, const std::string& owner) {
    return whatsapp_helper::direct_send_account(app, owner);
  };
  r.whatsapp_max_text = [](const app::AppHandle& app, const std::string& owner) {
    return whatsapp_helper::direct_max_text(app, owner);
  };
  r.helper_lane = [](const app::AppHandle& app, const std::string&, const std::string& owner) {
    return app.state<whatsapp_helper::WhatsAppHelperState>().slot.sender(owner);
  };
  r.validate_dispatch = automatic_reply;
  r.validate_review = face_review;
  r.paused = [](const app::AppHandle& app) {
    if (auto hook = current_hooks().paused) return hook(app);
    const auto& data = app.options().data_dir;
    std::error_code ec;
    return data && std::filesystem::exists(*data / kPauseMarker, ec);
  };
  return r;
}

void set_auto_reply_hooks(AutoReplyHooks value) {
  std::lock_guard guard(hooks_lock);
  hooks() = std::move(value);
}

void set_face_review_hook(decltype(Roads::validate_review) hook) {
  std::lock_guard guard(hooks_lock);
  face_review_hook() = std::move(hook);
}

std::shared_ptr<const Roads> roads(const app::AppHandle& app) {
  auto& state = app.state<MessageState>();
  std::lock_guard guard(state.roads_lock);
  if (!state.roads) state.roads = std::make_shared<const Roads>(program_roads());
  return state.roads;
}

void set_roads(const app::AppHandle& app, Roads value) {
  auto& state = app.state<MessageState>();
  std::lock_guard guard(state.roads_lock);
  state.roads = std::make_shared<const Roads>(std::move(value));
}

std::int64_t now(const app::AppHandle& app) { return roads(app)->now(); }

imessage_send::Sender& imessage_sender(const Roads& r) { return r.imessage ? *r.imessage : imessage_send::sender(); }

}  // namespace ostrel::message_actions
