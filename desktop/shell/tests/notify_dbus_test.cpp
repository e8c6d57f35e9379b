// The freedesktop notifier against a stand-in notification service on a
// private session bus: requests as the service receives them (replacement
// of the same request, actions, escaped bodies, valid text), withdrawal,
// actions coming back as responses, and no bus at all.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/process.h"
#include "desktop/shell/notify_dbus.h"
#include "testing/setup_skip.h"

namespace ostrel::notify {
namespace {

constexpr char kIntrospection[] = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>)";

struct Received {
  guint32 replaces = 0;
  std::string title, body;
  std::vector<std::string> actions;
  std::map<std::string, std::string> hints;  // each hint's value in GVariant's text form
  std::string app, icon;
};

// The notification service, answering on its own thread and main context.
class FakeService {
 public:
  explicit FakeService(std::string address) : address_(std::move(address)) {
    thread_ = std::thread([this] { run(); });
    for (int i = 0; i < 500 && !ready_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~FakeService() {
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  bool ready() const { return ready_; }

  std::vector<Received> received() {
    std::lock_guard guard(lock_);
    return received_;
  }
  std::vector<guint32> closed() {
    std::lock_guard guard(lock_);
    return closed_;
  }
  void invoke_action(guint32 id, const std::string& key) {
    struct Job { FakeService* self; guint32 id; std::string key; };
    auto* job = new Job{this, id, key};
    g_main_context_invoke(context_, [](gpointer data) -> gboolean {
      auto* j = static_cast<Job*>(data);
      g_dbus_connection_emit_signal(j->self->bus_, nullptr, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "ActionInvoked",
                                    g_variant_new("(us)", j->id, j->key.c_str()), nullptr);
      g_dbus_connection_flush_sync(j->self->bus_, nullptr, nullptr);
      delete j;
      return G_SOURCE_REMOVE;
    }, job);
  }

 private:
  void run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(), static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&FakeService::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    ready_ = owned != nullptr;
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(info);
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<FakeService*>(self_pointer);
    std::string_view name = method;
    if (name == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "Notify") {
      const gchar *app, *icon, *title, *body;
      guint32 replaces = 0;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions, &hints,
                    &timeout);
      Received r{replaces, title, body, {}, {}, app, icon};
      const gchar* action = nullptr;
      while (g_variant_iter_loop(actions, "&s", &action)) r.actions.emplace_back(action);
      g_variant_iter_free(actions);
      GVariantIter hint_iter;
      g_variant_iter_init(&hint_iter, hints);
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      while (g_variant_iter_loop(&hint_iter, "{&sv}", &key, &value)) {
        gchar* printed = g_variant_print(value, FALSE);
        r.hints[key] = printed;
        g_free(printed);
      }
      g_variant_unref(hints);
      guint32 id = replaces != 0 ? replaces : ++self->next_id_;
      {
        std::lock_guard guard(self->lock_);
        self->received_.push_back(std::move(r));
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      {
        std::lock_guard guard(self->lock_);
        self->closed_.push_back(id);
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::string address_;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint32 next_id_ = 0;
  std::mutex lock_;
  std::vector<Received> received_;
  std::vector<guint32> closed_;
};

// A private message bus for one test, its address in the environment.
class PrivateBus {
 public:
  PrivateBus() {
    const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (previous) previous_ = previous;
    auto child = process::Child::spawn(
        {.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, .environment = {}});
    if (!child) return;
    daemon_.emplace(std::move(*child));
    auto line = daemon_->read_line(4096, process::Clock::now() + std::chrono::seconds(10));
    if (line.status != process::LineStatus::Line) return;
    address_ = line.line.substr(0, line.line.size() - 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    if (previous_) setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (daemon_) daemon_->kill();
  }
  const std::string& address() const { return address_; }

 private:
  std::optional<std::string> previous_;
  std::optional<process::Child> daemon_;
  std::string address_;
};

Request auto_reply(std::string body) {
  return Request{"ostrel-auto-reply-item", "ostrel-auto-replies", "ostrel-auto-reply",
                 category_actions("ostrel-auto-reply"), "Held reply", std::move(body)};
}

TEST(DbusNotifier, TalksToTheNotificationService) {
  if (!std::filesystem::exists("/usr/bin/dbus-daemon")) OSTREL_SKIP_UNLESS_SET_UP() << "dbus-daemon is not installed";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  FakeService service(bus.address());
  ASSERT_TRUE(service.ready());

  auto notifier = make_dbus_notifier();
  std::vector<std::pair<std::string, std::string>> responses;
  ASSERT_TRUE(notifier->install([&](const std::string& request, const std::string& action) {
    responses.emplace_back(request, action);
  }));

  EXPECT_TRUE(notifier->post(Request{"ostrel-reply-nudge", "ostrel-replies", std::nullopt, {}, "Replies", "Ana"}));
  EXPECT_TRUE(notifier->post(auto_reply("<b>Tom</b> & co")));
  EXPECT_TRUE(notifier->post(auto_reply(std::string("bad \xff text"))));
  auto received = service.received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].replaces, 0u);
  EXPECT_TRUE(received[0].actions.empty());
  EXPECT_EQ(received[1].body, "&lt;b&gt;Tom&lt;/b&gt; &amp; co");
  EXPECT_EQ(received[1].actions, (std::vector<std::string>{"default", "", "ostrel-auto-reply-review", "Review",
                                                           "ostrel-auto-reply-cancel", "Cancel"}));
  EXPECT_EQ(received[2].replaces, 2u) << "the same request replaces its notification";
  EXPECT_EQ(received[2].body, "bad \xef\xbf\xbd text");
  // Both kinds come up silently, as the program's notifications do on every
  // system, under the program's name, desktop entry and themed icon.
  for (const auto& r : received) {
    EXPECT_EQ(r.app, "Ostrel");
    EXPECT_EQ(r.icon, "ostrel");
    EXPECT_EQ(r.hints, (std::map<std::string, std::string>{{"desktop-entry", "'ostrel'"}, {"suppress-sound", "true"}}));
  }

  service.invoke_action(2, "ostrel-auto-reply-cancel");
  service.invoke_action(2, "default");
  service.invoke_action(77, "default");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (responses.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(responses, (std::vector<std::pair<std::string, std::string>>{
                           {"ostrel-auto-reply-item", "ostrel-auto-reply-cancel"},
                           {"ostrel-auto-reply-item", "default"}}));

  notifier->withdraw("ostrel-auto-reply-item");
  notifier->withdraw("ostrel-auto-reply-unknown");
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (service.closed().empty() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(service.closed(), std::vector<guint32>{2});
}

TEST(DbusNotifier, WithoutABusNothingIsShown) {
  const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::optional<std::string> kept = previous ? std::optional<std::string>(previous) : std::nullopt;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  auto notifier = make_dbus_notifier();
  EXPECT_FALSE(notifier->install([](const std::string&, const std::string&) {}));
  EXPECT_FALSE(notifier->post(auto_reply("body")));
  if (kept) setenv("DBUS_SESSION_BUS_ADDRESS", kept->c_str(), 1);
}

}  // namespace
}  // namespace ostrel::notify
