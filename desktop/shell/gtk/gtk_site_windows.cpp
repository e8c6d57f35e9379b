// The windows of outside sites on WebKitGTK: each has a web context of its
// own over a persistent website data store, one folder per store under the
// shell's site data folder.
#include <chrono>
#include <condition_variable>

#include "core/uuid.h"
#include "desktop/app/private_folders.h"
#include "desktop/shell/gtk/drawing_road.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/gtk_shell_state.h"
#include "desktop/shell/gtk/page_recovery.h"

namespace ostrel::gtk_shell {

namespace {

using State = GtkShell::State;
using SiteBinding = State::SiteBinding;

// How long the emptying of a website data store is waited for.
constexpr std::chrono::seconds kClearLimit{10};

std::filesystem::path store_dir(const GtkShell::Options& options, const std::array<std::uint8_t, 16>& store) {
  return *options.site_data_dir / uuid::hyphenated(store);
}

WebKitWebsiteDataManager* data_manager_for(const std::filesystem::path& dir) {
  // Made private before WebKit writes there.
  app::make_private_folders(dir / "data");
  app::make_private_folders(dir / "cache");
  std::string data = (dir / "data").string(), cache = (dir / "cache").string();
  return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                         cache.c_str(), nullptr);
}

// Every navigation the page starts is the window's handler's to decide;
// a new window is never made.
gboolean on_site_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  auto* binding = static_cast<SiteBinding*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* request =
      webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
  const char* raw = webkit_uri_request_get_uri(request);
  std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (binding->config.new_window) binding->config.new_window(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (binding->config.navigation && binding->config.navigation(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_site_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_site_uri(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* binding = static_cast<SiteBinding*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  std::lock_guard guard(binding->state->labels_lock);
  binding->state->pages[binding->label] = uri ? uri : "";
}

void on_site_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* binding = static_cast<SiteBinding*>(data);
  binding->state->shell->report(app::PageLoaded{binding->label});
}

gboolean on_site_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* binding = static_cast<SiteBinding*>(data);
  State* state = binding->state;
  std::string label = binding->label;
  state->shell->post([state, label] { state->destroy_window(label); });
  return TRUE;
}

}  // namespace

void GtkShell::State::create_site_window(const app::SiteWindowConfig& config) {
  site_bindings.push_back(std::make_unique<SiteBinding>(SiteBinding{this, config.label, config}));
  SiteBinding* binding = site_bindings.back().get();
  Window w;
  w.data_store = config.data_store;
  WebKitWebsiteDataManager* data = data_manager_for(store_dir(options, config.data_store));
  w.site_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (!config.page_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(config.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, config.user_agent.c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.site_context, "user-content-manager",
                                        manager, "settings", settings, nullptr));
  g_object_unref(manager);
  g_object_unref(settings);
  choose_drawing(w.view);
  views[config.label] = w.view;

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  GdkRGBA background{config.background.red / 255.0, config.background.green / 255.0,
                     config.background.blue / 255.0, 1.0};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_override_background_color(w.window, GTK_STATE_FLAG_NORMAL, &background);
  G_GNUC_END_IGNORE_DEPRECATIONS
  webkit_web_view_set_background_color(w.view, &background);
  w.overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(w.window), w.overlay);
  gtk_container_add(GTK_CONTAINER(w.overlay), GTK_WIDGET(w.view));
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_site_policy), binding);
  g_signal_connect(w.view, "create", G_CALLBACK(on_site_create), binding);
  g_signal_connect(w.view, "notify::uri", G_CALLBACK(on_site_uri), binding);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_site_load), binding);
  recover_pages(w.view, GTK_OVERLAY(w.overlay), NoticePlace::Window, config.label);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_site_delete), binding);
  gtk_widget_show_all(w.overlay);
  webkit_web_view_load_uri(w.view, config.url.c_str());
  windows[config.label] = w;
}

void GtkShell::State::clear_store(const std::array<std::uint8_t, 16>& store, std::function<void(bool)> done) {
  WebKitWebsiteDataManager* manager = nullptr;
  for (auto& [label, w] : windows) {
    if (w.site_context && w.data_store == store) {
      manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(webkit_web_context_get_website_data_manager(w.site_context)));
      break;
    }
  }
  if (manager == nullptr) manager = data_manager_for(store_dir(options, store));
  using Done = std::function<void(bool)>;
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        GError* error = nullptr;
        gboolean cleared = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
        if (error) g_error_free(error);
        g_object_unref(source);
        (*callback)(cleared != FALSE);
      },
      new Done(std::move(done)));
}

std::expected<void, std::string> GtkShell::create_site_window(const app::SiteWindowConfig& config) {
  if (!state_->options.site_data_dir) return std::unexpected(std::string("No folder for website data"));
  {
    std::lock_guard guard(state_->labels_lock);
    if (!state_->labels.insert(config.label).second) {
      return std::unexpected("A window labelled " + config.label + " already exists");
    }
    state_->pages[config.label] = config.url;
  }
  post([this, config] {
    State& s = *state_;
    if (s.bring_up() && !s.windows.contains(config.label)) {
      s.create_site_window(config);
      return;
    }
    std::lock_guard guard(s.labels_lock);
    if (!s.windows.contains(config.label)) {
      s.labels.erase(config.label);
      s.pages.erase(config.label);
    }
  });
  return {};
}

std::optional<std::string> GtkShell::page_address(std::string_view label) {
  std::lock_guard guard(state_->labels_lock);
  auto it = state_->pages.find(label);
  if (it == state_->pages.end()) return std::nullopt;
  return it->second;
}

std::expected<bool, std::string> GtkShell::site_data_stores() {
  // WebKitGTK keeps a persistent data store per folder; a folder is all a
  // site window needs.
  return state_->options.site_data_dir.has_value();
}

bool GtkShell::clear_site_data(const std::array<std::uint8_t, 16>& data_store) {
  if (!state_->options.site_data_dir || g_main_context_is_owner(g_main_context_default())) return false;
  struct Wait {
    std::mutex lock;
    std::condition_variable wake;
    std::optional<bool> answer;
  };
  auto wait = std::make_shared<Wait>();
  post([this, data_store, wait] {
    auto settle = [wait](bool cleared) {
      std::lock_guard guard(wait->lock);
      wait->answer = cleared;
      wait->wake.notify_all();
    };
    if (!state_->bring_up()) {
      settle(false);
      return;
    }
    state_->clear_store(data_store, settle);
  });
  std::unique_lock guard(wait->lock);
  wait->wake.wait_for(guard, kClearLimit, [&] { return wait->answer.has_value(); });
  return wait->answer.value_or(false);
}

}  // namespace ostrel::gtk_shell
