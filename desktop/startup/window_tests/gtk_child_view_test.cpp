// The shared account screen's child web view in the real shell on a private
// X server, against the fake service standing in for the account web app on
// loopback: the credential cookie reaches the web app from the child's own
// store, the scripts run before the page's (the desktop presentation, the
// loading screen), the document-ready signal and the session probe's answer
// come on the child's message channel, start the probe and report its status, the
// probe runs once per nonce, the child is shown only after "ready", the
// main window can be measured for the child's rectangle, the
// logout token is read back from the cookies, and clearing the browsing
// data empties the store.
//
// The web app is served over plain http on loopback here, where the child's
// navigation rule admits only https pages: the test's handler lets the web
// app's plain pages load and hands everything else to the real handler.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "desktop/startup/entry.h"
#include "desktop/shell/account_web_view.h"
#include "desktop/shell/gtk/gtk_child_views.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "desktop/shell/shared_web_reports.h"
#include "desktop/shell/shared_web_scripts.h"
#include "desktop/shell/tests/shared_web_fixture.h"
#include "testing/fake_account_service.h"
#include "testing/memory_secrets.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json::Json;
using testing::FakeAccountService;

constexpr char kOwner[] = "owner-ada";
constexpr char kPage[] =
    "<!doctype html><html><head><title>Inbox</title></head><body>"
    "<nav data-ostrel-mobile-nav>phone navigation</nav><p>Ada's inbox</p></body></html>";

struct Step {
  std::function<bool()> run;  // true when finished
};

