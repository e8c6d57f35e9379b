#include "desktop/shell/gtk/gtk_shell.h"

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <cstdio>

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <spdlog/spdlog.h>

#include "core/crypto.h"
#include "core/json.h"
#include "desktop/app/asset_protocol.h"
#include "desktop/app/desktop_entry.h"
#include "desktop/app/private_folders.h"
#include "desktop/shell/gtk/bridge_script.h"
#include "desktop/shell/gtk/drawing_road.h"
#include "desktop/shell/gtk/gio_link_opener.h"
#include "desktop/shell/gtk/grab_focus.h"
#include "desktop/shell/gtk/gtk_child_views.h"
#include "desktop/shell/gtk/gtk_shell_state.h"
#include "desktop/shell/gtk/gtk_tray.h"
#include "desktop/shell/gtk/page_recovery.h"
#include "desktop/shell/page_downloads.h"
#include "desktop/shell/shared_web_guard.h"

namespace ostrel::gtk_shell {

namespace {

using State = GtkShell::State;
using ViewBinding = State::ViewBinding;

constexpr char kBridgeRefusedText[] = "Native commands are unavailable in shared web screens";

// ---- the command bridge ----

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* binding = static_cast<ViewBinding*>(data);
  binding->state->deliver(binding->label, message, reply);
  return TRUE;
}

// ---- the embedded interface ----

// WebKit keeps a scheme's handler for the life of the process and refuses a
// second one, so the interface's scheme is registered once and serves the
// shell that is up now. A shell that ends takes itself off; a request after
// that fails instead of reading a shell that is gone.
State* serving_state = nullptr;

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  State* state = serving_state;
  if (state == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the interface is not served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  app::AssetResponse answer =
      app::serve_asset(state->context->assets, state->context->content_security_policy, uri ? uri : "");
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  if (const std::string* type = answer.header("Content-Type")) {
    webkit_uri_scheme_response_set_content_type(response, type->c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Own web views stay on the program's interface; other addresses are not
// loaded in them.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* request =
      webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
  std::string uri = webkit_uri_request_get_uri(request);
  // about:srcdoc is a preview frame's inline document; a blob of the
  // interface's own origin is a file a page offers for download.
  if (shared_web::is_builtin_page(uri) || uri == "about:blank" || uri == "about:srcdoc" ||
      uri.starts_with(std::string("blob:") + app::kAssetOrigin + "/")) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- downloads of the interface's pages ----

// Saves into the download folder under a cleaned, unused name; WebKit is told
// never to overwrite, so a file that appeared meanwhile fails the download.
// The program's own pages are not web pages to navigate: their right click
// offers no Back, Forward or Reload. A text field keeps cut, copy and paste;
// everywhere else no menu opens.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        break;
      default:
        webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::filesystem::path folder = special ? special : std::filesystem::path(g_get_home_dir()) / "Downloads";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  auto path = page_downloads::free_path(folder, page_downloads::clean_name(suggested ? suggested : ""));
  if (!path) {
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

// Only the program's own pages download into the folder; anything else a
// web view starts (an outside site's file) is cancelled.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!page || !shared_web::is_builtin_page(page)) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
                     spdlog::warn("a page download failed: {}", error ? error->message : "unknown");
                   }),
                   nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* binding = static_cast<ViewBinding*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) binding->state->shell->report(app::PageLeft{binding->label});
  if (event != WEBKIT_LOAD_FINISHED) return;
  binding->state->shell->report(app::PageLoaded{binding->label});
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* binding = static_cast<ViewBinding*>(data);
  binding->state->shell->report(app::WindowFocused{binding->label, event->in != 0});
  return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (!is_quit_shortcut(event->keyval, event->state)) return FALSE;
  static_cast<ViewBinding*>(data)->state->shell->request_exit(0);
  return TRUE;
}

// Remembers where a move of the window with the pointer would start; the
// press goes on to the page.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* binding = static_cast<ViewBinding*>(data);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  auto it = binding->state->windows.find(binding->label);
  if (it != binding->state->windows.end()) {
    it->second.last_press = State::Window::Press{event->button, static_cast<int>(event->x_root),
                                                 static_cast<int>(event->y_root), event->time};
  }
  return FALSE;
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* binding = static_cast<ViewBinding*>(data);
  if (binding->label == "main") {
    binding->state->shell->request_exit(0);
  } else {
    gtk_widget_hide(widget);
  }
  return TRUE;
}

}  // namespace

