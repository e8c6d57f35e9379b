#include "native/input_x11/x11_input_bridge.h"

// Before the X headers, whose macros (None, Success) would clash with its names.
#include "native/input_x11/key_events.h"
#include "native/input_x11/focus_role.h"
#include "core/loop_handover.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <vips/vips.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>



namespace ostrel::computer_input {

namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kGrabFailed = -1;
constexpr auto kClipboardWait = 10s;
constexpr int kActivationPolls = 40;
constexpr auto kActivationPoll = 25ms;
constexpr int kCaptureQuality = 90;
// An app answers the accessibility bus from its own main loop, which a busy
// computer can hold for a while.
constexpr auto kAccessibilityCallLimit = 3s;
constexpr auto kRecordStartWait = 3s;

// X errors of our own connections are noted here; errors of any other
// connection (the toolkit's) go to the handler that was in place before.
struct ErrorTrap {
  std::mutex lock;
  std::set<Display*> ours;
  std::map<Display*, unsigned char> last;
  XErrorHandler previous = nullptr;
};

ErrorTrap& trap() {
  static ErrorTrap t;
  return t;
}

int on_x_error(Display* display, XErrorEvent* error) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard guard(trap().lock);
    if (trap().ours.contains(display)) {
      trap().last[display] = error->error_code;
      return 0;
    }
    previous = trap().previous;
  }
  return previous != nullptr ? previous(display, error) : 0;
}

void install_error_trap() {
  static std::once_flag once;
  std::call_once(once, [] {
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    std::lock_guard guard(trap().lock);
    trap().previous = previous;
  });
}

