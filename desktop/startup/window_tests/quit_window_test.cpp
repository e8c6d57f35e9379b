// The program ends whole, on a private X server: quit by SIGTERM and by the
// menu-bar item's Quit with file choosers open (the Instagram session, the
// LinkedIn export as a file and as a folder, the Telegram export, each asked
// for by the page as the interface asks, signed in through the local account
// service), and with tasks posted to the loop all the while from another
// thread, beside reopens handed over as a second start hands them. The run
// ends within a few seconds of the quit, no chooser is left, every task
// posted is answered (run, or dropped with its promise broken), and every
// reopen is answered: taken only while the program had not begun to end.
// The shells run one after another in this one process.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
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

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a quit may take to end the run, on a loaded machine too.
constexpr auto kEndWithin = std::chrono::seconds(10);
constexpr auto kPostEvery = std::chrono::milliseconds(2);

enum class Quit { Signal, Menu };

struct Picker {
  const char* title;  // the chooser's title
  std::string call;   // the page's call, given the owner's `sub`
};

const Picker kInstagram{"Choose your private Instagram session",
                        "invoke('instagram_operation', {action: 'import', expectedOwner: sub})"};
const Picker kLinkedInFile{"Choose your LinkedIn data export (.zip)",
                           "invoke('linkedin_export_preview', {expectedOwner: sub, choose: 'file'})"};
const Picker kLinkedInFolder{"Choose your extracted LinkedIn export folder",
                             "invoke('linkedin_export_preview', {expectedOwner: sub, choose: 'folder'})"};
const Picker kTelegram{"Choose Telegram Desktop result.json",
                       "invoke('telegram_set_access', {accessMode: 'read_only'}).then(function () {"
                       "  return invoke('telegram_import_activity',"
                       "                {expectedOwner: sub, source: 'telegram', accessMode: 'read_only'}); })"};

struct QuitCase {
  const char* name;
  Quit quit;
  std::vector<Picker> pickers;  // none: no sign-in either
};

// Posts tasks to the shell from a thread of its own, each keeping a promise,
// and reports a hand-over's reopen beside each, until stopped; the futures
// tell which were answered, and how the reopens were.
class Poster {
 public:
  // `ending` tells, on the loop's thread while the run lasts, whether the
  // program has begun to end.
  Poster(GtkShell& shell, std::function<bool()> ending)
      : shell_(shell), ending_(std::move(ending)), thread_([this] { run(); }) {}
  ~Poster() { stop(); }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  // One more post, from the calling thread.
  void post_one() {
    auto promise = std::make_shared<std::promise<void>>();
    std::lock_guard guard(lock_);
    futures_.push_back(promise->get_future());
    shell_.post([promise] { promise->set_value(); });
  }
  // One more reopen, as a second start hands it over, from the calling thread.
  void report_one() {
    auto answer = std::make_shared<std::promise<Reopen>>();
    std::lock_guard guard(lock_);
    reopens_.push_back(answer->get_future());
    shell_.report(app::Reopened{}, app::EventAnswer([answer, ending = ending_](bool taken) {
                    // A reopen taken is answered on the loop while it runs.
                    answer->set_value({taken, taken && ending()});
                  }));
  }
  struct Reopen {
    bool taken = false;
    bool while_ending = false;  // taken after the program had begun to end
  };
  // The reopens' answers in the order they were reported; none for one
  // still unanswered.
  std::vector<std::optional<Reopen>> reopens() {
    std::lock_guard guard(lock_);
    std::vector<std::optional<Reopen>> answers;
    for (auto& f : reopens_) {
      answers.push_back(f.wait_for(std::chrono::seconds(0)) == std::future_status::ready
                            ? std::optional<Reopen>(f.get())
                            : std::nullopt);
    }
    return answers;
  }
  // How many of the posted tasks are still unanswered, and how many were posted.
  std::pair<std::size_t, std::size_t> unanswered() {
    std::lock_guard guard(lock_);
    std::size_t open = 0;
    for (auto& f : futures_) open += f.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    return {open, futures_.size()};
  }

 private:
  void run() {
    while (!stop_.load()) {
      post_one();
      report_one();
      std::this_thread::sleep_for(kPostEvery);
    }
  }

  GtkShell& shell_;
  std::function<bool()> ending_;
  std::mutex lock_;
  std::vector<std::future<void>> futures_;
  std::vector<std::future<Reopen>> reopens_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// The visible file choosers' titles.
std::vector<std::string> chooser_titles() {
  std::vector<std::string> titles;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
      titles.emplace_back(title ? title : "");
    }
  }
  g_list_free(windows);
  std::sort(titles.begin(), titles.end());
  return titles;
}