bool is_quit_shortcut(unsigned keyval, unsigned modifiers) {
  constexpr unsigned kChecked = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK;
  return (modifiers & kChecked) == GDK_CONTROL_MASK && gdk_keyval_to_lower(keyval) == GDK_KEY_q;
}

void GtkShell::State::deliver(const std::string& label, JSCValue* message, WebKitScriptMessageReply* reply) {
  char* text = jsc_value_to_json(message, 0);
  auto parsed = json::parse_strict(text ? text : "");
  g_free(text);
  // A call without this process's token comes from a frame or script that
  // never got the bridge: a sub-frame, or a page imitating it.
  if (!parsed || !parsed->is_object() || parsed->value("token", std::string()) != token ||
      !(*parsed)["command"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, kBridgeRefusedText);
    return;
  }
  WebKitWebView* view = view_of(label);
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  app::Call call;
  call.command = (*parsed)["command"].get<std::string>();
  call.payload = parsed->contains("args") ? (*parsed)["args"] : app::Json::object();
  call.webview = label;
  if (uri) call.page_url = uri;
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(message);
  g_object_ref(js);
  call.reply = [this, reply, js](app::CommandReply result) {
    shell->post([reply, js, result = std::move(result)] {
      if (result) {
        std::string body;
        if (const auto* value = std::get_if<app::Json>(&*result)) {
          body = json::dump(*value);
        } else {
          // Raw bytes reach the page as an array of byte values.
          const auto& bytes = std::get<Bytes>(*result);
          body = json::dump(app::Json(std::vector<int>(bytes.begin(), bytes.end())));
        }
        JSCValue* value = jsc_value_new_from_json(js, body.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, result.error().c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };
  handlers.invoke(std::move(call));
}

WebKitWebView* GtkShell::State::make_view(const std::string& label) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  bindings.push_back(std::make_unique<ViewBinding>(ViewBinding{this, label}));
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_message), bindings.back().get());
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler, nullptr);
  std::string source = bridge_script(token);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  choose_drawing(view);
  views[label] = view;
  return view;
}

void GtkShell::State::create_window(const app::WindowConfig& config) {
  Window w;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry limits{};
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(w.window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(w.window), config.decorations);
  if (config.center) gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER);
  if (config.x && config.y) gtk_window_move(GTK_WINDOW(w.window), *config.x, *config.y);
  if (config.keep_above) {
    // A small panel over other programs: above them, out of the task list.
    gtk_window_set_keep_above(GTK_WINDOW(w.window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w.window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(w.window), TRUE);
  }
  w.overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(w.window), w.overlay);
  w.view = make_view(config.label);
  GdkRGBA background{config.background.red / 255.0, config.background.green / 255.0,
                     config.background.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(w.view, &background);
  gtk_container_add(GTK_CONTAINER(w.overlay), GTK_WIDGET(w.view));
  auto* binding = bindings.back().get();
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), binding);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  recover_pages(w.view, GTK_OVERLAY(w.overlay), NoticePlace::Window, config.label);
  g_signal_connect(w.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(on_focus), binding);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(on_focus), binding);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), binding);
  g_signal_connect(w.window, "key-press-event", G_CALLBACK(on_key_press), binding);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_button_press), binding);
  gtk_widget_show_all(w.overlay);
  if (config.visible) gtk_widget_show(w.window);
  webkit_web_view_load_uri(w.view, (std::string(app::kAssetOrigin) + "/" + config.url).c_str());
  windows[config.label] = w;
}

void GtkShell::State::destroy_window(const std::string& label, bool forget_label) {
  auto it = windows.find(label);
  if (it == windows.end()) return;
  gtk_widget_destroy(it->second.window);
  if (it->second.site_context) g_object_unref(it->second.site_context);
  windows.erase(it);
  views.erase(label);
  std::lock_guard guard(labels_lock);
  pages.erase(label);
  if (forget_label) labels.erase(label);
}

