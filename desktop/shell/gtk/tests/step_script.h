// Steps run one after another on the shell's event loop, each polled every
// 50 ms until it says it is done; a script that has not finished within
// 150 seconds (four times that under ThreadSanitizer) fails the test, naming
// the step it was stuck at, and ends the shell (the tests' own time limits
// are longer, so that this is seen). Pages makes steps of scripts evaluated
// in the shell's web views.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "desktop/shell/gtk/gtk_shell.h"

namespace ostrel::gtk_shell {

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

// Under ThreadSanitizer the program runs several times slower, and the
// script's time limit is as many times longer.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kScriptSlowdown = 4;
#else
inline constexpr int kScriptSlowdown = 1;
#endif

// Starts polling `script` on the running loop; call from `on_ready`. A script
// that has not finished within `budget` fails where it stands. The polls run
// below GTK's redraw: a step that is slow itself (a capture under
// ThreadSanitizer takes longer than the interval) must not keep the windows
// it waits for from drawing.
inline void poll_on_loop(GtkShell& shell, Script& script,
                         std::chrono::seconds budget = std::chrono::seconds(150 * kScriptSlowdown)) {
  using Tick = std::function<bool()>;
  auto started = std::chrono::steady_clock::now();
  g_timeout_add_full(
      G_PRIORITY_DEFAULT_IDLE, 50, [](gpointer data) -> gboolean { return (*static_cast<Tick*>(data))(); },
      new Tick([&shell, &script, started, budget] {
        if (!script.tick()) return false;
        if (std::chrono::steady_clock::now() - started > budget) {
          ADD_FAILURE() << "stuck at step " << script.index();
          shell.request_exit(1);
          return false;
        }
        return true;
      }),
      [](gpointer data) { delete static_cast<Tick*>(data); });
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
  int next_ = 0;
};

}  // namespace ostrel::gtk_shell
