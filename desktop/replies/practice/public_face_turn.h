// One drafting prompt for a persona face, run on the owner's chosen
// assistant runtime. The faces' own code builds the prompt and checks the
// owner and message access first; this turn holds the single drafting slot
// while it runs, relies on the two generations the caller captured, and
// stops as soon as either moves, automatic replies are paused or the owner
// cancels: a watcher checks every 100 ms, and a stopped turn's answer is
// dropped. It answers the raw model reply; nothing is stored or sent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/assistant/agent/local_target.h"
#include "desktop/app/app_handle.h"
#include "desktop/replies/practice/drafting_seam.h"

namespace ostrel::face_turn {

inline constexpr char kChooseAssistantText[] = "Choose an assistant first.";
inline constexpr char kNoAccessText[] = "Turn on access for this app in Ostrel first. Nothing was read.";
inline constexpr char kSlotHeldText[] = "Ostrel is writing another draft.";
inline constexpr char kStoppedText[] = "Stopped. Nothing was saved or sent.";

using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct FaceTurnLimits {
  std::chrono::milliseconds watch_every{100};
};

// One prompt for the drafting driver: Messages as the source, no peer, the
// small model, not automatic.
struct FaceRequest {
  std::string owner;
  std::string runtime;
  std::optional<std::string> model;
  std::optional<ostrel_agent::LocalTarget> local_target;
  std::string prompt;
  std::uint64_t account_generation = 0;
  StopFlag stop;
};

// What the turn needs of the program. `AppFaceTurnHost` is the program's;
// tests script one.
class FaceTurnHost {
 public:
  virtual ~FaceTurnHost() = default;
  // Message actions not stopping, and neither generation moved.
  virtual bool live(std::uint64_t account_generation, std::uint64_t access_generation) = 0;
  // Whether the owner paused automatic replies.
  virtual bool paused() = 0;
  // The model accepted for a runtime other than the local one, or the text.
  virtual std::expected<std::optional<std::string>, std::string> valid_model(std::optional<std::string> model) = 0;
  // The local server and model for the local runtime, or the text.
  virtual boost::asio::awaitable<std::expected<ostrel_agent::LocalTarget, std::string>> local_target(
      std::optional<std::string> model, std::optional<std::string> endpoint) = 0;
  // The single drafting slot, taken without waiting, and the stop flag the
  // owner's cancel reaches.
  virtual bool try_take_slot() = 0;
  virtual void give_back_slot() = 0;
  virtual void set_current(StopFlag stop) = 0;
  virtual void clear_current() = 0;
  // Runs the prompt through the drafting driver (its own watchdog reads the
  // stop flag).
  virtual boost::asio::awaitable<std::expected<practice::ModelReply, std::string>> complete(FaceRequest request) = 0;
};

struct FaceTurnArgs {
  std::string owner;
  std::string runtime;
  std::optional<std::string> model;
  std::optional<std::string> endpoint;
  std::string prompt;
  std::uint64_t account_generation = 0;
  std::uint64_t access_generation = 0;
};

boost::asio::awaitable<std::expected<practice::ModelReply, std::string>> public_face_turn(
    app::AppHandle app, std::shared_ptr<FaceTurnHost> host, FaceTurnArgs args, FaceTurnLimits limits = {});

// The program's host: liveness of the message actions, the pause marker of
// message automations, the drafting slot of `ReplyDraftState` and a small
// turn of the drafting driver on the Messages source.
std::shared_ptr<FaceTurnHost> app_face_turn_host(app::AppHandle app);

}  // namespace ostrel::face_turn
