// The integrations road in the real shell on a private X server: the home
// folder holds a Messages chat.db of two direct conversations and the owner
// signs in through the local account service program. The sidebar's
// Integrations shows the catalogue's 24 cards laid out in the page; "Open
// Messages" leads to the iMessage page, where Read only lists both fixture
// conversations; "All integrations" returns and "Local app access" opens the
// access page. The catalogue reads the account status from the service:
// Gmail is not connected, and no notice says the status could not be
// checked. The Instagram card's "Open Instagram" and the Photos card's
// button open their pages in place, from the sidebar's Integrations and from
// Settings → Integrations alike. In Settings → Ostrel Overnight the owner turns Overnight on:
// the systemctl stand-in enabled the timer. "Run now" leaves a "Run now"
// entry in the run history. A capture of the window holds a picture.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "desktop/app/overnight_state.h"
#include "desktop/assistant/overnight/run_services.h"
#include "desktop/startup/entry.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/assistant/overnight/tests/fake_programs.h"
#include "testing/messages_fixtures.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using testing::MessagesFixture;

constexpr char kAda[] = "+15550001";
constexpr char kGrace[] = "grace@example.com";

const std::string kHelpers = kPressHelpers +
    "var box = function (el) { var r = el.getBoundingClientRect(); return {l: r.left, t: r.top, r: r.right, b: r.bottom}; };"
    "var meets = function (a, b) { return a.l < b.r - 0.5 && b.l < a.r - 0.5 && a.t < b.b - 0.5 && b.t < a.b - 0.5; };"
    // The catalogue's cards: how many, how many stick out of the page, how
    // many pairs overlap.
    "var cards = function () {"
    "  var grid = document.querySelector('.os-catalogue-grid'); if (!grid) return null;"
    "  var page = box(document.querySelector('.os-local-page'));"
    "  var parts = Array.from(grid.querySelectorAll(':scope > article')).map(box);"
    "  var outside = parts.filter(function (p) { return p.l < page.l - 1 || p.r > page.r + 1; }).length;"
    "  var overlaps = 0;"
    "  parts.forEach(function (a, i) { parts.slice(i + 1).forEach(function (b) { if (meets(a, b)) overlaps++; }); });"
    "  return {parts: parts.length, outside: outside, overlaps: overlaps}; };";

std::string page(const std::string& body) { return page_script(kHelpers, body); }

// The Instagram page, opened in place of the catalogue under its "All
// integrations" back button, and the Photos page (the home view opens it in
// its own layout, Settings in place).
// The Gmail card's status line once the account status was read, or the
// catalogue's notice when it could not be.
const std::string kAccountStatus =
    "var n = Array.from(document.querySelectorAll('.os-catalogue .os-notice')).filter(function (p) {"
    "  return p.innerText.indexOf('Account status could not be checked') >= 0; })[0];"
    "if (n) return 'error|' + n.innerText;"
    "var g = scope('Gmail integration'); if (!g) return 'waiting|no Gmail card';"
    "return g.innerText.indexOf('Checking status') >= 0 ? 'waiting|' + g.innerText : 'ready|' + g.innerText;";
const std::string kInstagramShown =
    "var p = document.querySelector('.os-subpage .os-ig-page');"
    "return p ? 'shown|' + p.querySelector('h1').innerText : 'waiting|' + document.body.innerText.slice(0, 600);";
const std::string kOpenPhotos =
    "var card = Array.from(document.querySelectorAll('.os-catalogue-grid > article')).filter(function (a) {"
    "  return /Photos integration$/.test(a.getAttribute('aria-label') || ''); })[0];"
    "if (!card) return 'waiting: no photos card'; var b = card.querySelector('button');"
    "if (!b || b.disabled) return 'waiting: no photos button'; b.click(); return 'pressed';";
const std::string kPhotosShown =
    "var p = document.querySelector('.os-photos-library');"
    "return p ? 'shown|' + p.querySelector('h2').innerText : 'waiting|' + document.body.innerText.slice(0, 600);";

