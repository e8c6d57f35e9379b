// The real shell with the real interface on a private X server: the main
// window appears within its reveal delay and shows the home page from the
// embedded assets, whose own start-up call reaches the back end; the page
// runs under its policy with the nonce it was served with; events reach the
// page; shell commands are answered by the capabilities (the settings window
// opens at /settings, where the same first-run gate stands, and reveals
// itself); a child web view and a script
// without the bridge's token are refused; a page's request for a folder
// opens GTK's folder chooser and gets the chosen folder, or null when the
// owner cancels; the window can be captured.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include "core/json.h"
#include "desktop/startup/entry.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "testing/memory_secrets.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kRefused[] = "Native commands are unavailable in shared web screens";

// Asks for a folder from the main page; the outcome lands in window.__picked.
std::string choose_folder_call(int round) {
  return "window.__picked = ''; window.__OSTREL__.invoke('plugin:dialog|open', {options: {directory: true, title: "
         "'Choose a project folder " + std::to_string(round) + "'}}).then("
         "function (p) { window.__picked = 'ok|' + JSON.stringify(p); },"
         "function (e) { window.__picked = 'error|' + String(e && e.message || e); }); 'asked'";
}

std::string bridge_call(const std::string& command, const std::string& args = "{}") {
  return "window.__OSTREL__.invoke('" + command + "', " + args + ")";
}

