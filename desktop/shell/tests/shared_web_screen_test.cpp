// The shared account screen driven as the interface drives it: created once
// and hidden until the page's probe confirms the owner, reused for other
// pages, replaced for another owner, torn down by reset and by the account
// flows, with every web session it held revoked.
#include <gtest/gtest.h>

#include "desktop/app/events.h"
#include "desktop/shell/tests/shared_web_fixture.h"
#include "desktop/account/account_neighbours.h"

namespace ostrel::shared_web {
namespace {

using testing::kAda;
using testing::kBob;
using testing::ScreenApp;
using json::Json;

constexpr char kChanged[] = "Ostrel account changed";

// Ada's screen, created and confirmed by its page.
struct ShownScreen : ScreenApp {
  ShownScreen() {
    sign_in(kAda);
    hand_out_credentials();
    auto done = set(kAda, "inbox", true);
    EXPECT_TRUE(done) << done.error();
    loads(origin + "/inbox");
    report("ready");
  }
};

TEST(SharedWebScreen, IsCreatedHiddenSignedInAndShownOnlyOnceThePageConfirmsTheOwner) {
  ScreenApp s;
  s.sign_in(kAda);
  s.hand_out_credentials();
  ASSERT_TRUE(s.set(kAda, "inbox", true, app::LogicalRect{1000, 40, 900, 700}));

  auto c = s.child();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->config.parent, "main");
  EXPECT_EQ(c->config.url, "about:blank");
  EXPECT_EQ(c->config.bounds, (app::LogicalRect{-2, -2, 1, 1}));
  EXPECT_EQ(c->config.scripts.size(), 3u);
  EXPECT_EQ(c->bounds, (app::LogicalRect{1000, 40, 200, 700}));  // clipped to the window
  EXPECT_FALSE(c->visible);
  EXPECT_EQ(c->navigations, std::vector<std::string>{s.origin + "/inbox"});
  ASSERT_EQ(c->cookies.size(), 1u);
  EXPECT_EQ(c->cookies[0].name, "ostrel-auth");
  EXPECT_EQ(c->cookies[0].domain, "localhost");
  EXPECT_FALSE(c->cookies[0].secure);  // the web app here is plain http on this computer
  EXPECT_FALSE(c->cookies[0].http_only);
  std::vector<std::string> order = {"create ostrel-shared-web", "hide ostrel-shared-web",
                                    "set_bounds ostrel-shared-web", "cookies ostrel-shared-web",
                                    "set_cookie ostrel-shared-web", "navigate ostrel-shared-web"};
  EXPECT_EQ(s.shell.children.log(), order);

  // The page loads; its probe runs once it has finished and reports back.
  s.shell.children.page_loads(kChildLabel, false, s.origin + "/inbox");
  s.shell.children.page_commits(kChildLabel, s.origin + "/inbox");
  s.shell.children.page_loads(kChildLabel, true, s.origin + "/inbox");
  auto loads = s.events(app::events::kSharedWebLoad);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0], (Json{{"owner", kAda}, {"loading", true}, {"loadMs", 0}}));
  ASSERT_EQ(s.child()->evaluated.size(), 1u);
  EXPECT_NE(s.child()->evaluated[0].find("/api/space/me"), std::string::npos);
  EXPECT_FALSE(s.child()->visible);

  s.report("ready");
  EXPECT_TRUE(s.child()->visible);
  EXPECT_EQ(s.events(app::events::kSharedWebSession), std::vector<Json>{(Json{{"owner", kAda}, {"status", "ready"}})});
  // Shown, the page draws: only now is its load time reported.
  EXPECT_EQ(s.events(app::events::kSharedWebLoad).size(), 1u);
  s.painted();
  loads = s.events(app::events::kSharedWebLoad);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1]["loading"], false);
  EXPECT_TRUE(loads[1]["loadMs"].is_number_integer());

  s.report("mismatch");
  EXPECT_FALSE(s.child()->visible);
  EXPECT_TRUE(s.revoked().empty());
}

// The load time in the status says that a page appeared: a page that loaded
// and was confirmed but never drew reports none, whatever its loads did; the
// page's signal counts only with the child's current nonce, once per load,
// and before or after the load's end.
TEST(SharedWebScreen, ReportsALoadTimeOnlyForAPageThatDrew) {
  ScreenApp s;
  s.sign_in(kAda);
  s.hand_out_credentials();
  ASSERT_TRUE(s.set(kAda, "today", true));
  const std::string page = s.origin + "/home";
  auto finished = [&] {
    std::vector<Json> out;
    for (const auto& e : s.events(app::events::kSharedWebLoad)) {
      if (e["loading"] == false) out.push_back(e);
    }
    return out;
  };
  s.shell.children.page_loads(kChildLabel, false, page);
  s.shell.children.page_commits(kChildLabel, page);
  s.shell.children.page_loads(kChildLabel, true, page);
  s.report("ready");
  ASSERT_TRUE(s.child()->visible);
  EXPECT_TRUE(finished().empty()) << "loaded and shown, but not drawn";

  s.painted("another-nonce");
  s.shell.children.page_posts(kChildLabel, R"({"kind":"painted"})");
  EXPECT_TRUE(finished().empty());
  s.painted();
  s.painted();
  EXPECT_EQ(finished().size(), 1u);

  // Reloaded: the new document draws before its load has ended.
  EXPECT_TRUE(s.shell.children.page_navigates(kChildLabel, page));
  s.shell.children.page_loads(kChildLabel, false, page);
  s.shell.children.page_commits(kChildLabel, page);
  EXPECT_EQ(s.events(app::events::kSharedWebLoad).back()["loading"], true);
  s.document_ready();
  s.report("ready");
  s.painted();
  EXPECT_EQ(finished().size(), 1u);
  s.shell.children.page_loads(kChildLabel, true, page);
  EXPECT_EQ(finished().size(), 2u);

  // A document committed after the signal has not drawn yet.
  s.shell.children.page_loads(kChildLabel, false, page);
  s.shell.children.page_commits(kChildLabel, page);
  s.shell.children.page_loads(kChildLabel, true, page);
  EXPECT_EQ(finished().size(), 2u);
}

