#include "desktop/shell/gtk/gtk_child_views.h"

#include <cmath>
#include <thread>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "desktop/shell/gtk/drawing_road.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/page_recovery.h"

namespace ostrel::gtk_shell {

namespace {

constexpr char kMissingText[] = "The web view does not exist";

std::expected<void, std::string> missing() { return std::unexpected(std::string(kMissingText)); }

std::string error_text(GError* error, const char* fallback) {
  std::string why = error ? error->message : fallback;
  if (error) g_error_free(error);
  return why;
}

int points(double value) { return static_cast<int>(std::lround(value)); }

SoupCookie* soup_cookie(const app::BrowserCookie& c) {
  // -1: a session cookie, without expiry.
  SoupCookie* cookie = soup_cookie_new(c.name.c_str(), c.value.c_str(), c.domain.c_str(), c.path.c_str(), -1);
  soup_cookie_set_secure(cookie, c.secure);
  soup_cookie_set_http_only(cookie, c.http_only);
  return cookie;
}

app::BrowserCookie browser_cookie(SoupCookie* c) {
  app::BrowserCookie out;
  out.name = soup_cookie_get_name(c);
  out.value = soup_cookie_get_value(c);
  out.domain = soup_cookie_get_domain(c) ? soup_cookie_get_domain(c) : "";
  out.path = soup_cookie_get_path(c) ? soup_cookie_get_path(c) : "/";
  out.secure = soup_cookie_get_secure(c);
  out.http_only = soup_cookie_get_http_only(c);
  return out;
}

// A child's place, kept on its widget. The overlay is asked for it on every
// layout: a web view's natural size follows the page it last laid out, so
// left to itself the overlay would keep a child as wide as it once was
// (over the chat pane after the sign-in cover shrank to the page area).
constexpr char kPlaceKey[] = "ostrel-child-place";
constexpr char kPlacingKey[] = "ostrel-places-children";

gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer) {
  auto* place = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(widget), kPlaceKey));
  // The notice of a child whose page stopped stands in the child's place.
  if (GtkWidget* child = place == nullptr ? notice_stands_over(widget) : nullptr) {
    place = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(child), kPlaceKey));
  }
  if (place == nullptr) return FALSE;
  *allocation = *place;
  return TRUE;
}

template <typename T>
T* take(gpointer data) {
  return static_cast<T*>(data);
}

}  // namespace

struct GtkChildViews::Child {
  std::string label;
  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;
  app::ChildHandlers handlers;
  // The HTTP status of the main frame's response in the load under way
  // (0 until one came): read from the response's policy decision, as the
  // view's main resource can still be the document before at commit.
  unsigned response_status = 0;

  WebKitCookieManager* cookie_manager() { return webkit_web_context_get_cookie_manager(context); }
  WebKitWebsiteDataManager* data_manager() { return webkit_web_context_get_website_data_manager(context); }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* child = static_cast<Child*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
        child->response_status = answer ? webkit_uri_response_get_status_code(answer) : 0;
      }
      return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* request =
        webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
    std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      if (child->handlers.new_window) child->handlers.new_window(uri);
      return TRUE;
    }
    if (child->handlers.navigation && child->handlers.navigation(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* child = static_cast<Child*>(data);
    if (!child->handlers.message) return;
    char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
    if (text == nullptr) return;
    std::string message = text;
    g_free(text);
    child->handlers.message(message);
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* child = static_cast<Child*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED) child->response_status = 0;
    if (event == WEBKIT_LOAD_COMMITTED) {
      if (child->handlers.committed) child->handlers.committed(uri ? uri : "", child->response_status);
      return;
    }
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    if (child->handlers.load) child->handlers.load(event == WEBKIT_LOAD_FINISHED, uri ? uri : "");
  }
};

GtkChildViews::GtkChildViews(GtkShell& shell) : shell_(shell) {}

GtkChildViews::~GtkChildViews() {
  for (auto& [label, child] : children_) {
    if (child->context) g_object_unref(child->context);
  }
}

void GtkChildViews::on_loop(std::function<void()> task) {
  if (shell_.on_loop_thread()) {
    task();
  } else {
    shell_.post(std::move(task));
  }
}

