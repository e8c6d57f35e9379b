#include "desktop/shell/notify_dbus.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include "desktop/app/desktop_entry.h"

namespace ostrel::notify {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kObject[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kAppName[] = "Ostrel";
constexpr int kCallTimeoutMs = 5000;
// The service's name for a click on the notification itself.
constexpr char kDefaultAction[] = "default";

// D-Bus text must be valid UTF-8; invalid sequences become U+FFFD.
std::string valid_text(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

class DbusNotifier : public Notifier {
 public:
  ~DbusNotifier() override {
    std::lock_guard guard(lock_);
    if (bus_ && subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    if (bus_) g_object_unref(bus_);
  }

  bool install(Response on_response) override {
    std::lock_guard guard(lock_);
    if (!connect()) return false;
    on_response_ = std::move(on_response);
    if (subscription_ == 0) {
      subscription_ = g_dbus_connection_signal_subscribe(bus_, kService, kInterface, nullptr, kObject, nullptr,
                                                         G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotifier::on_signal, this,
                                                         nullptr);
    }
    read_capabilities();
    return true;
  }

  bool post(const Request& request) override {
    std::lock_guard guard(lock_);
    if (!connect()) return false;
    guint32 replaces = 0;
    if (auto it = ids_.find(request.identifier); it != ids_.end()) replaces = it->second;

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (!request.actions.empty()) {
      g_variant_builder_add(&actions, "s", kDefaultAction);
      g_variant_builder_add(&actions, "s", "");
    }
    for (const auto& action : request.actions) {
      g_variant_builder_add(&actions, "s", action.identifier.c_str());
      g_variant_builder_add(&actions, "s", action.title.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app::kDesktopEntry));
    // The program's notifications carry no sound: a service that would play
    // its own for every notification is asked not to.
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));

    std::string title = valid_text(request.title);
    std::string body = valid_text(request.body);
    // Where the service reads markup in bodies, a message's text stays text.
    if (body_markup_) {
      gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      body = escaped;
      g_free(escaped);
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kService, kObject, kInterface, "Notify",
        g_variant_new("(susssasa{sv}i)", kAppName, replaces, app::kIconName, title.c_str(), body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
      spdlog::info("the notification service did not take a notification: {}", error ? error->message : "");
      if (error) g_error_free(error);
      return false;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    if (replaces != 0 && replaces != id) requests_.erase(replaces);
    ids_[request.identifier] = id;
    requests_[id] = request.identifier;
    return true;
  }

  void withdraw(const std::string& request) override {
    std::lock_guard guard(lock_);
    auto it = ids_.find(request);
    if (it == ids_.end() || !bus_) return;
    guint32 id = it->second;
    ids_.erase(it);
    requests_.erase(id);
    g_dbus_connection_call(bus_, kService, kObject, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
  }

 private:
  // Connects once. Without a session bus address nothing is started to
  // provide one.
  bool connect() {
    if (bus_) return true;
    if (tried_) return false;
    tried_ = true;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || address[0] == '\0') return false;
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) {
      spdlog::info("no session bus for notifications: {}", error ? error->message : "");
      if (error) g_error_free(error);
      return false;
    }
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    return true;
  }

  void read_capabilities() {
    GVariant* reply = g_dbus_connection_call_sync(bus_, kService, kObject, kInterface, "GetCapabilities", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, nullptr);
    if (!reply) return;
    GVariantIter* iter = nullptr;
    const gchar* capability = nullptr;
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &capability)) {
      if (std::string_view(capability) == "body-markup") body_markup_ = true;
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer self_pointer) {
    auto* self = static_cast<DbusNotifier*>(self_pointer);
    std::string_view name = signal;
    Response respond;
    std::string request, action;
    {
      std::lock_guard guard(self->lock_);
      guint32 id = 0;
      if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const gchar* key = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &key);
        auto it = self->requests_.find(id);
        if (it == self->requests_.end()) return;
        request = it->second;
        action = key;
        respond = self->on_response_;
      } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        auto it = self->requests_.find(id);
        if (it == self->requests_.end()) return;
        self->ids_.erase(it->second);
        self->requests_.erase(it);
        return;
      } else {
        return;
      }
    }
    if (respond) respond(request, action);
  }

  std::mutex lock_;
  GDBusConnection* bus_ = nullptr;
  bool tried_ = false;
  bool body_markup_ = false;
  guint subscription_ = 0;
  std::map<std::string, guint32> ids_;       // request identifier -> notification id
  std::map<guint32, std::string> requests_;  // notification id -> request identifier
  Response on_response_;
};

}  // namespace

std::shared_ptr<Notifier> make_dbus_notifier() { return std::make_shared<DbusNotifier>(); }

}  // namespace ostrel::notify
