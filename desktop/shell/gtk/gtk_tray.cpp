#include "desktop/shell/gtk/gtk_tray.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <sys/stat.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <spdlog/spdlog.h>

#include "desktop/app/desktop_entry.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/loop_tasks.h"

namespace ostrel::gtk_shell {

namespace {

constexpr char kRuntimeFolder[] = "app.ostrel.desktop";
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
// The tray host scales the picture to its panel; this size stays sharp on a
// panel of twice the usual density.
constexpr int kTrayPictureSize = 48;
constexpr char kEndedText[] = "The menu-bar item has ended with its window shell";

// Whether a session bus is there to be reached: its address is set, or the
// usual socket under the runtime folder exists. Without one, GLib and the
// indicator library would try to start a bus of their own.
bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') return false;
  struct stat info {};
  return ::stat((std::filesystem::path(runtime) / "bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Whether a tray host listens on the session bus.
bool tray_host_present() {
  if (!session_bus_known()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error) g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcher),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  bool present = false;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &present);
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  g_object_unref(bus);
  return present;
}

// Appends `folder` to the default icon theme's search path unless it is
// there already.
void add_to_icon_path(const std::filesystem::path& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gchar** path = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &path, &count);
  bool there = false;
  for (gint i = 0; i < count && !there; ++i) there = folder.string() == path[i];
  g_strfreev(path);
  if (!there) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

}  // namespace

struct GtkTray::Entry : app::TrayEntry, std::enable_shared_from_this<GtkTray::Entry> {
  std::shared_ptr<GtkTray::State> state;
  app::TrayItem item;
  GtkWidget* widget = nullptr;  // event-loop thread only
  bool updating = false;        // set while the program changes the check mark

  std::expected<void, std::string> set_enabled(bool enabled) override;
  std::expected<void, std::string> set_checked(bool checked) override;
  // Hands the entry's state to its widget on the loop; refused once the
  // shell's loop has ended.
  std::expected<void, std::string> show();
  void apply();
};

struct GtkTray::State {
  // The shell's loop, which refuses work once the shell has ended: an entry
  // may be held past that.
  std::shared_ptr<LoopTasks> tasks;
  std::mutex lock;
  bool installed = false;
  app::TrayIcon icon;
  std::vector<std::shared_ptr<Entry>> entries;
  std::function<void(const std::string&)> chosen;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
};

void GtkTray::Entry::apply() {
  if (widget == nullptr) return;
  app::TrayItem now;
  {
    std::lock_guard guard(state->lock);
    now = item;
  }
  gtk_widget_set_sensitive(widget, now.enabled);
  if (now.kind == app::TrayItem::Kind::Check) {
    // Setting the mark activates the entry: that is not the owner's choice.
    updating = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), now.checked);
    updating = false;
  }
}

std::expected<void, std::string> GtkTray::Entry::set_enabled(bool enabled) {
  {
    std::lock_guard guard(state->lock);
    item.enabled = enabled;
  }
  return show();
}

std::expected<void, std::string> GtkTray::Entry::set_checked(bool checked) {
  {
    std::lock_guard guard(state->lock);
    item.checked = checked;
  }
  return show();
}

std::expected<void, std::string> GtkTray::Entry::show() {
  if (!state->tasks->post([self = shared_from_this()] { self->apply(); })) {
    return std::unexpected(std::string(kEndedText));
  }
  return {};
}

GtkTray::GtkTray(GtkShell& shell) : shell_(shell), state_(std::make_shared<State>()) { state_->tasks = shell.loop_tasks(); }

// The entries end here: the menu's handlers let go of them, and what still
// holds one finds the loop closed.
GtkTray::~GtkTray() {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard guard(state_->lock);
    entries.swap(state_->entries);
    state_->chosen = nullptr;
  }
  for (auto& entry : entries) {
    if (entry->widget != nullptr) g_signal_handlers_disconnect_by_data(entry->widget, entry.get());
    entry->widget = nullptr;
  }
  if (state_->indicator) g_object_unref(state_->indicator);
}

std::expected<std::shared_ptr<app::TrayEntry>, std::string> GtkTray::create_entry(const app::TrayItem& item) {
  auto entry = std::make_shared<Entry>();
  entry->state = state_;
  entry->item = item;
  return entry;
}