// A document the web app answered with an error (no such page, a failing
// server) is never shown as the page, even though the owner's session is
// ready: its load is reported at once, with the status, and not as a page
// load. The next page that is one is shown again.
TEST(SharedWebScreen, AnErrorAnswerIsNeverShownAsTheLoadedPage) {
  for (unsigned status : {404u, 500u}) {
    ScreenApp s;
    s.sign_in(kAda);
    s.hand_out_credentials();
    ASSERT_TRUE(s.set(kAda, "contacts", true, app::LogicalRect{200, 40, 900, 700}, std::string("/contacts/ada")));
    const std::string page = s.origin + "/contacts/ada";
    s.shell.children.page_loads(kChildLabel, false, page);
    s.shell.children.page_commits(kChildLabel, page, status);
    s.shell.children.page_loads(kChildLabel, true, page);
    s.report("ready");
    EXPECT_FALSE(s.child()->visible) << status;
    EXPECT_EQ(s.events(app::events::kSharedWebSession).back(), (Json{{"owner", kAda}, {"status", "ready"}}));
    auto loads = s.events(app::events::kSharedWebLoad);
    ASSERT_EQ(loads.size(), 2u) << status;
    EXPECT_EQ(loads[1]["loading"], false);
    EXPECT_EQ(loads[1]["failedStatus"], status);
    s.painted();
    EXPECT_EQ(s.events(app::events::kSharedWebLoad).size(), 2u) << "reported once";

    ASSERT_TRUE(s.set(kAda, "contacts", true));
    s.shell.children.page_loads(kChildLabel, false, s.origin + "/contacts");
    s.shell.children.page_commits(kChildLabel, s.origin + "/contacts", 200);
    s.shell.children.page_loads(kChildLabel, true, s.origin + "/contacts");
    s.report("ready");
    EXPECT_TRUE(s.child()->visible);
    s.painted();
    EXPECT_FALSE(s.events(app::events::kSharedWebLoad).back().contains("failedStatus"));
  }
}

TEST(SharedWebScreen, IsReusedSamePageWithoutReloadingAnotherPageHiddenUntilConfirmed) {
  ShownScreen s;
  ASSERT_TRUE(s.child()->visible);
  s.shell.children.clear_log();
  ASSERT_TRUE(s.set(kAda, "inbox", true, app::LogicalRect{0, 0, 600, 400}));
  EXPECT_TRUE(s.child()->visible);
  EXPECT_EQ(s.child()->bounds, (app::LogicalRect{0, 0, 600, 400}));
  EXPECT_EQ(s.shell.children.log(),
            (std::vector<std::string>{"set_bounds ostrel-shared-web", "show ostrel-shared-web"}));

  ASSERT_TRUE(s.set(kAda, "calendar", true));
  EXPECT_FALSE(s.child()->visible);
  EXPECT_EQ(s.child()->navigations.back(), s.origin + "/calendar");
  // Hiding on request and showing again keeps the page and waits for no probe.
  ASSERT_TRUE(s.set(kAda, "calendar", false, std::nullopt));
  s.loads(s.origin + "/calendar");
  s.report("ready");
  EXPECT_FALSE(s.child()->visible);
  ASSERT_TRUE(s.set(kAda, "calendar", true));
  EXPECT_TRUE(s.child()->visible);
  EXPECT_EQ(s.service.requests_to("POST", testing::kCredentialsRoute).size(), 1u);
}