void GtkShell::State::center(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end()) return;
  GtkWindow* window = GTK_WINDOW(it->second.window);
  GdkWindow* gdk = gtk_widget_get_window(it->second.window);
  if (gdk == nullptr) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    return;
  }
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// The interface's own web view keeps its storage and cache under the
// program's name in the XDG data and cache folders (WebKit's default). They,
// the folders missing on the way, and the HSTS database WebKit opens there
// are made private before WebKit writes anything.
static void private_interface_folders() {
  const char* name = g_get_prgname();
  if (name == nullptr || *name == '\0' || std::string_view(name).find('/') != std::string_view::npos) return;
  const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / name;
  const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / name;
  if (!data.is_absolute() || !cache.is_absolute()) return;
  app::make_private_folders(data);
  if (app::make_private_folders(cache)) app::make_private_file(cache / "hsts-storage.sqlite");
}

bool GtkShell::State::bring_up() {
  if (gtk_up) return true;
  if (!gtk_init_check(nullptr, nullptr)) {
    spdlog::error("the display cannot be opened; no window can be shown");
    return false;
  }
  gtk_up = true;
  // Before the web engine draws anything: the road is the web views' from
  // the first.
  drawing_road();
  gdk_set_program_class(app::kWindowClass);
  if (options.icon_folder) {
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), options.icon_folder->c_str());
  }
  gtk_window_set_default_icon_name(app::kIconName);
  keep_focus_through_key_grabs();
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  private_interface_folders();
  serving_state = this;
  static bool registered = false;
  if (!registered) {
    WebKitWebContext* web = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web, app::kAssetScheme, serve_asset, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web),
                                                          app::kAssetScheme);
    g_signal_connect(web, "download-started", G_CALLBACK(on_download_started), nullptr);
    registered = true;
  }
  for (const auto& config : context->windows) create_window(config);
  shell->tray_->gtk_ready();
  return true;
}

void GtkShell::State::end_loop_work() {
  // A chooser's response answers it and destroys it, as the owner's Cancel
  // does; its waiter (a command on a blocking thread) is not left waiting.
  while (!choosers.empty()) {
    GtkWidget* chooser = *choosers.begin();
    choosers.erase(choosers.begin());
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  }
  tasks->close();
}

void GtkShell::State::off_screen() {
  if (!gtk_up) return;
  // Whatever window is still shown (a site's, a dialog's) goes too, and the
  // display hears of it now: the program's end may still wait for its work,
  // and with no loop running nothing else would send the requests queued.
  GList* shown = gtk_window_list_toplevels();
  for (GList* item = shown; item; item = item->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(item->data))) gtk_widget_hide(GTK_WIDGET(item->data));
  }
  g_list_free(shown);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
}

GtkShell::State::Window* GtkShell::State::window(std::string_view label) {
  if (!bring_up()) return nullptr;
  auto it = windows.find(std::string(label));
  return it == windows.end() ? nullptr : &it->second;
}

GtkShell::GtkShell(Options options)
    : state_(std::make_unique<State>()),
      children_(std::make_unique<GtkChildViews>(*this)),
      tray_(std::make_unique<GtkTray>(*this)) {
  state_->options = options;
  if (!state_->options.link_opener) state_->options.link_opener = std::make_shared<GioLinkOpener>();
  state_->shell = this;
  // What the OpenGL here is, asked while the program assembles, so that the
  // first window seldom waits for it; a headless start asks only once it
  // shows a window.
  if (!state_->options.headless) start_drawing_probe();
  auto token = crypto::random_bytes(16);
  state_->token = token ? to_hex(token->view()) : "";
}

GtkShell::~GtkShell() {
  state_->tasks->close();
  if (serving_state == state_.get()) serving_state = nullptr;
  if (state_->loop) g_main_loop_unref(state_->loop);
}