// A connection of our own, closed when dropped.
class Connection {
 public:
  Connection() : display_(XOpenDisplay(nullptr)) {
    if (display_ != nullptr) {
      std::lock_guard guard(trap().lock);
      trap().ours.insert(display_);
    }
  }
  ~Connection() {
    if (display_ == nullptr) return;
    XCloseDisplay(display_);
    std::lock_guard guard(trap().lock);
    trap().ours.erase(display_);
    trap().last.erase(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  explicit operator bool() const { return display_ != nullptr; }
  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  // Waits for the server and gives the last error since the previous call.
  unsigned char sync_error() {
    XSync(display_, False);
    std::lock_guard guard(trap().lock);
    auto it = trap().last.find(display_);
    if (it == trap().last.end()) return Success;
    unsigned char code = it->second;
    trap().last.erase(it);
    return code;
  }

 private:
  Display* display_;
};

std::optional<std::vector<unsigned long>> window_property(Display* d, Window w, const char* name, Atom type) {
  Atom property = XInternAtom(d, name, False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::vector<unsigned long> values;
  if (format == 32) {
    auto* longs = reinterpret_cast<unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  XFree(data);
  if (values.empty()) return std::nullopt;
  return values;
}

std::int32_t pid_of(Display* d, Window w) {
  auto pid = window_property(d, w, "_NET_WM_PID", XA_CARDINAL);
  if (!pid) return -1;
  return static_cast<std::int32_t>(pid->front());
}

Window active_window(Display* d) {
  auto active = window_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return active ? static_cast<Window>(active->front()) : None;
}

KeySym keysym_of_code(std::uint32_t key_code) {
  switch (key_code) {
    case kKeySpace: return XK_space;
    case kKeyD: return XK_d;
    case kKeyPeriod: return XK_period;
    case kKeyV: return XK_v;
    default: return NoSymbol;
  }
}

unsigned int x_modifiers(std::uint32_t modifiers) {
  unsigned int mods = 0;
  if (modifiers & kCommandMask) mods |= Mod4Mask;
  if (modifiers & kShiftMask) mods |= ShiftMask;
  if (modifiers & kOptionMask) mods |= Mod1Mask;
  if (modifiers & kControlMask) mods |= ControlMask;
  return mods;
}

// Caps Lock and Num Lock must not stop a hot key.
constexpr std::array<unsigned int, 4> kLockVariants{0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned int kHotKeyMods = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Runs `work` on the main loop's thread and waits for it, up to
// kClipboardWait; runs it at once on that thread. Always through a source of
// the loop, as the key events are: an invoke would run the toolkit's work
// right here, on the calling thread, whenever no loop holds the context
// (before the loop starts, after it ends). Work the loop has not taken up
// within the wait is withdrawn, never done late, and the wait says so.
template <typename R>
std::optional<R> on_main_loop(std::thread::id loop_thread, const char* what, std::function<R()> work) {
  if (std::this_thread::get_id() == loop_thread || g_main_context_is_owner(g_main_context_default())) return work();
  enum : int { kWaiting, kTaken, kWithdrawn };
  struct Job {
    std::function<R()> work;
    std::promise<R> done;
    std::atomic<int> state{kWaiting};
  };
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  auto answer = job->done.get_future();
  auto* held = new std::shared_ptr<Job>(job);
  hand_over(held);
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        take_over(data);
        auto& j = *static_cast<std::shared_ptr<Job>*>(data);
        int waiting = kWaiting;
        if (j->state.compare_exchange_strong(waiting, kTaken)) j->done.set_value(j->work());
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) {
        take_over(data);
        delete static_cast<std::shared_ptr<Job>*>(data);
      });
  g_source_attach(source, nullptr);
  if (answer.wait_for(kClipboardWait) != std::future_status::ready) {
    int waiting = kWaiting;
    if (job->state.compare_exchange_strong(waiting, kWithdrawn)) {
      g_source_destroy(source);
      g_source_unref(source);
      spdlog::error("the clipboard's {} was not taken up by the main loop within {} s: it is not done", what,
                    std::chrono::duration_cast<std::chrono::seconds>(kClipboardWait).count());
      return std::nullopt;
    }
    // The loop took it up just now: its answer follows.
  }
  g_source_unref(source);
  return answer.get();
}

// The clipboard contents this program serves: one entry per target.
struct ServedTarget {
  std::string target;
  GdkAtom type;
  int format = 8;
  std::string bytes;
};

class Snapshot : public ClipboardSnapshot {
 public:
  std::vector<ServedTarget> targets;
};

class X11InputBridge : public InputBridge {
 public:
  X11InputBridge() {
    install_error_trap();
    owner_ = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    clipboard_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    g_signal_connect(clipboard_, "owner-change", G_CALLBACK(+[](GtkClipboard* c, GdkEvent*, gpointer self) {
                       auto* bridge = static_cast<X11InputBridge*>(self);
                       if (gtk_clipboard_get_owner(c) != bridge->owner_) bridge->note_foreign_owner();
                     }),
                     this);
    hot_ = std::make_unique<Connection>();
    if (*hot_) {
      watch_ = g_unix_fd_add(ConnectionNumber(hot_->get()), G_IO_IN, on_hot_events, this);
    }
  }
  ~X11InputBridge() override {
    modifier_monitor_stop();
    if (watch_ != 0) g_source_remove(watch_);
  }

  bool ax_trusted(bool) override {
    Connection c;
    if (!c) return false;
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(c.get(), "XTEST", &opcode, &event, &error) &&
           XQueryExtension(c.get(), "RECORD", &opcode, &event, &error);
  }

  std::string missing_trust() override {
    std::vector<std::string> missing;
    {
      Connection c;
      if (!c) return "an X11 session";
      int opcode = 0, event = 0, error = 0;
      const bool xtest = XQueryExtension(c.get(), "XTEST", &opcode, &event, &error);
      const bool record = XQueryExtension(c.get(), "RECORD", &opcode, &event, &error);
      if (!xtest && !record) {
        missing.push_back("the X server's XTEST and RECORD extensions");
      } else if (!xtest) {
        missing.push_back("the X server's XTEST extension");
      } else if (!record) {
        missing.push_back("the X server's RECORD extension");
      }
    }
    if (!x11::accessibility_bus_reachable(kAccessibilityCallLimit)) {
      missing.push_back("the accessibility bus of your desktop session (at-spi2-core)");
    }
    std::string words;
    for (const auto& part : missing) words += (words.empty() ? "" : " and ") + part;
    return words;
  }

  bool screen_capture_granted() override {
    Connection c;
    if (!c) return false;
    XImage* image = XGetImage(c.get(), c.root(), 0, 0, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    XDestroyImage(image);
    return true;
  }
  bool screen_capture_request() override { return screen_capture_granted(); }

  std::int32_t hotkey_register(std::uint32_t slot, std::uint32_t key_code, std::uint32_t modifiers,
                               HotKeyCallback callback) override {
    if (slot < 1 || slot > 3) return kBadSlot;
    hotkey_unregister(slot);
    hotkey_callback_ = callback;
    if (!hot_ || !*hot_) return kGrabFailed;
    KeySym sym = keysym_of_code(key_code);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(hot_->get(), sym);
    if (code == 0) return kGrabFailed;
    const unsigned int mods = x_modifiers(modifiers);
    hot_->sync_error();
    for (unsigned int lock : kLockVariants) {
      XGrabKey(hot_->get(), code, mods | lock, hot_->root(), False, GrabModeAsync, GrabModeAsync);
    }
    const unsigned char error = hot_->sync_error();
    if (error != Success) {
      for (unsigned int lock : kLockVariants) XUngrabKey(hot_->get(), code, mods | lock, hot_->root());
      hot_->sync_error();
      return error == BadAccess ? kShortcutTaken : kGrabFailed;
    }
    slots_[slot] = {code, mods};
    return 0;
  }

  void hotkey_unregister(std::uint32_t slot) override {
    auto it = slots_.find(slot);
    if (it == slots_.end()) return;
    for (unsigned int lock : kLockVariants) {
      XUngrabKey(hot_->get(), it->second.first, it->second.second | lock, hot_->root());
    }
    hot_->sync_error();
    slots_.erase(it);
  }

  bool activate_pid(std::int32_t pid) override {
    Connection c;
    if (!c) return false;
    auto clients = window_property(c.get(), c.root(), "_NET_CLIENT_LIST", XA_WINDOW);
    if (!clients) return false;
    Window target = None;
    for (unsigned long w : *clients) {
      if (pid_of(c.get(), static_cast<Window>(w)) == pid) target = static_cast<Window>(w);
    }
    if (target == None) return false;
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = target;
    message.xclient.message_type = XInternAtom(c.get(), "_NET_ACTIVE_WINDOW", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2;  // from a pager: the window manager obeys
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(c.get(), c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XFlush(c.get());
    for (int i = 0; i < kActivationPolls; ++i) {
      if (active_window(c.get()) == target) return true;
      std::this_thread::sleep_for(kActivationPoll);
    }
    return false;
  }

  bool modifier_monitor_start(KeyCallback callback) override {
    key_callback_ = callback;
    if (record_thread_.joinable()) {
      if (!record_ended_.load()) return true;
      // The server ended the recording (its stream failed): start afresh.
      release_monitor();
    }
    control_ = std::make_unique<Connection>();
    auto data = std::make_shared<Connection>();
    if (!*control_ || !*data) {
      control_.reset();
      return false;
    }
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control_->get(), &major, &minor)) {
      control_.reset();
      return false;
    }
    XRecordRange* range = XRecordAllocRange();
    if (range == nullptr) {
      control_.reset();
      return false;
    }
    range->device_events.first = KeyPress;
    range->device_events.last = KeyRelease;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_->get(), 0, &clients, 1, &range, 1);
    XFree(range);
    if (context_ == 0 || control_->sync_error() != Success) {
      control_.reset();
      return false;
    }
    auto reader = std::make_shared<x11::RecordReader>(keymap(control_->get()));
    // Answered once the server starts handing over data, so that no key
    // typed after this call returns is missed.
    auto started = std::make_shared<std::promise<void>>();
    auto recording = started->get_future();
    record_ended_.store(false);
    record_thread_ = std::thread([this, data, reader, started, context = context_] {
      struct Feed {
        X11InputBridge* bridge;
        x11::RecordReader* reader;
        std::promise<void>* started;
      } feed{this, reader.get(), started.get()};
      XRecordEnableContext(
          data->get(), context,
          [](XPointer closure, XRecordInterceptData* d) {
            auto* f = reinterpret_cast<Feed*>(closure);
            if (d->category == XRecordStartOfData && f->started != nullptr) {
              f->started->set_value();
              f->started = nullptr;
            }
            if (d->category == XRecordFromServer && d->data != nullptr) {
              auto event = f->reader->read(d->data, static_cast<std::size_t>(d->data_len) * 4);
              if (event) f->bridge->deliver(*event);
            }
            XRecordFreeData(d);
          },
          reinterpret_cast<XPointer>(&feed));
      // The recording ends here only when stopped or when the server ends
      // it: from now on the monitor hears nothing.
      record_ended_.store(true);
      if (feed.started != nullptr) feed.started->set_value();
    });
    recording.wait_for(kRecordStartWait);
    if (record_ended_.load()) {
      release_monitor();
      return false;
    }
    monitor_running_.store(true);
    return true;
  }

  bool modifier_monitor_running() override { return monitor_running_.load() && !record_ended_.load(); }

  void modifier_monitor_stop() override {
    key_callback_ = nullptr;
    release_monitor();
  }

  void release_monitor() {
    monitor_running_.store(false);
    if (!record_thread_.joinable()) return;
    XRecordDisableContext(control_->get(), context_);
    XSync(control_->get(), False);
    record_thread_.join();
    XRecordFreeContext(control_->get(), context_);
    XSync(control_->get(), False);
    context_ = 0;
    control_.reset();
  }

  std::int32_t frontmost_pid() override {
    Connection c;
    if (!c) return -1;
    Window w = active_window(c.get());
    if (w == None) return -1;
    return pid_of(c.get(), w);
  }

  std::string frontmost_class() override {
    Connection c;
    if (!c) return {};
    Window w = active_window(c.get());
    if (w == None) return {};
    XClassHint hint{};
    if (XGetClassHint(c.get(), w, &hint) == 0) return {};
    std::string name = hint.res_class != nullptr ? hint.res_class : "";
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return name;
  }

  bool focused_is_secure() override;

  std::optional<ScreenFrame> pointer_screen() override {
    Connection c;
    if (!c) return std::nullopt;
    Window root_back = None, child = None;
    int px = 0, py = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(c.get(), c.root(), &root_back, &child, &px, &py, &wx, &wy, &mask);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(c.get(), c.root(), True, &count);
    ScreenFrame frame;
    if (monitors == nullptr || count == 0) {
      if (monitors != nullptr) XRRFreeMonitors(monitors);
      Screen* s = DefaultScreenOfDisplay(c.get());
      frame = {0, 0, static_cast<double>(WidthOfScreen(s)), static_cast<double>(HeightOfScreen(s)), 0};
    } else {
      // The first monitor holding the pointer; where monitors overlap (a
      // screen split by hand keeps its whole-screen monitor too), the
      // smallest of them, the one the owner looks at.
      int chosen = -1;
      for (int i = 0; i < count; ++i) {
        const auto& m = monitors[i];
        if (px < m.x || px >= m.x + m.width || py < m.y || py >= m.y + m.height) continue;
        if (chosen < 0 || static_cast<long>(m.width) * m.height <
                              static_cast<long>(monitors[chosen].width) * monitors[chosen].height) {
          chosen = i;
        }
      }
      if (chosen < 0) chosen = 0;
      const auto& m = monitors[chosen];
      frame = {static_cast<double>(m.x), static_cast<double>(m.y), static_cast<double>(m.width),
               static_cast<double>(m.height), static_cast<double>(m.y)};
      XRRFreeMonitors(monitors);
    }
    if (auto area = window_property(c.get(), c.root(), "_NET_WORKAREA", XA_CARDINAL); area && area->size() >= 4) {
      const double top = static_cast<double>(static_cast<long>((*area)[1]));
      if (top > frame.y && top < frame.y + frame.height) frame.visible_top = top;
    }
    return frame;
  }

  // The owner changes heard on the main loop, and one more when the server
  // already names another owner of the clipboard than the window we served
  // it from: another app's write the main loop has not heard yet still
  // counts, so it is never overwritten by a restore.
  std::int64_t pasteboard_change_count() override {
    Connection c;
    if (c) {
      const Window owner = XGetSelectionOwner(c.get(), XInternAtom(c.get(), "CLIPBOARD", False));
      if (owner != served_from_.load()) note_foreign_owner();
    }
    return changes_.load();
  }

  std::unique_ptr<ClipboardSnapshot> pasteboard_snapshot() override {
    auto taken = on_main_loop<std::vector<ServedTarget>>(loop_thread_, "snapshot", [this] { return read_clipboard(); });
    auto snapshot = std::make_unique<Snapshot>();
    if (taken) snapshot->targets = std::move(*taken);
    return snapshot;
  }

  std::int64_t pasteboard_write_text(const std::string& text) override {
    std::string valid = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ? text : std::string();
    std::vector<ServedTarget> targets;
    for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain"}) {
      targets.push_back({name, gdk_atom_intern("UTF8_STRING", FALSE), 8, valid});
    }
    auto count = on_main_loop<std::int64_t>(loop_thread_, "write", [this, targets = std::move(targets)]() mutable {
      serve(std::move(targets));
      return changes_.load();
    });
    return count.value_or(changes_.load());
  }

  void pasteboard_restore(std::unique_ptr<ClipboardSnapshot> snapshot) override {
    if (!snapshot) return;
    auto targets = std::move(static_cast<Snapshot&>(*snapshot).targets);
    on_main_loop<bool>(loop_thread_, "restore", [this, targets = std::move(targets)]() mutable {
      serve(std::move(targets));
      return true;
    });
  }

  void pasteboard_release(std::unique_ptr<ClipboardSnapshot>) override {}

  bool post_paste() override {
    Connection c;
    if (!c) return false;
    KeyCode control = XKeysymToKeycode(c.get(), XK_Control_L);
    KeyCode v = XKeysymToKeycode(c.get(), XK_v);
    if (control == 0 || v == 0) return false;
    bool posted = XTestFakeKeyEvent(c.get(), control, True, CurrentTime) &&
                  XTestFakeKeyEvent(c.get(), v, True, CurrentTime) &&
                  XTestFakeKeyEvent(c.get(), v, False, CurrentTime) &&
                  XTestFakeKeyEvent(c.get(), control, False, CurrentTime);
    return c.sync_error() == Success && posted;
  }

  bool capture_rectangle(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                         const std::filesystem::path& path) override;
  bool reduce_jpeg(const std::filesystem::path& from, const std::filesystem::path& to, int longest,
                   int quality) override;

 private:
  static gboolean on_hot_events(gint, GIOCondition, gpointer self) {
    auto* bridge = static_cast<X11InputBridge*>(self);
    Display* d = bridge->hot_->get();
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != KeyPress) continue;
      const unsigned int mods = event.xkey.state & kHotKeyMods;
      for (const auto& [slot, grab] : bridge->slots_) {
        if (grab.first == event.xkey.keycode && grab.second == mods && bridge->hotkey_callback_ != nullptr) {
          bridge->hotkey_callback_(slot);
        }
      }
    }
    return G_SOURCE_CONTINUE;
  }