// The probe's answer shows or hides the child on the shell's side as it
// comes; one that comes while the screen's own show or hide is on its way
// there is followed once that step is done, not undone by it.
TEST(SharedWebScreen, FollowsAProbeAnswerThatCameWhileItsStepWasOnItsWay) {
  {
    // "ready" while a hide is on its way: the confirmed page is shown.
    ScreenApp s;
    s.sign_in(kAda);
    s.hand_out_credentials();
    ASSERT_TRUE(s.set(kAda, "inbox", true));
    s.loads(s.origin + "/inbox");
    ASSERT_FALSE(s.child()->visible);
    s.shell.children.before_next("hide", [&] { s.report("ready"); });
    ASSERT_TRUE(s.set(kAda, "inbox", true));
    EXPECT_TRUE(s.child()->visible) << "a confirmed page stays hidden";
    EXPECT_EQ(s.events(app::events::kSharedWebSession), std::vector<Json>{(Json{{"owner", kAda}, {"status", "ready"}})});
  }
  {
    // "mismatch" while a show is on its way: the other owner's page stays hidden.
    ShownScreen s;
    ASSERT_TRUE(s.child()->visible);
    s.shell.children.before_next("show", [&] { s.report("mismatch"); });
    ASSERT_TRUE(s.set(kAda, "inbox", true));
    EXPECT_FALSE(s.child()->visible) << "another owner's page is shown";
    EXPECT_EQ(s.events(app::events::kSharedWebSession).back(), (Json{{"owner", kAda}, {"status", "mismatch"}}));
  }
}

// Another page is asked for while the page before still settles: that
// page's reports, due meanwhile, never stand for the new one; a load of it
// that comes to nothing leaves the earlier page hidden, never shown under the
// page asked; asked again it is loaded again, and Reload loads it too. Once
// it is shown, asking again and Reload keep to it.
TEST(SharedWebScreen, APageAskedForWhileTheLastSettlesIsNeverStoodInForByIt) {
  ScreenApp s;
  s.sign_in(kAda);
  s.hand_out_credentials();
  ASSERT_TRUE(s.set(kAda, "today", true));
  const std::string today = s.origin + "/home", contacts = s.origin + "/contacts";
  s.loads(today);
  s.document_ready();
  const std::string first = ScreenApp::nonce_of(*s.child());
  ASSERT_FALSE(first.empty());

  ASSERT_TRUE(s.set(kAda, "contacts", true));
  // WebKit asks the navigation handler about the program's own load.
  EXPECT_TRUE(s.shell.children.page_navigates(kChildLabel, contacts));
  s.report(first, "ready");
  s.painted(first);
  EXPECT_FALSE(s.child()->visible);
  // The load is cancelled: it ends with Today's document still in place.
  s.shell.children.page_loads(kChildLabel, false, contacts);
  s.shell.children.page_loads(kChildLabel, true, today);
  s.document_ready();
  s.report("ready");
  EXPECT_FALSE(s.child()->visible) << "Today's page shown as Contacts";
  EXPECT_TRUE(s.events(app::events::kSharedWebSession).empty());

  auto navigations = [&] {
    auto asked = s.child()->navigations;
    return std::count(asked.begin(), asked.end(), contacts);
  };
  ASSERT_TRUE(s.set(kAda, "contacts", true));
  EXPECT_EQ(navigations(), 2) << "asked again, Contacts is not loaded again";
  ASSERT_TRUE(s.action(kAda, "reload"));
  EXPECT_EQ(navigations(), 3) << "Reload does not load Contacts";
  EXPECT_FALSE(s.child()->visible);

  s.loads(contacts);
  const std::string second = ScreenApp::nonce_of(*s.child());
  EXPECT_NE(second, first);
  s.report(second, "ready");
  EXPECT_TRUE(s.child()->visible);
  ASSERT_TRUE(s.set(kAda, "contacts", true));
  ASSERT_TRUE(s.action(kAda, "reload"));
  EXPECT_EQ(navigations(), 3);
  EXPECT_EQ(s.child()->evaluated.back(), "window.location.reload()");
}

// The page asked for is on its way until the load its navigation started
// has ended. The screen placed again before that load has even started (a
// new screen's cover placement, hidden and shown again as the window's
// interface makes its screen anew) sends the child there no second time,
// nor does the end of a load begun before (the first blank document's): a
// second navigation while the first is not under way yet left the child
// loading for good, hidden under the cover. A load of it that came to
// nothing still has it loaded again.
TEST(SharedWebScreen, APageOnItsWayIsNotSentForAgainBeforeItsLoadHasStarted) {
  ScreenApp s;
  s.sign_in(kAda);
  s.hand_out_credentials();
  const std::string contacts = s.origin + "/contacts";
  auto navigations = [&] {
    auto asked = s.child()->navigations;
    return std::count(asked.begin(), asked.end(), contacts);
  };
  ASSERT_TRUE(s.set(kAda, "contacts", true));
  ASSERT_TRUE(s.set(kAda, "contacts", false, std::nullopt));
  ASSERT_TRUE(s.set(kAda, "contacts", true));
  EXPECT_EQ(navigations(), 1) << "sent to Contacts again before its load started";
  // The blank first document loads and ends meanwhile.
  EXPECT_TRUE(s.shell.children.page_navigates(kChildLabel, "about:blank"));
  s.shell.children.page_loads(kChildLabel, false, "");
  s.shell.children.page_commits(kChildLabel, "about:blank", 0);
  s.shell.children.page_loads(kChildLabel, true, "about:blank");
  ASSERT_TRUE(s.set(kAda, "contacts", true, app::LogicalRect{200, 40, 800, 700}));
  EXPECT_EQ(navigations(), 1) << "the blank document's load taken for Contacts' own";

  // Contacts' own load starts and is cancelled: asked again, it is loaded again.
  EXPECT_TRUE(s.shell.children.page_navigates(kChildLabel, contacts));
  s.shell.children.page_loads(kChildLabel, false, "about:blank");
  ASSERT_TRUE(s.set(kAda, "contacts", true));
  EXPECT_EQ(navigations(), 1) << "sent again while its load is under way";
  s.shell.children.page_loads(kChildLabel, true, "about:blank");
  ASSERT_TRUE(s.set(kAda, "contacts", true));
  EXPECT_EQ(navigations(), 2) << "a load that came to nothing is not loaded again";

  s.loads(contacts);
  s.report("ready");
  EXPECT_TRUE(s.child()->visible);
  ASSERT_TRUE(s.set(kAda, "contacts", true));
  EXPECT_EQ(navigations(), 2);
}

