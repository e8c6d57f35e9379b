// The real shell on a private X server: the main window appears within its
// reveal delay, its page greets through the command bridge, events reach the
// page, a child web view and a script without the bridge's token are
// refused, and the window can be captured to a PNG.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "desktop/app/entry.h"
#include "desktop/shell/gtk/gtk_shell.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kReadGreeting[] = "document.body.dataset.greeting + '|' + document.getElementById('greeting').textContent";

// Steps run one after another on the event loop, each polled until it says done.
class Script {
 public:
  using Step = std::function<bool()>;  // true when finished
  explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {}
  bool tick() {
    while (index_ < steps_.size() && steps_[index_]()) ++index_;
    return index_ < steps_.size();
  }
  std::size_t index() const { return index_; }

 private:
  std::vector<Step> steps_;
  std::size_t index_ = 0;
};

TEST(GtkShell, MainWindowGreetingEventsRefusalsAndCapture) {
  char pattern[] = "/tmp/ostrel-gtk-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  fs::path png = data / "main.png";

  GtkShell shell({});
  app::EntryParts parts;
  parts.register_commands = app::register_all_commands;
  parts.single_instance = false;
  parts.options.data_dir = data;

  auto started = Clock::now();
  double shown_after = -1;
  std::string greeting, child, tokenless, event;
  bool captured = false;
  std::string pending;  // result of the last evaluation
  bool waiting = false;

  // Evaluates `js` until its text satisfies `ready`, then stores it in `out`.
  auto read_until = [&](std::string label, std::string js, std::function<bool(const std::string&)> ready,
                        std::string& out) -> Script::Step {
    return [&, label, js, ready]() {
      if (waiting) return false;
      if (ready(pending)) {
        out = std::exchange(pending, std::string());
        return true;
      }
      waiting = true;
      shell.evaluate(label, js, [&](std::expected<std::string, std::string> r) {
        pending = r.value_or("");
        waiting = false;
      });
      return false;
    };
  };
  auto settled = [](const std::string& s) { return s.starts_with("done|") || s.starts_with("failed|"); };

  Script script({
      [&] {
        if (!shell.window_visible("main")) return false;
        shown_after = std::chrono::duration<double>(Clock::now() - started).count();
        return true;
      },
      read_until("main", kReadGreeting, settled, greeting),
      [&] {
        shell.evaluate("main",
                       "window.__OSTREL__.listen('ostrel-probe', function (e) { window.__event = JSON.stringify(e.payload); });"
                       "window.webkit.messageHandlers.ostrel.postMessage({token: 'forged', command: 'greet', args: {name: 'x'}})"
                       ".then(function (v) { window.__tokenless = 'done|' + v; }, function (e) { window.__tokenless = 'failed|' + (e.message || e); });"
                       "'ok'",
                       [](auto) {});
        shell.emit(app::EventTarget::all(), "ostrel-probe", app::Json{{"owner", "o"}});
        return true;
      },
      read_until("main", "String(window.__event)", [](const std::string& s) { return s.starts_with("{"); }, event),
      read_until("main", "String(window.__tokenless)", settled, tokenless),
      [&] { return shell.add_child_web_view("main", "shared-web", std::string(app::kAssetOrigin) + "/index.html"); },
      read_until("shared-web", kReadGreeting, settled, child),
      [&] {
        captured = shell.capture_png("main", png.string());
        shell.request_exit(0);
        return true;
      },
  });

  shell.on_ready = [&](GtkShell&) {
    using Tick = std::function<bool()>;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50, [](gpointer data) -> gboolean { return (*static_cast<Tick*>(data))(); },
        new Tick([&] {
                    if (!script.tick()) return false;
                    if (Clock::now() - started > std::chrono::seconds(40)) {
                      ADD_FAILURE() << "stuck at step " << script.index();
                      shell.request_exit(1);
                      return false;
                    }
                    return true;
                  }),
        [](gpointer data) { delete static_cast<Tick*>(data); });
  };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0);
  EXPECT_GE(shown_after, 0.0);
  EXPECT_LT(shown_after, 3.5);  // revealed once loaded, at the latest after 3 s
  EXPECT_EQ(greeting, "done|Hello, Ostrel! You've been greeted from the Ostrel back end.");
  EXPECT_EQ(event, R"({"owner":"o"})");
  EXPECT_EQ(tokenless, "failed|Native commands are unavailable in shared web screens");
  EXPECT_EQ(child, "failed|Native commands are unavailable in shared web screens");
  ASSERT_TRUE(captured);
  std::ifstream file(png, std::ios::binary);
  char signature[8] = {};
  file.read(signature, 8);
  EXPECT_EQ(std::string(signature, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_GT(fs::file_size(png), 1000u);
  if (const char* keep = std::getenv("OSTREL_KEEP_CAPTURE")) fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
