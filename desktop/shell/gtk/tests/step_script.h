// Steps run one after another on the shell's event loop, each polled every
// 50 ms until it says it is done; a script that has not finished within a
// minute fails the test and ends the shell.
#pragma once

#include <chrono>
#include <functional>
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

// Starts polling `script` on the running loop; call from `on_ready`.
inline void poll_on_loop(GtkShell& shell, Script& script) {
  using Tick = std::function<bool()>;
  auto started = std::chrono::steady_clock::now();
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50, [](gpointer data) -> gboolean { return (*static_cast<Tick*>(data))(); },
      new Tick([&shell, &script, started] {
        if (!script.tick()) return false;
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(60)) {
          ADD_FAILURE() << "stuck at step " << script.index();
          shell.request_exit(1);
          return false;
        }
        return true;
      }),
      [](gpointer data) { delete static_cast<Tick*>(data); });
}

}  // namespace ostrel::gtk_shell
