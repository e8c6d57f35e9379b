#include "desktop/shell/gtk/loop_tasks.h"

#include <new>
#include <utility>

#include <glib.h>

namespace ostrel::gtk_shell {

// The source's own memory follows GLib's header; it only looks at the tasks,
// which may end before it is finalised.
struct LoopTasks::Source {
  GSource base;
  std::weak_ptr<LoopTasks> tasks;

  static gboolean prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    auto tasks = reinterpret_cast<Source*>(source)->tasks.lock();
    return tasks && tasks->waiting();
  }
  static gboolean check(GSource* source) {
    auto tasks = reinterpret_cast<Source*>(source)->tasks.lock();
    return tasks && tasks->waiting();
  }
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    auto tasks = reinterpret_cast<Source*>(source)->tasks.lock();
    if (!tasks) return G_SOURCE_CONTINUE;
    if (auto task = tasks->take()) task();
    return G_SOURCE_CONTINUE;
  }
  static void finalize(GSource* source) { reinterpret_cast<Source*>(source)->tasks.~weak_ptr(); }
};

namespace {

GSourceFuncs kFuncs = {LoopTasks::Source::prepare, LoopTasks::Source::check, LoopTasks::Source::dispatch,
                       LoopTasks::Source::finalize, nullptr, nullptr};

}  // namespace

std::shared_ptr<LoopTasks> LoopTasks::attach() {
  std::shared_ptr<LoopTasks> tasks(new LoopTasks());
  GSource* source = g_source_new(&kFuncs, sizeof(Source));
  new (&reinterpret_cast<Source*>(source)->tasks) std::weak_ptr<LoopTasks>(tasks);
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_name(source, "ostrel shell tasks");
  tasks->source_ = source;
  g_source_attach(source, nullptr);
  return tasks;
}

LoopTasks::~LoopTasks() {
  if (source_ != nullptr) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
}

bool LoopTasks::post(std::function<void()> task) {
  {
    std::lock_guard guard(lock_);
    if (!closed_) {
      tasks_.push_back(std::move(task));
      task = nullptr;
    }
  }
  // A refused task is dropped here, outside the lock: what it holds may post.
  if (task) return false;
  g_main_context_wakeup(nullptr);
  return true;
}

void LoopTasks::close() {
  std::deque<std::function<void()>> dropped;
  GSource* source = nullptr;
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    dropped.swap(tasks_);
    source = std::exchange(source_, nullptr);
  }
  if (source != nullptr) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  // Dropped one by one, each outside the lock, in the order they came.
  while (!dropped.empty()) dropped.pop_front();
}

bool LoopTasks::closed() {
  std::lock_guard guard(lock_);
  return closed_;
}

std::function<void()> LoopTasks::take() {
  std::lock_guard guard(lock_);
  if (tasks_.empty()) return nullptr;
  auto task = std::move(tasks_.front());
  tasks_.pop_front();
  return task;
}

bool LoopTasks::waiting() {
  std::lock_guard guard(lock_);
  return !tasks_.empty();
}

}  // namespace ostrel::gtk_shell
