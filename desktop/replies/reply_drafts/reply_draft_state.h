// The managed state of drafting: the single drafting slot (one permit,
// taken without waiting, never queued), the stop flag of the job that holds
// it, every fixed wait of drafting in one struct that tests shrink, and the
// seams the program wires: the local message thread reader and the
// runtime's agent-protocol program.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"
#include "desktop/replies/reply_drafts/drafting.h"
#include "runtime-connections/acp/client.h"

namespace ostrel::reply_drafts {

struct DraftLimits {
  std::chrono::milliseconds turn_idle{180'000};   // a runtime's longest silence in a drafting turn
  std::chrono::milliseconds turn_total{180'000};  // a drafting turn's longest run
  std::chrono::milliseconds local{300'000};       // a local-model turn's deadline
  std::chrono::milliseconds watchdog{250};        // how often a turn looks at the account and the pause
  std::chrono::milliseconds second_check{60'000};  // the auto-reply second check's own stop
  runtimes::acp::ClientLimits client;              // the runtime client's other waits
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// One local Messages or WhatsApp conversation read for drafting: the rows
// (time, sent by the owner, text) of the last `limit` messages, or a text.
using LocalThreadReader = std::function<boost::asio::awaitable<Outcome<std::vector<Message>>>(
    app::AppHandle app, std::string owner, std::string source, std::string peer, std::size_t limit)>;

struct ReplyDraftState {
  app::AsyncLock permits{1};
  std::mutex lock;  // guards `current` only, never across a suspension point
  StopFlag current;
  DraftLimits limits;
  // In place of the message actions' thread reader (tests); empty: that
  // reader.
  LocalThreadReader read_local_thread;
  // The runtime's agent-protocol program; none wired: the managed one.
  std::function<Outcome<std::filesystem::path>(std::string_view runtime)> adapter;

  // Puts a fresh stop flag in `current` and gives it.
  StopFlag start_job();
  // Empties `current`.
  void end_job();
};

// Holds a taken slot: empties `current` and gives the permit back on
// every way out. Made right after a successful `permits.try_lock()`.
class SlotHold {
 public:
  explicit SlotHold(ReplyDraftState& state) : state_(state), permit_(&state.permits) {}
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
  ~SlotHold() { state_.end_job(); }

 private:
  ReplyDraftState& state_;
  app::AsyncLock::Guard permit_;
};

}  // namespace ostrel::reply_drafts