// A load of the page asked for that ends with no document of its own (it
// was cancelled, or failed before it committed) leaves the page before in
// place, hidden: the status reports no load time for it, neither the time
// nor the error answer of the page before, which would stand for the page
// that never came.
TEST(SharedWebScreen, ALoadThatCameToNothingReportsNoTimeOfThePageBefore) {
  struct Case {
    std::string name;
    unsigned before_status;  // the page before's answer
  };
  for (const Case& k : {Case{"a page that drew", 200}, Case{"an error answer", 404}}) {
    ScreenApp s;
    s.sign_in(kAda);
    s.hand_out_credentials();
    ASSERT_TRUE(s.set(kAda, "today", true));
    const std::string today = s.origin + "/home", contacts = s.origin + "/contacts";
    s.loads(today, k.before_status);
    s.document_ready();
    s.report("ready");
    s.painted();
    auto loads = s.events(app::events::kSharedWebLoad);
    ASSERT_EQ(loads.size(), 2u) << k.name;
    EXPECT_EQ(loads.back()["loading"], false) << k.name;

    ASSERT_TRUE(s.set(kAda, "contacts", true));
    EXPECT_TRUE(s.shell.children.page_navigates(kChildLabel, contacts));
    s.shell.children.page_loads(kChildLabel, false, contacts);
    s.shell.children.page_loads(kChildLabel, true, today);
    loads = s.events(app::events::kSharedWebLoad);
    EXPECT_EQ(loads.size(), 3u) << k.name << ": " << json::dump(loads.back());
    EXPECT_EQ(loads.back()["loading"], true) << k.name;
    EXPECT_FALSE(s.child()->visible) << k.name;
  }
}

TEST(SharedWebScreen, IsPutAwayWhenTheMainWindowLeavesThePageThatPlacedIt) {
  ShownScreen s;
  ASSERT_TRUE(s.child()->visible);
  s.run(page_left(s.app));
  EXPECT_FALSE(s.child()->visible);
  // The screen's own later pages stay hidden: nobody wants it now.
  s.report("ready");
  EXPECT_FALSE(s.child()->visible);
  // The next page that asks for it gets it back without a new sign-in.
  ASSERT_TRUE(s.set(kAda, "inbox", true));
  EXPECT_TRUE(s.child()->visible);
  EXPECT_EQ(s.service.requests_to("POST", testing::kCredentialsRoute).size(), 1u);

  // Before any screen exists there is nothing to put away.
  ScreenApp empty;
  empty.run(page_left(empty.app));
  EXPECT_FALSE(empty.child());
}

TEST(SharedWebScreen, RequestsItCannotServe) {
  struct Case {
    const char* name;
    std::function<void(ScreenApp&)> prepare;
    std::string owner;
    std::string page;
    bool visible;
    std::optional<app::LogicalRect> bounds;
    std::string error;
  };
  auto signed_in = [](ScreenApp& s) { s.sign_in(kAda); };
  const Case cases[] = {
      {"unknown page", signed_in, kAda, "settings", true, app::LogicalRect{0, 0, 10, 10}, "Unknown shared Ostrel screen"},
      {"nobody signed in", [](ScreenApp&) {}, kAda, "today", true, app::LogicalRect{0, 0, 10, 10}, kChanged},
      {"another owner signed in", signed_in, kBob, "today", true, app::LogicalRect{0, 0, 10, 10}, kChanged},
      {"no bounds", signed_in, kAda, "today", true, std::nullopt, "Shared screen size unavailable"},
      {"bounds outside", signed_in, kAda, "today", true, app::LogicalRect{1200, 0, 10, 10}, "SHARED_WEB_BOUNDS_CHANGED"},
      {"no main window", [](ScreenApp& s) { s.sign_in(kAda); s.shell.close_window("main"); }, kAda, "today", true,
       app::LogicalRect{0, 0, 10, 10}, "Ostrel window unavailable"},
      {"window not measurable", [](ScreenApp& s) { s.sign_in(kAda); s.shell.children.fail("metrics"); }, kAda, "today",
       true, app::LogicalRect{0, 0, 10, 10}, "Window unavailable"},
      {"no web credentials", signed_in, kAda, "today", true, app::LogicalRect{0, 0, 10, 10},
       "Ostrel web sign-in is temporarily unavailable"},
  };
  for (const auto& c : cases) {
    ScreenApp s;
    c.prepare(s);
    auto got = s.set(c.owner, c.page, c.visible, c.bounds);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
    EXPECT_FALSE(s.child()) << c.name;
  }
  ScreenApp s;
  s.sign_in(kAda);
  EXPECT_TRUE(s.set(kAda, "today", false, std::nullopt));  // nothing to hide
  EXPECT_FALSE(s.child());
  EXPECT_TRUE(s.service.requests_to("POST", testing::kCredentialsRoute).empty());
}

