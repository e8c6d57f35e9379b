// The native input bridge: the one seam through which computer input reaches
// the desktop it runs on. Its operations are the plain platform calls that
// Quick Ask and Ostrel it need (trust and screen permissions, global hot keys
// in three slots, a key and modifier monitor, the frontmost application and
// its activation, the password-field test, the screen under the pointer, the
// clipboard and a synthetic paste keystroke, and a picture of a rectangle of
// the screen). The program uses the X11 bridge; tests use FakeInputBridge.
//
// Key codes and modifier masks are the bridge's own fixed numbering (below),
// which every implementation translates to its platform, so the logic above
// never sees a platform key: hot keys name a key code with a modifier mask,
// and monitored events carry a key code with a flags word in which every
// held modifier sets its own flag and, for each side's key, a device bit. The hot-key, monitor and
// activation calls run on the shell's event-loop thread only; hot-key presses
// and monitored key events arrive there too. The other calls may come from
// any thread and keep no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::computer_input {

// Hot-key modifier masks (Command is the Super key, Option the Alt key).
inline constexpr std::uint32_t kCommandMask = 0x100;
inline constexpr std::uint32_t kShiftMask = 0x200;
inline constexpr std::uint32_t kOptionMask = 0x800;
inline constexpr std::uint32_t kControlMask = 0x1000;

// Key codes.
inline constexpr std::uint32_t kKeyD = 2;
inline constexpr std::uint32_t kKeyV = 9;
inline constexpr std::uint32_t kKeyPeriod = 47;
inline constexpr std::uint32_t kKeySpace = 49;
inline constexpr std::uint16_t kKeyRightShift = 60;
inline constexpr std::uint16_t kKeyRightCommand = 54;
inline constexpr std::uint16_t kKeyRightOption = 61;
inline constexpr std::uint16_t kKeyRightControl = 62;
inline constexpr std::uint16_t kKeyLeftShift = 56;
inline constexpr std::uint16_t kKeyLeftCommand = 55;
inline constexpr std::uint16_t kKeyLeftOption = 58;
inline constexpr std::uint16_t kKeyLeftControl = 59;

// The flags word of a monitored event: one flag per held modifier, and the
// device bit of each held side's key.
inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kOptionFlag = 0x80000;
inline constexpr std::uint64_t kCommandFlag = 0x100000;
inline constexpr std::uint64_t kModifierFlags = 0x1E0000;
inline constexpr std::uint64_t kLeftControlBit = 0x1;
inline constexpr std::uint64_t kLeftShiftBit = 0x2;
inline constexpr std::uint64_t kRightShiftBit = 0x4;
inline constexpr std::uint64_t kLeftCommandBit = 0x8;
inline constexpr std::uint64_t kRightCommandBit = 0x10;
inline constexpr std::uint64_t kLeftOptionBit = 0x20;
inline constexpr std::uint64_t kRightOptionBit = 0x40;
inline constexpr std::uint64_t kRightControlBit = 0x2000;

// The status of a hot-key registration: 0 success, kBadSlot for a slot
// outside 1 to 3, kShortcutTaken when another program holds the combination;
// anything else is the platform's own failure.
inline constexpr std::int32_t kBadSlot = -50;
inline constexpr std::int32_t kShortcutTaken = -9878;

// The frame of the screen under the pointer, top-left origin, y downwards;
// `visible_top` is where the area below the desktop's panels begins.
struct ScreenFrame {
  double x = 0, y = 0, width = 0, height = 0, visible_top = 0;
};

// Everything the clipboard offered at one moment, owned by its holder.
class ClipboardSnapshot {
 public:
  virtual ~ClipboardSnapshot() = default;
};

using HotKeyCallback = void (*)(std::uint32_t slot);
// key code, modifier flags word, key down (else a modifier change), the
// event's own time in seconds.
using KeyCallback = void (*)(std::uint16_t key_code, std::uint64_t flags, bool key_down, double timestamp);

class InputBridge {
 public:
  virtual ~InputBridge() = default;

  // Trust: whether this program may watch keys and post synthetic ones.
  // `prompt` may let the desktop ask the owner.
  virtual bool ax_trusted(bool prompt) = 0;
  virtual bool screen_capture_granted() = 0;
  // What this desktop lacks for watching keys, posting the paste and telling
  // password fields, in the owner's words ("the X server's RECORD
  // extension"), joined by "and"; empty when nothing is missing. It may
  // wait on other programs: call it off the event loop.
  virtual std::string missing_trust() = 0;
  virtual bool screen_capture_request() = 0;

  virtual std::int32_t hotkey_register(std::uint32_t slot, std::uint32_t key_code, std::uint32_t modifiers,
                                       HotKeyCallback callback) = 0;
  virtual void hotkey_unregister(std::uint32_t slot) = 0;
  virtual bool activate_pid(std::int32_t pid) = 0;
  // True when a monitor of other programs' keys runs afterwards; the latest
  // callback wins.
  virtual bool modifier_monitor_start(KeyCallback callback) = 0;
  virtual void modifier_monitor_stop() = 0;
  // Whether the started monitor still hears keys: false once stopped, or
  // once the system ended it after it started. Callable from any thread.
  virtual bool modifier_monitor_running() = 0;

  // -1 when no application is in front.
  virtual std::int32_t frontmost_pid() = 0;
  // The window class of the window in front (its WM_CLASS class on X11),
  // empty when unknown: some apps, terminals among them, paste with another
  // keystroke than the paste keystroke this bridge posts.
  virtual std::string frontmost_class() = 0;
  // Fails closed: an unreadable focus counts as a password field. It may
  // ask other programs and wait for them: call it off the event loop.
  virtual bool focused_is_secure() = 0;
  virtual std::optional<ScreenFrame> pointer_screen() = 0;

  virtual std::int64_t pasteboard_change_count() = 0;
  virtual std::unique_ptr<ClipboardSnapshot> pasteboard_snapshot() = 0;
  // Replaces the clipboard with plain text and answers the change count read
  // after writing; text that is not UTF-8 is written as the empty string.
  virtual std::int64_t pasteboard_write_text(const std::string& text) = 0;
  // Puts a snapshot back (an empty one leaves the clipboard empty); a null
  // snapshot does nothing. Restore and release both consume it.
  virtual void pasteboard_restore(std::unique_ptr<ClipboardSnapshot> snapshot) = 0;
  virtual void pasteboard_release(std::unique_ptr<ClipboardSnapshot> snapshot) = 0;
  // Posts the paste keystroke to the focused window; true once both key
  // events were posted.
  virtual bool post_paste() = 0;

  // Writes a JPEG picture of the rectangle to `path`; false when the screen
  // could not be read or the file not written.
  virtual bool capture_rectangle(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                                 const std::filesystem::path& path) = 0;
  // Writes a copy of the JPEG at `from` to `to`, its longer side at most
  // `longest` pixels, at JPEG quality `quality`; false on any failure.
  virtual bool reduce_jpeg(const std::filesystem::path& from, const std::filesystem::path& to, int longest,
                           int quality) = 0;
};

}  // namespace ostrel::computer_input
