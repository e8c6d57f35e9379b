// A quit during long blocking work, on a private X server: the indexing of a
// large folder, asked for as the Projects page asks, and an assistant's
// install whose `npm ci` never ends (a stand-in Node.js release served from
// 127.0.0.1, whose node sleeps under a shell), each quit by SIGTERM and by
// the menu-bar item's Quit. The run ends within a few seconds, the
// installer's child with it, and the program's windows are off the screen
// as soon as its loop has ended: an X client of the test's own (xwininfo)
// watches them as a person sees them. Without the stop, the work would hold
// the end for a minute or more: a rescue ends the stand-in's sleep within
// the script's grace, so that such a run still ends and fails here.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/shell/menu_bar.h"
#include "desktop/startup/entry.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "testing/fake_file_server.h"
#include "testing/install_fixtures.h"
#include "testing/text_models.h"
#include "desktop/startup/window_tests/x11_session.h"

// The X headers last: their macros clash with names in the program's headers.
#include <gdk/gdkx.h>

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a quit may take to end the run, and to take the windows off the
// screen, on a loaded machine too (as many times longer in the sanitizer
// trees as their programs are slower). The exit sequence itself may wait a
// second for Signal's operations.
constexpr auto kEndWithin = std::chrono::seconds(10 * kScriptSlowdown);
constexpr auto kGoneWithin = std::chrono::seconds(4 * kScriptSlowdown);
// How long the work has run when the quit comes.
constexpr auto kWorkFor = std::chrono::milliseconds(1500);
// Without the stop: when the rescue ends the stand-in's sleep, and how long
// the watcher looks for the windows (both within the script's grace).
constexpr auto kRescueAfter = std::chrono::seconds(12 * kScriptSlowdown);
constexpr auto kWatchFor = std::chrono::seconds(15 * kScriptSlowdown);
// The large folder: many files of many lines, chunked and embedded for far
// longer than the quit may take.
constexpr int kFolderFiles = 400;
constexpr int kFileLines = 4000;

enum class Quit { Signal, Menu };
enum class Work { Indexing, Install };

struct QuitCase {
  const char* name;
  Work work;
  Quit quit;
};

// Writes the folder to index.
void write_large_folder(const fs::path& folder) {
  const auto& words = testing::text_model_words();
  for (int f = 0; f < kFolderFiles; ++f) {
    fs::path sub = folder / ("part" + std::to_string(f % 10));
    fs::create_directories(sub);
    std::ofstream out(sub / ("notes" + std::to_string(f) + ".md"));
    for (int line = 0; line < kFileLines; ++line) {
      out << words[(f + line) % words.size()] << ' ' << words[(line * 7) % words.size()] << ' ' << line << '\n';
    }
  }
}

// Whether the process `pid` has ended (a zombie has).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  if (!std::getline(stat, fields)) return true;
  auto close = fields.rfind(')');
  return close != std::string::npos && fields.compare(close + 1, 3, " Z ") == 0;
}

pid_t pid_in(const fs::path& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

// Whether `pid` is still the stand-in's sleep (and not a process that took
// its number since).
bool is_the_sleep(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string command((std::istreambuf_iterator<char>(in)), {});
  return command == std::string("sleep\0" "600\0", 10);
}

// The X windows of the program's shown toplevels; call on the loop.
std::vector<unsigned long> shown_windows() {
  std::vector<unsigned long> ids;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gtk_widget_get_visible(widget) && gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) ids.push_back(GDK_WINDOW_XID(gdk));
  }
  g_list_free(windows);
  return ids;
}

// Whether the X server still shows one of `ids`, asked by a client of its own.
bool any_viewable(const std::vector<unsigned long>& ids) {
  for (unsigned long id : ids) {
    if (tool({"/usr/bin/xwininfo", "-id", std::to_string(id)}).find("IsViewable") != std::string::npos) return true;
  }
  return false;
}