json::Json parsed(const std::string& text) { return json::parse_strict(text).value_or(json::Json::object()); }

TEST(GtkShell, IntegrationsCatalogueSourcesAndOvernightInTheRealWindow) {
  fs::path data = test_folder("integrations");
  fs::path home = data / "home";
  fs::path programs = data / "programs";
  fs::path png = data / "integrations.png";
  fs::create_directories(programs);

  MessagesFixture chats(home);
  auto ada = chats.handle(kAda);
  auto grace = chats.handle(kGrace);
  chats.message(chats.direct_chat(ada), {.text = std::string("Are we still on for Friday?"), .date = apple_time(3600)});
  chats.message(chats.direct_chat(grace), {.text = std::string("Lovely to see you"), .from_me = 0, .date = apple_time(7200)});

  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  // The timer goes to a unit folder of the test through a recording systemctl.
  auto wired = std::make_shared<overnight::RunServices>();
  wired->limits.systemctl = overnight::testing::fake_systemctl(programs);
  wired->limits.systemd_inhibit = overnight::testing::fake_inhibit(programs);
  wired->limits.unit_folder = data / "units";
  wired->limits.executable = fs::path("/bin/true");

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  parts.assembled = [wired](const app::AppHandle& app) { app.state<overnight::OvernightState>().services = wired; };

  SignInPages signin;
  std::string opened, catalogue, account_status, messages, header, enabled, listed, back, access, instagram, photos, settings_instagram,
      settings_photos, settings, switched, scheduled, ran, history, last_seen;
  bool captured = false;
  auto note = [&last_seen](const std::string& s) {
    if (!s.empty()) last_seen = s;
  };
  auto shown = noting_start(last_seen, {"shown|"});
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(
      steps.end(),
      {
          pages.read_until("main", page("return press('Ostrel navigation', 'Integrations');"), pressed, opened),
          pages.read_until("main", page("var c = cards(); return c && c.parts === 24 ? JSON.stringify(c) : 'waiting|' + "
                                        "document.body.innerText.slice(0, 600);"),
                           noting_start(last_seen, {"{"}),
                           catalogue),
          // The account status read through the local account service: Gmail is not connected, and no notice.
          pages.read_until("main", page(kAccountStatus),
                           noting_start(last_seen, {"ready|", "error|"}),
                           account_status),
          pages.read_until("main", page("return press('Messages integration', 'Open Messages');"), pressed, messages),
          pages.read_until("main", page("var p = scope('iMessage'); var h = p && p.querySelector('.ostrel-source-header');"
                                        "return h ? 'page|' + h.innerText : 'waiting|' + document.body.innerText.slice(0, 600);"),
                           noting_start(last_seen, {"page|"}),
                           header),
          pages.read_until("main", page("return press('iMessage', 'Enable Read only');"), pressed, enabled),
          pages.read_until("main", page(kIMessageRows),
                           [&](const std::string& s) {
                             note(s);
                             return s.starts_with("rows|") && s.find(kAda) != std::string::npos &&
                                    s.find(kGrace) != std::string::npos;
                           },
                           listed),
          pages.read_until("main", page("return press(null, '← All integrations');"), pressed, back),
          pages.read_until("main", page("var c = cards(); if (!c || c.parts !== 24) return 'waiting|' + document.body.innerText.slice(0, 600);"
                                        "var b = document.querySelector('.os-catalogue .os-access-entry');"
                                        "if (!b) return 'waiting|no access entry'; b.click(); return 'pressed';"),
                           noting_is(last_seen, "pressed"),
                           access),
          pages.read_until("main", page("var h = Array.from(document.querySelectorAll('h2')).filter(function (x) {"
                                        "  return x.innerText.trim() === 'Local app access'; })[0];"
                                        "return h && scope('Messages permission') ? 'access|' + scope('Messages permission').value : 'waiting';"),
                           noting_start(last_seen, {"access|"}),
                           access),
          // From the catalogue to the Instagram page and back.
          pages.read_until("main", page("return press(null, '← All integrations');"), pressed, back),
          pages.read_until("main", page("return press('Instagram integration', 'Open Instagram');"), pressed, back),
          pages.read_until("main", page(kInstagramShown), shown, instagram),
          // And to the Photos page.
          pages.read_until("main", page("return press(null, '← All integrations');"), pressed, back),
          pages.read_until("main", page(kOpenPhotos), pressed, back),
          pages.read_until("main", page(kPhotosShown), shown, photos),
          // Settings from the sidebar: its Integrations section reaches the same two pages.
          pages.read_until("main", page("return press('Ostrel navigation', 'Settings');"), pressed, settings),
          pages.read_until("main", page("return press('Settings sections', 'Integrations');"), pressed, settings),
          pages.read_until("main", page("return press('Instagram integration', 'Open Instagram');"), pressed, back),
          pages.read_until("main", page(kInstagramShown), shown, settings_instagram),
          pages.read_until("main", page("return press(null, '← All integrations');"), pressed, back),
          pages.read_until("main", page(kOpenPhotos), pressed, back),
          pages.read_until("main", page(kPhotosShown), shown, settings_photos),
          pages.read_until("main", page(settings_entry_body("Ostrel Overnight")),
                           pressed, settings),
          pages.read_until("main", page("var s = scope('Run Ostrel Overnight'); return s ? 'shown|' + s.getAttribute('aria-checked') : "
                                        "'waiting|' + (scope('Ostrel Overnight') || document.body).innerText.slice(0, 600);"),
                           noting_start(last_seen, {"shown|"}),
                           settings),
          pages.read_until("main", page(kOvernightOnBody),
                           pressed, switched),
          pages.read_until("main", page(kOvernightScheduledBody),
                           noting_start(last_seen, {"on|"}),
                           scheduled),
          pages.read_until("main", page("return press('Ostrel Overnight', 'Run now');"), pressed, ran),
          pages.read_until("main", page("var h = scope('Overnight run history');"
                                        "return h && h.innerText.indexOf('Run now') >= 0 ? 'history|' + h.innerText : 'waiting|' + "
                                        "(scope('Ostrel Overnight') || document.body).innerText.slice(-600);"),
                           noting_start(last_seen, {"history|"}),
                           history),
          capture_and_exit(shell, png, captured),
      });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen.substr(0, 1500);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  json::Json layout = parsed(catalogue);
  EXPECT_EQ(layout.value("parts", 0), 24) << catalogue;
  EXPECT_EQ(layout.value("outside", -1), 0) << catalogue;
  EXPECT_EQ(layout.value("overlaps", -1), 0) << catalogue;
  EXPECT_TRUE(account_status.starts_with("ready|")) << account_status;
  EXPECT_NE(account_status.find("Not connected"), std::string::npos) << account_status;
  EXPECT_NE(header.find("Off · On this computer"), std::string::npos) << header;
  EXPECT_EQ(listed, "rows|" + std::string(kAda) + "|" + kGrace);
  EXPECT_EQ(access, "access|read_only");
  EXPECT_EQ(instagram, "shown|Instagram");
  EXPECT_EQ(settings_instagram, "shown|Instagram");
  EXPECT_TRUE(photos.starts_with("shown|")) << photos;
  EXPECT_TRUE(settings_photos.starts_with("shown|")) << settings_photos;
  EXPECT_NE(scheduled.find("Next run "), std::string::npos) << scheduled;

  // Turning Overnight on enabled the timer through systemctl.
  bool timer_enabled = false;
  for (const auto& line : overnight::testing::lines_of(programs / "systemctl.log")) {
    if (line.find("enable --now") != std::string::npos) timer_enabled = true;
  }
  EXPECT_TRUE(timer_enabled) << overnight::testing::text_of(programs / "systemctl.log");
  EXPECT_NE(history.find("Run now"), std::string::npos) << history;

  expect_picture_and_clean_up(service, data, png, captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