int GtkShell::run(const app::AppContext& context, Handlers handlers) {
  State& s = *state_;
  s.context = &context;
  s.handlers = std::move(handlers);
  s.loop_thread = std::this_thread::get_id();
  {
    std::lock_guard guard(s.labels_lock);
    for (const auto& w : context.windows) s.labels.insert(w.label);
  }
  if (!s.options.headless && !s.bring_up()) {
    s.end_loop_work();
    return 1;
  }

  s.loop = g_main_loop_new(nullptr, FALSE);
  auto on_signal = [](gpointer data) -> gboolean {
    static_cast<GtkShell*>(data)->request_exit(0);
    return G_SOURCE_CONTINUE;
  };
  guint term = g_unix_signal_add(SIGTERM, on_signal, this);
  guint interrupt = g_unix_signal_add(SIGINT, on_signal, this);

  post([this] {
    State& st = *state_;
    if (auto done = st.handlers.setup(); !done) {
      st.exiting = true;
      st.exit_status = 1;
      g_main_loop_quit(st.loop);
      return;
    }
    if (on_ready) on_ready(*this);
  });
  g_main_loop_run(s.loop);

  g_source_remove(term);
  g_source_remove(interrupt);
  s.end_loop_work();
  for (auto& [label, w] : s.windows) {
    gtk_widget_destroy(w.window);
    if (w.site_context) g_object_unref(w.site_context);
  }
  s.windows.clear();
  s.views.clear();
  s.off_screen();
  return s.exit_status;
}

