// Deep links: the destination rules as a table of links, the address reader
// against Node's `URL` on the same inputs, and the opened-address path
// through the pending link, the `main` window and its event.
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/process.h"
#include "desktop/app/command_table.h"
#include "testing/program_states.h"
#include "desktop/app/router.h"
#include "desktop/app/app_config.h"
#include "desktop/shell/deep_links.h"
#include "desktop/shell/web_address.h"
#include "testing/fake_shell.h"
#include "testing/setup_skip.h"

namespace ostrel::deep_links {
namespace {

using json::Json;

constexpr char kHost[] = "ostrel.app";

struct LinkCase {
  std::string link;
  std::optional<Destination> expected;
};

std::string h(std::string_view rest) { return "https://ostrel.app" + std::string(rest); }

TEST(DeepLinkDestination, FollowsTheRules) {
  std::vector<LinkCase> cases = {
      {h("/home"), Destination{"today", "/home"}},
      {"https://www.ostrel.app/contacts/abc?x=1&y=a%20b#top", Destination{"contacts", "/contacts/abc?x=1&y=a+b#top"}},
      {"https://ostrel.app:443/inbox", Destination{"inbox", "/inbox"}},
      {"HTTPS://OSTREL.APP/inbox", Destination{"inbox", "/inbox"}},
      {"https://ostrel.app:8443/inbox", std::nullopt},
      {"http://ostrel.app/inbox", std::nullopt},
      {"https://me@ostrel.app/inbox", std::nullopt},
      {"https://me:pw@ostrel.app/inbox", std::nullopt},
      {"https://other.app/inbox", std::nullopt},
      {"https://app.ostrel.app/inbox", std::nullopt},
      {h("/Inbox"), std::nullopt},
      {h("/"), std::nullopt},
      {"https://ostrel.app", std::nullopt},
      {h("/other"), std::nullopt},
      {h("/home/../admin"), std::nullopt},
      {h("/home/./x"), std::nullopt},
      {h("/inbox/x/.."), Destination{"inbox", "/inbox/"}},
      {h("/home/.."), std::nullopt},
      {h("/contacts%2Fx"), std::nullopt},
      {h("/contacts%2fx"), std::nullopt},
      {h("/contacts%5Cx"), std::nullopt},
      {h("/contacts/%2E%2E/x"), std::nullopt},
      {h("/contacts\\x"), std::nullopt},
      {h("/in\tbox"), std::nullopt},
      {h("/inbox\n"), std::nullopt},
      {h("/inbox\r"), std::nullopt},
      {h("/inbox\x7f"), std::nullopt},
      {h("/inbox\xc2\x85"), std::nullopt},
      {h("/inbox?Code=1"), std::nullopt},
      {h("/inbox?x=1&REDIRECT_URI=a"), std::nullopt},
      {h("/inbox?access%5Ftoken=a"), std::nullopt},
      {h("/inbox?next"), std::nullopt},
      {h("/inbox?x=code"), Destination{"inbox", "/inbox?x=code"}},
      {h("/inbox#a=b"), std::nullopt},
      {h("/inbox#a%20b"), std::nullopt},
      {h("/inbox#top"), Destination{"inbox", "/inbox#top"}},
      {h("/integrations"), Destination{"integrations", "/integrations"}},
      {h("/integrations/"), Destination{"integrations", "/integrations/"}},
      {h("/integrations/import"), Destination{"web", "/integrations/import"}},
      {h("/integrations/other"), std::nullopt},
      {h("/integrations/import/x"), std::nullopt},
      {h("/inbox?"), Destination{"inbox", "/inbox"}},
      {h("/inbox?&&"), Destination{"inbox", "/inbox"}},
      {h("/inbox?a&b=&c=d=e"), Destination{"inbox", "/inbox?a=&b=&c=d%3De"}},
      {h("/e/x y"), Destination{"web", "/e/x%20y"}},
      {h("/my-people/1?q=caf%C3%A9"), Destination{"web", "/my-people/1?q=caf%C3%A9"}},
      {h("/timeline"), Destination{"timeline", "/timeline"}},
      {h("/calendar/2026"), Destination{"calendar", "/calendar/2026"}},
      {"ostrel://open?url=" + std::string("https%3A%2F%2Fostrel.app%2Fcalendar"), std::nullopt},
      {h("/inbox") + std::string(kMaxLinkBytes - h("/inbox").size(), 'x'), std::nullopt},
      {h("/inbox/") + std::string(kMaxLinkBytes - h("/inbox/").size(), 'x'),
       Destination{"inbox", "/inbox/" + std::string(kMaxLinkBytes - h("/inbox/").size(), 'x')}},
      {h("/inbox/") + std::string(kMaxLinkBytes + 1 - h("/inbox/").size(), 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(destination(c.link, kHost), c.expected) << c.link;
  }
}

// A service served plain on this computer: its links carry its own origin,
// and the public form of its host still counts; nothing else on that host.
TEST(DeepLinkDestination, TakesTheServiceOwnOrigin) {
  const std::string origin = "http://localhost:44863";
  std::vector<LinkCase> cases = {
      {"http://localhost:44863/calendar", Destination{"calendar", "/calendar"}},
      {"http://LOCALHOST:44863/contacts/abc?x=1#top", Destination{"contacts", "/contacts/abc?x=1#top"}},
      {"https://localhost/calendar", Destination{"calendar", "/calendar"}},
      {"http://localhost:44864/calendar", std::nullopt},
      {"http://localhost/calendar", std::nullopt},
      {"https://localhost:44863/calendar", std::nullopt},
      {"http://127.0.0.1:44863/calendar", std::nullopt},
      {"http://me@localhost:44863/calendar", std::nullopt},
      {"http://localhost:44863/signin", std::nullopt},
      {"http://localhost:44863/inbox?next=x", std::nullopt},
      {"http://localhost:44863/contacts%2Fx", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(destination(c.link, "localhost", origin), c.expected) << c.link;
  }
  // Without an origin, or with the built-in one, only the public form.
  EXPECT_EQ(destination("http://localhost:44863/calendar", "localhost", ""), std::nullopt);
  EXPECT_EQ(destination("http://ostrel.app/inbox", kHost, "https://ostrel.app"), std::nullopt);
  EXPECT_EQ(destination(h("/inbox"), kHost, "https://ostrel.app"), (Destination{"inbox", "/inbox"}));
}

// The address reader and the form encoding against Node's `URL` and
// `URLSearchParams` on the same texts.
TEST(WebAddress, ReadsAsNodeDoes) {
  const std::filesystem::path node = "/usr/bin/node";
  if (!std::filesystem::exists(node)) OSTREL_SKIP_UNLESS_SET_UP() << "node is not installed";
  std::vector<std::string> inputs = {
      "https://ostrel.app/home",
      "HTTPS://WWW.Ostrel.APP:443/a/b?c=d#e",
      "https://ostrel.app:8443/x",
      "https://ostrel.app:/x",
      "https://ostrel.app:99999/x",
      "https://ostrel.app:12a/x",
      "https:ostrel.app/x",
      "https:\\\\ostrel.app\\a\\b",
      "https:///ostrel.app//a",
      "  https://ostrel.app/x  ",
      "https://ostr\tel.app/x\n",
      "https://u:p@ostrel.app/x",
      "https://u@ostrel.app/x",
      "https://@ostrel.app/x",
      "https://a@b@ostrel.app/x",
      "https://u:@ostrel.app/",
      "https://ostrel.app?x",
      "https://ostrel.app#x",
      "https://ostrel.app/a/./b/../c",
      "https://ostrel.app/a/%2e/b/%2E%2e/c",
      "https://ostrel.app/a/..",
      "https://ostrel.app/a/.",
      "https://ostrel.app/..",
      "https://ostrel.app/a b/\"c\"/<d>/{e}/`f`/^g/|h|",
      "https://ostrel.app/q?a b'\"<>`{}^|#f g\"<>`'{",
      "https://ostrel.app/%zz/%41",
      "https://ostrel.app/caf\xc3\xa9?caf\xc3\xa9#caf\xc3\xa9",
      "https://ost%72el.app/x",
      "https://OSTREL.app./x",
      "https://ostrel app/x",
      "https://ostrel<app/x",
      "https://ost%25rel.app/",
      "https://",
      "https://:443/x",
      "http://ostrel.app:80/x",
      "ostrel://open?url=https%3A%2F%2Fostrel.app%2Fcalendar",
      "ostrel://open/?url=x#f",
      "ostrel://OPEN:8080/x?y",
      "ostrel://u:p@open/",
      "ostrel:open?url=x",
      "ostrel://open/a/../b/./c",
      "ostrel://op en/",
      "ostrel://open\\x/y",
      "ostrel://open/a\\b",
      "ostrel:///x",
      "Ostrel://Open",
      "1ostrel://open",
      "ostrel",
      "/relative/path",
      "",
      "wss://relay.example.ts.net/v1",
      "WS://LOCALHOST:8080/v1",
      "ws://relay.example.ts.net:80/",
      "wss://relay.example.ts.net:443/",
      "ws://127.1/x",
      "ws://0x7f.1/",
      "ws://0177.0.0.1/",
      "ws://2130706433/",
      "ws://127.0.0.1./",
      "ws://100.64.0.0x1/",
      "ws://0x/",
      "ws://256.0.0.1/",
      "ws://1.2.3.4.5/",
      "ws://1..2/",
      "ws://0x100000000/",
      "ws://1.2.3.09/",
      "ws://1.2.65536/",
      "https://1.2.3.256/",
      "https://999999999999/",
      "https://a.0x1g/",
      "ws://[::1]:9000/v1",
      "ws://[0:0:0:0:0:0:0:1]/",
      "ws://[1:0:0:2:0:0:0:3]/",
      "ws://[1:0:0:2:0:0:3:4]/",
      "ws://[ABCD::0]/",
      "ws://[::]/",
      "ws://[1::]/",
      "ws://[::1:2:3:4:5:6:7]/",
      "ws://[::1:2:3:4:5:6:7:8]/",
      "ws://[1:2:3:4:5:6:7:8]/",
      "ws://[1:2:3:4:5:6:7]/",
      "ws://[1:2:3:4::5:6:7:8]/",
      "ws://[::1/",
      "ws://[g::1]/",
      "ws://[1:::2]/",
      "ws://[:1]/",
      "ws://[1:]/",
      "ws://[12345::]/",
  };
  std::vector<std::string> queries = {"a=1&b=2", "a b=c+d", "x=%20%2B%zz", "&&a&=b&c==", "k=caf\xc3\xa9&~!*'()=;/"};

  Json request = {{"urls", inputs}, {"queries", queries}};
  std::string script = R"(
    let text = '';
    process.stdin.on('data', (d) => { text += d; });
    process.stdin.on('end', () => {
      const request = JSON.parse(text);
      for (const u of request.urls) {
        let href = null;
        try { href = new URL(u).href; } catch (e) {}
        process.stdout.write(JSON.stringify(href) + '\n');
      }
      for (const q of request.queries) {
        process.stdout.write(JSON.stringify(new URLSearchParams(q).toString()) + '\n');
      }
    });
  )";
  auto child = process::Child::spawn({.argv = {node.string(), "-e", script}, .environment = {}});
  ASSERT_TRUE(child) << child.error();
  auto deadline = process::Clock::now() + std::chrono::seconds(20);
  ASSERT_TRUE(child->write_stdin(request.dump(), deadline));
  child->close_stdin();

  for (const auto& input : inputs) {
    auto line = child->read_line(1 << 16, deadline);
    ASSERT_EQ(line.status, process::LineStatus::Line);
    Json expected = Json::parse(line.line);
    auto ours = web_address::parse(input);
    if (expected.is_null()) {
      EXPECT_FALSE(ours) << input << " read as " << ours->serialise();
    } else {
      ASSERT_TRUE(ours) << input << " refused; node reads " << expected.get<std::string>();
      EXPECT_EQ(ours->serialise(), expected.get<std::string>()) << input;
    }
  }
  for (const auto& query : queries) {
    auto line = child->read_line(1 << 16, deadline);
    ASSERT_EQ(line.status, process::LineStatus::Line);
    EXPECT_EQ(web_address::form_encode(web_address::form_decode(query)), Json::parse(line.line).get<std::string>())
        << query;
  }
  EXPECT_EQ(child->wait(deadline).value_or(-1), 0);
}

app::AppOptions with_service(std::optional<std::string> service) {
  app::AppOptions options;
  options.account_service = std::move(service);
  return options;
}

struct Program {
  explicit Program(std::optional<std::string> service = std::nullopt) : service_options(with_service(std::move(service))) {
    ostrel::testing::register_program_states(core->states);
    register_commands(table);
  }
  app::AppOptions service_options;
  testing::FakeShell shell;
  std::shared_ptr<app::AppCore> core = std::make_shared<app::AppCore>(shell, service_options);
  app::AppHandle app{core};
  app::CommandTable table;
  app::Router router{table, app};

  ~Program() { core->shut_down(); }

  app::CommandReply call(const std::string& command, Json args) {
    auto promise = std::make_shared<std::promise<app::CommandReply>>();
    auto answer = promise->get_future();
    app::Call call{command, std::move(args), "main", std::nullopt,
                   [promise](app::CommandReply r) { promise->set_value(std::move(r)); }};
    EXPECT_TRUE(router.route(call));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return answer.get();
  }
  Json value(const std::string& command, Json args) {
    auto reply = call(command, std::move(args));
    EXPECT_TRUE(reply) << (reply ? "" : reply.error());
    return reply ? std::get<Json>(*reply) : Json();
  }
  std::size_t link_events() {
    std::size_t n = 0;
    for (const auto& e : shell.events()) {
      if (e.event == kOpenLinkEvent && e.target == std::optional<std::string>("main") && e.payload.is_null()) ++n;
    }
    return n;
  }
};

const Json kNotAccountPage = {{"refused", true}, {"reason", "not-account-page"}};
const Json kCarriesSignIn = {{"refused", true}, {"reason", "sign-in"}};

std::string opener(std::string_view encoded_url, std::string_view extra = "", std::string_view path = "") {
  return "ostrel://open" + std::string(path) + "?url=" + std::string(encoded_url) + std::string(extra);
}

TEST(DeepLinkReceive, OpenerAddressesAndLimits) {
  const std::string calendar = "https%3A%2F%2Fostrel.app%2Fcalendar";
  struct Case {
    std::string address;
    bool accepted;
  };
  std::vector<Case> cases = {
      {opener(calendar), true},
      {opener(calendar, "", "/"), true},
      {"ostrel://open?url=https://ostrel.app/calendar", true},
      {opener(calendar, "&x=1"), false},
      {"ostrel://open:8080?url=" + calendar, false},
      {opener(calendar, "#top"), false},
      {opener(calendar, "", "/x"), false},
      {"ostrel://u@open?url=" + calendar, false},
      {"ostrel://other?url=" + calendar, false},
      {"ostrel://open?URL=" + calendar, false},
      {"ostrel://open", false},
      {opener("https%3A%2F%2Fostrel.app%2Fsignin"), false},
      {"https://ostrel.app/calendar", true},
      {"http://ostrel.app/calendar", false},
      {"mailto:me@ostrel.app", false},
      {"not an address", false},
      {"https://ostrel.app/calendar#" + std::string(kMaxOpenedAddressBytes - 28, 'x'), false},
  };
  for (const auto& c : cases) {
    Program p;
    (void)p.shell.create_window(app::program_config().windows.front());
    p.shell.hide_window("main");
    receive(p.app, {c.address});
    Json taken = p.value("take_ostrel_link", Json::object());
    // A refused address is not dropped without a word: `main` comes forward
    // and its take says the link was refused.
    const Json expected = c.accepted ? Json{{"page", "calendar"}, {"path", "/calendar"}} : kNotAccountPage;
    EXPECT_EQ(taken, expected) << c.address.substr(0, 80);
    EXPECT_EQ(p.link_events(), 1u) << c.address.substr(0, 80);
    EXPECT_TRUE(p.shell.window("main")->visible) << c.address.substr(0, 80);
    EXPECT_TRUE(p.value("take_ostrel_link", Json::object()).is_null()) << c.address.substr(0, 80);
  }
}

// The local account service's own address, as "Open in browser" names it,
// is taken from an opener address and from the interface.
TEST(DeepLinkReceive, TheServiceOwnAddressIsTaken) {
  Program p("http://localhost:44863");
  (void)p.shell.create_window(app::program_config().windows.front());
  receive(p.app, {"ostrel://open?url=http%3A%2F%2Flocalhost%3A44863%2Fcalendar"});
  EXPECT_EQ(p.value("take_ostrel_link", Json::object()), (Json{{"page", "calendar"}, {"path", "/calendar"}}));
  EXPECT_EQ(p.value("open_ostrel_link", {{"url", "http://localhost:44863/contacts?desktop=web"}}), Json(true));
  EXPECT_EQ(p.value("take_ostrel_link", Json::object()), (Json{{"page", "contacts"}, {"path", "/contacts?desktop=web"}}));
  receive(p.app, {"ostrel://open?url=http%3A%2F%2Flocalhost%3A44864%2Fcalendar"});
  EXPECT_EQ(p.value("take_ostrel_link", Json::object()), kNotAccountPage);
}

// A link on the web app refused for carrying a sign-in, a token or a
// redirect is told apart from one that is not a page of the account: the
// window must not offer to open it in the browser.
TEST(DeepLinkReceive, ALinkCarryingASignInIsRefusedForThatReason) {
  const std::string local = "http://localhost:44863";
  struct Case {
    std::optional<std::string> service;
    std::string address;
    Json taken;
  };
  const Case cases[] = {
      {std::nullopt, h("/inbox?token=x"), kCarriesSignIn},
      {std::nullopt, h("/home?Next=%2Fsettings"), kCarriesSignIn},
      {std::nullopt, h("/other?redirect_uri=x"), kCarriesSignIn},
      {std::nullopt, opener("https%3A%2F%2Fwww.ostrel.app%2Finbox%3Fcode%3D1"), kCarriesSignIn},
      {std::nullopt, h("/home#access_token=x"), kCarriesSignIn},
      {local, "http://localhost:44863/calendar?state=x", kCarriesSignIn},
      {local, "https://localhost/contacts?id_token=x", kCarriesSignIn},
      {std::nullopt, h("/other"), kNotAccountPage},
      {std::nullopt, h("/inbox#top%20x"), kNotAccountPage},
      {std::nullopt, "https://example.org/inbox?token=x", kNotAccountPage},
      {local, "http://localhost:44864/calendar?state=x", kNotAccountPage},
      {std::nullopt, "ostrel://open?url=https%3A%2F%2Fostrel.app%2Finbox%3Fcode%3D1&x=1", kNotAccountPage},
  };
  for (const auto& c : cases) {
    Program p(c.service);
    receive(p.app, {c.address});
    EXPECT_EQ(p.value("take_ostrel_link", Json::object()), c.taken) << c.address;
  }
}

// A workspace page is reached by a link naming its exact path; any other
// path, and anything else in the link, opens nothing and says so.
TEST(DeepLinkReceive, AWorkspaceLinkOpensOnlyAWorkspacePageByItsPath) {
  const Json kNotAppPage = {{"refused", true}, {"reason", "not-app-page"}};
  auto page = [](std::string_view path) { return Json{{"page", "workspace"}, {"path", path}}; };
  struct Case {
    std::string address;
    Json taken;
  };
  const Case cases[] = {
      {"ostrel://open?path=/projects", page("/projects")},
      {"ostrel://open/?path=%2Ffinance", page("/finance")},
      {"ostrel://open?path=/agents", page("/agents")},
      {"ostrel://open?path=/analytics", page("/analytics")},
      {"ostrel://open?path=/domains", page("/domains")},
      {"ostrel://open?path=/cursor", page("/cursor")},
      {"ostrel://open?path=/workspace", page("/workspace")},
      {"ostrel://open?path=/projects/", kNotAppPage},
      {"ostrel://open?path=/Projects", kNotAppPage},
      {"ostrel://open?path=projects", kNotAppPage},
      {"ostrel://open?path=/projects?x=1", kNotAppPage},
      {"ostrel://open?path=/projects%23top", kNotAppPage},
      {"ostrel://open?path=/settings", kNotAppPage},
      {"ostrel://open?path=/", kNotAppPage},
      {"ostrel://open?path=/projects/../settings", kNotAppPage},
      {"ostrel://open?path=javascript:alert(1)", kNotAppPage},
      {"ostrel://open?path=//evil.example/projects", kNotAppPage},
      {"ostrel://open?path=", kNotAppPage},
      {"ostrel://open?path=/projects&path=/agents", kNotAccountPage},
      {"ostrel://open?path=/projects&url=https%3A%2F%2Fostrel.app%2Fhome", kNotAccountPage},
      {"ostrel://open?path=/projects#x", kNotAccountPage},
      {"ostrel://open/projects", kNotAccountPage},
      {"ostrel://projects", kNotAccountPage},
      {"ostrel://open:1?path=/projects", kNotAccountPage},
  };
  for (const auto& c : cases) {
    Program p;
    (void)p.shell.create_window(app::program_config().windows.front());
    p.shell.hide_window("main");
    receive(p.app, {c.address});
    EXPECT_EQ(p.value("take_ostrel_link", Json::object()), c.taken) << c.address;
    EXPECT_EQ(p.link_events(), 1u) << c.address;
    EXPECT_TRUE(p.shell.window("main")->visible) << c.address;
  }
  // The interface opens only account pages itself.
  Program p;
  EXPECT_EQ(p.value("open_ostrel_link", {{"url", "ostrel://open?path=/projects"}}), Json(false));
}

TEST(DeepLinkReceive, OpenedAddressLimit) {
  // Empty form pieces pad an opener address without adding a pair.
  std::string base = "ostrel://open?url=https%3A%2F%2Fostrel.app%2Finbox";
  std::string fits = base + std::string(kMaxOpenedAddressBytes - base.size(), '&');
  Program p;
  receive(p.app, {fits + "&"});
  EXPECT_EQ(p.value("take_ostrel_link", Json::object()), kNotAccountPage);
  receive(p.app, {fits});
  EXPECT_EQ(p.value("take_ostrel_link", Json::object()), (Json{{"page", "inbox"}, {"path", "/inbox"}}));
}

TEST(DeepLinkCommands, PendingLinkIsTheLastAndTakenOnce) {
  Program p;
  (void)p.shell.create_window(app::program_config().windows.front());
  EXPECT_EQ(p.value("open_ostrel_link", {{"url", h("/home")}}), Json(true));
  EXPECT_EQ(p.value("open_ostrel_link", {{"url", h("/inbox?token=x")}}), Json(false));
  EXPECT_EQ(p.value("open_ostrel_link", {{"url", "ostrel://open?url=https%3A%2F%2Fostrel.app%2Fhome"}}), Json(false));
  EXPECT_EQ(p.value("open_ostrel_link", {{"url", "https://www.ostrel.app/contacts/abc?y=a%20b"}}), Json(true));
  EXPECT_EQ(p.link_events(), 2u);
  EXPECT_TRUE(p.shell.window("main")->focused);
  EXPECT_EQ(p.value("take_ostrel_link", Json::object()), (Json{{"page", "contacts"}, {"path", "/contacts/abc?y=a+b"}}));
  EXPECT_TRUE(p.value("take_ostrel_link", Json::object()).is_null());

  // Several addresses in one hand-over: each tells `main` and the last
  // accepted one stays; a refusal before it is not told after it opened,
  // one after it is.
  receive(p.app, {h("/home"), "ostrel://nothing", h("/timeline")});
  EXPECT_EQ(p.link_events(), 5u);
  EXPECT_EQ(p.value("take_ostrel_link", Json::object()), (Json{{"page", "timeline"}, {"path", "/timeline"}}));
  EXPECT_TRUE(p.value("take_ostrel_link", Json::object()).is_null());
  receive(p.app, {h("/home"), "ostrel://nothing"});
  EXPECT_EQ(p.value("take_ostrel_link", Json::object()), (Json{{"page", "today"}, {"path", "/home"}}));
  EXPECT_EQ(p.value("take_ostrel_link", Json::object()), kNotAccountPage);
  EXPECT_TRUE(p.value("take_ostrel_link", Json::object()).is_null());

  // Without a `main` window the link still waits for the interface.
  p.shell.close_window("main");
  EXPECT_EQ(p.value("open_ostrel_link", {{"url", h("/calendar")}}), Json(true));
  EXPECT_EQ(p.value("take_ostrel_link", Json::object())["page"], "calendar");
  EXPECT_FALSE(p.call("open_ostrel_link", Json::object()));
}

}  // namespace
}  // namespace ostrel::deep_links
