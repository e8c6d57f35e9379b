// The program as a desktop citizen, in a home of the test's own (HOME and
// the XDG folders under one temporary folder) on a private session bus and
// X server. scripts/desktop-entry puts the built entry and icon into the XDG
// data folder and makes the entry GIO's handler of ostrel: addresses; the
// installed entry validates. Then:
// - the entry starts the program through the launcher that scripts/run
//   starts it through;
// - `gio open` of an opener address starts the built program, whose second
//   start hands the address to the running one: it reaches the deep links
//   and its page shows; so does a link naming a workspace page, Projects,
//   which no view links to;
// - a first start given the address opens its page once the owner has
//   signed in;
// - the windows carry the entry's window class and the icon, and the tray
//   item's picture is the icon.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "desktop/app/context.h"
#include "desktop/app/desktop_entry.h"
#include "desktop/shell/gtk/gtk_child_views.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/shared_web_state.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/startup/entry.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "desktop/startup/window_tests/x11_session.h"
#include "testing/bin_dir.h"

// The X headers last: their macros clash with names in the program's headers.
#include <gdk/gdkx.h>
#include <gio/gdesktopappinfo.h>

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;

// Opener addresses of pages of the program's own, the Timeline and the Inbox
// (the local service's web app is on localhost).
constexpr char kTimelineLink[] = "ostrel://open?url=https%3A%2F%2Flocalhost%2Ftimeline";
constexpr char kInboxLink[] = "ostrel://open?url=https%3A%2F%2Flocalhost%2Finbox";
// A workspace page, by its path.
constexpr char kProjectsLink[] = "ostrel://open?path=/projects";

// The test's home: set once per process, before GLib reads any of it.
struct Home {
  fs::path root, data, config, runtime;
};