void GtkShell::emit(const app::EventTarget& target, std::string_view event, const app::Json& payload) {
  std::string script = "window.__OSTREL__ && window.__OSTREL__.__dispatch(" + json::dump(app::Json(std::string(event))) +
                       "," + json::dump(payload) + ");";
  post([this, target, script = std::move(script)] {
    for (auto& [label, w] : state_->windows) {
      if (target.label && *target.label != label) continue;
      webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
}

bool GtkShell::has_window(std::string_view label) {
  std::lock_guard guard(state_->labels_lock);
  return state_->labels.find(label) != state_->labels.end();
}

void GtkShell::show_window(std::string_view label) {
  post([this, label = std::string(label)] {
    if (auto* w = state_->window(label)) {
      gtk_window_deiconify(GTK_WINDOW(w->window));
      gtk_widget_show(w->window);
    }
  });
}

void GtkShell::focus_window(std::string_view label) {
  post([this, label = std::string(label)] {
    if (auto* w = state_->window(label)) gtk_window_present(GTK_WINDOW(w->window));
  });
}

void GtkShell::hide_window(std::string_view label) {
  post([this, label = std::string(label)] {
    if (!state_->gtk_up) return;
    if (auto* w = state_->window(label)) gtk_widget_hide(w->window);
  });
}

void GtkShell::set_activation_policy(app::ActivationPolicy policy) {
  // There is no dock here: a regular application is one whose windows can be
  // shown, so leaving headless mode brings GTK up.
  if (policy == app::ActivationPolicy::Regular) post([this] { state_->bring_up(); });
}

std::vector<std::string> GtkShell::window_labels() {
  std::lock_guard guard(state_->labels_lock);
  return {state_->labels.begin(), state_->labels.end()};
}

std::expected<void, std::string> GtkShell::create_window(const app::WindowConfig& config) {
  {
    std::lock_guard guard(state_->labels_lock);
    if (!state_->labels.insert(config.label).second) {
      return std::unexpected("A window labelled " + config.label + " already exists");
    }
  }
  post([this, config] {
    if (state_->bring_up() && !state_->windows.contains(config.label)) state_->create_window(config);
  });
  return {};
}

void GtkShell::close_window(std::string_view label) {
  if (label == "main") {
    // Closing the main window ends the program, as its close button does.
    request_exit(0);
    return;
  }
  post([this, label = std::string(label)] {
    if (state_->gtk_up) state_->destroy_window(label);
  });
}

void GtkShell::center_window(std::string_view label) {
  post([this, label = std::string(label)] {
    if (state_->gtk_up) state_->center(label);
  });
}

void GtkShell::set_window_size(std::string_view label, int width, int height) {
  post([this, label = std::string(label), width, height] {
    if (auto* w = state_->gtk_up ? state_->window(label) : nullptr) gtk_window_resize(GTK_WINDOW(w->window), width, height);
  });
}

void GtkShell::move_window(std::string_view label, int x, int y) {
  post([this, label = std::string(label), x, y] {
    if (auto* w = state_->gtk_up ? state_->window(label) : nullptr) gtk_window_move(GTK_WINDOW(w->window), x, y);
  });
}

namespace {

// Asks a question of one window on the event-loop thread and waits for the
// answer; never call it on that thread.
constexpr std::chrono::seconds kWindowQueryWait{3};

}  // namespace

std::expected<bool, std::string> GtkShell::is_window_visible(std::string_view label) {
  return ask_window(label, [](GtkWidget* window) { return static_cast<bool>(gtk_widget_get_visible(window)); });
}

std::expected<bool, std::string> GtkShell::is_window_focused(std::string_view label) {
  return ask_window(label, [](GtkWidget* window) { return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(window))); });
}

std::expected<bool, std::string> GtkShell::ask_window(std::string_view label, bool (*question)(GtkWidget*)) {
  auto answer = std::make_shared<std::promise<std::optional<bool>>>();
  auto future = answer->get_future();
  post([this, label = std::string(label), question, answer] {
    auto* w = state_->gtk_up ? state_->window(label) : nullptr;
    answer->set_value(w != nullptr ? std::optional<bool>(question(w->window)) : std::nullopt);
  });
  std::optional<std::optional<bool>> value;
  // A question the ended loop dropped breaks its promise: no answer.
  if (future.wait_for(kWindowQueryWait) == std::future_status::ready) {
    try {
      value = future.get();
    } catch (const std::future_error&) {
    }
  }
  if (!value) return std::unexpected("The window " + std::string(label) + " did not answer");
  if (!*value) return std::unexpected("No window is labelled " + std::string(label));
  return **value;
}

std::expected<void, std::string> GtkShell::open_url(std::string_view url) {
  auto opened = state_->options.link_opener->open(url);
  if (!opened) return std::unexpected("The address could not be opened: " + opened.error());
  return {};
}

void GtkShell::request_exit(int status) {
  post([this, status] {
    State& s = *state_;
    if (s.exiting) return;
    s.exiting = true;
    s.exit_status = status;
    if (s.handlers.run_event) s.handlers.run_event(app::ExitRequested{status});
    g_main_loop_quit(s.loop);
  });
}

void GtkShell::restart(app::Restart restart) {
  post([this, restart = std::move(restart)]() mutable {
    if (!state_->exiting) state_->restart = std::move(restart);
  });
  request_exit(0);
}

std::optional<app::Restart> GtkShell::restart_request() const { return state_->restart; }

namespace {

// A chooser's answer, given once. Dropped unanswered (its request or its
// dialog went as the program ended), it answers "cancelled".
class ChoiceReply {
 public:
  explicit ChoiceReply(std::function<void(app::Shell::FolderChoice)> done) : done_(std::move(done)) {}
  ChoiceReply(const ChoiceReply&) = delete;
  ChoiceReply& operator=(const ChoiceReply&) = delete;
  ~ChoiceReply() {
    try {
      answer(std::optional<std::string>());
    } catch (...) {
    }
  }
  void answer(app::Shell::FolderChoice choice) {
    if (done_) std::exchange(done_, nullptr)(std::move(choice));
  }

 private:
  std::function<void(app::Shell::FolderChoice)> done_;
};

// Shows a modal file chooser and answers `reply` once with the absolute path
// chosen, or nothing when the owner cancels or the dialog goes away. The
// chooser is kept among the open ones until it is destroyed.
void show_chooser(State& state, GtkWidget* dialog, std::shared_ptr<ChoiceReply> reply) {
  using Held = std::shared_ptr<ChoiceReply>;
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* chooser, gint response, gpointer data) {
        std::optional<std::string> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            if (name[0] == '/') chosen = std::string(name);
            g_free(name);
          }
        }
        // The reply is used once; a second response finds it answered.
        (*static_cast<Held*>(data))->answer(chosen);
        gtk_widget_destroy(GTK_WIDGET(chooser));
      }),
      new Held(std::move(reply)), +[](gpointer data, GClosure*) { delete static_cast<Held*>(data); },
      GConnectFlags(0));
  state.choosers.insert(dialog);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* chooser, gpointer data) {
                     static_cast<State*>(data)->choosers.erase(chooser);
                   }),
                   &state);
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void GtkShell::choose_folder(std::string title, std::string parent, std::function<void(FolderChoice)> done) {
  auto reply = std::make_shared<ChoiceReply>(std::move(done));
  post([this, title = std::move(title), parent = std::move(parent), reply] {
    auto* w = state_->gtk_up ? state_->window(parent) : nullptr;
    if (!state_->gtk_up) {
      reply->answer(std::unexpected(std::string("The folder chooser needs a display")));
      return;
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), w ? GTK_WINDOW(w->window) : nullptr,
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    "_Choose", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    show_chooser(*state_, dialog, reply);
  });
}

