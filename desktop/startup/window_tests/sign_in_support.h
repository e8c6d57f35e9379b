// What the window tests that sign in share: the local account service
// program started beside the shell, the steps that sign in through the
// password form of the real sign-in page, and a count of a capture's colours;
// with window_steps.h, what every window test shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/process.h"
#include "desktop/account/service_addresses.h"
#include "desktop/account/slots.h"
#include "desktop/startup/entry.h"
#include "desktop/shell/deep_link_state.h"
#include "desktop/shell/deep_links.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/startup/window_tests/window_steps.h"
#include "testing/memory_secrets.h"

namespace ostrel::gtk_shell {

constexpr char kSignInPage[] = "Use email and password";
// Shown by the home page's first-run gate once the back end has said that
// nobody is signed in (until then it shows a loading mark).
constexpr char kSignedOutGate[] = "Log in to Ostrel";
// Fewer colours than this is an empty or single-coloured frame.
constexpr std::size_t kMinColours = 64;

struct LocalService {
  process::Child child;
  std::string address, email, password;
};

// Starts the service (with `extra` arguments) and reads what it prints: its
// address, the account's e-mail and password, and its state folder.
inline LocalService start_service(const std::filesystem::path& state, const std::vector<std::string>& extra = {}) {
  const char* bin = std::getenv("OSTREL_BIN_DIR");
  EXPECT_NE(bin, nullptr) << "OSTREL_BIN_DIR names the folder of the built programs";
  process::SpawnOptions options;
  options.argv = {std::filesystem::path(bin ? bin : ".") / "ostrel-local-account-service", "--state", state.string()};
  options.argv.insert(options.argv.end(), extra.begin(), extra.end());
  auto child = process::Child::spawn(options);
  if (!child) throw std::runtime_error(child.error());
  LocalService s{std::move(*child), {}, {}, {}};
  auto value = [](const std::string& line, const std::string& label) -> std::string {
    auto at = line.find(label);
    if (at == std::string::npos) return {};
    std::string rest = line.substr(at + label.size());
    rest.erase(0, rest.find_first_not_of(' '));
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.pop_back();
    return rest;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int i = 0; i < 4; ++i) {
    auto read = s.child.read_line(4096, deadline);
    if (read.status != process::LineStatus::Line) break;
    if (auto a = value(read.line, " at "); !a.empty()) s.address = a;
    if (auto e = value(read.line, "test account:"); !e.empty()) s.email = e;
    if (auto p = value(read.line, "password:"); !p.empty()) s.password = p;
  }
  return s;
}

// The distinct colours of a PNG file; none when it cannot be read (a test
// failure unless `quiet`).
inline std::size_t colours_in(const std::filesystem::path& png, bool quiet = false) {
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (image == nullptr) {
    if (!quiet) ADD_FAILURE() << (error ? error->message : "unreadable capture");
    if (error) g_error_free(error);
    return 0;
  }
  int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  std::set<std::uint32_t> seen;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      seen.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
    }
  }
  g_object_unref(image);
  return seen.size();
}

// The visible folder chooser, if one shows, with its title in `title`.
inline GtkFileChooser* open_chooser(std::string* title = nullptr) {
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* item = windows; item; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_FILE_CHOOSER(item->data);
      const char* named = gtk_window_get_title(GTK_WINDOW(item->data));
      if (title) *title = named ? named : "";
    }
  }
  g_list_free(windows);
  return found;
}

// Fails unless the capture holds a picture; OSTREL_KEEP_CAPTURE names a file
// to keep a copy in.
inline void expect_a_picture(const std::filesystem::path& png) {
  EXPECT_GT(colours_in(png), kMinColours);
  if (const char* keep = std::getenv("OSTREL_KEEP_CAPTURE")) {
    std::filesystem::copy_file(png, keep, std::filesystem::copy_options::overwrite_existing);
  }
}

// The main window captured into `png` once the web view has drawn a frame of
// the page: a capture taken while the view is still empty or replacing its
// surface (after a load, a resize, a panel opening on a busy machine) is one
// colour, so the step captures again at the next tick until the picture
// shows, within the script's time limit.
inline Script::Step capture_when_drawn(GtkShell& shell, const std::filesystem::path& png, bool& captured) {
  return [&shell, png, &captured] {
    captured = shell.capture_png("main", png.string());
    return captured && colours_in(png, true) > kMinColours;
  };
}