std::expected<void, std::string> GtkTray::install(const app::TrayIcon& icon,
                                                  std::vector<std::shared_ptr<app::TrayEntry>> entries,
                                                  std::function<void(const std::string& id)> chosen) {
  {
    std::lock_guard guard(state_->lock);
    if (state_->installed) return std::unexpected(std::string("The tray icon is already installed"));
    state_->installed = true;
    state_->icon = icon;
    for (auto& e : entries) state_->entries.push_back(std::static_pointer_cast<Entry>(e));
    state_->chosen = std::move(chosen);
  }
  if (!shell_.gtk_is_up()) return {};
  return build();
}

std::expected<void, std::string> GtkTray::set_title(const std::optional<std::string>& title) {
  // The indicator's label stands beside the icon, as a menu-bar title does.
  const bool posted = state_->tasks->post([state = state_, text = title.value_or(std::string())] {
    if (state->indicator != nullptr) app_indicator_set_label(state->indicator, text.c_str(), "Not ostreled");
  });
  if (!posted) return std::unexpected(std::string(kEndedText));
  return {};
}

void GtkTray::gtk_ready() {
  bool pending = false;
  {
    std::lock_guard guard(state_->lock);
    pending = state_->installed && state_->indicator == nullptr;
  }
  if (!pending) return;
  if (auto built = build(); !built) spdlog::warn("the tray icon cannot be shown: {}", built.error());
}

std::expected<void, std::string> GtkTray::build() {
  State& s = *state_;
  if (!session_bus_known()) {
    // No bus, no tray host: the program runs without the item.
    spdlog::warn("there is no system tray: the tray icon is not shown");
    return {};
  }
  const char* runtime = g_get_user_runtime_dir();
  std::filesystem::path folder = std::filesystem::path(runtime ? runtime : "/tmp") / kRuntimeFolder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  std::filesystem::path file = folder / (s.icon.id + ".png");
  // The program's own icon where the theme has it; the drawn shape else.
  GdkPixbuf* picture = gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), app::kIconName, kTrayPictureSize,
                                                GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
  if (picture == nullptr) {
    picture = gdk_pixbuf_new_from_data(s.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, s.icon.width, s.icon.height,
                                       s.icon.width * 4, nullptr, nullptr);
  }
  GError* error = nullptr;
  bool saved = picture != nullptr && gdk_pixbuf_save(picture, file.c_str(), "png", &error, nullptr);
  if (picture) g_object_unref(picture);
  if (!saved) {
    std::string why = error ? error->message : "the picture cannot be made";
    if (error) g_error_free(error);
    return std::unexpected("The tray icon cannot be written: " + why);
  }

  s.menu = gtk_menu_new();
  for (auto& entry : s.entries) {
    const auto& item = entry->item;
    if (item.kind == app::TrayItem::Kind::Separator) {
      entry->widget = gtk_separator_menu_item_new();
    } else if (item.kind == app::TrayItem::Kind::Check) {
      entry->widget = gtk_check_menu_item_new_with_label(item.title.c_str());
    } else {
      entry->widget = gtk_menu_item_new_with_label(item.title.c_str());
    }
    entry->apply();
    if (item.kind != app::TrayItem::Kind::Separator) {
      g_signal_connect(entry->widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         auto* e = static_cast<Entry*>(data);
                         if (e->updating) return;
                         std::function<void(const std::string&)> chosen;
                         {
                           std::lock_guard guard(e->state->lock);
                           chosen = e->state->chosen;
                         }
                         if (chosen) chosen(e->item.id);
                       }),
                       entry.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(s.menu), entry->widget);
  }
  gtk_widget_show_all(s.menu);

  // Where no tray host listens, the indicator library falls back to a
  // status icon and looks for the picture's folder on the default icon
  // theme's search path; it stops only at a match, and past the end of a
  // path without the folder it reads on beyond the list (a crash where the
  // memory after it is zeros). The folder is on the path before the
  // indicator can look.
  add_to_icon_path(folder);
  s.indicator = app_indicator_new_with_path(s.icon.id.c_str(), s.icon.id.c_str(),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
  app_indicator_set_title(s.indicator, s.icon.tooltip.c_str());
  app_indicator_set_menu(s.indicator, GTK_MENU(s.menu));
  app_indicator_set_status(s.indicator, APP_INDICATOR_STATUS_ACTIVE);
  if (!tray_host_present()) spdlog::warn("there is no system tray: the tray icon is not shown");
  return {};
}

}  // namespace ostrel::gtk_shell