void GtkShell::choose_file(std::string title, std::string parent, std::string filter, std::string extension,
                           std::function<void(FolderChoice)> done) {
  auto reply = std::make_shared<ChoiceReply>(std::move(done));
  post([this, title = std::move(title), parent = std::move(parent), filter = std::move(filter),
        extension = std::move(extension), reply] {
    auto* w = state_->gtk_up ? state_->window(parent) : nullptr;
    if (!state_->gtk_up) {
      reply->answer(std::unexpected(std::string("The file chooser needs a display")));
      return;
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), w ? GTK_WINDOW(w->window) : nullptr,
                                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    GtkFileFilter* only = gtk_file_filter_new();
    gtk_file_filter_set_name(only, filter.c_str());
    gtk_file_filter_add_pattern(only, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), only);
    show_chooser(*state_, dialog, reply);
  });
}

std::expected<void, std::string> GtkShell::start_dragging(std::string_view label) {
  {
    std::lock_guard guard(state_->labels_lock);
    if (state_->labels.find(label) == state_->labels.end()) {
      return std::unexpected("No window is labelled " + std::string(label));
    }
  }
  post([this, label = std::string(label)] {
    auto it = state_->gtk_up ? state_->windows.find(label) : state_->windows.end();
    if (it == state_->windows.end() || !it->second.last_press) return;
    const auto& press = *it->second.last_press;
    gtk_window_begin_move_drag(GTK_WINDOW(it->second.window), static_cast<gint>(press.button), press.root_x,
                               press.root_y, press.time);
  });
  return {};
}

void GtkShell::post(std::function<void()> task) { state_->tasks->post(std::move(task)); }

void GtkShell::report(app::RunEvent event, app::EventAnswer answer) {
  // A task the ended loop drops takes its answer with it: false.
  post([this, event = std::move(event), answer = std::move(answer)] {
    if (!state_->handlers.run_event || state_->exiting) return answer(false);
    state_->handlers.run_event(event);
    answer(true);
  });
}

app::ChildWebViews* GtkShell::child_web_views() { return children_.get(); }

app::Tray* GtkShell::tray() { return tray_.get(); }

bool GtkShell::gtk_is_up() const { return state_->gtk_up; }

std::shared_ptr<LoopTasks> GtkShell::loop_tasks() const { return state_->tasks; }

bool GtkShell::on_loop_thread() const { return std::this_thread::get_id() == state_->loop_thread; }

GtkWidget* GtkShell::content_overlay(const std::string& window) {
  auto it = state_->windows.find(window);
  return it == state_->windows.end() ? nullptr : it->second.overlay;
}


std::expected<void, std::string> GtkShell::window_step(std::string_view label, app::WindowStep step) {
  {
    std::lock_guard guard(state_->labels_lock);
    if (state_->labels.find(label) == state_->labels.end()) {
      return std::unexpected("No window is labelled " + std::string(label));
    }
    // A closed label is free at once, so that a window of the same label
    // built right after it is not taken for the old one.
    if (step == app::WindowStep::Close) {
      state_->labels.erase(state_->labels.find(label));
      state_->pages.erase(std::string(label));
    }
  }
  post([this, label = std::string(label), step] {
    State& s = *state_;
    auto it = s.gtk_up ? s.windows.find(label) : s.windows.end();
    if (it == s.windows.end()) return;
    GtkWidget* window = it->second.window;
    switch (step) {
      case app::WindowStep::Show: gtk_widget_show(window); break;
      case app::WindowStep::Unminimize: gtk_window_deiconify(GTK_WINDOW(window)); break;
      case app::WindowStep::Focus: gtk_window_present(GTK_WINDOW(window)); break;
      case app::WindowStep::Hide: gtk_widget_hide(window); break;
      case app::WindowStep::Close: s.destroy_window(label, false); break;
    }
  });
  return {};
}


