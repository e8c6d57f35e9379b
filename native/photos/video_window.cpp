#include "native/photos/video_window.h"

#include <atomic>
#include <memory>

#include <gst/gst.h>
#include <gtk/gtk.h>

namespace ostrel::photos {
namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 600;
constexpr guint kTickMs = 250;

struct Player {
  GtkWidget* window = nullptr;
  GtkWidget* error = nullptr;
  GtkWidget* toggle = nullptr;
  GtkWidget* slider = nullptr;
  GtkWidget* time = nullptr;
  GstElement* pipeline = nullptr;
  guint bus_watch = 0;
  guint tick = 0;
  gulong slider_moved = 0;
  bool playing = false;
  std::string title;
  std::string error_text;
  std::shared_ptr<std::atomic<std::uint64_t>> frames = std::make_shared<std::atomic<std::uint64_t>>(0);
};

Player* current = nullptr;

std::string clock_text(gint64 ns) {
  if (ns < 0) ns = 0;
  const gint64 seconds = ns / GST_SECOND;
  char text[32];
  g_snprintf(text, sizeof text, "%" G_GINT64_FORMAT ":%02d", seconds / 60, static_cast<int>(seconds % 60));
  return text;
}

void show_error(Player& p, const char* text) {
  p.error_text = text;
  gtk_label_set_text(GTK_LABEL(p.error), text);
  gtk_widget_show(p.error);
  gtk_widget_set_sensitive(p.toggle, FALSE);
  gtk_widget_set_sensitive(p.slider, FALSE);
  if (p.pipeline != nullptr) gst_element_set_state(p.pipeline, GST_STATE_NULL);
  p.playing = false;
}

const char* error_words(const GError* error) {
  if (error == nullptr) return kVideoFailedText;
  if (error->domain == GST_RESOURCE_ERROR &&
      (error->code == GST_RESOURCE_ERROR_NOT_FOUND || error->code == GST_RESOURCE_ERROR_OPEN_READ)) {
    return kVideoGoneText;
  }
  if (error->domain == GST_STREAM_ERROR &&
      (error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND || error->code == GST_STREAM_ERROR_DECODE ||
       error->code == GST_STREAM_ERROR_TYPE_NOT_FOUND || error->code == GST_STREAM_ERROR_WRONG_TYPE ||
       error->code == GST_STREAM_ERROR_DEMUX || error->code == GST_STREAM_ERROR_FORMAT)) {
    return kVideoUndecodableText;
  }
  if (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN) return kVideoUndecodableText;
  return kVideoFailedText;
}

void set_playing(Player& p, bool playing) {
  if (p.pipeline == nullptr || !p.error_text.empty()) return;
  gst_element_set_state(p.pipeline, playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
  p.playing = playing;
  gtk_button_set_label(GTK_BUTTON(p.toggle), playing ? "Pause" : "Play");
}

gboolean on_bus(GstBus*, GstMessage* message, gpointer data) {
  auto& p = *static_cast<Player*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      show_error(p, error_words(error));
      if (error != nullptr) g_error_free(error);
      break;
    }
    case GST_MESSAGE_EOS:
      // At the end it rests on the first frame, ready to play again.
      gst_element_seek_simple(p.pipeline, GST_FORMAT_TIME,
                              static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
      set_playing(p, false);
      break;
    default:
      break;
  }
  return TRUE;
}

gboolean on_tick(gpointer data) {
  auto& p = *static_cast<Player*>(data);
  if (p.pipeline == nullptr || !p.error_text.empty()) return G_SOURCE_CONTINUE;
  gint64 position = 0, duration = 0;
  const bool known = gst_element_query_position(p.pipeline, GST_FORMAT_TIME, &position) &&
                     gst_element_query_duration(p.pipeline, GST_FORMAT_TIME, &duration) && duration > 0;
  if (!known) return G_SOURCE_CONTINUE;
  g_signal_handler_block(p.slider, p.slider_moved);
  gtk_range_set_range(GTK_RANGE(p.slider), 0, static_cast<double>(duration) / GST_SECOND);
  gtk_range_set_value(GTK_RANGE(p.slider), static_cast<double>(position) / GST_SECOND);
  g_signal_handler_unblock(p.slider, p.slider_moved);
  gtk_label_set_text(GTK_LABEL(p.time), (clock_text(position) + " / " + clock_text(duration)).c_str());
  return G_SOURCE_CONTINUE;
}

void on_slider(GtkRange* range, gpointer data) {
  auto& p = *static_cast<Player*>(data);
  if (p.pipeline == nullptr) return;
  const auto at = static_cast<gint64>(gtk_range_get_value(range) * GST_SECOND);
  gst_element_seek_simple(p.pipeline, GST_FORMAT_TIME,
                          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), at);
}

