// The one place a helper kind keeps its running helper: which owner it runs
// for, in which mode, with which send flag, its stop signal and its run id,
// and the lanes through which sends and inputs reach it. Claiming a slot
// stops whatever ran there before.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "desktop/sources/helper_supervisor/supervisor.h"

namespace ostrel::helper_supervisor {

enum class Mode { Start, Login, Logout };

// Which run may be reached through a lane, and its sending end.
template <typename T>
struct Lane {
  std::string owner_key;
  std::uint64_t run_id = 0;
  channel::Sender<T> sender;
};

class RunSlot {
 public:
  struct Claimed {
    Latest<bool> stop;
    std::uint64_t run_id = 0;
  };

  // Nothing when a run of the same owner, mode and send flag is there
  // already; "busy" when the slot's lock is poisoned, or when `only_idle`
  // asks for an empty slot and a run holds it.
  std::expected<std::optional<Claimed>, std::string> claim(const std::string& owner_key, Mode mode, bool send_flag,
                                                           channel::Sender<SendRequest> sends,
                                                           channel::Sender<Json> inputs, bool only_idle = false);
  // Runs `then` under the slot's lock while it holds no run; true if it ran.
  template <typename F>
  bool if_idle(F then) {
    std::lock_guard guard(lock_);
    if (poisoned_ || running_) return false;
    then();
    return true;
  }
  // Frees the slot of this run; false when it holds another run (or none).
  bool release(std::uint64_t run_id) {
    return release(run_id, [] {});
  }
  // The same, running `then` under the slot's lock first, so that whoever
  // finds the slot free also finds the run's last work done; `then` does
  // not run when the slot holds another run.
  template <typename F>
  bool release(std::uint64_t run_id, F then) {
    std::lock_guard guard(lock_);
    if (poisoned_ || !running_ || running_->run_id != run_id) return false;
    then();
    running_.reset();
    return true;
  }
  bool idle();
  bool stop_if();
  bool stop_if_login(const std::string& owner_key);
  bool any_start(const std::string& owner_key);
  bool any_login(const std::string& owner_key);

  // The sending end of the send lane when the owner's run holds it.
  std::optional<channel::Sender<SendRequest>> sender(const std::string& owner_key);
  // The sending end of the input lane when the owner's run holds it.
  std::optional<channel::Sender<Json>> input_sender(const std::string& owner_key);
  // The mode of the owner's run; nothing for an empty slot, another owner's
  // run or a poisoned lock.
  std::optional<Mode> mode_of(const std::string& owner_key);
  // The send flag of the owner's start-mode run; false otherwise.
  bool send_flag_of(const std::string& owner_key);
  // Empties the lanes that still belong to this run.
  void clear_run(std::uint64_t run_id);
  // Empties both lanes (the program is stopping).
  void clear_lanes();
  // Empties the send lane only (sending was turned off).
  void clear_sends();
  // Marks the slot unusable, as a lock whose holder failed midway.
  void poison();

 private:
  struct Running {
    std::string owner_key;
    Latest<bool> stop;
    std::uint64_t run_id = 0;
    bool send_flag = false;
    Mode mode = Mode::Start;
  };

  std::mutex lock_;
  bool poisoned_ = false;
  std::optional<Running> running_;
  std::optional<Lane<SendRequest>> send_lane_;
  std::optional<Lane<Json>> input_lane_;
};

}  // namespace ostrel::helper_supervisor