GtkChildViews::Child* GtkChildViews::find(const std::string& label) {
  auto it = children_.find(label);
  return it == children_.end() ? nullptr : it->second.get();
}

bool GtkChildViews::exists(std::string_view label) {
  std::lock_guard guard(labels_lock_);
  return labels_.find(label) != labels_.end();
}

bool GtkChildViews::visible(const std::string& label) {
  Child* child = find(label);
  return child != nullptr && gtk_widget_get_visible(GTK_WIDGET(child->view));
}

std::string GtkChildViews::title(const std::string& label) {
  Child* child = find(label);
  const char* title = child == nullptr ? nullptr : webkit_web_view_get_title(child->view);
  return title ? title : "";
}

std::optional<std::array<int, 4>> GtkChildViews::allocation(const std::string& label) {
  Child* child = find(label);
  if (child == nullptr || !gtk_widget_get_visible(GTK_WIDGET(child->view))) return std::nullopt;
  // An overlay's child lies in a window of its own, where its allocation
  // starts at the corner: its place in the overlay is that corner's.
  GtkWidget* widget = GTK_WIDGET(child->view);
  GtkAllocation box;
  gtk_widget_get_allocation(widget, &box);
  GtkWidget* overlay = gtk_widget_get_parent(widget);
  int x = box.x, y = box.y;
  if (overlay != nullptr && !gtk_widget_translate_coordinates(widget, overlay, 0, 0, &x, &y)) return std::nullopt;
  return std::array<int, 4>{x, y, box.width, box.height};
}

bool GtkChildViews::capture_png(const std::string& label, const std::string& path) {
  Child* child = find(label);
  if (child == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(child->view))) return false;
  GtkWidget* widget = GTK_WIDGET(child->view);
  int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  bool saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return saved;
}

WebKitWebView* GtkChildViews::web_view(const std::string& label) {
  Child* child = find(label);
  return child == nullptr ? nullptr : child->view;
}

void GtkChildViews::window_metrics(std::string_view window, MetricsDone done) {
  on_loop([this, window = std::string(window), done = std::move(done)] {
    GtkWidget* overlay = shell_.content_overlay(window);
    if (overlay == nullptr) {
      done(std::unexpected(std::string("The window cannot be measured")));
      return;
    }
    double scale = gtk_widget_get_scale_factor(overlay);
    int width = gtk_widget_get_allocated_width(overlay), height = gtk_widget_get_allocated_height(overlay);
    if (!gtk_widget_get_realized(overlay)) {
      // A window not shown yet has no allocation: its content will take the
      // window's size.
      gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(overlay)), &width, &height);
    }
    done(app::WindowMetrics{width * scale, height * scale, scale});
  });
}

void GtkChildViews::create(app::ChildConfig config, Done done) {
  {
    std::lock_guard guard(labels_lock_);
    if (!labels_.insert(config.label).second) {
      done(std::unexpected("A web view labelled " + config.label + " already exists"));
      return;
    }
  }
  on_loop([this, config = std::move(config), done = std::move(done)]() mutable {
    GtkWidget* overlay = shell_.content_overlay(config.parent);
    if (overlay == nullptr) {
      std::lock_guard guard(labels_lock_);
      labels_.erase(config.label);
      done(std::unexpected(std::string("The window does not exist")));
      return;
    }
    auto child = std::make_unique<Child>();
    child->label = config.label;
    child->handlers = std::move(config.handlers);
    child->context = webkit_web_context_new_ephemeral();
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    for (const auto& source : config.scripts) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(manager, script);
      webkit_user_script_unref(script);
    }
    if (!config.messages.empty()) {
      g_signal_connect(manager, ("script-message-received::" + config.messages).c_str(), G_CALLBACK(Child::on_message),
                       child.get());
      webkit_user_content_manager_register_script_message_handler(manager, config.messages.c_str());
    }
    child->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", child->context,
                                               "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    choose_drawing(child->view);
    recover_pages(child->view, GTK_OVERLAY(overlay), NoticePlace::Child, config.label);
    GdkRGBA background{config.red / 255.0, config.green / 255.0, config.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(child->view, &background);
    g_signal_connect(child->view, "decide-policy", G_CALLBACK(Child::on_decide_policy), child.get());
    g_signal_connect(child->view, "create", G_CALLBACK(Child::on_create), child.get());
    g_signal_connect(child->view, "load-changed", G_CALLBACK(Child::on_load_changed), child.get());
    GtkWidget* widget = GTK_WIDGET(child->view);
    gtk_widget_set_halign(widget, GTK_ALIGN_START);
    gtk_widget_set_valign(widget, GTK_ALIGN_START);
    if (g_object_get_data(G_OBJECT(overlay), kPlacingKey) == nullptr) {
      g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position), nullptr);
      g_object_set_data(G_OBJECT(overlay), kPlacingKey, GINT_TO_POINTER(1));
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), widget);
    Child* placed = child.get();
    children_[config.label] = std::move(child);
    set_bounds(config.label, config.bounds, [](Status) {});
    gtk_widget_show(widget);
    webkit_web_view_load_uri(placed->view, config.url.c_str());
    done({});
  });
}

