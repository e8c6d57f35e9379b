// A race of our own on a thread that a library runs, for scripts/tsan: our
// code on the main thread and our code on a thread of GLib or libvips write
// one int with nothing ordering them. ThreadSanitizer must report it with
// scripts/tsan.supp loaded; a suppression that hides it would hide the same
// race in the program.
//
//   tsan_canary thread|pool|task|loop|vips
//
// thread: a thread of g_thread_new; pool: a worker of a GThreadPool; task: a
// GTask run in GLib's own pool of threads; loop: a callback of GLib's main
// loop on the main thread, against a thread of our own; vips: a generate
// function that libvips runs on its workers while it writes an image to
// memory. The two
// writes never meet in time (two at the same instant can slip past the
// sanitizer): the main thread writes first and then raises a relaxed flag,
// which orders nothing for the sanitizer, and the other thread waits for it;
// libvips's workers write before the image is done, and the main thread
// after. Each ends with status 0 once the threads are done; the sanitizer's
// exit code says whether it reported.
#include <gio/gio.h>
#include <vips/vips.h>

#include <atomic>
#include <cstring>
#include <thread>

// Outside the anonymous namespace: the compiler would drop the stores to a
// variable that no one reads.
int shared = 0;

namespace {

std::atomic<bool> main_wrote{false};

// Never inlined, so that the report names it and this file.
[[gnu::noinline]] void write_shared(int value) { shared = value; }

void write_on_main() {
  write_shared(1);
  main_wrote.store(true, std::memory_order_relaxed);
}

void write_after_main() {
  while (!main_wrote.load(std::memory_order_relaxed)) std::this_thread::yield();
  write_shared(2);
}

gpointer on_thread(gpointer) {
  write_after_main();
  return nullptr;
}

void on_pool_worker(gpointer, gpointer) { write_after_main(); }

void on_task_thread(GTask* task, gpointer, gpointer, GCancellable*) {
  write_after_main();
  g_task_return_boolean(task, TRUE);
}

gboolean on_idle(gpointer loop) {
  write_on_main();
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

void on_task_done(GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }

int generate_rows(VipsRegion* region, void*, void*, void*, gboolean*) {
  write_shared(2);
  std::memset(VIPS_REGION_ADDR(region, region->valid.left, region->valid.top), 0,
              VIPS_REGION_SIZEOF_LINE(region) * region->valid.height);
  return 0;
}

// Writes a small generated image to memory through libvips's workers.
bool run_vips_image() {
  VipsImage* image = vips_image_new();
  vips_image_init_fields(image, 64, 64, 1, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_B_W, 1, 1);
  vips_image_pipelinev(image, VIPS_DEMAND_STYLE_ANY, nullptr);
  bool done = vips_image_generate(image, nullptr, generate_rows, nullptr, nullptr, nullptr) == 0;
  if (done) {
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(image, &size);
    done = pixels != nullptr;
    g_free(pixels);
  }
  g_object_unref(image);
  return done;
}

int race_on_thread() {
  GThread* thread = g_thread_new("canary", on_thread, nullptr);
  write_on_main();
  g_thread_join(thread);
  return 0;
}

int race_on_pool() {
  GThreadPool* pool = g_thread_pool_new(on_pool_worker, nullptr, 1, FALSE, nullptr);
  g_thread_pool_push(pool, GINT_TO_POINTER(1), nullptr);
  write_on_main();
  g_thread_pool_free(pool, FALSE, TRUE);
  return 0;
}

int race_on_task() {
  bool done = false;
  GTask* task = g_task_new(nullptr, nullptr, on_task_done, &done);
  g_task_run_in_thread(task, on_task_thread);
  g_object_unref(task);
  write_on_main();
  while (!done) g_main_context_iteration(nullptr, TRUE);
  return 0;
}

int race_on_loop() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread ours(write_after_main);
  g_idle_add(on_idle, loop);
  g_main_loop_run(loop);
  ours.join();
  g_main_loop_unref(loop);
  return 0;
}

// libvips tells the main thread that the image is done through GLib's locks,
// which the sanitizer does not see.
int race_on_vips() {
  if (VIPS_INIT("tsan_canary") != 0) return 1;
  if (!run_vips_image()) return 1;
  write_shared(1);
  vips_shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* kind = argc == 2 ? argv[1] : "";
  if (std::strcmp(kind, "thread") == 0) return race_on_thread();
  if (std::strcmp(kind, "pool") == 0) return race_on_pool();
  if (std::strcmp(kind, "task") == 0) return race_on_task();
  if (std::strcmp(kind, "loop") == 0) return race_on_loop();
  if (std::strcmp(kind, "vips") == 0) return race_on_vips();
  g_printerr("usage: tsan_canary thread|pool|task|loop|vips\n");
  return 2;
}
