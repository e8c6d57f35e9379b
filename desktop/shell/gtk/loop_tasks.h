// The tasks handed to the GTK shell's event loop, kept by the shell and by
// whatever holds on to it past its end (the tray's entries).
//
// One source on the default main context runs the waiting tasks in the order
// they came, one per dispatch. `close` ends it on the loop's thread once the
// loop has stopped: the source goes, the tasks still waiting are dropped
// (their captures destroyed, so a promise they hold is broken, never left
// waiting), and every later post is refused at once with its task dropped on
// the caller's thread. Any thread may post.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

typedef struct _GSource GSource;

namespace ostrel::gtk_shell {

class LoopTasks {
 public:
  // Made with its source attached to the default main context.
  static std::shared_ptr<LoopTasks> attach();
  ~LoopTasks();
  LoopTasks(const LoopTasks&) = delete;
  LoopTasks& operator=(const LoopTasks&) = delete;

  // Queues `task` for the loop; false, with `task` already dropped, once
  // closed.
  bool post(std::function<void()> task);
  // Refuses every later post and drops the tasks still waiting; on the
  // loop's thread, once its loop has stopped.
  void close();
  bool closed();

  struct Source;

 private:
  LoopTasks() = default;
  // The next waiting task, or an empty one.
  std::function<void()> take();
  bool waiting();

  std::mutex lock_;
  bool closed_ = false;
  std::deque<std::function<void()>> tasks_;
  GSource* source_ = nullptr;
};

}  // namespace ostrel::gtk_shell