TEST(SharedWebScreen, ATargetMustLeadIntoTheRequestedPage) {
  ScreenApp s("https://ostrel.app");
  s.sign_in(kAda);
  for (const char* target : {"/inbox", "/login", "/contacts/../inbox", "/contacts?next=/x", "//evil.example/contacts"}) {
    auto got = s.set(kAda, "contacts", true, app::LogicalRect{0, 0, 10, 10}, std::string(target));
    ASSERT_FALSE(got) << target;
    EXPECT_EQ(got.error(), "Invalid Ostrel link") << target;
  }
}

TEST(SharedWebScreen, ATargetLeadsIntoThePageOfAWebAppServedPlainOnThisComputer) {
  ScreenApp s;
  s.sign_in(kAda);
  s.hand_out_credentials();
  auto got = s.set(kAda, "contacts", true, app::LogicalRect{0, 0, 10, 10}, std::string("/contacts/42?tab=notes"));
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(s.child());
  EXPECT_EQ(s.child()->navigations, std::vector<std::string>{s.origin + "/contacts/42?tab=notes"});
  auto refused = s.set(kAda, "contacts", true, app::LogicalRect{0, 0, 10, 10}, std::string("/contacts/../inbox"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid Ostrel link");
}

TEST(SharedWebScreen, AnotherOwnersScreenIsClosedAndItsWebSessionRevokedFirst) {
  ShownScreen s;
  // The interface still believes Bob is signed in: nothing changes.
  auto refused = s.set(kBob, "inbox", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kChanged);
  EXPECT_TRUE(s.child());
  EXPECT_TRUE(s.revoked().empty());

  s.sign_in(kBob);
  ASSERT_TRUE(s.set(kBob, "today", true));
  EXPECT_EQ(s.revoked(), std::vector<std::string>{"Bearer logout-1"});
  auto c = s.child();
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->visible);
  EXPECT_EQ(c->navigations, std::vector<std::string>{s.origin + "/home"});
  ASSERT_TRUE(s.action(kBob, "reset"));
  EXPECT_EQ(s.revoked(), (std::vector<std::string>{"Bearer logout-1", "Bearer logout-2"}));
}

TEST(SharedWebScreen, AFailedCreationClosesTheNewChildAndRevokesItsWebSession) {
  struct Case {
    const char* failing;
    const char* error;
    bool revoked;
  };
  const Case cases[] = {
      {"create", "Could not create shared Ostrel screen", false},
      {"hide", "Could not hide loading screen", true},
      {"set_bounds", "Could not size shared screen", true},
      {"cookies", "Could not inspect Ostrel web session", true},
      {"set_cookie", "Could not establish Ostrel web session", true},
      {"navigate", "Could not open shared Ostrel screen", true},
  };
  for (const auto& c : cases) {
    ScreenApp s;
    s.sign_in(kAda);
    s.hand_out_credentials();
    s.shell.children.fail(c.failing);
    auto got = s.set(kAda, "today", true);
    ASSERT_FALSE(got) << c.failing;
    EXPECT_EQ(got.error(), c.error) << c.failing;
    EXPECT_FALSE(s.child()) << c.failing;
    EXPECT_EQ(s.revoked().size(), c.revoked ? 1u : 0u) << c.failing;
    // Nothing is left behind: the next request starts afresh.
    s.shell.children.heal(c.failing);
    EXPECT_TRUE(s.set(kAda, "today", true)) << c.failing;
  }
}

// While the interface's cover is up it asks for the screen hidden at the
// cover's place: the page is opened and confirmed there unseen, and shown only
// when asked for in its own place. A new frame (the window back from a
// workspace page) that asks under its cover for the page confirmed before is
// told again that it is ready, since no probe will say so.
TEST(SharedWebScreen, UnderTheCoverThePageIsPreparedUnseenAndShownOnlyInItsPlace) {
  const app::LogicalRect cover{0, 0, 1200, 700};
  const app::LogicalRect place{210, 52, 640, 648};
  ScreenApp s;
  s.sign_in(kAda);
  s.hand_out_credentials();
  ASSERT_TRUE(s.set(kAda, "today", false, cover));
  auto c = s.child();
  ASSERT_TRUE(c) << "no page prepared under the cover";
  EXPECT_EQ(c->bounds, cover);
  EXPECT_EQ(c->navigations, std::vector<std::string>{s.origin + "/home"});
  s.loads(s.origin + "/home");
  s.report("ready");
  EXPECT_FALSE(s.child()->visible) << "shown over the cover";
  EXPECT_EQ(s.events("ostrel-shared-web-session").size(), 1u);

  ASSERT_TRUE(s.set(kAda, "today", true, place));
  EXPECT_TRUE(s.child()->visible);
  EXPECT_EQ(s.child()->bounds, place);

  // Away to a workspace page, and back: hidden under the new frame's cover,
  // which hears again that the page is ready, then shown in its place.
  ASSERT_TRUE(s.set(kAda, "today", false, std::nullopt));
  ASSERT_TRUE(s.set(kAda, "today", false, cover));
  EXPECT_FALSE(s.child()->visible) << "shown over the cover";
  auto sessions = s.events("ostrel-shared-web-session");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1], (Json{{"owner", kAda}, {"status", "ready"}}));
  EXPECT_EQ(s.child()->navigations.size(), 1u) << "the page confirmed before was loaded again";
  ASSERT_TRUE(s.set(kAda, "today", true, place));
  EXPECT_TRUE(s.child()->visible);
  EXPECT_EQ(s.child()->bounds, place);
}

