// The managed state of the live Telegram link: the gate that every run must
// pass, the state label the interface shows, what the helper last reported
// (`Live`), the run slot with its lanes, the answers commands wait for, the
// delivery channel to the archive feed, and the one `Timings` value every
// wait of the link comes from.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/bounded_channel.h"
#include "core/json.h"
#include "desktop/app/async_lock.h"
#include "desktop/app/state_parts.h"
#include "desktop/sources/helper_supervisor/run_slot.h"
#include "desktop/sources/telegram_helper/run_control.h"
#include "desktop/sources/telegram_helper/sealed_media.h"

namespace ostrel::app {
class AppHandle;
}

namespace ostrel::telegram_helper {

inline constexpr std::size_t kMaxLivePeers = 5'000;

// What the helper last reported.
struct Live {
  std::optional<std::string> hint;
  std::optional<std::string> auth_state;
  std::optional<std::string> via;
  std::optional<std::string> code;
  LoginStep login_step = LoginStep::None;
  LoginStep submitted_step = LoginStep::None;
  std::optional<std::string> connection;
  std::map<std::string, json::Json> peers;  // user id → peer as the helper described it
  std::map<std::string, std::uint64_t> skipped;
};

// Whether the Telegram archive is on for the owner, with the start of the
// history window; the worker is asked unless a test put its own check here.
using ArchiveCheck = std::function<boost::asio::awaitable<std::optional<std::int64_t>>(
    const app::AppHandle& app, const std::string& owner_key, std::uint64_t generation)>;

struct TelegramHelperState {
  static constexpr std::size_t kDeliveryRoom = 1024;

  TelegramHelperState() {
    auto [sender, receiver] = channel::bounded<helper_supervisor::Delivery>(kDeliveryRoom);
    deliveries.emplace(std::move(sender));
    std::lock_guard guard(receiver_slot.lock);
    receiver_slot.value.emplace(std::move(receiver));
  }

  std::shared_ptr<std::atomic<bool>> gate = std::make_shared<std::atomic<bool>>(false);
  std::mutex label_lock;
  std::string label = "off";
  std::optional<std::string> stop_reason;  // why the archive feed stopped the run, for its end label
  std::mutex live_lock;
  Live live;
  std::optional<channel::Sender<helper_supervisor::Delivery>> deliveries;
  std::mutex pending_lock;
  std::map<std::string, helper_supervisor::OneShotSender<json::Json>> pending;
  helper_supervisor::RunSlot slot;
  app::Slot<channel::Receiver<helper_supervisor::Delivery>> receiver_slot;
  app::Slot<std::pair<std::string, std::uint64_t>> last_autostart;
  app::AsyncLock send_lock;
  app::AsyncLock download_lock;
  std::mutex media_lock;
  std::map<std::pair<std::string, std::string>, MediaFile> media_cache;  // (peer, message id) → verified file

  Timings timings;
  ArchiveCheck archive_check;
};

}  // namespace ostrel::telegram_helper