TEST(GtkChildView, SignsInProbesAndShowsOnlyTheOwnersPage) {
  FakeAccountService web;
  const std::string origin = "http://localhost:" + std::to_string(web.port());
  const std::string auth = shared_web::testing::auth_for(kOwner, "logout-1");
  web.on("GET", "/home", [](const FakeAccountService::Request&) {
    return FakeAccountService::Response{200, kPage, {{"Content-Type", "text/html"}}, {}};
  });
  web.on("GET", "/api/space/me", [auth](const FakeAccountService::Request& r) {
    if (r.header("cookie").find("ostrel-auth=" + auth) == std::string::npos) return FakeAccountService::json(401, {});
    return FakeAccountService::json(200, Json{{"self", Json{{"id", kOwner}}}});
  });
  web.on("GET", "/report", [](const FakeAccountService::Request&) { return FakeAccountService::Response{204, "", {}, {}}; });

  char pattern[] = "/tmp/ostrel-child-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  GtkShell shell({});
  app::EntryParts parts = window_parts(data);
  parts.options.account_service = origin;

  auto* views = static_cast<GtkChildViews*>(shell.child_web_views());
  auto shared = std::make_shared<shared_web::ChildShared>();
  shared->owner = kOwner;
  shared->flags = std::make_shared<shared_web::ViewFlags>();
  shared->flags->visible = true;
  shared->page.asked(origin + "/home", shared_web::new_nonce());
  std::vector<std::string> statuses, refused, posted;
  bool shown_before_ready = false;
  std::optional<std::string> logout_token;
  std::size_t cookies_after_clear = 99;
  std::optional<app::WindowMetrics> metrics;

  auto done = [](std::expected<void, std::string> r) { EXPECT_TRUE(r) << r.error(); };
  auto requests = [&](const std::string& path) { return web.requests_to("GET", path).size(); };
  auto wait = std::make_shared<std::atomic<int>>(0);
  auto main_loaded = std::make_shared<std::atomic<int>>(0);  // 0 ask, 1 asked, 2 loaded
  std::vector<Step> steps = {
      // The child lies over the page of `main` that placed it, and a page
      // of `main` that commits later hides it: the interface loads first,
      // as it has before it can ask for the child.
      {[&, main_loaded] {
         if (main_loaded->load() == 0) {
           main_loaded->store(1);
           shell.evaluate("main",
                          "String(location.origin === " + json::dump(Json(app::kAssetOrigin)) +
                              " && document.readyState === 'complete')",
                          [main_loaded](std::expected<std::string, std::string> r) {
                            main_loaded->store(r && *r == "true" ? 2 : 0);
                          });
         }
         return main_loaded->load() == 2;
       }},
      {[&] {
         app::ChildConfig config;
         config.label = shared_web::kChildLabel;
         config.parent = "main";
         config.url = "about:blank";
         config.scripts = {shared_web::presentation_script(origin), shared_web::session_splash_script(origin),
                           shared_web::document_ready_script(origin)};
         config.bounds = {-2, -2, 1, 1};
         shared_web::WebApp app_web{origin, "localhost"};
         auto real = shared_web::child_handlers(
             shared_web::ChildContext{shared, views, &shell, nullptr, app_web});
         config.messages = shared_web::kReportChannel;
         config.handlers.message = [&, real](const std::string& message) {
           auto report = shared_web::read_report(message);
           posted.push_back(!report ? "?" : report->kind == shared_web::PageReport::Kind::DocumentReady ? "document-ready"
                                         : report->kind == shared_web::PageReport::Kind::Session         ? "session"
                                                                                                         : "painted");
           if (report && report->kind == shared_web::PageReport::Kind::Session) {
             shown_before_ready = shown_before_ready || views->visible(shared_web::kChildLabel);
             statuses.push_back(report->status);
           }
           real.message(message);
         };
         config.handlers.navigation = [&, real](const std::string& url) {
           if (url == origin + "/home" || url.starts_with(origin + "/report")) return true;
           bool allowed = real.navigation(url);
           if (!allowed) refused.push_back(url.substr(0, url.find('?')));
           return allowed;
         };
         config.handlers.new_window = real.new_window;
         config.handlers.load = real.load;
         config.handlers.committed = real.committed;
         views->window_metrics("main", [&](auto m) {
           if (m) metrics = *m;
         });
         views->create(std::move(config), done);
         views->hide(shared_web::kChildLabel, done);
         views->set_bounds(shared_web::kChildLabel, {100, 50, 600, 400}, done);
         views->set_cookie(shared_web::kChildLabel, {"ostrel-auth", auth, "localhost", "/", false, false}, done);
         views->navigate(shared_web::kChildLabel, origin + "/home", done);
         return true;
       }},
      // The page loads hidden, signals that its document is ready and is
      // shown once its probe has said "ready".
      {[&] { return !statuses.empty() && views->visible(shared_web::kChildLabel); }},
      {[&] {
         // The same nonce again: the probe does not run a second time.
         views->evaluate(shared_web::kChildLabel, shared_web::session_probe(origin, kOwner, shared->current_nonce()),
                         done);
         views->evaluate(shared_web::kChildLabel,
                         "fetch('/report?state=' + encodeURIComponent([document.documentElement.dataset.ostrelDesktop,"
                         " getComputedStyle(document.querySelector('[data-ostrel-mobile-nav]')).display,"
                         " !!document.getElementById('__ostrel_session_splash'),"
                         " !!document.getElementById('__ostrel_session_gate')].join('|')))",
                         done);
         return true;
       }},
      {[&] { return requests("/report") > 0; }},
      {[&] {
         wait->store(0);
         views->cookies(shared_web::kChildLabel, origin + "/home", [&, wait](auto cookies) {
           ASSERT_TRUE(cookies);
           logout_token = shared_web::current_logout_token(*cookies, kOwner);
           wait->store(1);
         });
         return true;
       }},
      {[&] { return wait->load() == 1; }},
      {[&] {
         wait->store(0);
         views->clear_browsing_data(shared_web::kChildLabel, [&, wait](auto r) {
           EXPECT_TRUE(r);
           views->cookies(shared_web::kChildLabel, std::nullopt, [&, wait](auto cookies) {
             cookies_after_clear = cookies ? cookies->size() : 98;
             wait->store(1);
           });
         });
         return true;
       }},
      {[&] { return wait->load() == 1; }},
      {[&] {
         views->close(shared_web::kChildLabel, done);
         return true;
       }},
      {[&] { return !views->exists(shared_web::kChildLabel); }},
      {[&] {
         shell.request_exit(0);
         return true;
       }},
  };

  auto started = Clock::now();
  std::size_t index = 0;
  std::function<bool()> tick = [&] {
    while (index < steps.size() && steps[index].run()) ++index;
    if (index == steps.size()) return false;
    if (Clock::now() - started > std::chrono::seconds(60)) {
      ADD_FAILURE() << "stuck at step " << index;
      shell.request_exit(1);
      return false;
    }
    return true;
  };
  shell.on_ready = [&](GtkShell&) {
    g_timeout_add(50, [](gpointer data) -> gboolean { return (*static_cast<std::function<bool()>*>(data))(); }, &tick);
  };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0);
  EXPECT_EQ(statuses, std::vector<std::string>{"ready"});
  EXPECT_FALSE(shown_before_ready);
  // The reports come on the child's message channel, and no navigation is
  // refused. The painted report follows once the child has drawn, which may
  // come after the last step: at most one, and the probe's two before it.
  EXPECT_TRUE(refused.empty()) << refused.front();
  EXPECT_LE(std::count(posted.begin(), posted.end(), "painted"), 1);
  std::vector<std::string> probes = posted;
  std::erase(probes, "painted");
  EXPECT_EQ(probes, (std::vector<std::string>{"document-ready", "session"}));
  EXPECT_EQ(requests("/api/space/me"), 1u);
  auto reports = web.requests_to("GET", "/report");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].query_fields()["state"], "true|none|false|false");
  EXPECT_EQ(logout_token, std::optional<std::string>("logout-1"));
  EXPECT_EQ(cookies_after_clear, 0u);
  ASSERT_TRUE(metrics);
  EXPECT_GE(metrics->scale, 1.0);
  EXPECT_GE(metrics->width, 900.0 * metrics->scale);  // at least the main window's minimum size
  EXPECT_GE(metrics->height, 600.0 * metrics->scale);
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