const Home& home() {
  static const Home made = [] {
    char pattern[] = "/tmp/ostrel-desktop-entry-XXXXXX";
    Home h;
    h.root = ::mkdtemp(pattern);
    h.data = h.root / "data";
    h.config = h.root / "config";
    h.runtime = h.root / "run";
    for (const auto& f : {h.root / "home", h.data, h.config, h.root / "cache", h.runtime}) fs::create_directories(f);
    fs::permissions(h.runtime, fs::perms::owner_all);
    ::setenv("HOME", (h.root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", h.data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", h.config.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (h.root / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", h.runtime.c_str(), 1);
    return h;
  }();
  return made;
}

// The home goes with the process's last test.
class HomeCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(home().root, ignored);
  }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new HomeCleanup);

fs::path bin_dir() { return ostrel::testing::bin_dir(); }

// Runs scripts/desktop-entry for the build; true when it succeeded.
bool install_entry() {
  auto child = process::Child::spawn({.argv = {fs::path(OSTREL_SOURCE_DIR) / "scripts/desktop-entry",
                                               bin_dir().parent_path().string()},
                                      .environment = process::current_environment()});
  if (!child) return false;
  child->close_stdin();
  auto status = child->wait(process::Clock::now() + std::chrono::seconds(30));
  if (!status || *status != 0) ADD_FAILURE() << "scripts/desktop-entry: " << child->stderr_text();
  return status && *status == 0;
}

// Records what reaches the deep links, then lets them handle it.
struct Received {
  std::mutex lock;
  std::vector<std::string> addresses;

  bool holds(const std::string& address) {
    std::lock_guard guard(lock);
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
  }
};

app::EntryParts parts_for(const LocalService& service, Received& received) {
  app::EntryParts p = signed_in_parts(service, home().data / app::kIdentifier);
  auto receive = p.services.deep_links_receive;
  p.services.deep_links_receive = [&received, receive](const app::AppHandle& app, std::vector<std::string> addresses) {
    {
      std::lock_guard guard(received.lock);
      received.addresses.insert(received.addresses.end(), addresses.begin(), addresses.end());
    }
    receive(app, std::move(addresses));
  };
  return p;
}

GtkShell::Options shell_options() { return {.icon_folder = bin_dir() / "resources/icons"}; }

// The label of the page the workspace shows.
constexpr char kWorkspacePage[] =
    "(function () { var w = document.querySelector('section.os-workspace');"
    " return w ? w.getAttribute('aria-label') || '' : ''; })()";

// Waits until the account web app's view no longer lies over the page: the
// pages the links open are the program's own.
Script::Step account_view_hidden(GtkShell& shell) {
  return [&shell] {
    auto* views = static_cast<GtkChildViews*>(shell.child_web_views());
    return !views->exists(shared_web::kChildLabel) || !views->visible(shared_web::kChildLabel);
  };
}

// What the desktop sees of the main window: its WM_CLASS class and whether
// it carries an icon (_NET_WM_ICON).
struct WindowLook {
  std::string wm_class;
  bool icon = false;
};

WindowLook look_of_main(GtkShell& shell) {
  WindowLook look;
  GtkWidget* overlay = shell.content_overlay("main");
  if (overlay == nullptr) return look;
  GdkWindow* gdk = gtk_widget_get_window(gtk_widget_get_toplevel(overlay));
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return look;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
  Window xid = GDK_WINDOW_XID(gdk);
  XClassHint hint{};
  if (XGetClassHint(display, xid, &hint)) {
    if (hint.res_class) look.wm_class = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  Atom net_wm_icon = XInternAtom(display, "_NET_WM_ICON", False);
  if (XGetWindowProperty(display, xid, net_wm_icon, 0, 4, False, AnyPropertyType, &type, &format, &items, &after,
                         &data) == Success) {
    look.icon = items > 2;
    if (data) XFree(data);
  }
  return look;
}

// Whether the tray item's picture shows the icon's red: the drawn shape of
// before is black.
bool tray_picture_is_the_icon() {
  fs::path picture = home().runtime / app::kIdentifier / "ostrel-tray.png";
  GdkPixbuf* image = gdk_pixbuf_new_from_file(picture.c_str(), nullptr);
  if (image == nullptr) return false;
  int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  bool red = false;
  for (int y = 0; y < height && !red; ++y) {
    for (int x = 0; x < width && !red; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      red = p[0] > 200 && p[1] < 120 && (channels < 4 || p[3] > 200);
    }
  }
  g_object_unref(image);
  return red;
}

TEST(DesktopEntry, IsInstalledAsTheHandlerOfOstrelLinks) {
  const Home& h = home();
  ASSERT_TRUE(install_entry());
  fs::path entry = h.data / "applications/ostrel.desktop";
  ASSERT_TRUE(fs::exists(entry));
  for (const char* icon : {"scalable/apps/ostrel.svg", "16x16/apps/ostrel.png", "48x48/apps/ostrel.png",
                           "256x256/apps/ostrel.png", "512x512/apps/ostrel.png"}) {
    EXPECT_TRUE(fs::exists(h.data / "icons/hicolor" / icon)) << icon;
  }
  EXPECT_EQ(tool({"/usr/bin/desktop-file-validate", entry.string()}), "") << "the installed entry validates";

  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("ostrel");
  ASSERT_NE(handler, nullptr) << "nothing handles ostrel: addresses";
  EXPECT_STREQ(g_app_info_get_id(handler), "ostrel.desktop");
  // The launcher scripts/run starts the program through.
  EXPECT_EQ(fs::path(g_app_info_get_executable(handler)), bin_dir() / "ostrel-start");
  auto* desktop = G_DESKTOP_APP_INFO(handler);
  char* wm_class = g_desktop_app_info_get_string(desktop, "StartupWMClass");
  char* icon = g_desktop_app_info_get_string(desktop, "Icon");
  EXPECT_STREQ(wm_class, app::kWindowClass);
  EXPECT_STREQ(icon, app::kIconName);
  g_free(wm_class);
  g_free(icon);
  EXPECT_TRUE(g_app_info_supports_uris(handler)) << "Exec takes the address (%u)";
  g_object_unref(handler);
}

TEST(DesktopEntry, GioOpenOfALinkReachesTheRunningProgram) {
  const Home& h = home();
  ASSERT_TRUE(install_entry());
  LocalService service = start_service(h.root / "service-open");
  ASSERT_FALSE(service.address.empty());
  Received received;
  app::EntryParts parts = parts_for(service, received);
  parts.single_instance = true;

  GtkShell shell(shell_options());
  Pages pages(shell);
  SignInPages signin;
  // Every opener stays until the test ends: dropping one ends what it
  // started.
  std::vector<process::Child> openers;
  std::string opened, page, projects, projects_seen;
  WindowLook look;
  bool captured = false;
  // `gio open ADDRESS`, as a click on a link elsewhere on the desktop, and
  // waits for it to end; `opened` says how each ended.
  auto gio_open = [&](const char* address) {
    auto started = std::make_shared<bool>(false);
    return std::vector<Script::Step>{
        [&, address, started] {
          auto child = process::Child::spawn({.argv = {"/usr/bin/gio", "open", address},
                                              .environment = process::current_environment()});
          if (child) {
            child->close_stdin();
            openers.push_back(std::move(*child));
            *started = true;
          } else {
            opened += std::string(address) + ": gio open did not start\n";
          }
          return true;
        },
        [&, address, started] {
          if (!*started) return true;
          auto ended = openers.back().try_wait();
          if (!ended || !*ended) return false;
          opened += std::string(address) + ": gio open ended with " + std::to_string(**ended) + " " +
                    openers.back().stderr_text() + "\n";
          return true;
        },
        [&, address] { return received.holds(address); },
    };
  };
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.push_back(signed_in_step(shell, signin));
  steps.push_back([&] {
    look = look_of_main(shell);
    return true;
  });
  for (auto& step : gio_open(kTimelineLink)) steps.push_back(std::move(step));
  steps.insert(steps.end(), {
      pages.read_until("main", kWorkspacePage, [](const std::string& s) { return s == "Timeline"; }, page),
      account_view_hidden(shell),
      frames_step(),
  });
  for (auto& step : gio_open(kProjectsLink)) steps.push_back(std::move(step));
  steps.insert(steps.end(), {
      pages.read_until("main",
                       // Projects drawn: its title, and its empty list's words in the
                       // text the window shows.
                       "location.pathname + '|' + ((document.querySelector('h1') || {}).textContent || '') + '|' +"
                       " document.body.innerText.includes('No projects indexed yet')",
                       [&](const std::string& s) {
                         projects_seen = s;
                         return s == "/projects|Projects|true";
                       },
                       projects),
      frames_step(),
      capture_and_exit(shell, h.root / "projects.png", captured),
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << opened;
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  for (const char* link : {kTimelineLink, kProjectsLink}) {
    EXPECT_NE(opened.find(std::string(link) + ": gio open ended with 0 "), std::string::npos) << opened;
  }
  EXPECT_TRUE(received.holds(kTimelineLink));
  EXPECT_EQ(page, "Timeline");
  EXPECT_TRUE(received.holds(kProjectsLink));
  EXPECT_EQ(projects, "/projects|Projects|true") << "last seen: " << projects_seen;
  EXPECT_EQ(look.wm_class, app::kWindowClass);
  EXPECT_TRUE(look.icon) << "the main window carries the icon";
  EXPECT_TRUE(tray_picture_is_the_icon());
  expect_picture_and_clean_up(service, h.root / "service-open", h.root / "projects.png", captured);
}

TEST(DesktopEntry, AFirstStartWithALinkOpensItsPageOnceSignedIn) {
  const Home& h = home();
  LocalService service = start_service(h.root / "service-first");
  ASSERT_FALSE(service.address.empty());
  Received received;
  app::EntryParts parts = parts_for(service, received);
  parts.options.args = {kInboxLink};

  GtkShell shell(shell_options());
  Pages pages(shell);
  SignInPages signin;
  std::string page;
  bool captured = false;
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(steps.end(), {
      signed_in_step(shell, signin),
      pages.read_until("main", kWorkspacePage, [](const std::string& s) { return s == "Inbox"; }, page),
      account_view_hidden(shell),
      frames_step(),
      capture_and_exit(shell, h.root / "first.png", captured),
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\npage: " << page;
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_TRUE(received.holds(kInboxLink)) << "the first start's address reaches the deep links";
  EXPECT_EQ(page, "Inbox");
  expect_picture_and_clean_up(service, h.root / "service-first", h.root / "first.png", captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