void GtkChildViews::set_bounds(std::string_view label, app::LogicalRect bounds, Done done) {
  on_loop([this, label = std::string(label), bounds, done = std::move(done)] {
    Child* child = find(label);
    if (child == nullptr) return done(missing());
    GtkWidget* widget = GTK_WIDGET(child->view);
    // The overlay places the child at this rectangle itself (margins would
    // be taken off it once more).
    gtk_widget_set_size_request(widget, std::max(1, points(bounds.width)), std::max(1, points(bounds.height)));
    auto* place = g_new(GdkRectangle, 1);
    *place = GdkRectangle{std::max(0, points(bounds.x)), std::max(0, points(bounds.y)), std::max(1, points(bounds.width)),
                          std::max(1, points(bounds.height))};
    g_object_set_data_full(G_OBJECT(widget), kPlaceKey, place, g_free);
    gtk_widget_queue_resize(widget);
    done({});
  });
}

void GtkChildViews::show(std::string_view label, Done done) {
  on_loop([this, label = std::string(label), done = std::move(done)] {
    Child* child = find(label);
    if (child == nullptr) return done(missing());
    gtk_widget_show(GTK_WIDGET(child->view));
    done({});
  });
}

void GtkChildViews::hide(std::string_view label, Done done) {
  on_loop([this, label = std::string(label), done = std::move(done)] {
    Child* child = find(label);
    if (child == nullptr) return done(missing());
    gtk_widget_hide(GTK_WIDGET(child->view));
    done({});
  });
}

void GtkChildViews::navigate(std::string_view label, std::string url, Done done) {
  on_loop([this, label = std::string(label), url = std::move(url), done = std::move(done)] {
    Child* child = find(label);
    if (child == nullptr) return done(missing());
    webkit_web_view_load_uri(child->view, url.c_str());
    done({});
  });
}

void GtkChildViews::evaluate(std::string_view label, std::string script, Done done) {
  on_loop([this, label = std::string(label), script = std::move(script), done = std::move(done)]() mutable {
    Child* child = find(label);
    if (child == nullptr) return done(missing());
    webkit_web_view_evaluate_javascript(
        child->view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> finish(take<Done>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // A script that ran but ended in a value that cannot be handed
          // back (a promise, a node) has done its work.
          if (value == nullptr && error != nullptr && error->domain == WEBKIT_JAVASCRIPT_ERROR &&
              error->code == WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT) {
            g_error_free(error);
            (*finish)({});
            return;
          }
          if (value == nullptr) {
            (*finish)(std::unexpected(error_text(error, "The script failed")));
            return;
          }
          g_object_unref(value);
          (*finish)({});
        },
        new Done(std::move(done)));
  });
}

