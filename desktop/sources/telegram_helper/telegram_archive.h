// The archive sink of the live Telegram link: a batch is queued in the
// encrypted store with the worker's `archive_enqueue_events`, its rows
// linked to the owner's contacts where the worker knows a match; an
// accepted batch nudges the message archive engine (at most every two
// minutes). `spawn_feed` starts the feed over the state's delivery channel.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/telegram_helper/archive_feed.h"
#include "desktop/sources/telegram_helper/helper_state.h"

namespace ostrel::telegram_helper {

inline constexpr std::chrono::seconds kArchiveNudgeEvery{120};

class TelegramArchive : public ArchiveSink {
 public:
  explicit TelegramArchive(app::AppHandle app) : app_(std::move(app)) {}

  bool allowed(const std::string& owner_key) override;
  boost::asio::awaitable<CommitOutcome> commit(const Batch& batch) override;
  void stop(const std::string& owner_key, const std::string& reason) override;
  boost::asio::awaitable<void> wait(helper_supervisor::Duration duration) override;

 private:
  void nudge();

  app::AppHandle app_;
  std::optional<std::chrono::steady_clock::time_point> nudged_;
};

// The worker's contact-match query for a peer key that the helper's peer
// directory holds; nothing otherwise.
std::optional<json::Json> contact_query(const std::string& peer, const Live& live);

// The delivery channel's receiving end, taken out of the state; nothing
// when it was taken before.
std::optional<channel::Receiver<Delivery>> take_deliveries(const app::AppHandle& app);

// Starts the feed over the receiving end on the runtime; it runs until the
// channel closes or the runtime stops.
void spawn_feed(const app::AppHandle& app, channel::Receiver<Delivery> receiver);

}  // namespace ostrel::telegram_helper