TEST(SharedWebScreen, ExistingChildFailuresHaveTheirTexts) {
  struct Case {
    const char* failing;
    const char* page;
    bool visible;
    const char* error;
  };
  const Case cases[] = {
      {"set_bounds", "inbox", true, "Could not resize shared screen"},
      {"hide", "today", true, "Could not hide loading screen"},
      {"navigate", "today", true, "Could not open shared screen"},
      {"show", "inbox", true, "Could not show shared screen"},
      {"hide", "inbox", false, "Could not hide shared screen"},
  };
  for (const auto& c : cases) {
    ShownScreen s;
    s.shell.children.fail(c.failing);
    auto got = s.set(kAda, c.page, c.visible);
    ASSERT_FALSE(got) << c.failing;
    EXPECT_EQ(got.error(), c.error) << c.failing;
  }
}

// The child's handlers on their own, as the shell's event loop calls them.
struct Handlers : ScreenApp {
  std::shared_ptr<ChildShared> shared = std::make_shared<ChildShared>();
  Handlers() : ScreenApp("https://ostrel.app") {
    shared->owner = kAda;
    shared->flags = std::make_shared<ViewFlags>();
    shared->flags->visible = true;
    shared->page.asked(kContacts, new_nonce());
    app::ChildConfig config;
    config.label = kChildLabel;
    config.messages = kReportChannel;
    config.handlers = child_handlers(ChildContext{shared, &shell.children, &shell, opener, web_app(app)});
    shell.children.create(std::move(config), [](auto) {});
  }
  static constexpr char kContacts[] = "https://ostrel.app/contacts";
  bool navigates(const std::string& url) { return shell.children.page_navigates(kChildLabel, url); }
  bool visible() { return shell.children.child(kChildLabel)->visible; }
  std::size_t probes() { return shell.children.child(kChildLabel)->evaluated.size(); }
};

TEST(SharedWebHandlers, KeepTheChildOnTheWebAppAndHandEverythingElseToTheSystem) {
  struct Case {
    const char* url;
    bool allowed;
    bool opened;
  };
  const Case cases[] = {
      {"about:blank", true, false},
      {"https://ostrel.app/contacts", true, false},
      {"https://accounts.google.com/signin", true, false},
      {"https://example.com/article", false, true},
      {"http://example.com/article", false, true},
      {"mailto:ada@example.com", false, true},
      {"tel:+441234567", false, true},
      {"javascript:alert(1)", false, false},
      {"https://user:pw@example.com/", false, false},
      {"file:///etc/passwd", false, false},
  };
  for (const auto& c : cases) {
    Handlers h;
    EXPECT_EQ(h.navigates(c.url), c.allowed) << c.url;
    EXPECT_EQ(h.opener->opened(), c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
  }
}

TEST(SharedWebHandlers, ANewPageWaitsHiddenForItsOwnProbe) {
  Handlers h;
  h.loads(Handlers::kContacts);
  std::string first = h.shared->current_nonce();
  h.report(first, "ready");
  EXPECT_TRUE(h.visible());

  EXPECT_TRUE(h.navigates("https://ostrel.app/timeline"));
  EXPECT_FALSE(h.visible());
  EXPECT_FALSE(h.shared->flags->ready);
  std::string second = h.shared->current_nonce();
  EXPECT_NE(second, first);
  EXPECT_EQ(second.size(), 36u);

  // The earlier page's report is ignored, and so is one with the new nonce
  // before the new page was probed; the new page's own report counts.
  h.report(first, "ready");
  EXPECT_FALSE(h.visible());
  h.report(second, "ready");
  EXPECT_FALSE(h.visible());
  h.loads("https://ostrel.app/timeline");
  EXPECT_EQ(ScreenApp::nonce_of(*h.shell.children.child(kChildLabel)), second);
  h.report(second, "ready");
  EXPECT_TRUE(h.visible());
  EXPECT_EQ(h.events(app::events::kSharedWebSession).size(), 2u);

  // Not wanted by the interface: a ready page stays hidden.
  h.shared->flags->visible = false;
  h.report(second, "ready");
  EXPECT_FALSE(h.visible());
}

TEST(SharedWebHandlers, TheWebAppsSignInPagesNeverAppear) {
  for (const char* path : {"/", "/login", "/signup"}) {
    Handlers h;
    EXPECT_FALSE(h.navigates(std::string("https://ostrel.app") + path)) << path;
    EXPECT_EQ(h.events(app::events::kSharedWebSession),
              std::vector<Json>{(Json{{"owner", kAda}, {"status", "sign-in"}})})
        << path;
    EXPECT_TRUE(h.opener->opened().empty());
  }
}

// The page's scripts report on the child's message channel; what is not a
// report of the current page's probe changes nothing.
TEST(SharedWebHandlers, OnlyReportsOfTheCurrentPagesProbeCount) {
  Handlers h;
  h.document_ready();
  EXPECT_EQ(h.probes(), 0u) << "nothing of the web app is shown yet";
  h.shell.children.page_loads(kChildLabel, false, Handlers::kContacts);
  h.shell.children.page_commits(kChildLabel, Handlers::kContacts);
  h.document_ready();
  ASSERT_EQ(h.probes(), 1u);
  const std::string nonce = h.shared->current_nonce();
  EXPECT_EQ(ScreenApp::nonce_of(*h.shell.children.child(kChildLabel)), nonce);
  for (const std::string message :
       {std::string("not json"), std::string("[]"), std::string(R"({"kind":"document-ready","x":1})"),
        R"({"kind":"session","nonce":")" + nonce + R"(","status":"fine"})",
        R"({"kind":"session","nonce":")" + nonce + R"(","status":"ready","x":1})",
        std::string(R"({"kind":"session","status":"ready"})"),
        R"({"kind":"session","nonce":")" + nonce + R"(","status":"ready","pad":")" + std::string(1024, 'x') + "\"}"}) {
    h.shell.children.page_posts(kChildLabel, message);
    EXPECT_FALSE(h.shared->flags->ready) << message;
  }
  EXPECT_TRUE(h.events(app::events::kSharedWebSession).empty());
  h.report(nonce, "ready");
  EXPECT_TRUE(h.visible());
  EXPECT_EQ(h.probes(), 1u);
  EXPECT_TRUE(h.opener->opened().empty());
}