void GtkChildViews::cookies(std::string_view label, std::optional<std::string> url, CookiesDone done) {
  on_loop([this, label = std::string(label), url = std::move(url), done = std::move(done)]() mutable {
    Child* child = find(label);
    if (child == nullptr) return done(std::unexpected(std::string(kMissingText)));
    auto finished = [](GObject* source, GAsyncResult* result, gpointer data, bool all) {
      std::unique_ptr<CookiesDone> finish(take<CookiesDone>(data));
      GError* error = nullptr;
      auto* manager = WEBKIT_COOKIE_MANAGER(source);
      GList* list = all ? webkit_cookie_manager_get_all_cookies_finish(manager, result, &error)
                        : webkit_cookie_manager_get_cookies_finish(manager, result, &error);
      if (error != nullptr) {
        (*finish)(std::unexpected(error_text(error, "The cookies cannot be read")));
        return;
      }
      std::vector<app::BrowserCookie> out;
      for (GList* item = list; item != nullptr; item = item->next) {
        out.push_back(browser_cookie(static_cast<SoupCookie*>(item->data)));
      }
      g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
      (*finish)(std::move(out));
    };
    auto* held = new CookiesDone(std::move(done));
    if (url) {
      webkit_cookie_manager_get_cookies(
          child->cookie_manager(), url->c_str(), nullptr,
          [](GObject* s, GAsyncResult* r, gpointer d) { decltype(finished)()(s, r, d, false); }, held);
    } else {
      webkit_cookie_manager_get_all_cookies(
          child->cookie_manager(), nullptr,
          [](GObject* s, GAsyncResult* r, gpointer d) { decltype(finished)()(s, r, d, true); }, held);
    }
  });
}

void GtkChildViews::set_cookie(std::string_view label, app::BrowserCookie cookie, Done done) {
  on_loop([this, label = std::string(label), cookie = std::move(cookie), done = std::move(done)]() mutable {
    Child* child = find(label);
    if (child == nullptr) return done(missing());
    SoupCookie* soup = soup_cookie(cookie);
    webkit_cookie_manager_add_cookie(
        child->cookie_manager(), soup, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> finish(take<Done>(data));
          GError* error = nullptr;
          if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error)) {
            (*finish)(std::unexpected(error_text(error, "The cookie cannot be set")));
            return;
          }
          (*finish)({});
        },
        new Done(std::move(done)));
    soup_cookie_free(soup);
  });
}

void GtkChildViews::delete_cookie(std::string_view label, app::BrowserCookie cookie, Done done) {
  on_loop([this, label = std::string(label), cookie = std::move(cookie), done = std::move(done)]() mutable {
    Child* child = find(label);
    if (child == nullptr) return done(missing());
    SoupCookie* soup = soup_cookie(cookie);
    webkit_cookie_manager_delete_cookie(
        child->cookie_manager(), soup, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> finish(take<Done>(data));
          GError* error = nullptr;
          if (!webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error)) {
            (*finish)(std::unexpected(error_text(error, "The cookie cannot be deleted")));
            return;
          }
          (*finish)({});
        },
        new Done(std::move(done)));
    soup_cookie_free(soup);
  });
}

void GtkChildViews::clear_browsing_data(std::string_view label, Done done) {
  on_loop([this, label = std::string(label), done = std::move(done)]() mutable {
    Child* child = find(label);
    if (child == nullptr) return done(missing());
    webkit_website_data_manager_clear(
        child->data_manager(), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> finish(take<Done>(data));
          GError* error = nullptr;
          if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
            (*finish)(std::unexpected(error_text(error, "The browsing data cannot be cleared")));
            return;
          }
          (*finish)({});
        },
        new Done(std::move(done)));
  });
}

void GtkChildViews::close(std::string_view label, Done done) {
  on_loop([this, label = std::string(label), done = std::move(done)] {
    auto it = children_.find(label);
    if (it == children_.end()) return done(missing());
    std::unique_ptr<Child> child = std::move(it->second);
    children_.erase(it);
    {
      std::lock_guard guard(labels_lock_);
      labels_.erase(label);
    }
    g_signal_handlers_disconnect_by_data(child->view, child.get());
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(child->view), child.get());
    end_page_notice(child->view);
    gtk_widget_destroy(GTK_WIDGET(child->view));
    g_object_unref(child->context);
    done({});
  });
}

}  // namespace ostrel::gtk_shell
