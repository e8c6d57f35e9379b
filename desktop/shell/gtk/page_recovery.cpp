#include "desktop/shell/gtk/page_recovery.h"

#include <memory>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace ostrel::gtk_shell {

PageEndAnswer PageEnds::ended(Clock::time_point now) {
  const bool again = last_ && now - *last_ < kAgainWithin;
  last_ = now;
  return again ? PageEndAnswer::Notice : PageEndAnswer::Reload;
}

namespace {

constexpr char kWatchKey[] = "ostrel-page-watch";
constexpr char kStandsOverKey[] = "ostrel-notice-stands-over";
constexpr int kNoticeSpacing = 12;
constexpr int kNoticeWidthChars = 56;

// What is kept of one watched view. It lives as long as the view's data
// (until the view is finalised); the notice's handlers hold it weakly, since
// a window's overlay can destroy the notice after the view is gone.
struct Watch : std::enable_shared_from_this<Watch> {
  WebKitWebView* view = nullptr;  // none once the view is destroyed
  GtkOverlay* overlay = nullptr;
  NoticePlace place = NoticePlace::Window;
  std::string label;
  PageEnds ends;
  int seen = 0;
  GtkWidget* notice = nullptr;  // on screen, or none
};

using Held = std::shared_ptr<Watch>;
using Weak = std::weak_ptr<Watch>;

Watch* watch_of(WebKitWebView* view) {
  auto* held = static_cast<Held*>(g_object_get_data(G_OBJECT(view), kWatchKey));
  return held ? held->get() : nullptr;
}

void take_notice_down(Watch& watch) {
  if (GtkWidget* notice = std::exchange(watch.notice, nullptr)) gtk_widget_destroy(notice);
}

// Loads the view's page again; after an end the web engine starts a new
// process for it. A view that never showed a page loads the address it was
// on its way to.
void load_again(WebKitWebView* view) {
  if (webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view)) != nullptr) {
    webkit_web_view_reload(view);
    return;
  }
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && *uri != '\0') webkit_web_view_load_uri(view, uri);
}

void on_reload_pressed(GtkButton*, gpointer data) {
  Held watch = static_cast<Weak*>(data)->lock();
  if (!watch || watch->view == nullptr) return;
  WebKitWebView* view = watch->view;
  take_notice_down(*watch);
  load_again(view);
}

void on_notice_destroyed(GtkWidget* notice, gpointer data) {
  Held watch = static_cast<Weak*>(data)->lock();
  if (watch && watch->notice == notice) watch->notice = nullptr;
}

void forget_weak(gpointer data, GClosure*) { delete static_cast<Weak*>(data); }

// The notice's background is the view's own, so that it reads as the
// window's content and not as a dialog.
void paint_like(GtkWidget* notice, WebKitWebView* view) {
  GdkRGBA colour{};
  webkit_web_view_get_background_color(view, &colour);
  const std::string css =
      fmt::format("* {{ background-color: rgb({},{},{}); }}", static_cast<int>(colour.red * 255),
                  static_cast<int>(colour.green * 255), static_cast<int>(colour.blue * 255));
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(notice), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

void show_notice(Watch& watch) {
  if (watch.notice != nullptr || watch.view == nullptr) return;
  // An event box takes the pointer's presses, so that none reaches the dead
  // page under it.
  GtkWidget* notice = gtk_event_box_new();
  paint_like(notice, watch.view);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, kNoticeSpacing);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  GtkWidget* title = gtk_label_new(kPageStoppedText);
  GtkWidget* why = gtk_label_new(kPageStoppedAgainText);
  gtk_label_set_line_wrap(GTK_LABEL(why), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(why), kNoticeWidthChars);
  gtk_label_set_justify(GTK_LABEL(why), GTK_JUSTIFY_CENTER);
  GtkWidget* reload = gtk_button_new_with_label(kPageReloadText);
  gtk_widget_set_halign(reload, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(column), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), why, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), reload, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(notice), column);
  g_signal_connect_data(reload, "clicked", G_CALLBACK(on_reload_pressed), new Weak(watch.weak_from_this()),
                        forget_weak, GConnectFlags(0));
  g_signal_connect_data(notice, "destroy", G_CALLBACK(on_notice_destroyed), new Weak(watch.weak_from_this()),
                        forget_weak, GConnectFlags(0));
  if (watch.place == NoticePlace::Child) g_object_set_data(G_OBJECT(notice), kStandsOverKey, watch.view);
  watch.notice = notice;
  gtk_overlay_add_overlay(watch.overlay, notice);
  gtk_widget_show_all(notice);
  if (watch.place == NoticePlace::Child && !gtk_widget_get_visible(GTK_WIDGET(watch.view))) gtk_widget_hide(notice);
}

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it passed its memory limit";
    default: return "it was ended";
  }
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  ++watch->seen;
  const PageEndAnswer answer = watch->ends.ended(PageEnds::Clock::now());
  if (answer == PageEndAnswer::Reload) {
    spdlog::error("the page of the {} view stopped: {}; it is loaded again", watch->label, reason_text(reason));
    take_notice_down(*watch);
    load_again(view);
    return;
  }
  spdlog::error("the page of the {} view stopped again: {}; it waits for the owner's Reload", watch->label,
                reason_text(reason));
  show_notice(*watch);
}

