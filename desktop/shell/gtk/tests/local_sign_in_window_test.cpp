// A newcomer's first start, on a private X server: the local account service
// program runs beside the real shell with the real interface; the owner opens
// the password form of the sign-in page, types the test account's e-mail and
// the password the service printed, and signs in. The home view follows: the
// cover leaves once the account web app (the service's stand-in pages) has
// said the owner is signed in there too, its view is shown in the window, and
// a capture of the window holds a picture, not an empty frame.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "core/process.h"
#include "desktop/app/entry.h"
#include "desktop/shell/gtk/gtk_child_views.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/shell/shared_web_state.h"
#include "testing/memory_secrets.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kSignInPage[] = "Use email and password";
// Fewer colours than this is an empty or single-coloured frame.
constexpr std::size_t kMinColours = 64;

struct LocalService {
  process::Child child;
  std::string address, email, password;
};

// Starts the service and reads what it prints: its address, the account's
// e-mail and password, and its state folder.
LocalService start_service(const fs::path& state) {
  const char* bin = std::getenv("OSTREL_BIN_DIR");
  EXPECT_NE(bin, nullptr) << "OSTREL_BIN_DIR names the folder of the built programs";
  process::SpawnOptions options;
  options.argv = {fs::path(bin ? bin : ".") / "ostrel-local-account-service", "--state", state.string()};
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
  auto deadline = Clock::now() + std::chrono::seconds(10);
  for (int i = 0; i < 4; ++i) {
    auto read = s.child.read_line(4096, deadline);
    if (read.status != process::LineStatus::Line) break;
    if (auto a = value(read.line, " at "); !a.empty()) s.address = a;
    if (auto e = value(read.line, "test account:"); !e.empty()) s.email = e;
    if (auto p = value(read.line, "password:"); !p.empty()) s.password = p;
  }
  return s;
}

// The distinct colours of a PNG file; none when it cannot be read.
std::size_t colours_in(const fs::path& png) {
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (image == nullptr) {
    ADD_FAILURE() << (error ? error->message : "unreadable capture");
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

std::string js_text(const std::string& text) { return json::dump(json::Json(text)); }

TEST(GtkShell, SignsInThroughTheLocalAccountServiceAndShowsTheHomeView) {
  char pattern[] = "/tmp/ostrel-local-sign-in-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  fs::path png = data / "home.png";
  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;
  ASSERT_FALSE(service.email.empty());
  ASSERT_GE(service.password.size(), 16u);

  GtkShell shell({});
  app::EntryParts parts;
  parts.options.secrets = std::make_shared<testing::MemorySecrets>();
  parts.options.account_service = service.address;
  parts.options.data_dir = data;
  parts.register_commands = app::register_all_commands;
  parts.single_instance = false;
  auto* views = static_cast<GtkChildViews*>(shell.child_web_views());

  std::string sign_in, form, submitted, home, last_seen;
  Clock::time_point shown;
  bool captured = false;
  Pages pages(shell);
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

  Script script({
      [&] { return shell.window_visible("main"); },
      pages.read_until("main", "document.body.innerText",
                       [](const std::string& s) { return s.find(kSignInPage) != std::string::npos; }, sign_in),
      [&] {
        shell.evaluate("main",
                       "Array.from(document.querySelectorAll('button')).filter(function (b) {"
                       "  return b.innerText.trim() === " + js_text(kSignInPage) + "; })[0].click(); 'ok'",
                       [](auto) {});
        return true;
      },
      pages.read_until("main", "String(document.querySelectorAll('.os-password-form input').length)",
                       [](const std::string& s) { return s == "2"; }, form),
      pages.read_until("main", fill, [](const std::string& s) { return s == "filled"; }, form),
      pages.read_until("main", submit, [](const std::string& s) { return s == "submitted"; }, submitted),
      pages.read_until("main", state,
                       [&](const std::string& s) {
                         if (!s.empty()) last_seen = s;
                         return s.starts_with("home|") || s.starts_with("alert|");
                       },
                       home),
      [&] {
        if (!home.starts_with("home|")) {
          shell.request_exit(1);
          return true;
        }
        if (!views->exists(shared_web::kChildLabel) || !views->visible(shared_web::kChildLabel)) return false;
        shown = Clock::now();
        return true;
      },
      // The web app's page paints once it is shown.
      [&] { return Clock::now() - shown > std::chrono::seconds(2); },
      [&] {
        captured = shell.capture_png("main", png.string());
        shell.request_exit(0);
        return true;
      },
  });
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << last_seen.substr(0, 400);
  EXPECT_NE(sign_in.find("Log in to Ostrel"), std::string::npos);
  ASSERT_TRUE(home.starts_with("home|")) << home.substr(0, 300);
  ASSERT_TRUE(captured);
  EXPECT_GT(colours_in(png), kMinColours);
  if (const char* keep = std::getenv("OSTREL_KEEP_CAPTURE")) fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
  service.child.kill();
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