void run_case(const QuitCase& c) {
  SCOPED_TRACE(c.name);
  fs::path data = test_folder("quit");
  std::optional<LocalService> service;
  if (!c.pickers.empty()) service = start_service(data / "local-account-service");
  // The Instagram road asks for a session once its installation is there.
  fs::create_directories(data / "instagram/venv/bin");
  std::ofstream(data / "instagram/venv/bin/python") << "#!/bin/sh\nexit 1\n";

  GtkShell shell({});
  app::EntryParts parts = service ? signed_in_parts(*service, data) : window_parts(data);
  std::optional<app::AppHandle> handle;
  parts.assembled = [&handle](const app::AppHandle& h) { handle = h; };

  std::vector<std::string> expected;
  std::string calls = "var invoke = window.__OSTREL__.invoke; window.__asked = 0;"
                      "invoke('ostrel_account_status', {}).then(function (who) { var sub = who.sub;";
  for (const auto& picker : c.pickers) {
    expected.emplace_back(picker.title);
    calls += " window.__asked++; " + picker.call + ";";
  }
  calls += " }); 'asked'";
  std::sort(expected.begin(), expected.end());

  Pages pages(shell);
  SignInPages signin;
  std::string gate, asked;
  std::vector<std::string> shown;
  Clock::time_point quit_at;
  std::unique_ptr<Poster> poster;
  std::vector<Script::Step> steps;
  if (c.pickers.empty()) {
    steps = signed_out_steps(shell, pages, gate);
  } else {
    steps = sign_in_steps(shell, pages, service.value(), signin);
    steps.push_back(signed_in_step(shell, signin));
    steps.push_back(pages.read_until("main", calls, [](const std::string& s) { return s == "asked"; }, asked));
    steps.push_back([&] {
      shown = chooser_titles();
      return shown == expected;
    });
  }
  steps.push_back([&] {
    poster = std::make_unique<Poster>(shell, handle->runtime().stop_test());
    // One reopen surely waits before the quit, whenever the poster's thread runs.
    poster->report_one();
    // Tasks already waiting on the loop when it is asked to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    quit_at = Clock::now();
    if (c.quit == Quit::Signal) {
      ::kill(::getpid(), SIGTERM);
    } else {
      menu_bar::chosen(*handle, menu_bar::Actions{}, menu_bar::kQuit);
    }
    return true;
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  const int status = app::run(shell, std::move(parts));
  const auto took = Clock::now() - quit_at;
  EXPECT_EQ(status, 0) << signin.last_seen.substr(0, 400);
  ASSERT_TRUE(poster) << "the run ended before its quit: " << signin.last_seen.substr(0, 400);
  EXPECT_LT(took, kEndWithin) << std::chrono::duration<double>(took).count() << " s";
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(chooser_titles().empty());

  // A post after the end is answered at once, as is every one before it.
  poster->stop();
  poster->post_one();
  auto [open, posted] = poster->unanswered();
  EXPECT_EQ(open, 0u) << "of " << posted << " posted";
  EXPECT_GT(posted, 1u);
  // Every reopen is answered: taken while the program ran, then dropped
  // from the moment it began to end, the one after the end among them. No
  // reopen is taken once the program has begun to end.
  poster->report_one();
  auto reopens = poster->reopens();
  std::size_t taken = 0, unanswered = 0, taken_late = 0, taken_after_a_drop = 0;
  bool dropped = false;
  for (const auto& r : reopens) {
    if (!r) {
      ++unanswered;
      continue;
    }
    taken += r->taken;
    taken_late += r->while_ending;
    if (r->taken && dropped) ++taken_after_a_drop;
    dropped = dropped || !r->taken;
  }
  EXPECT_EQ(unanswered, 0u) << "of " << reopens.size();
  EXPECT_EQ(taken_late, 0u) << "of " << taken << " taken";
  EXPECT_EQ(taken_after_a_drop, 0u);
  EXPECT_GT(taken, 0u);
  ASSERT_FALSE(reopens.empty());
  EXPECT_FALSE(reopens.back() && reopens.back()->taken) << "the reopen after the end";
  if (service) service->child.kill();
  fs::remove_all(data);
}

TEST(GtkShell, EndsWholeWhenQuitWithChoosersOpenAndTasksPosted) {
  const QuitCase cases[] = {
      {"tasks alone, quit from the menu", Quit::Menu, {}},
      {"three choosers, SIGTERM", Quit::Signal, {kInstagram, kLinkedInFile, kTelegram}},
      {"three choosers, quit from the menu", Quit::Menu, {kInstagram, kLinkedInFolder, kTelegram}},
  };
  for (const auto& c : cases) run_case(c);
}

}  // namespace
}  // namespace ostrel::gtk_shell
