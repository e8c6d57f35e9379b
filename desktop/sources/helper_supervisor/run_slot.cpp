#include "desktop/sources/helper_supervisor/run_slot.h"

namespace ostrel::helper_supervisor {

namespace {

std::atomic<std::uint64_t> next_run_id{0};

}  // namespace

std::expected<std::optional<RunSlot::Claimed>, std::string> RunSlot::claim(const std::string& owner_key, Mode mode,
                                                                           bool send_flag,
                                                                           channel::Sender<SendRequest> sends,
                                                                           channel::Sender<Json> inputs,
                                                                           bool only_idle) {
  std::lock_guard guard(lock_);
  if (poisoned_ || (only_idle && running_)) return std::unexpected(std::string("busy"));
  if (running_ && running_->owner_key == owner_key && running_->mode == mode && running_->send_flag == send_flag) {
    return std::optional<Claimed>();
  }
  if (running_) std::exchange(running_, std::nullopt)->stop.set(true);
  Running next{owner_key, Latest<bool>(false), ++next_run_id, send_flag, mode};
  running_ = next;
  if (mode == Mode::Start) {
    send_lane_ = Lane<SendRequest>{owner_key, next.run_id, std::move(sends)};
  } else {
    send_lane_.reset();
  }
  if (mode == Mode::Logout) {
    input_lane_.reset();
  } else {
    input_lane_ = Lane<Json>{owner_key, next.run_id, std::move(inputs)};
  }
  return std::optional<Claimed>(Claimed{next.stop, next.run_id});
}

bool RunSlot::idle() {
  std::lock_guard guard(lock_);
  return !poisoned_ && !running_;
}

bool RunSlot::stop_if() {
  std::lock_guard guard(lock_);
  if (poisoned_ || !running_) return false;
  std::exchange(running_, std::nullopt)->stop.set(true);
  return true;
}

bool RunSlot::stop_if_login(const std::string& owner_key) {
  std::lock_guard guard(lock_);
  if (poisoned_ || !running_ || running_->owner_key != owner_key || running_->mode != Mode::Login) return false;
  std::exchange(running_, std::nullopt)->stop.set(true);
  return true;
}

bool RunSlot::any_start(const std::string& owner_key) {
  std::lock_guard guard(lock_);
  return !poisoned_ && running_ && running_->owner_key == owner_key && running_->mode == Mode::Start;
}

bool RunSlot::any_login(const std::string& owner_key) {
  std::lock_guard guard(lock_);
  return !poisoned_ && running_ && running_->owner_key == owner_key && running_->mode == Mode::Login;
}

std::optional<channel::Sender<SendRequest>> RunSlot::sender(const std::string& owner_key) {
  std::lock_guard guard(lock_);
  if (poisoned_ || !send_lane_ || send_lane_->owner_key != owner_key) return std::nullopt;
  return send_lane_->sender;
}

std::optional<channel::Sender<Json>> RunSlot::input_sender(const std::string& owner_key) {
  std::lock_guard guard(lock_);
  if (poisoned_ || !input_lane_ || input_lane_->owner_key != owner_key) return std::nullopt;
  return input_lane_->sender;
}

std::optional<Mode> RunSlot::mode_of(const std::string& owner_key) {
  std::lock_guard guard(lock_);
  if (poisoned_ || !running_ || running_->owner_key != owner_key) return std::nullopt;
  return running_->mode;
}

bool RunSlot::send_flag_of(const std::string& owner_key) {
  std::lock_guard guard(lock_);
  return !poisoned_ && running_ && running_->owner_key == owner_key && running_->mode == Mode::Start &&
         running_->send_flag;
}

void RunSlot::clear_run(std::uint64_t run_id) {
  std::lock_guard guard(lock_);
  if (send_lane_ && send_lane_->run_id == run_id) send_lane_.reset();
  if (input_lane_ && input_lane_->run_id == run_id) input_lane_.reset();
}

void RunSlot::clear_lanes() {
  std::lock_guard guard(lock_);
  send_lane_.reset();
  input_lane_.reset();
}

void RunSlot::clear_sends() {
  std::lock_guard guard(lock_);
  send_lane_.reset();
}

void RunSlot::poison() {
  std::lock_guard guard(lock_);
  poisoned_ = true;
}

}  // namespace ostrel::helper_supervisor