// Watches `ids` from the quit on, until none shows or the watch is over.
class Watcher {
 public:
  Watcher(std::vector<unsigned long> ids, Clock::time_point from) : ids_(std::move(ids)), from_(from) {
    thread_ = std::thread([this] {
      while (Clock::now() - from_ < kWatchFor) {
        if (!any_viewable(ids_)) {
          gone_after_ = Clock::now() - from_;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~Watcher() {
    if (thread_.joinable()) thread_.join();
  }
  // When the last of the windows went, after the quit; none while one shows.
  std::optional<Clock::duration> gone_after() {
    if (thread_.joinable()) thread_.join();
    return gone_after_;
  }

 private:
  std::vector<unsigned long> ids_;
  Clock::time_point from_;
  std::optional<Clock::duration> gone_after_;
  std::thread thread_;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void run_case(const QuitCase& c) {
  SCOPED_TRACE(c.name);
  fs::path data = test_folder("quit-work");
  GtkShell shell({});
  app::EntryParts parts = window_parts(data / "data");
  std::optional<app::AppHandle> handle;
  parts.assembled = [&handle](const app::AppHandle& h) { handle = h; };

  testing::FakeFileServer dist;
  fs::path began = data / "npm-began", sleeper = data / "sleeper";
  std::string call;
  if (c.work == Work::Indexing) {
    write_large_folder(data / "large");
    testing::write_text_embedding_model(data / "model");
    parts.options.text_embedding_model = data / "model";
    call = "invoke('index_project', {path: " + json::dump(json::Json((data / "large").string())) + "})";
  } else {
    fs::path archive = data / "node.tar.xz";
    std::string digest = testing::make_node_archive(
        archive, "#!/bin/sh\nif [ \"$1\" = --version ]; then echo v24.22.1; exit 0; fi\n"
                 "sleep 600 &\necho $! > " + sleeper.string() + "\ntouch " + began.string() + "\nwait\n");
    testing::serve_node_archive(dist, archive, digest);
    parts.options.node_distribution = dist.address();
    parts.options.npm_registry = dist.address() + "/";
    parts.options.node_archive_sha256 = digest;
    call = "invoke('install_ostrel_assistant', {runtimeId: 'codex'})";
  }

  Pages pages(shell);
  std::string gate, asked, answered;
  std::vector<unsigned long> windows;
  Clock::time_point asked_at;
  std::atomic<Clock::time_point> quit_at{Clock::time_point()};
  std::unique_ptr<Watcher> watcher;
  std::vector<Script::Step> steps = signed_out_steps(shell, pages, gate);
  steps.push_back([&] {
    windows = shown_windows();
    return !windows.empty() && any_viewable(windows);
  });
  steps.push_back(pages.read_until(
      "main",
      "var invoke = window.__OSTREL__.invoke; window.__answer = '';" + call +
          ".then(function (r) { window.__answer = 'ok|' + JSON.stringify(r); },"
          "      function (e) { window.__answer = 'error|' + e; }); 'asked'",
      [](const std::string& s) { return s == "asked"; }, asked));
  steps.push_back([&] {
    asked_at = Clock::now();
    return true;
  });
  steps.push_back([&] {
    if (c.work == Work::Install) return fs::exists(began);
    return Clock::now() - asked_at >= kWorkFor;
  });
  // The work is still under way when the quit comes.
  steps.push_back(pages.read_until("main", "'answer:' + window.__answer",
                                   [](const std::string& s) { return s.starts_with("answer:"); }, answered));
  steps.push_back([&] {
    quit_at.store(Clock::now());
    watcher = std::make_unique<Watcher>(windows, quit_at.load());
    if (c.quit == Quit::Signal) {
      ::kill(::getpid(), SIGTERM);
    } else {
      menu_bar::chosen(*handle, menu_bar::Actions{}, menu_bar::kQuit);
    }
    return true;
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  // A run that would wait for the work is let go on after a while.
  std::atomic<bool> done{false};
  std::thread rescue([&] {
    auto until = Clock::now() + std::chrono::seconds(150 * kScriptSlowdown) + kRescueAfter;
    while (!done.load() && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (quit_at.load() != Clock::time_point() && Clock::now() - quit_at.load() > kRescueAfter) {
        if (pid_t pid = pid_in(sleeper); pid > 0 && is_the_sleep(pid)) ::kill(pid, SIGKILL);
      }
    }
  });
  const int status = app::run(shell, std::move(parts));
  const auto took = Clock::now() - quit_at.load();
  done.store(true);
  rescue.join();

  EXPECT_EQ(status, 0);
  ASSERT_TRUE(watcher) << "the run ended before its quit";
  EXPECT_EQ(answered, "answer:") << "the work had ended before the quit";
  EXPECT_LT(took, kEndWithin) << seconds(took) << " s";
  auto gone = watcher->gone_after();
  ASSERT_TRUE(gone) << "a window still showed " << seconds(kWatchFor) << " s after the quit";
  EXPECT_LT(*gone, kGoneWithin) << seconds(*gone) << " s";
  if (c.work == Work::Install) {
    pid_t pid = pid_in(sleeper);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(eventually([pid] { return ended(pid); })) << "what npm started still runs";
  }
  fs::remove_all(data);
}

TEST(GtkShell, QuitDuringLongWorkEndsAtOnceWithTheWindowsGone) {
  const QuitCase cases[] = {
      {"indexing a large folder, SIGTERM", Work::Indexing, Quit::Signal},
      {"indexing a large folder, quit from the menu", Work::Indexing, Quit::Menu},
      {"an install's npm ci, SIGTERM", Work::Install, Quit::Signal},
      {"an install's npm ci, quit from the menu", Work::Install, Quit::Menu},
  };
  for (const auto& c : cases) run_case(c);
}

}  // namespace
}  // namespace ostrel::gtk_shell
