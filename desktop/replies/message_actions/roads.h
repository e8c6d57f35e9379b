// What the message actions reach outside themselves, kept in one value per
// application so that tests and the command harness can put in their own:
// the source reviews and send switches of other areas, the checks of
// automatic replies and face drafts, the helper lanes, the clock that
// stamps drafts and claims, the iMessage sender and every wait.
//
// The program's own roads answer what the program can do today: Telegram
// goes through the Telegram helper's review and send, Instagram through the
// Instagram bridge's review and worker send, and the automatic replies and
// the clone faces check their own messages through the hooks they set.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/bounded_channel.h"
#include "core/json.h"
#include "desktop/account/message_state.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/helper_supervisor/supervisor.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/instagram/sending.h"
#include "desktop/sources/messages/imessage_send.h"

namespace ostrel::message_actions {

template <typename T>
using Async = boost::asio::awaitable<T>;
using json::Json;

// Every wait of the message actions; tests shrink them.
struct Limits {
  std::chrono::milliseconds imessage{35'000};     // an AppleScript send
  std::chrono::milliseconds helper_reply{40'000};  // a helper's answer to a send
  std::chrono::milliseconds instagram{45'000};    // one Instagram worker run
  std::chrono::milliseconds instagram_lock{20'000};
  std::chrono::milliseconds watch{100};  // how often a running send checks it may go on
  std::chrono::milliseconds finish_retry{200};  // between tries of recording an outcome
};

// A source review: the bound route, its fingerprint and, for Signal, the
// account sends go out from.
struct RouteReview {
  std::string route;
  std::string fingerprint;
  std::string account;
};
using ReviewResult = std::expected<RouteReview, std::string>;

struct Roads {
  Limits limits;
  // One worker command for the owner (the store bridge).
  std::function<Async<local_store::NamedStoreResult>(app::AppHandle, std::uint64_t account_generation,
                                                     std::string owner, Json action)>
      store;
  // Whole Unix seconds.
  std::function<std::int64_t()> now;
  // The iMessage sender; none: the process-wide one.
  std::shared_ptr<imessage_send::Sender> imessage;
  // Reviews of the sources that carry their own send switch; `strict` when
  // preparing (the switch must be on).
  std::function<Async<ReviewResult>(app::AppHandle, std::string owner, std::string peer, std::uint64_t account_generation,
                                    bool strict)>
      telegram_review, instagram_review, signal_review;
  // The account WhatsApp direct sends go out from, when the helper can send
  // for the owner.
  std::function<std::optional<std::string>(const app::AppHandle&, const std::string& owner)> whatsapp_account;
  // One Telegram send through the owner's running helper: "submitted",
  // "not_started" or "unknown".
  std::function<Async<std::string>(app::AppHandle, std::string owner, std::string id, std::string user_id,
                                   std::string text)>
      telegram_send;
  // One reviewed Instagram send (thread, person, text, message id) through
  // the Instagram worker: "submitted", "not_started" or "unknown".
  std::function<Async<instagram::SendOutcome>(app::AppHandle, std::string owner, std::uint64_t account_generation,
                                              std::string thread, std::string person, std::string text,
                                              std::string id, Limits limits)>
      instagram_send;
  // The WhatsApp engine's byte limit, when the helper reported one.
  std::function<std::optional<std::uint64_t>(const app::AppHandle&, const std::string& owner)> whatsapp_max_text;
  // The send lane of the owner's running WhatsApp helper.
  std::function<std::optional<channel::Sender<helper_supervisor::SendRequest>>(
      const app::AppHandle&, const std::string& helper, const std::string& owner)>
      helper_lane;
  // Whether the message belongs to an automatic reply that may still go.
  std::function<Async<std::expected<bool, std::string>>(app::AppHandle, std::string owner, std::string id,
                                                        std::uint64_t account_generation)>
      validate_dispatch;
  // A face draft's review against its unchanged conversation.
  std::function<Async<std::expected<void, std::string>>(app::AppHandle, std::string owner, Json record,
                                                        std::uint64_t account_generation)>
      validate_review;
  // Whether automatic replies are paused.
  std::function<bool(const app::AppHandle&)> paused;
};

// The program's own roads.
Roads program_roads();

// Automatic replies fill these in at start-up; the program's roads ask them
// at each use. Until then no message is an automatic reply and the pause
// marker in the data folder is read directly.
struct AutoReplyHooks {
  decltype(Roads::validate_dispatch) validate_dispatch;
  decltype(Roads::paused) paused;
};
void set_auto_reply_hooks(AutoReplyHooks hooks);

// The clone faces fill this in at start-up: the check of a clone-face
// review before its send. Until then a message passes it.
void set_face_review_hook(decltype(Roads::validate_review) hook);

// The application's roads (the program's own until `set_roads`).
std::shared_ptr<const Roads> roads(const app::AppHandle& app);
void set_roads(const app::AppHandle& app, Roads roads);

// The roads' clock, and the iMessage sender they name.
std::int64_t now(const app::AppHandle& app);
imessage_send::Sender& imessage_sender(const Roads& roads);

}  // namespace ostrel::message_actions
