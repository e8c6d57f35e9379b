// The managed state of computer input, one per application, in memory only:
// the owner's settings and their applied outcome under one lock, the
// double-tap tracker under a second, the pending Quick Ask question under a
// third, and the Ostrel-it working flag, which lets one run work at a time.
// The lock order: the settings lock is never held while another of the
// three is taken, nor across a wait.
//
// The input bridge is placed here once at start-up (`install`); without one
// (a test that never installs it) computer input reaches nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/replies/computer_input/double_tap.h"
#include "native/input_bridge.h"

namespace ostrel::computer_input {

struct Config {
  std::string runtime;
  std::optional<std::string> owner;
  std::optional<std::string> quick_ask_error;
  std::optional<std::string> ostrel_it_error;
  std::optional<std::string> model;
  std::optional<std::int32_t> target_app;
  bool quick_ask = false;
  bool ostrel_it = false;
  bool use_shortcut = false;
  bool writing_samples = false;
  bool listening = false;
  int trigger_key = 0;
};

struct PendingQuestion {
  std::string request_id;
  std::chrono::steady_clock::time_point started;
};

struct ComputerInputState {
  std::mutex settings_lock;
  Config settings;
  std::mutex tap_lock;
  DoubleTap tap;
  std::mutex pending_lock;
  std::optional<PendingQuestion> pending;
  std::atomic<bool> working{false};
  std::shared_ptr<InputBridge> bridge;

  Config settings_copy() {
    std::lock_guard guard(settings_lock);
    return settings;
  }
};

}  // namespace ostrel::computer_input