namespace {

WebKitWebView* any_view(GtkShell::State& state, GtkChildViews& children, const std::string& label) {
  WebKitWebView* view = state.view_of(label);
  return view != nullptr ? view : children.web_view(label);
}

}  // namespace

bool GtkShell::add_child_web_view(const std::string& parent, const std::string& label, const std::string& url) {
  auto* w = state_->window(parent);
  if (w == nullptr) return false;
  WebKitWebView* view = state_->make_view(label);
  gtk_widget_set_halign(GTK_WIDGET(view), GTK_ALIGN_END);
  gtk_widget_set_valign(GTK_WIDGET(view), GTK_ALIGN_END);
  gtk_widget_set_size_request(GTK_WIDGET(view), 400, 300);
  gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, url.c_str());
  return true;
}

void GtkShell::evaluate(const std::string& label, const std::string& script,
                        std::function<void(std::expected<std::string, std::string>)> done) {
  WebKitWebView* view = any_view(*state_, *children_, label);
  if (view == nullptr) {
    done(std::unexpected(std::string("no web view ") + label));
    return;
  }
  using Done = std::function<void(std::expected<std::string, std::string>)>;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string why = error ? error->message : "evaluation failed";
          if (error) g_error_free(error);
          (*callback)(std::unexpected(why));
          return;
        }
        char* text = jsc_value_to_string(value);
        std::string out = text ? text : "";
        g_free(text);
        g_object_unref(value);
        (*callback)(out);
      },
      new Done(std::move(done)));
}

bool GtkShell::window_visible(const std::string& label) {
  auto it = state_->windows.find(label);
  return it != state_->windows.end() && gtk_widget_get_mapped(it->second.window);
}

bool GtkShell::click(const std::string& label, int x, int y, unsigned button, unsigned modifiers) {
  WebKitWebView* view = state_->view_of(label);
  GdkWindow* window = view ? gtk_widget_get_window(GTK_WIDGET(view)) : nullptr;
  if (window == nullptr || button < 1 || button > 5) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  const unsigned held = unsigned(GDK_BUTTON1_MASK) << (button - 1);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = FALSE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = button;
    event->button.state = modifiers | (type == GDK_BUTTON_RELEASE ? held : 0);
    gdk_event_set_device(event, pointer);
    gtk_widget_event(GTK_WIDGET(view), event);
    gdk_event_free(event);
  }
  return true;
}

int GtkShell::page_ends_seen(const std::string& label) {
  WebKitWebView* view = any_view(*state_, *children_, label);
  return view == nullptr ? 0 : gtk_shell::page_ends_seen(view);
}

bool GtkShell::page_notice_shown(const std::string& label) {
  WebKitWebView* view = any_view(*state_, *children_, label);
  return view != nullptr && gtk_shell::page_notice_shown(view);
}

std::optional<std::array<int, 4>> GtkShell::page_notice_box(const std::string& label) {
  WebKitWebView* view = any_view(*state_, *children_, label);
  return view == nullptr ? std::nullopt : gtk_shell::page_notice_box(view);
}

bool GtkShell::press_page_reload(const std::string& label) {
  WebKitWebView* view = any_view(*state_, *children_, label);
  return view != nullptr && gtk_shell::press_page_reload(view);
}

bool GtkShell::draws_without_acceleration(const std::string& label) {
  WebKitWebView* view = any_view(*state_, *children_, label);
  return view != nullptr && gtk_shell::draws_without_acceleration(view);
}

bool GtkShell::capture_png(const std::string& label, const std::string& path) {
  auto it = state_->windows.find(label);
  if (it == state_->windows.end() || !gtk_widget_get_mapped(it->second.window)) return false;
  // The window paints itself into an image; reading the screen back instead
  // can give the web view's accelerated frames upside down.
  GtkWidget* widget = it->second.window;
  int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  bool saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return saved;
}

}  // namespace ostrel::gtk_shell