// WebKit may report the document ready and the load finished for one page;
// the page is probed once, and again only when the next load commits.
TEST(SharedWebHandlers, OnePageLoadRunsOneProbe) {
  Handlers h;
  const std::string page = Handlers::kContacts;
  for (bool ready_first : {true, false}) {
    auto before = h.probes();
    h.shell.children.page_loads(kChildLabel, false, page);
    h.shell.children.page_commits(kChildLabel, page);
    if (ready_first) h.document_ready();
    h.shell.children.page_loads(kChildLabel, true, page);
    if (!ready_first) h.document_ready();
    EXPECT_EQ(h.probes(), before + 1) << (ready_first ? "ready, then finished" : "finished, then ready");
  }
}

// Only the document of the page the child was sent to is probed: a load
// that starts and ends without committing, one that comes to nothing and
// leaves the earlier page in place, and a document of before that commits
// late are never taken for the page asked.
TEST(SharedWebHandlers, OnlyTheDocumentOfThePageAskedIsProbed) {
  Handlers h;
  const std::string page = Handlers::kContacts;
  h.shell.children.page_loads(kChildLabel, false, page);
  h.shell.children.page_commits(kChildLabel, page);
  h.document_ready();
  h.shell.children.page_loads(kChildLabel, false, page);
  h.shell.children.page_loads(kChildLabel, true, page);
  EXPECT_EQ(h.probes(), 1u);
  std::string first = h.shared->current_nonce();
  h.report(first, "ready");
  ASSERT_TRUE(h.visible());

  // Sent on, and that load is cancelled: the page left in place stays
  // hidden, and its own reports no longer count.
  EXPECT_TRUE(h.navigates("https://ostrel.app/inbox"));
  h.shell.children.page_loads(kChildLabel, false, "https://ostrel.app/inbox");
  h.shell.children.page_loads(kChildLabel, true, page);
  h.document_ready();
  EXPECT_EQ(h.probes(), 1u);
  h.report(first, "ready");
  h.painted(first);
  EXPECT_FALSE(h.visible());

  // Sent on again, and a document of before commits late: only the new
  // page's document is probed.
  EXPECT_TRUE(h.navigates("https://ostrel.app/calendar"));
  h.shell.children.page_loads(kChildLabel, false, "https://ostrel.app/calendar");
  h.shell.children.page_commits(kChildLabel, page);
  h.shell.children.page_loads(kChildLabel, true, page);
  h.document_ready();
  EXPECT_EQ(h.probes(), 1u);
  h.shell.children.page_commits(kChildLabel, "https://ostrel.app/calendar");
  h.document_ready();
  h.shell.children.page_loads(kChildLabel, true, "https://ostrel.app/calendar");
  EXPECT_EQ(h.probes(), 2u);
  EXPECT_EQ(ScreenApp::nonce_of(*h.shell.children.child(kChildLabel)), h.shared->current_nonce());
  h.report(h.shared->current_nonce(), "ready");
  EXPECT_TRUE(h.visible());
}