// The last step: the main window captured into `png` as above, then the
// shell ends.
inline Script::Step capture_and_exit(GtkShell& shell, const std::filesystem::path& png, bool& captured) {
  return [&shell, drawn = capture_when_drawn(shell, png, captured)] {
    if (!drawn()) return false;
    shell.request_exit(0);
    return true;
  };
}

// The program's parts for a window test: every command, an empty keyring in
// memory (nobody is signed in), the data folder `data` and no instance lock.
inline app::EntryParts window_parts(const std::filesystem::path& data) {
  app::EntryParts p;
  p.options.secrets = std::make_shared<testing::MemorySecrets>();
  p.options.data_dir = data;
  p.register_commands = app::register_all_commands;
  p.single_instance = false;
  return p;
}

// The program's parts for a window test against the local account service:
// as above, with the home under `data` and the worker laid out under the
// built programs' folder.
inline app::EntryParts signed_in_parts(const LocalService& service, const std::filesystem::path& data) {
  app::EntryParts p = window_parts(data);
  p.options.account_service = service.address;
  p.options.home = data / "home";
  if (const char* bin = std::getenv("OSTREL_BIN_DIR")) p.options.resource_dir = std::filesystem::path(bin);
  return p;
}

// Page helpers: a scope by its accessible name (the page without one), the
// button of a text inside it, and a press of that button once enabled.
inline const std::string kPressHelpers =
    "var scope = function (label) { return label ? document.querySelector('[aria-label=\"' + label + '\"]') : document; };"
    "var button = function (root, text) {"
    "  return Array.from(root.querySelectorAll('button')).filter(function (x) { return x.innerText.trim() === text; })[0]; };"
    "var press = function (label, text) {"
    "  var root = scope(label); if (!root) return 'waiting: no ' + label;"
    "  var b = button(root, text);"
    "  if (!b) return 'waiting: no button ' + text + ' in ' + root.innerText.slice(0, 300);"
    "  if (b.disabled) return 'waiting: ' + text + ' disabled';"
    "  b.click(); return 'pressed'; };";

// Page helpers: a React-aware change of a field's value (a select's too).
inline const std::string kPutHelper =
    "var put = function (element, value) {"
    "  var proto = Object.getPrototypeOf(element);"
    "  Object.getOwnPropertyDescriptor(proto, 'value').set.call(element, value);"
    "  element.dispatchEvent(new Event(element.tagName === 'SELECT' ? 'change' : 'input', {bubbles: true})); };";

// Page helpers for layout checks by bounding boxes: `parts_in(outer, root,
// selector)` counts the drawn parts of `root` that `selector` names, how many
// of them stick out of the box `outer` sideways and how many pairs overlap.
inline const std::string kLayoutHelpers =
    "var box = function (el) { var r = el.getBoundingClientRect(); return {l: r.left, t: r.top, r: r.right, b: r.bottom}; };"
    "var meets = function (a, b) { return a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b; };"
    "var parts_in = function (outer, root, selector) {"
    "  var parts = Array.from(root.querySelectorAll(selector)).filter(function (e) { return e.getBoundingClientRect().width > 0; }).map(box);"
    "  var outside = parts.filter(function (p) { return p.l < outer.l - 1 || p.r > outer.r + 1; }).length;"
    "  var overlaps = 0;"
    "  parts.forEach(function (a, i) { parts.slice(i + 1).forEach(function (b) { if (meets(a, b)) overlaps++; }); });"
    "  return {parts: parts.length, outside: outside, overlaps: overlaps}; };";

// A page script body (with the press helpers) reading the names of the
// iMessage page's conversation list, sorted: "rows|<name>|<name>…".
inline const std::string kIMessageRows =
    "var l = scope('iMessage').querySelector('.ostrel-chat-list');"
    "if (!l) return 'waiting|' + scope('iMessage').innerText.slice(0, 800);"
    "return 'rows|' + Array.from(l.querySelectorAll('.ostrel-chat-row-name')).map("
    "function (n) { return n.innerText.trim(); }).sort().join('|');";

