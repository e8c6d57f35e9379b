#include <atomic>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "bridge_fixture.h"

namespace ostrel::app::testing {
namespace {

using json::Json;

Json value_of(const CommandReply& r) { return r ? std::get<Json>(*r) : Json("error: " + r.error()); }

TEST(Router, UnknownNamesAreRefusedWithTheNameAsCalled) {
  Bridge b;
  b.table.serve("greet", echo_sync());
  for (std::string name : {"Greet", "greet ", " greet", "GREET", "gree", "greetx", ""}) {
    EXPECT_EQ(b.error_of(name, {{"name", "x"}}), "Command " + name + " not found") << "'" << name << "'";
  }
  EXPECT_TRUE(b.call("greet", {{"name", "x"}}).has_value());
}

struct ArgCase {
  const char* name;
  const char* command;
  Json args;
  std::string expected;  // the error text, or the echoed arguments as JSON
};

TEST(Router, ExtractsArgumentsByTheirKinds) {
  Bridge b;
  b.table.serve("read_desktop_contacts", echo_async());
  b.table.serve("get_recent_events", echo_sync());
  b.table.serve("contact_conversations", echo_async());
  b.table.serve("set_shared_web", echo_async());
  b.table.serve("whatsapp_web_accounts", echo_async());
  b.table.serve("ostrel_messages_set_busy", echo_async());
  b.table.serve("telegram_live_set_credentials", echo_async());
  b.table.serve("practice_character", echo_async());

  const std::string contacts = "`offset` for command `read_desktop_contacts`: ";
  const ArgCase cases[] = {
      {"optional null is like absent", "read_desktop_contacts",
       {{"expectedOwner", "o"}, {"query", ""}, {"offset", 0}, {"instagramOnly", nullptr}},
       R"({"expectedOwner":"o","offset":0,"query":""})"},
      {"extra and injected-looking keys are ignored", "read_desktop_contacts",
       {{"expectedOwner", "o"}, {"query", "q"}, {"offset", 5}, {"app", 1}, {"state", "x"}, {"zzz", true}},
       R"({"expectedOwner":"o","offset":5,"query":"q"})"},
      {"float for an integer", "read_desktop_contacts", {{"expectedOwner", "o"}, {"query", ""}, {"offset", 3.0}},
       "invalid args " + contacts + "invalid type: floating point `3.0`, expected u64"},
      {"string for an integer", "read_desktop_contacts", {{"expectedOwner", "o"}, {"query", ""}, {"offset", "3"}},
       "invalid args " + contacts + "invalid type: string \"3\", expected u64"},
      {"negative unsigned", "read_desktop_contacts", {{"expectedOwner", "o"}, {"query", ""}, {"offset", -1}},
       "invalid args " + contacts + "invalid value: integer `-1`, expected u64"},
      {"null for a required key", "read_desktop_contacts", {{"expectedOwner", "o"}, {"query", ""}, {"offset", nullptr}},
       "invalid args " + contacts + "invalid type: null, expected u64"},
      {"first bad argument in declared order", "read_desktop_contacts",
       {{"offset", "x"}, {"query", 1}, {"includeAvatars", 2}},
       "invalid args `expectedOwner` for command `read_desktop_contacts`: command read_desktop_contacts missing "
       "required key expectedOwner"},
      {"optional of the wrong kind", "read_desktop_contacts",
       {{"expectedOwner", "o"}, {"query", ""}, {"offset", 1}, {"includeAvatars", "yes"}},
       "invalid args `includeAvatars` for command `read_desktop_contacts`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"int32 above its range", "get_recent_events", {{"limit", 2147483648LL}},
       "invalid args `limit` for command `get_recent_events`: invalid value: integer `2147483648`, expected i32"},
      {"int32 at its lower end", "get_recent_events", {{"limit", -2147483648LL}}, R"({"limit":-2147483648})"},
      {"missing required key", "contact_conversations", {{"expectedOwner", "o"}},
       "invalid args `personId` for command `contact_conversations`: command contact_conversations missing required "
       "key personId"},
      {"any JSON accepts null", "contact_conversations", {{"expectedOwner", "o"}, {"personId", "p"}, {"accessModes", nullptr}},
       R"({"accessModes":null,"expectedOwner":"o","personId":"p"})"},
      {"object with its fields", "set_shared_web",
       {{"expectedOwner", "o"}, {"page", "p"}, {"visible", true}, {"bounds", {{"x", 1}, {"y", 2.5}, {"width", 3}, {"height", 4}}}},
       R"({"bounds":{"height":4,"width":3,"x":1,"y":2.5},"expectedOwner":"o","page":"p","visible":true})"},
      {"object missing a field", "set_shared_web",
       {{"expectedOwner", "o"}, {"page", "p"}, {"visible", true}, {"bounds", {{"x", 1}, {"y", 2}, {"width", 3}}}},
       "invalid args `bounds` for command `set_shared_web`: invalid value: map, expected struct with fields `x`, `y`, "
       "`width`, `height`"},
      {"word outside its set", "whatsapp_web_accounts", {{"expectedOwner", "o"}, {"action", "delete"}},
       "invalid args `action` for command `whatsapp_web_accounts`: invalid value: string \"delete\", expected one of "
       "`list`, `add`, `open`, `close`, `forget`"},
      {"UUID form", "whatsapp_web_accounts", {{"expectedOwner", "o"}, {"action", "open"}, {"id", "not-a-uuid"}},
       "invalid args `id` for command `whatsapp_web_accounts`: invalid value: string \"not-a-uuid\", expected a UUID"},
      {"pairs of integers", "ostrel_messages_set_busy",
       {{"expectedOwner", "o"}, {"fromMs", 1}, {"toMs", 2}, {"busy", {{1, 2}, {3, 4}}}},
       R"({"busy":[[1,2],[3,4]],"expectedOwner":"o","fromMs":1,"toMs":2})"},
      {"a pair of three", "ostrel_messages_set_busy",
       {{"expectedOwner", "o"}, {"fromMs", 1}, {"toMs", 2}, {"busy", {{1, 2, 3}}}},
       "invalid args `busy` for command `ostrel_messages_set_busy`: invalid value: sequence, expected a tuple of size 2"},
      {"signed 64-bit", "telegram_live_set_credentials", {{"expectedOwner", "o"}, {"apiId", -5}, {"apiHash", "h"}},
       R"({"apiHash":"h","apiId":-5,"expectedOwner":"o"})"},
      {"array of objects", "practice_character",
       {{"expectedOwner", "o"}, {"characterId", "c"}, {"conversation", {{{"mine", true}, {"text", 7}}}}, {"runtimeId", "r"}},
       "invalid args `conversation` for command `practice_character`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    auto reply = b.call(c.command, c.args);
    std::string got = reply ? json::dump(std::get<Json>(*reply)) : reply.error();
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(Router, BytesPayloadIsRefusedForKeyedArguments) {
  Bridge b;
  b.table.serve("greet", echo_sync());
  auto promise = std::make_shared<std::promise<CommandReply>>();
  b.entry.invoke(Call{"greet", RawPayload{"raw"}, "main", builtin_page(),
                      [promise](CommandReply r) { promise->set_value(std::move(r)); }});
  auto reply = promise->get_future().get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "invalid args `name` for command `greet`: command greet expected a value for key name but the IPC call "
            "used a bytes payload");
}

TEST(Router, BodyFailuresAndUnbuiltAreasAnswerTexts) {
  Bridge b;
  b.table.serve("sign_in_ostrel_password", AsyncBody([](const CommandCall&, const Args&) -> boost::asio::awaitable<CommandReply> {
                  co_return std::unexpected(std::string("Sign in to Ostrel first"));
                }));
  b.table.serve("overnight_cancel", SyncBody([](const CommandCall&, const Args&) -> CommandReply {
                  throw std::runtime_error("boom");
                }));
  EXPECT_EQ(b.error_of("sign_in_ostrel_password", {{"identifier", "a"}, {"password", "b"}}), "Sign in to Ostrel first");
  EXPECT_EQ(b.error_of("overnight_cancel", Json::object()), kCommandFailedText);
  EXPECT_EQ(b.error_of("desktop_archive_status", {{"expectedOwner", "o"}}), "The local store is not available yet");
  EXPECT_EQ(b.error_of("get_dashboard_stats", Json::object()), "The local assistant is not available yet");
  // Arguments are checked before the missing body is reported.
  EXPECT_EQ(b.error_of("desktop_archive_status", Json::object()),
            "invalid args `expectedOwner` for command `desktop_archive_status`: command desktop_archive_status "
            "missing required key expectedOwner");
}

TEST(Router, SynchronousCommandsReplyBeforeRouteReturnsAndAsynchronousOnesLater) {
  Bridge b;
  std::atomic<bool> release{false};
  b.table.serve("greet", echo_sync());
  b.table.serve("overnight_status", AsyncBody([&release](const CommandCall&, const Args& a) -> boost::asio::awaitable<CommandReply> {
                  while (!release.load()) {
                    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(5));
                    co_await t.async_wait(boost::asio::use_awaitable);
                  }
                  co_return a.values();
                }));
  std::optional<CommandReply> sync_reply, async_reply;
  std::mutex lock;
  Call sync_call{"greet", Json{{"name", "n"}}, "main", builtin_page(), [&](CommandReply r) { sync_reply = std::move(r); }};
  ASSERT_TRUE(b.router.route(sync_call));
  EXPECT_TRUE(sync_reply.has_value());

  std::promise<CommandReply> done;
  Call async_call{"overnight_status", Json{{"expectedOwner", "o"}}, "main", builtin_page(),
                  [&](CommandReply r) { done.set_value(std::move(r)); }};
  ASSERT_TRUE(b.router.route(async_call));
  auto future = done.get_future();
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release = true;
  EXPECT_EQ(value_of(future.get()), Json({{"expectedOwner", "o"}}));

  // An argument failure of an asynchronous command also arrives from its task.
  EXPECT_EQ(b.error_of("overnight_status", Json::object()),
            "invalid args `expectedOwner` for command `overnight_status`: command overnight_status missing required key "
            "expectedOwner");
}

TEST(Router, AsynchronousCallsMayFinishInReverseOrder) {
  Bridge b;
  b.table.serve("ostrel_ai_usage_check", AsyncBody([](const CommandCall&, const Args& a) -> boost::asio::awaitable<CommandReply> {
                  auto wait = a.text("runtime") == "slow" ? std::chrono::milliseconds(200) : std::chrono::milliseconds(1);
                  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, wait);
                  co_await t.async_wait(boost::asio::use_awaitable);
                  co_return a.values();
                }));
  std::mutex lock;
  std::vector<std::string> order;
  std::promise<void> both;
  auto record = [&](CommandReply r) {
    std::lock_guard g(lock);
    order.push_back(std::get<Json>(*r)["runtime"]);
    if (order.size() == 2) both.set_value();
  };
  b.entry.invoke(Call{"ostrel_ai_usage_check", Json{{"runtime", "slow"}}, "main", builtin_page(), record});
  b.entry.invoke(Call{"ostrel_ai_usage_check", Json{{"runtime", "fast"}}, "main", builtin_page(), record});
  both.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

struct GuardCase {
  const char* name;
  std::string label;
  std::optional<std::string> url;
  std::string command;
  bool admitted;
};

TEST(WindowGuard, AdmitsOnlyTheBuiltInInterfaceOfItsOwnWebViews) {
  Bridge b;
  b.table.serve("greet", echo_sync());
  b.table.serve("quick_ask_hide", echo_async());
  const std::string page = builtin_page();
  const GuardCase cases[] = {
      {"main", "main", page, "greet", true},
      {"settings", "settings", std::string(kAssetOrigin) + "/settings", "greet", true},
      {"origin alone", "main", std::string(kAssetOrigin), "greet", true},
      {"quick ask own command", "quick-ask", page, "quick_ask_hide", true},
      {"quick ask other command", "quick-ask", page, "greet", false},
      {"embedded screen", "shared-web", page, "greet", false},
      {"embedded screen quick ask command", "shared-web", page, "quick_ask_hide", false},
      {"other origin in main", "main", "https://example.com/", "greet", false},
      {"look-alike host", "main", std::string(kAssetOrigin) + ".evil/index.html", "greet", false},
      {"deep-link scheme", "main", "ostrel://localhost/index.html", "greet", false},
      {"unreadable address", "main", std::nullopt, "greet", false},
  };
  for (const auto& c : cases) {
    auto reply = b.call(c.command, c.command == "greet" ? Json{{"name", "n"}} : Json::object(), c.label, c.url);
    if (c.admitted) {
      EXPECT_TRUE(reply.has_value()) << c.name;
    } else {
      ASSERT_FALSE(reply.has_value()) << c.name;
      EXPECT_EQ(reply.error(), shared_web::kRefusedText) << c.name;
    }
  }
}

}  // namespace
}  // namespace ostrel::app::testing