  static std::function<unsigned long(std::uint8_t)> keymap(Display* d) {
    int first = 0, last = 0;
    XDisplayKeycodes(d, &first, &last);
    std::array<unsigned long, 256> syms{};
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(first), last - first + 1, &per);
    if (map != nullptr) {
      for (int code = first; code <= last && code < 256; ++code) syms[code] = map[(code - first) * per];
      XFree(map);
    }
    return [syms](std::uint8_t code) { return syms[code]; };
  }

  // Hands a monitored event to the main loop's thread. Always through a
  // source of the loop: g_main_context_invoke would run the callback right
  // here, on the monitor's thread, whenever no loop holds the context (before
  // the loop starts, after it ends, between the iterations of a nested wait).
  void deliver(const x11::KeyEvent& event) {
    struct Job {
      X11InputBridge* bridge;
      x11::KeyEvent event;
    };
    auto* job = new Job{this, event};
    hand_over(job);
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<Job*>(data);
          take_over(job);
          if (KeyCallback callback = job->bridge->key_callback_.load()) {
            callback(job->event.key_code, job->event.flags, job->event.key_down, job->event.timestamp);
          }
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) {
          take_over(data);
          delete static_cast<Job*>(data);
        });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }

  std::vector<ServedTarget> read_clipboard() {
    std::vector<ServedTarget> out;
    GdkAtom* targets = nullptr;
    gint count = 0;
    if (!gtk_clipboard_wait_for_targets(clipboard_, &targets, &count)) return out;
    for (gint i = 0; i < count; ++i) {
      gchar* name = gdk_atom_name(targets[i]);
      std::string target = name != nullptr ? name : "";
      g_free(name);
      if (target == "TARGETS" || target == "MULTIPLE" || target == "TIMESTAMP" || target == "SAVE_TARGETS" ||
          target == "DELETE" || target.empty()) {
        continue;
      }
      GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard_, targets[i]);
      if (data == nullptr) continue;
      gint length = gtk_selection_data_get_length(data);
      if (length >= 0) {
        const guchar* bytes = gtk_selection_data_get_data(data);
        out.push_back({target, gtk_selection_data_get_data_type(data), gtk_selection_data_get_format(data),
                       std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length))});
      }
      gtk_selection_data_free(data);
    }
    g_free(targets);
    return out;
  }

  // Another client took the clipboard since we last served it: counted once,
  // whether the main loop or the server told us first.
  void note_foreign_owner() {
    if (!foreign_owner_.exchange(true)) ++changes_;
  }

  // Takes the clipboard with these targets (none: an empty clipboard).
  void serve(std::vector<ServedTarget> targets) {
    served_ = std::move(targets);
    std::vector<GtkTargetEntry> entries;
    entries.reserve(served_.size());
    for (std::size_t i = 0; i < served_.size(); ++i) {
      entries.push_back({const_cast<gchar*>(served_[i].target.c_str()), 0, static_cast<guint>(i)});
    }
    ++changes_;
    foreign_owner_ = false;
    g_object_set_data(owner_, "bridge", this);
    const gboolean taken = gtk_clipboard_set_with_owner(
        clipboard_, entries.data(), static_cast<guint>(entries.size()),
        [](GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
          auto* bridge = static_cast<X11InputBridge*>(g_object_get_data(G_OBJECT(owner), "bridge"));
          if (bridge == nullptr || info >= bridge->served_.size()) return;
          const ServedTarget& t = bridge->served_[info];
          gtk_selection_data_set(data, t.type, t.format, reinterpret_cast<const guchar*>(t.bytes.data()),
                                 static_cast<gint>(t.bytes.size()));
        },
        [](GtkClipboard*, gpointer) {}, owner_);
    if (served_.empty()) gtk_clipboard_clear(clipboard_);
    // The window the server now names as the owner: ours, or none when the
    // clipboard was emptied or could not be taken.
    Display* display = gdk_x11_display_get_xdisplay(gtk_clipboard_get_display(clipboard_));
    served_from_ = taken && !served_.empty() ? XGetSelectionOwner(display, gdk_x11_atom_to_xatom(GDK_SELECTION_CLIPBOARD))
                                            : None;
  }

  std::unique_ptr<Connection> hot_;
  guint watch_ = 0;
  std::map<std::uint32_t, std::pair<KeyCode, unsigned int>> slots_;
  HotKeyCallback hotkey_callback_ = nullptr;
  std::atomic<KeyCallback> key_callback_{nullptr};
  std::unique_ptr<Connection> control_;
  XRecordContext context_ = 0;
  std::thread record_thread_;
  std::atomic<bool> record_ended_{true};
  std::atomic<bool> monitor_running_{false};
  // The thread that made the bridge: the toolkit's, which runs the loop.
  const std::thread::id loop_thread_ = std::this_thread::get_id();
  GObject* owner_ = nullptr;
  GtkClipboard* clipboard_ = nullptr;
  std::vector<ServedTarget> served_;
  std::atomic<std::int64_t> changes_{1};
  // Whether a foreign owner was counted since we last served the clipboard.
  std::atomic<bool> foreign_owner_{false};
  std::atomic<Window> served_from_{None};
};

