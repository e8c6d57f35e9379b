// One running instance per user: the instance lock, which every start takes
// before anything else, and the hand-over socket through which a second
// start passes its request to the running instance.
//
// The socket lives in the application data folder, is private to the user
// (mode 0600, and the peer's user id is checked), and carries one JSON line
// per connection: {"addresses": [...]} for opened addresses or
// {"reopen": true} for a plain second start. The running instance answers
// "ok" once it has acted on the request; one that ends first closes the
// connection unanswered.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/runtime.h"
#include "desktop/app/shell.h"
#include "desktop/startup/hand_over_lines.h"

namespace ostrel::app {

inline constexpr char kInstanceLockFile[] = "instance.lock";
inline constexpr char kHandOverSocketFile[] = "instance.sock";
inline constexpr std::size_t kMaxHandOverBytes = 65'536;
inline constexpr std::chrono::seconds kHandOverWait{3};

enum class LockOutcome { Taken, HeldElsewhere, Unavailable };

struct InstanceLockResult {
  LockOutcome outcome;
  int fd = -1;  // the open lock file while Taken
};

// Creates `folder` if needed and tries, without waiting, to take an
// exclusive lock on `instance.lock` in it (never through a symbolic link).
// A lock that cannot be taken, for whatever reason, is held elsewhere; a
// folder or file that cannot be opened leaves the outcome unavailable.
InstanceLockResult try_lock_instance(const std::filesystem::path& folder);

// Passes `request` to the instance listening in `folder`. Connecting is
// retried for `wait` (once when it is zero); a connected instance then has
// `answer_wait` to act on the request. Fails when no instance takes it.
std::expected<void, std::string> hand_over(const std::filesystem::path& folder, const HandOver& request,
                                           std::chrono::milliseconds wait = kHandOverWait,
                                           std::chrono::milliseconds answer_wait = kHandOverWait);

inline constexpr char kWaitingForEndText[] =
    "Another copy of Ostrel is still quitting; this one starts as soon as it has ended.";
inline constexpr char kStillRunningText[] =
    "Another copy of Ostrel is still running and does not answer. Quit it, then start Ostrel again.";
// How long a start waits for a copy that is ending (or still starting) to
// end or to answer.
inline constexpr std::chrono::seconds kEndingWait{60};

struct InstanceClaim {
  enum class Outcome {
    Holder,      // this start is the instance; `fd` holds the lock (-1: no lock could be had here)
    HandedOver,  // the running instance took the request: this start ends
    Refused,     // a copy holds the lock and did not answer within the wait: `error` says so
  };
  Outcome outcome;
  int fd = -1;
  std::string error;
};

// Makes this start the one instance in `folder`, or hands `request` to the
// one there. A copy holding the lock is either running (and takes the
// request through its socket) or still ending (its socket is gone): the
// start tells `say` kWaitingForEndText once and tries both again until
// `wait` has passed. Never two copies on one data folder: only a folder
// where no lock can be had at all (it cannot be opened) runs without one.
InstanceClaim claim_instance(const std::filesystem::path& folder, const HandOver& request,
                             const std::function<void(std::string_view)>& say,
                             std::chrono::milliseconds wait = kEndingWait);

// Listens for hand-overs in `folder` on the runtime and gives each to
// `deliver` with its answer: the start that sent it hears "ok" once the
// answer says the instance acted on it. Stops when dropped. Once `accepting`
// says no (the instance is ending), or the answer says the request was
// dropped, it is refused unanswered, so that the start that sent it waits
// for this instance's end instead of handing itself to it.
class HandOverServer {
 public:
  using Deliver = std::function<void(HandOver, EventAnswer)>;
  using Accepting = std::function<bool()>;
  static std::expected<std::unique_ptr<HandOverServer>, std::string> start(
      const std::filesystem::path& folder, Runtime& runtime, Deliver deliver,
      Accepting accepting = [] { return true; });
  ~HandOverServer();

  struct Impl;

 private:
  explicit HandOverServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel::app
