#include "native/input_x11/focus_role.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace ostrel::computer_input::x11 {

namespace {

constexpr char kRegistry[] = "org.a11y.atspi.Registry";
constexpr char kRootPath[] = "/org/a11y/atspi/accessible/root";
constexpr char kAccessible[] = "org.a11y.atspi.Accessible";
constexpr char kCollection[] = "org.a11y.atspi.Collection";
// For an app that cannot search its own tree: how many of its objects are
// asked one by one before the focus counts as unknown.
constexpr std::size_t kMaxObjectsAsked = 2'000;

struct Unref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
};
using Variant = std::unique_ptr<GVariant, Unref>;
using Bus = std::unique_ptr<GDBusConnection, Unref>;

struct Object {
  std::string name;
  std::string path;
};

class Asker {
 public:
  Asker(GDBusConnection* bus, std::chrono::milliseconds limit) : bus_(bus), limit_(static_cast<int>(limit.count())) {}

  // Null when the call failed or was not answered in time; takes `params`.
  Variant call(const std::string& name, const std::string& path, const char* interface, const char* method,
               GVariant* params, const char* reply) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(bus_, name.c_str(), path.c_str(), interface, method, params,
                                                   G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NO_AUTO_START, limit_,
                                                   nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return Variant(answer);
  }

  std::optional<std::vector<Object>> children(const Object& of) {
    Variant answer = call(of.name, of.path, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!answer) return std::nullopt;
    return objects_in(answer.get());
  }

  std::optional<std::uint32_t> pid_of(const std::string& connection) {
    Variant answer = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", g_variant_new("(s)", connection.c_str()), "(u)");
    if (!answer) return std::nullopt;
    std::uint32_t pid = 0;
    g_variant_get(answer.get(), "(u)", &pid);
    return pid;
  }

  // Whether the object's state holds `state`; nothing when unanswered.
  std::optional<bool> has_state(const Object& of, AtspiStateType state) {
    Variant answer = call(of.name, of.path, kAccessible, "GetState", nullptr, "(au)");
    if (!answer) return std::nullopt;
    GVariant* words = g_variant_get_child_value(answer.get(), 0);
    gsize count = 0;
    const auto* bits = static_cast<const std::uint32_t*>(g_variant_get_fixed_array(words, &count, sizeof(std::uint32_t)));
    const auto word = static_cast<gsize>(state) / 32;
    const bool set = word < count && (bits[word] & (1u << (static_cast<unsigned>(state) % 32))) != 0;
    g_variant_unref(words);
    return set;
  }

  std::optional<std::uint32_t> role_of(const Object& of) {
    Variant answer = call(of.name, of.path, kAccessible, "GetRole", nullptr, "(u)");
    if (!answer) return std::nullopt;
    std::uint32_t role = 0;
    g_variant_get(answer.get(), "(u)", &role);
    return role;
  }

  // The first focused descendant of `within`, searched by the app itself.
  // Nothing when the app cannot search; an empty list when it found none.
  std::optional<std::vector<Object>> focused_below(const Object& within) {
    GVariantBuilder states, attributes, roles, interfaces;
    g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
    std::uint32_t words[2] = {0, 0};
    words[ATSPI_STATE_FOCUSED / 32] |= 1u << (ATSPI_STATE_FOCUSED % 32);
    for (std::uint32_t w : words) g_variant_builder_add(&states, "i", static_cast<gint32>(w));
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
    for (int i = 0; i < 4; ++i) g_variant_builder_add(&roles, "i", 0);
    g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
    GVariant* params = g_variant_new("((aiia{ss}iaiiasib)uib)", &states, ATSPI_Collection_MATCH_ALL, &attributes,
                                     ATSPI_Collection_MATCH_ALL, &roles, ATSPI_Collection_MATCH_ALL, &interfaces,
                                     ATSPI_Collection_MATCH_ALL, FALSE, ATSPI_Collection_SORT_ORDER_CANONICAL, 1,
                                     // Without `traverse` only the direct children are searched.
                                     TRUE);
    Variant answer = call(within.name, within.path, kCollection, "GetMatches", params, "(a(so))");
    if (!answer) return std::nullopt;
    return objects_in(answer.get());
  }

