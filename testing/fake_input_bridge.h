// An input bridge for tests: permissions, the front app, the focus, the
// screen and the clipboard are fields a test sets; hot keys, monitor, paste
// keystrokes and captures are recorded. The clipboard holds one text and
// counts its changes as a desktop clipboard does.
#pragma once

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "native/input_bridge.h"

namespace ostrel::testing {

class FakeInputBridge : public computer_input::InputBridge {
 public:
  struct Rectangle {
    std::int64_t x, y, width, height;
    bool operator==(const Rectangle&) const = default;
  };

  // Set by tests.
  bool trusted = true;
  bool screen_granted = true;
  bool screen_request_answer = false;
  std::int32_t front = 4242;
  std::string front_class = "Fixture-Editor";
  bool secure = false;
  bool paste_posted = true;  // what posting the paste keystroke answers
  std::optional<computer_input::ScreenFrame> screen = computer_input::ScreenFrame{0, 0, 1920, 1080, 28};
  std::set<std::pair<std::uint32_t, std::uint32_t>> taken;  // combinations another program holds
  bool activate_answer = true;
  bool capture_ok = true;
  bool reduce_ok = true;
  std::string captured_bytes = std::string("\xFF\xD8\xFF\xE0", 4) + "raw picture";
  std::string reduced_bytes = std::string("\xFF\xD8\xFF\xE0", 4) + "small picture";
  // Runs when the paste keystroke is posted, as the focused app would react.
  std::function<void(FakeInputBridge&)> on_paste;

  // Recorded.
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> slots;
  computer_input::HotKeyCallback hotkey_callback = nullptr;
  computer_input::KeyCallback key_callback = nullptr;
  bool monitoring = false;
  bool monitor_lost = false;  // set by a test: the system ended a started monitor
  int monitor_starts = 0;
  std::vector<bool> trust_prompts;
  std::vector<std::int32_t> activated;
  std::vector<Rectangle> captures;
  int pastes = 0;
  std::vector<std::string> pasted_texts;  // the clipboard's text at each paste keystroke

  std::string missing_trust() override { return trusted ? "" : "the X server's XTEST and RECORD extensions"; }
  bool ax_trusted(bool prompt) override {
    std::lock_guard guard(lock_);
    trust_prompts.push_back(prompt);
    return trusted;
  }
  bool screen_capture_granted() override { return screen_granted; }
  bool screen_capture_request() override { return screen_request_answer; }

  std::int32_t hotkey_register(std::uint32_t slot, std::uint32_t key_code, std::uint32_t modifiers,
                               computer_input::HotKeyCallback callback) override {
    std::lock_guard guard(lock_);
    if (slot < 1 || slot > 3) return computer_input::kBadSlot;
    slots.erase(slot);
    hotkey_callback = callback;
    if (taken.contains({key_code, modifiers})) return computer_input::kShortcutTaken;
    slots[slot] = {key_code, modifiers};
    return 0;
  }
  void hotkey_unregister(std::uint32_t slot) override {
    std::lock_guard guard(lock_);
    slots.erase(slot);
  }
  bool activate_pid(std::int32_t pid) override {
    std::lock_guard guard(lock_);
    activated.push_back(pid);
    if (activate_answer) front = pid;
    return activate_answer;
  }
  bool modifier_monitor_start(computer_input::KeyCallback callback) override {
    std::lock_guard guard(lock_);
    key_callback = callback;
    if (!monitoring || monitor_lost) ++monitor_starts;
    monitoring = true;
    monitor_lost = false;
    return true;
  }
  void modifier_monitor_stop() override {
    std::lock_guard guard(lock_);
    monitoring = false;
    key_callback = nullptr;
  }
  bool modifier_monitor_running() override {
    std::lock_guard guard(lock_);
    return monitoring && !monitor_lost;
  }

  std::int32_t frontmost_pid() override { return front; }
  std::string frontmost_class() override { return front_class; }
  bool focused_is_secure() override { return secure; }
  std::optional<computer_input::ScreenFrame> pointer_screen() override { return screen; }

  std::int64_t pasteboard_change_count() override {
    std::lock_guard guard(lock_);
    return changes_;
  }
  std::unique_ptr<computer_input::ClipboardSnapshot> pasteboard_snapshot() override {
    std::lock_guard guard(lock_);
    return std::make_unique<Snapshot>(clipboard_);
  }
  std::int64_t pasteboard_write_text(const std::string& text) override {
    std::lock_guard guard(lock_);
    clipboard_ = text;
    return ++changes_;
  }
  void pasteboard_restore(std::unique_ptr<computer_input::ClipboardSnapshot> snapshot) override {
    if (!snapshot) return;
    std::lock_guard guard(lock_);
    clipboard_ = static_cast<Snapshot&>(*snapshot).text;
    ++changes_;
  }
  void pasteboard_release(std::unique_ptr<computer_input::ClipboardSnapshot>) override {}
  bool post_paste() override {
    {
      std::lock_guard guard(lock_);
      ++pastes;
      pasted_texts.push_back(clipboard_);
    }
    if (!paste_posted) return false;
    if (on_paste) on_paste(*this);
    return true;
  }

  bool capture_rectangle(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                         const std::filesystem::path& path) override {
    {
      std::lock_guard guard(lock_);
      captures.push_back({x, y, width, height});
    }
    if (!capture_ok) return false;
    std::ofstream(path, std::ios::binary) << captured_bytes;
    return true;
  }
  bool reduce_jpeg(const std::filesystem::path&, const std::filesystem::path& to, int, int) override {
    if (!reduce_ok) return false;
    std::ofstream(to, std::ios::binary) << reduced_bytes;
    return true;
  }

  // Another program writes the clipboard.
  void clipboard_written_elsewhere(std::string text) {
    std::lock_guard guard(lock_);
    clipboard_ = std::move(text);
    ++changes_;
  }
  std::string clipboard() {
    std::lock_guard guard(lock_);
    return clipboard_;
  }

 private:
  struct Snapshot : computer_input::ClipboardSnapshot {
    explicit Snapshot(std::string text) : text(std::move(text)) {}
    std::string text;
  };
  std::mutex lock_;
  std::string clipboard_ = "before";
  std::int64_t changes_ = 1;
};

}  // namespace ostrel::testing