TEST(SharedWebHandlers, NewWindowsNeverOpen) {
  Handlers h;
  h.shell.children.page_opens_window(kChildLabel, "https://ostrel.app/contacts/1");
  h.shell.children.page_opens_window(kChildLabel, "https://example.com/");
  h.shell.children.page_opens_window(kChildLabel, "javascript:alert(1)");
  EXPECT_EQ(h.shell.children.child(kChildLabel)->navigations,
            std::vector<std::string>{"https://ostrel.app/contacts/1"});
  EXPECT_EQ(h.opener->opened(), std::vector<std::string>{"https://example.com/"});
}

TEST(SharedWebActions, MoveInTheChildsHistoryOnlyWithALiveScreenOfTheOwner) {
  {
    ScreenApp s;
    s.sign_in(kAda);
    auto got = s.action(kAda, "back");
    EXPECT_EQ(got.error(), "Shared screen unavailable");
  }
  ShownScreen s;
  struct Case {
    const char* action;
    std::optional<std::string> script;  // none: refused
  };
  const Case cases[] = {
      {"back", "window.history.back()"},
      {"forward", "window.history.forward()"},
      {"reload", "window.location.reload()"},
      {"Back", std::nullopt},
      {"close", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = s.action(kAda, c.action);
    if (c.script) {
      ASSERT_TRUE(got) << c.action;
      EXPECT_EQ(s.child()->evaluated.back(), *c.script);
    } else {
      EXPECT_EQ(got.error(), "Unknown screen action") << c.action;
    }
  }
  s.shell.children.fail("evaluate");
  EXPECT_EQ(s.action(kAda, "back").error(), "Could not navigate shared screen");
  EXPECT_EQ(s.action(kBob, "back").error(), kChanged);
}

TEST(SharedWebActions, ResetRevokesTheWebSessionTheChildHoldsNow) {
  {
    ScreenApp s;
    s.sign_in(kAda);
    EXPECT_TRUE(s.action(kAda, "reset"));
    EXPECT_TRUE(s.revoked().empty());
  }
  ShownScreen s;
  // The web app renewed its session inside the child.
  s.shell.children.page_sets_cookie(kChildLabel, {"ostrel-auth", testing::auth_for(kAda, "renewed"), "localhost"});
  s.shell.children.fail("clear");
  EXPECT_EQ(s.action(kAda, "reset").error(), "Could not clear shared screen");
  EXPECT_TRUE(s.child());
  EXPECT_TRUE(s.revoked().empty());

  s.shell.children.heal("clear");
  ASSERT_TRUE(s.action(kAda, "reset"));
  EXPECT_FALSE(s.child());
  EXPECT_EQ(s.revoked(), std::vector<std::string>{"Bearer renewed"});
  // The next request builds a new child with new credentials.
  ASSERT_TRUE(s.set(kAda, "today", true));
  EXPECT_EQ(s.service.requests_to("POST", testing::kCredentialsRoute).size(), 2u);
}

TEST(SharedWebClose, LocksTheScreenUntilUnlockedEvenForTheSameOwner) {
  ShownScreen s;
  auto& neighbours = s.app.state<ostrel_account::AccountNeighbours>();
  auto closed = s.run(neighbours.close_shared_web(s.app));
  ASSERT_TRUE(closed);
  EXPECT_TRUE(*closed);
  EXPECT_FALSE(s.child());
  EXPECT_EQ(s.revoked(), std::vector<std::string>{"Bearer logout-1"});
  EXPECT_EQ(s.set(kAda, "today", true).error(), kChanged);
  EXPECT_EQ(s.action(kAda, "back").error(), kChanged);
  EXPECT_EQ(s.action(kAda, "reset").error(), kChanged);

  // Closing again finds nothing to revoke.
  EXPECT_EQ(s.run(close(s.app)).value_or(false), true);
  EXPECT_EQ(s.revoked().size(), 1u);

  neighbours.unlock_shared_web(s.app);
  EXPECT_TRUE(s.set(kAda, "today", true));
}

TEST(SharedWebClose, ReportsAnUnconfirmedRevocationAndKeepsTheLockAfterAFailure) {
  {
    ShownScreen s;
    s.service.answer("DELETE", testing::kCredentialsRoute, {500, "", {}, {}});
    auto closed = s.run(close(s.app));
    ASSERT_TRUE(closed);
    EXPECT_FALSE(*closed);
  }
  struct Case {
    const char* failing;
    const char* error;
  };
  const Case cases[] = {
      {"hide", "Could not hide shared screen before sign-out"},
      {"clear", "Could not clear shared screen before sign-out"},
      {"close", "Could not close shared screen before sign-out"},
  };
  for (const auto& c : cases) {
    ShownScreen s;
    s.shell.children.fail(c.failing);
    auto got = s.run(close(s.app));
    ASSERT_FALSE(got) << c.failing;
    EXPECT_EQ(got.error(), c.error);
    EXPECT_TRUE(s.child()) << c.failing;
    EXPECT_TRUE(s.revoked().empty()) << c.failing;
    EXPECT_EQ(s.set(kAda, "inbox", true).error(), kChanged) << c.failing;
  }
}

}  // namespace
}  // namespace ostrel::shared_web