TEST(GtkShell, CtrlQAloneIsTheQuitKey) {
  using ostrel::gtk_shell::is_quit_shortcut;
  EXPECT_TRUE(is_quit_shortcut(GDK_KEY_q, GDK_CONTROL_MASK));
  EXPECT_TRUE(is_quit_shortcut(GDK_KEY_Q, GDK_CONTROL_MASK | GDK_LOCK_MASK | GDK_MOD2_MASK));  // Caps and Num Lock
  EXPECT_FALSE(is_quit_shortcut(GDK_KEY_q, 0));
  EXPECT_FALSE(is_quit_shortcut(GDK_KEY_q, GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  EXPECT_FALSE(is_quit_shortcut(GDK_KEY_q, GDK_CONTROL_MASK | GDK_MOD1_MASK));
  EXPECT_FALSE(is_quit_shortcut(GDK_KEY_q, GDK_SUPER_MASK));
  EXPECT_FALSE(is_quit_shortcut(GDK_KEY_w, GDK_CONTROL_MASK));
}

TEST(GtkShell, TheRealInterfaceInTheWindow) {
  char pattern[] = "/tmp/ostrel-gtk-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  fs::path png = data / "main.png";

  GtkShell shell({});
  // Nobody is signed in (an empty keyring): the home page's own account
  // status call reaches the back end and the page shows its sign-in gate.
  app::EntryParts parts = window_parts(data);

  auto started = Clock::now();
  double shown_after = -1;
  bool settings_shown = false;
  bool captured = false;
  std::string gate, policy, event, tokenless, labels, refused_size, unknown, created, settings_page, child;
  std::string chooser_title, picked, cancelled;
  fs::path project = data / "project folder";
  fs::create_directories(project);
  Pages pages(shell);

  std::vector<Script::Step> steps = {
      [&] {
        if (!shell.window_visible("main")) return false;
        shown_after = std::chrono::duration<double>(Clock::now() - started).count();
        return true;
      },
      pages.read_until("main", "document.body.innerText",
                       [](const std::string& s) { return s.find(kSignedOutGate) != std::string::npos; }, gate),
      // An inline script that the policy does not name must not run.
      pages.read_until("main",
                       "(function () {"
                       "  var s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
                       "  document.head.appendChild(s);"
                       "  var e = document.getElementById('ostrel-artifact-nonce');"
                       "  return (e ? e.nonce : 'none') + '|' + String(window.__inline);"
                       "})()",
                       [](const std::string& s) { return !s.empty(); }, policy),
      [&] {
        shell.evaluate("main",
                       "window.__OSTREL__.listen('ostrel-probe', function (e) { window.__event = JSON.stringify(e.payload); }); 'ok'",
                       [](auto) {});
        shell.emit(app::EventTarget::all(), "ostrel-probe", app::Json{{"owner", "o"}});
        return true;
      },
      pages.read_until("main", "String(window.__event)", [](const std::string& s) { return s.starts_with("{"); }, event),
  };
  auto add = [&](std::vector<Script::Step> more) { steps.insert(steps.end(), more.begin(), more.end()); };
  add(pages.settle("main",
                   "window.webkit.messageHandlers.ostrel.postMessage({token: 'forged', command: 'greet', args: {name: 'x'}})",
                   tokenless));
  add(pages.settle("main", bridge_call("plugin:window|get_all_windows"), labels));
  add(pages.settle("main", bridge_call("plugin:window|set_size", "{width: 10, height: 10}"), refused_size));
  add(pages.settle("main", bridge_call("plugin:window|teleport"), unknown));
  add(pages.settle("main",
                   bridge_call("plugin:webview|create_webview_window",
                               "{options: {label: 'settings', url: '/settings', title: 'Ostrel Settings', width: 800,"
                               " height: 600, minWidth: 720, minHeight: 540, center: true, visible: false}}"),
                   created));
  steps.push_back([&] {
    if (!shell.window_visible("settings")) return false;
    settings_shown = true;
    return true;
  });
  steps.push_back(pages.read_until("settings", "location.pathname + '|' + document.body.innerText",
                                   [](const std::string& s) { return s.find(kSignedOutGate) != std::string::npos; },
                                   settings_page));
  // The folder chooser: the owner picks a folder, then cancels a second time.
  steps.push_back([&] {
    shell.evaluate("main", choose_folder_call(1), [](auto) {});
    return true;
  });
  steps.push_back([&] {
    GtkFileChooser* chooser = open_chooser(&chooser_title);
    if (!chooser) return false;
    gtk_file_chooser_set_current_folder(chooser, project.c_str());
    return true;
  });
  steps.push_back([&] {
    GtkFileChooser* chooser = open_chooser(nullptr);
    if (!chooser) return false;
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    bool there = current && project == current;
    g_free(current);
    if (there) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    return there;
  });
  steps.push_back(pages.read_until("main", "String(window.__picked)", [](const std::string& s) { return !s.empty(); }, picked));
  steps.push_back([&] {
    shell.evaluate("main", choose_folder_call(2), [](auto) {});
    return true;
  });
  steps.push_back([&] {
    GtkFileChooser* chooser = open_chooser(nullptr);
    if (chooser) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    return chooser != nullptr;
  });
  steps.push_back(pages.read_until("main", "String(window.__picked)", [](const std::string& s) { return !s.empty(); }, cancelled));
  steps.push_back([&] {
    captured = shell.capture_png("main", png.string());
    return shell.add_child_web_view("main", "shared-web", std::string(app::kAssetOrigin) + "/index.html");
  });
  steps.push_back(pages.read_until("shared-web", "String(!!window.__OSTREL__)", [](const std::string& s) { return s == "true"; },
                                   child));
  add(pages.settle("shared-web", bridge_call("greet", "{name: 'x'}"), child));
  steps.push_back([&] {
    shell.request_exit(0);
    return true;
  });
  Script script(std::move(steps));

  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0);
  EXPECT_GE(shown_after, 0.0);
  // Revealed once loaded, or by the 3 s fallback; a loaded machine may add a
  // few seconds before the loop gets to it.
  EXPECT_LT(shown_after, 10.0);
  EXPECT_NE(gate.find(kSignedOutGate), std::string::npos);

  auto bar = policy.find('|');
  ASSERT_NE(bar, std::string::npos) << policy;
  std::string nonce = policy.substr(0, bar);
  EXPECT_FALSE(nonce.empty());
  EXPECT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos) << nonce;
  EXPECT_EQ(policy.substr(bar + 1), "undefined");

  EXPECT_EQ(event, R"({"owner":"o"})");
  EXPECT_EQ(tokenless, std::string("error|") + kRefused);
  EXPECT_EQ(labels, R"(ok|["main"])");
  EXPECT_EQ(refused_size, "error|Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(unknown, "error|Command plugin:window|teleport not found");
  EXPECT_EQ(created, "ok|null");
  EXPECT_TRUE(settings_shown);
  EXPECT_TRUE(settings_page.starts_with("/settings|")) << settings_page.substr(0, 200);
  EXPECT_EQ(child, std::string("error|") + kRefused);
  EXPECT_EQ(chooser_title, "Choose a project folder 1");
  EXPECT_EQ(picked, "ok|" + json::dump(json::Json(project.string())));
  EXPECT_EQ(cancelled, "ok|null");

  ASSERT_TRUE(captured);
  std::ifstream file(png, std::ios::binary);
  char signature[8] = {};
  file.read(signature, 8);
  EXPECT_EQ(std::string(signature, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_GT(fs::file_size(png), 1000u);
  if (const char* keep = std::getenv("OSTREL_KEEP_CAPTURE")) fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