// A new document in the view (a navigation the program asked for, or the
// notice's Reload) takes the notice down.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) take_notice_down(*static_cast<Watch*>(data));
}

// A child's notice shows and hides with the child.
void on_view_shown(GtkWidget*, gpointer data) {
  if (GtkWidget* notice = static_cast<Watch*>(data)->notice) gtk_widget_show(notice);
}

void on_view_hidden(GtkWidget*, gpointer data) {
  if (GtkWidget* notice = static_cast<Watch*>(data)->notice) gtk_widget_hide(notice);
}

// The view goes: its notice no longer stands over it. The notice itself is
// not destroyed here, since this can run while the overlay destroys its
// children one by one; the overlay destroys it in turn, or
// `end_page_notice` did already.
void on_view_destroyed(GtkWidget*, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  watch->view = nullptr;
  if (watch->notice != nullptr) {
    g_object_set_data(G_OBJECT(watch->notice), kStandsOverKey, nullptr);
    gtk_widget_hide(watch->notice);
  }
}

}  // namespace

void recover_pages(WebKitWebView* view, GtkOverlay* overlay, NoticePlace place, const std::string& label) {
  auto watch = std::make_shared<Watch>();
  watch->view = view;
  watch->overlay = overlay;
  watch->place = place;
  watch->label = label;
  Watch* kept = watch.get();
  g_object_set_data_full(G_OBJECT(view), kWatchKey, new Held(std::move(watch)),
                         [](gpointer data) { delete static_cast<Held*>(data); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), kept);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), kept);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), kept);
  if (place == NoticePlace::Child) {
    g_signal_connect(view, "show", G_CALLBACK(on_view_shown), kept);
    g_signal_connect(view, "hide", G_CALLBACK(on_view_hidden), kept);
  }
}

void end_page_notice(WebKitWebView* view) {
  if (Watch* watch = watch_of(view)) take_notice_down(*watch);
}

GtkWidget* notice_stands_over(GtkWidget* widget) {
  return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), kStandsOverKey));
}

int page_ends_seen(WebKitWebView* view) {
  Watch* watch = watch_of(view);
  return watch == nullptr ? 0 : watch->seen;
}

bool page_notice_shown(WebKitWebView* view) {
  Watch* watch = watch_of(view);
  return watch != nullptr && watch->notice != nullptr && gtk_widget_get_mapped(watch->notice);
}

std::optional<std::array<int, 4>> page_notice_box(WebKitWebView* view) {
  if (!page_notice_shown(view)) return std::nullopt;
  GtkWidget* notice = watch_of(view)->notice;
  GtkAllocation box;
  gtk_widget_get_allocation(notice, &box);
  // An overlay's child lies in a window of its own, where its allocation
  // starts at the corner: its place is that corner's in the overlay, as the
  // child views give theirs.
  GtkWidget* overlay = gtk_widget_get_parent(notice);
  int x = box.x, y = box.y;
  if (overlay != nullptr && !gtk_widget_translate_coordinates(notice, overlay, 0, 0, &x, &y)) return std::nullopt;
  return std::array<int, 4>{x, y, box.width, box.height};
}

bool press_page_reload(WebKitWebView* view) {
  Watch* watch = watch_of(view);
  if (watch == nullptr || watch->notice == nullptr) return false;
  GtkWidget* column = gtk_bin_get_child(GTK_BIN(watch->notice));
  GList* parts = gtk_container_get_children(GTK_CONTAINER(column));
  GtkWidget* reload = GTK_WIDGET(g_list_last(parts)->data);
  g_list_free(parts);
  gtk_button_clicked(GTK_BUTTON(reload));
  return true;
}

}  // namespace ostrel::gtk_shell
