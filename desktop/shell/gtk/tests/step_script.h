// Steps run one after another on the shell's event loop, each polled every
// 50 ms until it says it is done; a script that has not finished within
// 150 seconds (longer under the sanitizers) fails the test, naming
// the step it was stuck at, and ends the shell (the tests' own time limits
// are longer, so that this is seen). A watchdog off the loop guards both:
// when the loop has not come back to the script shortly after its limit, or
// the test has not ended shortly after the script did, it writes the step
// and every thread's stack and ends the process. Pages makes steps of
// scripts evaluated in the shell's web views.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "core/sanitizer_slowdown.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/script_watchdog.h"

namespace ostrel::gtk_shell {

// The script's time limit is as many times longer in the sanitizer trees as
// the program there is slower (as the tests' CTest limits are:
// ostrel_window_test_limit).
inline constexpr int kScriptSlowdown = kSanitizerSlowdown;

// How long past its limit the loop may take to end a stuck script, and how
// long the shell and the test's checks may take once the script is done.
inline constexpr std::chrono::seconds kScriptGrace{20 * kScriptSlowdown};

class Script {
 public:
  using Step = std::function<bool()>;  // true when finished
  explicit Script(std::vector<Step> steps, std::chrono::seconds grace = kScriptGrace)
      : steps_(std::move(steps)), grace_(grace) {}
  bool tick() {
    std::size_t i = index_.load();
    while (i < steps_.size() && steps_[i]()) index_.store(++i);
    return i < steps_.size();
  }
  std::size_t index() const { return index_.load(); }

  // Starts the watchdog: the script must be done or ended by the loop
  // within `limit` and the grace. A test told its CTest time limit
  // (OSTREL_TEST_TIMEOUT) fails when the script's limit and grace do not
  // stay below it: CTest would end a stuck script before the watchdog said
  // where it stood.
  void watch(std::chrono::seconds limit) {
    if (const char* told = std::getenv("OSTREL_TEST_TIMEOUT")) {
      const long test_limit = std::strtol(told, nullptr, 10);
      EXPECT_GT(test_limit, (limit + grace_).count())
          << "the test's time limit of " << test_limit << " s does not stand above its script's limit of "
          << limit.count() << " s and grace of " << grace_.count() << " s";
    }
    watchdog_ = std::make_unique<Watchdog>(limit + grace_, [this, limit] {
      return ended_.load() ? "the test did not end within " + std::to_string(grace_.count()) +
                                 " s of its script, which ended at step " + std::to_string(index())
                           : "stuck at step " + std::to_string(index()) + ": neither done nor ended by the loop" +
                                 " within the script's limit of " + std::to_string(limit.count()) + " s";
    });
  }
  // The script is done, or the loop has ended it: what is left is the
  // shell's end and the test's checks.
  void ended() {
    ended_.store(true);
    if (watchdog_) watchdog_->restart(grace_);
  }

 private:
  std::vector<Step> steps_;
  std::chrono::seconds grace_;
  std::atomic<std::size_t> index_ = 0;  // read by the watchdog's thread
  std::atomic<bool> ended_ = false;
  std::unique_ptr<Watchdog> watchdog_;  // last, so that it stops first
};

// Starts polling `script` on the running loop; call from `on_ready`. A script
// that has not finished within `budget` fails where it stands. The polls run
// below GTK's redraw: a step that is slow itself (a capture under
// ThreadSanitizer takes longer than the interval) must not keep the windows
// it waits for from drawing.
inline void poll_on_loop(GtkShell& shell, Script& script,
                         std::chrono::seconds budget = std::chrono::seconds(150 * kScriptSlowdown)) {
  using Tick = std::function<bool()>;
  auto started = std::chrono::steady_clock::now();
  script.watch(budget);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT_IDLE, 50, [](gpointer data) -> gboolean { return (*static_cast<Tick*>(data))(); },
      new Tick([&shell, &script, started, budget] {
        if (!script.tick()) {
          script.ended();
          return false;
        }
        if (std::chrono::steady_clock::now() - started > budget) {
          ADD_FAILURE() << "stuck at step " << script.index();
          script.ended();
          shell.request_exit(1);
          return false;
        }
        return true;
      }),
      [](gpointer data) { delete static_cast<Tick*>(data); });
}

// Runs `shell` through `steps` with no application behind it (`on_event`,
// if given, hears the shell's events), then ends it; the shell's exit status.
inline int run_steps(GtkShell& shell, std::vector<Script::Step> steps,
                     std::function<void(const app::RunEvent&)> on_event = {}) {
  steps.push_back([&shell] {
    shell.request_exit(0);
    return true;
  });
  Script script(std::move(steps));
  app::AppContext context;
  GtkShell::Handlers handlers;
  handlers.setup = [] { return std::expected<void, std::string>(); };
  handlers.run_event = std::move(on_event);
  handlers.invoke = [](app::Call) {};
  shell.on_ready = [&script](GtkShell& s) { poll_on_loop(s, script); };
  return shell.run(context, std::move(handlers));
}

// Evaluates scripts in the shell's web views and keeps their answers.
class Pages {
 public:
  explicit Pages(GtkShell& shell) : shell_(shell) {}

  // Evaluates `js` until its text satisfies `ready`, then stores it in `out`.
  Script::Step read_until(std::string label, std::string js, std::function<bool(const std::string&)> ready,
                          std::string& out) {
    return [this, label, js, ready, &out]() {
      if (waiting_) return false;
      if (ready(pending_)) {
        out = std::exchange(pending_, std::string());
        return true;
      }
      waiting_ = true;
      shell_.evaluate(label, js, [this](std::expected<std::string, std::string> r) {
        pending_ = r.value_or("");
        waiting_ = false;
        // A page that cannot answer is said once per reason, for the
        // failure of a step that then waits for ever.
        if (!r && r.error() != failed_) std::cerr << "the page did not answer: " << (failed_ = r.error()) << "\n";
      });
      return false;
    };
  }

  // Starts `promise` (a script expression) in the page and, once it has
  // settled, stores "ok|<JSON result>" or "error|<failure text>" in `out`.
  std::vector<Script::Step> settle(std::string label, std::string promise, std::string& out) {
    std::string slot = "window.__probe" + std::to_string(next_++);
    std::string start = slot + " = undefined; Promise.resolve().then(function () { return " + promise +
                        "; }).then(function (v) { " + slot + " = 'ok|' + JSON.stringify(v); }, function (e) { " +
                        slot + " = 'error|' + ((e && e.message) || e); }); 'started'";
    return {[this, label, start] {
              shell_.evaluate(label, start, [](auto) {});
              return true;
            },
            read_until(label, "String(" + slot + ")", [](const std::string& s) { return s.find('|') != std::string::npos; },
                       out)};
  }

 private:
  GtkShell& shell_;
  std::string pending_;
  bool waiting_ = false;
  std::string failed_;
  int next_ = 0;
};

}  // namespace ostrel::gtk_shell