// Seconds since 2001, as Messages dates its rows, `ago` seconds before now.
inline std::int64_t apple_time(std::int64_t ago) {
  constexpr std::int64_t kAppleEpoch = 978'307'200;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return now.count() - kAppleEpoch - ago;
}

// A page script as one expression: `helpers` defined, then `body` run.
inline std::string page_script(const std::string& helpers, const std::string& body) {
  return "(function () {" + helpers + body + "})()";
}

// The answer of a page step that pressed its button.
inline bool pressed(const std::string& s) { return s == "pressed"; }

// The end of a signed-in road: the capture holds a picture, then the
// service stops and the test's folder goes.
inline void expect_picture_and_clean_up(LocalService& service, const std::filesystem::path& data,
                                        const std::filesystem::path& png, bool captured) {
  EXPECT_TRUE(captured);
  if (captured) expect_a_picture(png);
  service.child.kill();
  std::filesystem::remove_all(data);
}

// Opens `page` as a link from outside opens one: the pending link the
// interface takes when told (this closes a settings dialog too).
// The contact-updates grant of the signed-in owner, saved as a finished
// permission connect leaves it (the connect itself runs in a browser):
// "saved", or why not.
inline std::string save_contact_updates_grant(const app::AppHandle& handle) {
  auto session = ostrel_account::load_slot_mode(handle, ostrel_account::kUserSlot, keychain::Interaction::Never);
  if (!session || !*session) return "no signed-in owner";
  ostrel_account::Session grant = **session;
  grant.resource = ostrel_account::addresses(handle).api_base();
  grant.granted_scopes.push_back("context.write");
  auto kept = ostrel_account::save_slot(handle, "ostrel-interactions", grant);
  return kept ? "saved" : kept.error();
}

inline Script::Step open_page_step(const app::AppHandle& handle, const std::string& page) {
  return [&handle, page] {
    auto& slot = handle.state<deep_links::DeepLinkState>().pending;
    {
      std::lock_guard lock(slot.lock);
      slot.value = json::Json{{"page", page}, {"path", nullptr}};
    }
    handle.emit_to("main", deep_links::kOpenLinkEvent, json::Json(nullptr));
    return true;
  };
}

// Waits a moment (`wait`): the web view hands its frames to the window a
// moment after the page changed, so a capture taken at once can still show
// the page of before.
inline Script::Step frames_step(std::chrono::milliseconds wait = std::chrono::milliseconds(1500)) {
  return [wait, until = std::optional<std::chrono::steady_clock::time_point>()]() mutable {
    if (!until) until = std::chrono::steady_clock::now() + wait;
    return std::chrono::steady_clock::now() >= *until;
  };
}

// A text as a script's string literal.
inline std::string js_text(const std::string& text) { return json::dump(json::Json(text)); }

// The steps from the start to a main window nobody is signed in to: the
// window shown, then its text read into `gate` once it shows the gate.
inline std::vector<Script::Step> signed_out_steps(GtkShell& shell, Pages& pages, std::string& gate) {
  return {
      [&shell] { return shell.window_visible("main"); },
      pages.read_until("main", "document.body.innerText",
                       [](const std::string& s) { return s.find(kSignedOutGate) != std::string::npos; }, gate),
  };
}

// What the sign-in steps read on the way.
struct SignInPages {
  std::string sign_in;    // the sign-in page's text
  std::string home;       // "home|<text>" once signed in, "alert|<text>" when refused
  std::string last_seen;  // the last state read, for failure messages
  std::string form, submitted;
};

