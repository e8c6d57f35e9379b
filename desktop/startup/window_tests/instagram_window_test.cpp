// The Instagram page in the real shell on a private X server: the owner
// signs in through the local account service program, Instagram is set up
// with the stand-in client in its own virtual environment and a stored
// session, and the real worker reads it. The page shows the owner's account
// card (its profile refreshed from the stand-in account), the tabs and the
// Posts & Stories feed; a person found by name opens with the per-person
// panel. Boxes of the card and the panel lie inside the window, and a
// capture of the window holds a picture, not an empty frame.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/crypto.h"
#include "core/json.h"
#include "desktop/account/slots.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/startup/entry.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "desktop/shell/gtk/tests/step_script.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;

constexpr char kSession[] = R"({"authorization_data":{"ds_user_id":"42","sessionid":"s"}})";

const std::string kHelpers = kPressHelpers +
    "var put = function (element, value) {"
    "  var proto = Object.getPrototypeOf(element);"
    "  Object.getOwnPropertyDescriptor(proto, 'value').set.call(element, value);"
    "  element.dispatchEvent(new Event('input', {bubbles: true})); };"
    "var inside = function (e) { if (!e) return false; var r = e.getBoundingClientRect();"
    "  return r.width > 200 && r.height > 40 && r.left >= 0 && r.right <= window.innerWidth + 1; };";

std::string page(const std::string& body) { return page_script(kHelpers, body); }

// The stand-in client in a real virtual environment at `venv`; the folder of
// its package (where the scenario goes), or empty when it could not be made.
fs::path make_stand_in_venv(const fs::path& venv, const fs::path& scratch) {
  const std::string maker = std::string(OSTREL_SOURCE_DIR) + "/testing/instagram_client/make_venv.py";
  const fs::path out = scratch / "client.txt";
  const std::string line = "/usr/bin/python3 '" + maker + "' '" + venv.string() + "' > '" + out.string() + "'";
  if (std::system(line.c_str()) != 0) return {};
  std::ifstream in(out);
  std::string client;
  std::getline(in, client);
  return client;
}

TEST(GtkShell, ShowsTheInstagramPageWithTheOwnerCardAndAPersonsPanel) {
  char pattern[] = "/tmp/ostrel-instagram-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  fs::path home = data / "home";
  fs::path png = data / "instagram.png";
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);

  fs::create_directories(data / "instagram");
  const fs::path client = make_stand_in_venv(data / "instagram" / "venv", data);
  ASSERT_FALSE(client.empty()) << "the stand-in virtual environment could not be made";
  std::ofstream(client / "scenario.json", std::ios::trunc)
      << json::dump(json::Json{{"account", {{"pk", "42"}, {"username", "owner.one"}, {"full_name", "Owner One"}}}});

  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  app::AppHandle handle;
  parts.assembled = [&handle](const app::AppHandle& app) { handle = app; };

  SignInPages signin;
  std::string stored, card, refreshed, tabs, found, panel, layout, last_seen;
  bool captured = false;
  // A read that is done once it starts with `prefix`; what it read last is
  // kept for the failure message.
  auto starts = [&last_seen](std::string prefix) {
    return [&last_seen, prefix](const std::string& s) {
      if (!s.empty()) last_seen = s;
      return s.starts_with(prefix);
    };
  };
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(
      steps.end(),
      {
          // The signed-in owner's Instagram session, as a finished sign-in
          // leaves it.
          [&] {
            if (!signin.home.starts_with("home|")) {
              shell.request_exit(1);
              return false;
            }
            auto session = ostrel_account::load_slot_mode(handle, ostrel_account::kUserSlot, keychain::Interaction::Never);
            if (!session || !*session) {
              stored = "no session";
              shell.request_exit(1);
              return false;
            }
            const std::string owner = (*session)->user.sub;
            auto root = instagram::account_root(handle, owner);
            auto saved = root ? instagram::session_store(handle)->save(owner, *root, crypto::as_bytes(kSession))
                              : std::expected<void, std::string>(std::unexpected(root.error()));
            stored = saved ? "stored" : saved.error();
            return true;
          },
          open_page_step(handle, "instagram"),
          pages.read_until("main", page("var c = scope('Your Instagram account');"
                                        "return c ? 'card|' + c.innerText : 'waiting|' + document.body.innerText.slice(0, 800);"),
                           starts("card|"),
                           card),
          pages.read_until("main", page("return press('Your Instagram account', 'Refresh profile');"), pressed, refreshed),
          pages.read_until("main", page("var c = scope('Your Instagram account');"
                                        "return c && c.innerText.indexOf('@owner.one · Your account') >= 0 ? 'card|' + c.innerText"
                                        "  : 'waiting|' + document.body.innerText.slice(0, 800);"),
                           starts("card|"),
                           card),
          pages.read_until("main", page("var t = Array.from(document.querySelectorAll('[role=tab]')).map(function (x) { return x.innerText.trim(); });"
                                        "var p = t.indexOf('Posts & Stories') >= 0 && document.querySelectorAll('[role=tab]')[t.indexOf('Posts & Stories')];"
                                        "if (!p) return 'waiting'; p.click(); return 'tabs|' + t.join('|');"),
                           [](const std::string& s) { return s.starts_with("tabs|"); }, tabs),
          pages.read_until("main", page("var f = document.querySelector('input[aria-label=\"Find a person on Instagram\"]');"
                                        "if (!f) return 'waiting'; if (f.value !== '@friend.two') put(f, '@friend.two');"
                                        "return press(null, 'Fetch from Instagram');"),
                           pressed, found),
          pages.read_until("main", page("var p = scope('Your connection with @friend.two');"
                                        "return p ? 'panel|' + p.innerText : 'waiting|' + document.body.innerText.slice(0, 800);"),
                           starts("panel|"),
                           panel),
          pages.read_until("main", page("return inside(scope('Your Instagram account')) && inside(scope('Your connection with @friend.two'))"
                                        "  && inside(scope('Posts & Stories')) ? 'inside' : 'waiting';"),
                           [](const std::string& s) { return s == "inside"; }, layout),
          frames_step(),
          capture_and_exit(shell, png, captured),
      });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen;
  handle = {};
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_EQ(stored, "stored");
  EXPECT_NE(card.find("@owner.one · Your account"), std::string::npos) << card;
  EXPECT_NE(card.find("Owner One"), std::string::npos) << card;
  EXPECT_EQ(tabs, "tabs|Profile|Plan|Posts & Stories|Followers|Following|Unfollowed you|Saved people|Contacts|Saves|Inbox");
  EXPECT_NE(panel.find("Follow status not verified"), std::string::npos) << panel;
  EXPECT_NE(panel.find("Direct messages with @friend.two"), std::string::npos) << panel;
  EXPECT_EQ(layout, "inside");
  if (const char* keep = std::getenv("OSTREL_KEEP_CAPTURE"); keep && captured) fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
  expect_picture_and_clean_up(service, data, png, captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