// The focused object of the app in front, asked of that app alone; an
// unknown focus (no accessibility bus, the app not on it, no answer in time)
// counts as a password field.
bool X11InputBridge::focused_is_secure() {
  const std::int32_t pid = frontmost_pid();
  return x11::focused_is_password(pid, kAccessibilityCallLimit).value_or(true);
}

bool X11InputBridge::capture_rectangle(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                                       const std::filesystem::path& path) {
  Connection c;
  if (!c) return false;
  Screen* screen = DefaultScreenOfDisplay(c.get());
  const std::int64_t right = std::min<std::int64_t>(x + width, WidthOfScreen(screen));
  const std::int64_t bottom = std::min<std::int64_t>(y + height, HeightOfScreen(screen));
  x = std::max<std::int64_t>(x, 0);
  y = std::max<std::int64_t>(y, 0);
  if (right <= x || bottom <= y) return false;
  const int w = static_cast<int>(right - x), h = static_cast<int>(bottom - y);
  XImage* image = XGetImage(c.get(), c.root(), static_cast<int>(x), static_cast<int>(y), static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  auto shift_of = [](unsigned long mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) {
      mask >>= 1;
      ++s;
    }
    return s;
  };
  const int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
  std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      unsigned long p = XGetPixel(image, col, row);
      auto* out = &rgb[(static_cast<std::size_t>(row) * static_cast<std::size_t>(w) + static_cast<std::size_t>(col)) * 3];
      out[0] = static_cast<unsigned char>((p & image->red_mask) >> rs);
      out[1] = static_cast<unsigned char>((p & image->green_mask) >> gs);
      out[2] = static_cast<unsigned char>((p & image->blue_mask) >> bs);
    }
  }
  XDestroyImage(image);
  VipsImage* picture = vips_image_new_from_memory(rgb.data(), rgb.size(), w, h, 3, VIPS_FORMAT_UCHAR);
  if (picture == nullptr) return false;
  const int saved = vips_jpegsave(picture, path.c_str(), "Q", kCaptureQuality, nullptr);
  g_object_unref(picture);
  return saved == 0;
}

bool X11InputBridge::reduce_jpeg(const std::filesystem::path& from, const std::filesystem::path& to, int longest,
                                 int quality) {
  VipsImage* small = nullptr;
  if (vips_thumbnail(from.c_str(), &small, longest, "height", longest, "size", VIPS_SIZE_DOWN, nullptr) != 0) {
    vips_error_clear();
    return false;
  }
  const int saved = vips_jpegsave(small, to.c_str(), "Q", quality, "strip", TRUE, nullptr);
  g_object_unref(small);
  if (saved != 0) vips_error_clear();
  return saved == 0;
}

}  // namespace

std::shared_ptr<InputBridge> make_x11_input_bridge() {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return nullptr;
  return std::make_shared<X11InputBridge>();
}

}  // namespace ostrel::computer_input