 private:
  static std::vector<Object> objects_in(GVariant* answer) {
    std::vector<Object> out;
    GVariantIter* list = nullptr;
    g_variant_get(answer, "(a(so))", &list);
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(list, "(&s&o)", &name, &path)) out.push_back({name, path});
    g_variant_iter_free(list);
    return out;
  }

  GDBusConnection* bus_;
  int limit_;
};

// The focused object below `within`, asked object by object, for an app
// whose objects cannot search themselves; bounded, so a huge window counts
// as unknown rather than holding the check.
std::optional<Object> walk_for_focus(Asker& ask, const Object& within) {
  std::deque<Object> queue{within};
  std::size_t asked = 0;
  while (!queue.empty()) {
    if (++asked > kMaxObjectsAsked) return std::nullopt;
    Object next = std::move(queue.front());
    queue.pop_front();
    auto focused = ask.has_state(next, ATSPI_STATE_FOCUSED);
    if (!focused) continue;
    if (*focused && asked > 1) return next;
    auto kids = ask.children(next);
    if (!kids) continue;
    for (auto& kid : *kids) queue.push_back(std::move(kid));
  }
  return std::nullopt;
}

std::optional<bool> focused_in_app(Asker& ask, const Object& app) {
  auto windows = ask.children(app);
  if (!windows) return std::nullopt;
  std::vector<Object> active;
  for (const auto& window : *windows) {
    if (ask.has_state(window, ATSPI_STATE_ACTIVE).value_or(false)) active.push_back(window);
  }
  // A window manager that leaves no window marked active: the whole app.
  if (active.empty()) active.push_back(app);
  for (const auto& within : active) {
    std::optional<Object> focus;
    if (auto found = ask.focused_below(within)) {
      if (!found->empty()) focus = found->front();
    } else {
      focus = walk_for_focus(ask, within);
    }
    if (!focus) continue;
    auto role = ask.role_of(*focus);
    if (!role) return std::nullopt;
    return *role == ATSPI_ROLE_PASSWORD_TEXT;
  }
  return std::nullopt;
}

Bus open_bus(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(), static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return Bus(bus);
}

}  // namespace

std::string accessibility_bus_address(std::chrono::milliseconds call_limit) {
  if (const char* named = std::getenv("AT_SPI_BUS_ADDRESS"); named != nullptr && named[0] != '\0') return named;
  GError* error = nullptr;
  Bus session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (error != nullptr) g_error_free(error);
  if (!session) return {};
  Asker ask(session.get(), call_limit);
  Variant reply = ask.call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)");
  if (!reply) return {};
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return text != nullptr ? text : "";
}

bool accessibility_bus_reachable(std::chrono::milliseconds call_limit) {
  const std::string address = accessibility_bus_address(call_limit);
  return !address.empty() && open_bus(address) != nullptr;
}

std::optional<bool> focused_is_password(std::int32_t pid, std::chrono::milliseconds call_limit) {
  if (pid <= 0) return std::nullopt;
  const std::string address = accessibility_bus_address(call_limit);
  if (address.empty()) return std::nullopt;
  Bus bus = open_bus(address);
  if (!bus) return std::nullopt;
  Asker ask(bus.get(), call_limit);
  auto apps = ask.children({kRegistry, kRootPath});
  if (!apps) return std::nullopt;
  for (const auto& app : *apps) {
    if (ask.pid_of(app.name) != static_cast<std::uint32_t>(pid)) continue;
    if (auto secure = focused_in_app(ask, app)) return secure;
  }
  return std::nullopt;
}

}  // namespace ostrel::computer_input::x11