void on_toggle(GtkButton*, gpointer data) {
  auto& p = *static_cast<Player*>(data);
  set_playing(p, !p.playing);
}

GstPadProbeReturn count_frame(GstPad*, GstPadProbeInfo*, gpointer data) {
  static_cast<std::atomic<std::uint64_t>*>(data)->fetch_add(1);
  return GST_PAD_PROBE_OK;
}

// Stops the pipeline and lets go of everything the window held.
void release(Player* p) {
  if (p->tick != 0) g_source_remove(p->tick);
  if (p->bus_watch != 0) g_source_remove(p->bus_watch);
  if (p->pipeline != nullptr) {
    gst_element_set_state(p->pipeline, GST_STATE_NULL);
    gst_object_unref(p->pipeline);
  }
  delete p;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* p = static_cast<Player*>(data);
  if (current == p) current = nullptr;
  release(p);
}

bool gstreamer_ready() {
  static const bool ready = gst_init_check(nullptr, nullptr, nullptr) != FALSE;
  return ready;
}

}  // namespace

bool open_video_window(const std::filesystem::path& path, const std::string& title) {
  close_video_window();
  // Without a display (a headless run) there is no window to open.
  if (gdk_display_get_default() == nullptr || !gstreamer_ready()) return false;
  GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
  GstElement* sink = gst_element_factory_make("gtksink", nullptr);
  if (pipeline == nullptr || sink == nullptr) {
    if (pipeline != nullptr) gst_object_unref(pipeline);
    if (sink != nullptr) gst_object_unref(sink);
    return false;
  }
  GtkWidget* video = nullptr;
  g_object_get(sink, "widget", &video, nullptr);
  if (video == nullptr) {
    gst_object_unref(pipeline);
    gst_object_unref(sink);
    return false;
  }
  auto* p = new Player();
  p->pipeline = pipeline;
  p->title = title;
  g_object_set(pipeline, "video-sink", sink, nullptr);
  if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, count_frame, p->frames.get(), nullptr);
    gst_object_unref(pad);
  }

  p->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(p->window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(p->window), kWidth, kHeight);
  gtk_window_set_position(GTK_WINDOW(p->window), GTK_WIN_POS_CENTER);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_set_vexpand(video, TRUE);
  gtk_widget_set_hexpand(video, TRUE);
  gtk_box_pack_start(GTK_BOX(column), video, TRUE, TRUE, 0);
  g_object_unref(video);
  p->error = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(p->error), TRUE);
  gtk_box_pack_start(GTK_BOX(column), p->error, FALSE, FALSE, 0);
  GtkWidget* controls = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(controls), 6);
  p->toggle = gtk_button_new_with_label("Pause");
  p->slider = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 1, 0.1);
  gtk_scale_set_draw_value(GTK_SCALE(p->slider), FALSE);
  gtk_widget_set_hexpand(p->slider, TRUE);
  p->time = gtk_label_new("0:00 / 0:00");
  gtk_box_pack_start(GTK_BOX(controls), p->toggle, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(controls), p->slider, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(controls), p->time, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), controls, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(p->window), column);

  g_signal_connect(p->toggle, "clicked", G_CALLBACK(on_toggle), p);
  p->slider_moved = g_signal_connect(p->slider, "value-changed", G_CALLBACK(on_slider), p);
  g_signal_connect(p->window, "destroy", G_CALLBACK(on_destroy), p);
  GstBus* bus = gst_element_get_bus(pipeline);
  p->bus_watch = gst_bus_add_watch(bus, on_bus, p);
  gst_object_unref(bus);
  p->tick = g_timeout_add(kTickMs, on_tick, p);
  current = p;

  gtk_widget_show_all(p->window);
  gtk_widget_hide(p->error);
  gtk_window_present(GTK_WINDOW(p->window));

  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    show_error(*p, kVideoGoneText);
    return true;
  }
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  if (uri == nullptr) {
    show_error(*p, kVideoGoneText);
    return true;
  }
  g_object_set(pipeline, "uri", uri, nullptr);
  g_free(uri);
  set_playing(*p, true);
  return true;
}

void close_video_window() {
  if (current == nullptr) return;
  GtkWidget* window = current->window;
  gtk_widget_destroy(window);  // its destroy handler releases the player
}

VideoWindowReport video_window_report() {
  VideoWindowReport report;
  if (current == nullptr) return report;
  report.open = true;
  report.playing = current->playing;
  report.frames = current->frames->load();
  report.title = current->title;
  report.error = current->error_text;
  return report;
}

}  // namespace ostrel::photos