// The steps from an open main window to the home view: the password form
// opened, filled with the service's account and submitted, then the home
// frame without its cover or the sign-in page's alert.
inline std::vector<Script::Step> sign_in_steps(GtkShell& shell, Pages& pages, const LocalService& service,
                                               SignInPages& out) {
  const std::string fill =
      "(function () {"
      "  var set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
      "  var inputs = document.querySelectorAll('.os-password-form input');"
      "  set.call(inputs[0], " + js_text(service.email) + ");"
      "  inputs[0].dispatchEvent(new Event('input', {bubbles: true}));"
      "  set.call(inputs[1], " + js_text(service.password) + ");"
      "  inputs[1].dispatchEvent(new Event('input', {bubbles: true}));"
      "  return 'filled';"
      "})()";
  const std::string submit =
      "(function () {"
      "  var b = Array.from(document.querySelectorAll('.os-password-form button[type=submit]'));"
      "  if (b.length !== 1 || b[0].disabled) return 'waiting';"
      "  b[0].click(); return 'submitted';"
      "})()";
  // The home frame without its cover and without a sign-in page, or the
  // alert the sign-in page shows when the sign-in failed (the chat's own
  // alerts are not the sign-in's).
  const std::string state =
      "(function () {"
      "  var alert = document.querySelector('.os-sign-in [role=alert]');"
      "  if (alert) return 'alert|' + alert.innerText;"
      "  if (document.querySelector('.os-home') && !document.querySelector('.os-cover') &&"
      "      !document.querySelector('.os-sign-in')) return 'home|' + document.body.innerText;"
      "  return 'waiting|' + (document.querySelector('.os-cover') ? 'cover|' : '') + document.body.innerText;"
      "})()";
  return {
      [&shell] { return shell.window_visible("main"); },
      pages.read_until("main", "document.body.innerText",
                       [](const std::string& s) { return s.find(kSignInPage) != std::string::npos; }, out.sign_in),
      [&shell] {
        shell.evaluate("main",
                       "Array.from(document.querySelectorAll('button')).filter(function (b) {"
                       "  return b.innerText.trim() === " + js_text(kSignInPage) + "; })[0].click(); 'ok'",
                       [](auto) {});
        return true;
      },
      pages.read_until("main", "String(document.querySelectorAll('.os-password-form input').length)",
                       [](const std::string& s) { return s == "2"; }, out.form),
      pages.read_until("main", fill, [](const std::string& s) { return s == "filled"; }, out.form),
      pages.read_until("main", submit, [](const std::string& s) { return s == "submitted"; }, out.submitted),
      pages.read_until("main", state,
                       [&out](const std::string& s) {
                         if (!s.empty()) out.last_seen = s;
                         return s.starts_with("home|") || s.starts_with("alert|");
                       },
                       out.home),
  };
}

// Goes on once the sign-in reached home; a sign-in that did not ends the run.
inline Script::Step signed_in_step(GtkShell& shell, const SignInPages& signin) {
  return [&shell, &signin] {
    if (signin.home.starts_with("home|")) return true;
    shell.request_exit(1);
    return false;
  };
}

// Once signed in, opens the workspace settings at `detail` (a JavaScript
// object literal); a sign-in that did not reach home ends the run.
inline Script::Step open_settings_step(GtkShell& shell, const SignInPages& signin, const std::string& detail) {
  return [&shell, &signin, detail] {
    if (!signin.home.starts_with("home|")) {
      shell.request_exit(1);
      return false;
    }
    shell.evaluate("main",
                   "window.dispatchEvent(new CustomEvent('ostrel:open-workspace-settings', {detail: " + detail +
                       "})); 'ok'",
                   [](auto) {});
    return true;
  };
}

// Page script bodies (with the press helpers) in the open Settings: the entry
// `label` of its list pressed.
inline std::string settings_entry_body(const std::string& label) {
  return "var nav = document.querySelector('.os-settings-nav'); if (!nav) return 'waiting: no settings';"
         "var b = button(nav, " + js_text(label) + "); if (!b) return 'waiting: no entry';"
         "b.click(); return 'pressed';";
}

// Settings → Ostrel Overnight: its switch turned on ("pressed" once it is
// on or was pressed), and "on|<the Schedule card>" once the card names the
// next run.
inline const std::string kOvernightOnBody =
    "var s = scope('Run Ostrel Overnight'); if (!s || s.disabled) return 'waiting';"
    "if (s.getAttribute('aria-checked') !== 'true') s.click(); return 'pressed';";
inline const std::string kOvernightScheduledBody =
    "var o = scope('Schedule'); return o && o.innerText.indexOf('Next run ') >= 0 ? 'on|' + o.innerText : "
    "'waiting|' + (scope('Ostrel Overnight') || document.body).innerText.slice(0, 600);";

}  // namespace ostrel::gtk_shell
