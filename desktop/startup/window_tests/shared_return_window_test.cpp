// Back from a workspace page to the home view, on a private X server,
// against the local account service: the owner signed in sees Today on the
// shared screen, opens Projects from an `ostrel:` link, and comes back once by
// another link to Today and once by the workspace sidebar's "Dashboard". The
// child that shows the account web app keeps its page meanwhile, confirmed
// before, so nothing holds it back once the home view asks for it again: it
// must stay hidden until the home view has laid out its place, and never
// stand anywhere else. The window is pictured all the way (the child's page
// painted one marked colour), and the child's own place is read from GTK:
// neither may show the child outside the place the home view gave it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "desktop/shell/deep_links.h"
#include "desktop/shell/gtk/gtk_child_views.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/shared_web_state.h"
#include "desktop/startup/window_tests/sign_in_support.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kProjectsLink[] = "ostrel://open?path=/projects";
constexpr char kTodayLink[] = "ostrel://open?url=https%3A%2F%2Flocalhost%2Fhome";
// How long the home view may take to come back on a loaded machine, and how
// long it must then stay as it is.
constexpr auto kBackWithin = std::chrono::seconds(60);
constexpr milliseconds kHeld(1500);
// How often the window is pictured: more often would keep its loop too busy
// to draw.
constexpr milliseconds kPictureEvery(200);
// Pixels of rounding at the place's edges.
constexpr int kSlack = 2;

// The child's page, covered by one colour no page of the interface uses.
constexpr char kMarkPage[] =
    "(function () { var d = document.createElement('div'); d.id = 'ostrel-test-mark';"
    "  d.style.cssText = 'position:fixed;left:0;top:0;right:0;bottom:0;z-index:2147483647;background:#ff00ff';"
    "  document.documentElement.appendChild(d); })()";

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool holds(const Rect& r) const {
    return r.x >= x - kSlack && r.y >= y - kSlack && r.x + r.width <= x + width + kSlack &&
           r.y + r.height <= y + height + kSlack;
  }
  std::string text() const {
    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" + std::to_string(height);
  }
};

std::optional<Rect> rect_of(const std::string& text) {
  auto j = json::parse_strict(text);
  if (!j || !j->is_object() || !j->contains("x")) return std::nullopt;
  return Rect{j->value("x", 0), j->value("y", 0), j->value("width", 0), j->value("height", 0)};
}

// The marked colour's pixels of a picture that lie outside `place`, and
// their box.
struct Outside {
  long pixels = 0;
  Rect box;
};
Outside marked_outside(const fs::path& png, const Rect& place) {
  Outside out;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (image == nullptr) return out;
  int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (!(p[0] > 240 && p[1] < 20 && p[2] > 240)) continue;
      if (place.holds(Rect{x, y, 1, 1})) continue;
      ++out.pixels;
      left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
    }
  }
  g_object_unref(image);
  if (out.pixels > 0) out.box = Rect{left, top, right - left + 1, bottom - top + 1};
  return out;
}

// The shared screen's place in the home view, the section marked, whether
// the cover is up and the shared screen's status.
constexpr char kFrameJs[] =
    "(function () {"
    "  var area = document.querySelector('.os-shared-area');"
    "  var marked = document.querySelector('.os-sidebar [aria-current=page]');"
    "  var status = document.querySelector('.os-shared-status');"
    "  var r = area && !area.closest('[hidden]') ? area.getBoundingClientRect() : null;"
    "  return JSON.stringify({x: r ? Math.round(r.left) : -1, y: r ? Math.round(r.top) : -1,"
    "    width: r ? Math.round(r.width) : 0, height: r ? Math.round(r.height) : 0,"
    "    marked: marked ? marked.innerText.trim() : '', cover: !!document.querySelector('.os-cover'),"
    "    status: status ? status.innerText.trim() : '', path: location.pathname,"
    "    workspace: !!document.querySelector('.os-ws-sidebar')});"
    "})()";

TEST(GtkShell, BackFromAWorkspacePageTheSharedScreenShowsOnlyInItsPlace) {
  fs::path data = test_folder("shared-return");
  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  std::optional<app::AppHandle> handle;
  parts.assembled = [&handle](const app::AppHandle& h) { handle = h; };
  auto* views = static_cast<GtkChildViews*>(shell.child_web_views());
  const fs::path png = data / "window.png";

  SignInPages signin;
  Pages pages(shell);
  std::string frame, failure;
  std::string answered, child_seen;  // the last frame read and child seen, for the failure messages
  std::optional<Rect> place;     // the shared screen's place, read once Today shows
  bool watching = false;         // from the first link to Projects on
  int pictures = 0;              // pictures taken while watching
  std::vector<std::string> back;  // each way back that showed Today in its place
  std::optional<Clock::time_point> last_picture;

  auto fail = [&](std::string text) {
    if (failure.empty()) failure = std::move(text);
    shell.request_exit(1);
  };
  auto child_rect = [&]() -> std::optional<Rect> {
    if (!views->exists(shared_web::kChildLabel) || !views->visible(shared_web::kChildLabel)) return std::nullopt;
    auto a = views->allocation(shared_web::kChildLabel);
    if (!a) return std::nullopt;
    return Rect{(*a)[0], (*a)[1], (*a)[2], (*a)[3]};
  };
  // While watching: the child, when shown, lies inside its place, and no
  // pixel of its page is pictured outside it.
  auto check = [&](const std::string& when) {
    if (!watching || !place) return;
    if (auto shown = child_rect(); shown && !place->holds(*shown)) {
      fail(when + ": the child is shown at " + shown->text() + ", outside its place " + place->text() + "; frame " + answered);
      return;
    }
    if (last_picture && Clock::now() - *last_picture < kPictureEvery) return;
    last_picture = Clock::now();
    if (!shell.capture_png("main", png.string())) return;
    ++pictures;
    if (auto outside = marked_outside(png, *place); outside.pixels > 0) {
      fs::copy_file(png, data.parent_path() / "shared-return-fault.png", fs::copy_options::overwrite_existing);
      fail(when + ": the window shows " + std::to_string(outside.pixels) + " pixels of the child's page at " +
           outside.box.text() + ", outside its place " + place->text() + "; frame " + answered);
    }
  };
  auto guarded = [&](const std::string& when, Script::Step step) -> Script::Step {
    return [&, when, step]() mutable {
      check(when);
      return failure.empty() && step();
    };
  };
  auto read_frame = [&](auto ok) -> Script::Step {
    return pages.read_until("main", kFrameJs, [ok, &answered](const std::string& s) {
      if (!s.empty()) answered = s;
      auto j = json::parse_strict(s);
      return j && j->is_object() && ok(*j);
    }, frame);
  };
  auto link_step = [&](const std::string& link) -> Script::Step {
    return [&handle, link] {
      deep_links::receive(*handle, {link});
      return true;
    };
  };
  auto dashboard_step = [&]() -> Script::Step {
    return [&shell] {
      shell.evaluate("main",
                     "(function () { var a = Array.from(document.querySelectorAll('.os-ws-sidebar a'))"
                     ".filter(function (x) { return x.innerText.trim() === 'Dashboard'; })[0];"
                     " if (a) a.click(); return a ? 'pressed' : 'missing'; })()",
                     [](auto) {});
      return true;
    };
  };
  // Today in the home view: its section marked, no cover, the child shown
  // and drawn in the place, its load time in the status.
  auto today_there = [&](const json::Json& j) {
    auto area = rect_of(json::dump(j));
    auto shown = child_rect();
    child_seen = shown ? shown->text() : "hidden";
    return j.value("marked", "") == "Today" && !j.value("cover", true) && area && area->width > 0 && shown &&
           area->holds(*shown) && shown->holds(*area) && j.value("status", "").find("page load") != std::string::npos;
  };
  // Done once Today has come back and stayed for kHeld; ends the run when
  // it does not come within kBackWithin.
  auto back_step = [&](const std::string& way) -> Script::Step {
    return [&, way, asked = std::optional<Clock::time_point>(), since = std::optional<Clock::time_point>(),
            reading = false]() mutable {
      if (!asked) asked = Clock::now();
      if (!reading) {
        reading = true;
        shell.evaluate("main", kFrameJs, [&, way](std::expected<std::string, std::string> r) {
          reading = false;
          answered = r.value_or("");
          auto j = json::parse_strict(answered);
          bool there = j && j->is_object() && today_there(*j);
          if (there && !since) since = Clock::now();
          if (!there) since.reset();
        });
      }
      if (since && Clock::now() - *since >= kHeld) {
        back.push_back(way);
        return true;
      }
      if (Clock::now() - *asked > kBackWithin) fail(way + ": Today did not come back in its place; frame " + answered);
      return false;
    };
  };

  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.push_back(signed_in_step(shell, signin));
  // Today shown in its place before anything else: the place is kept, and
  // the child's page is marked.
  steps.push_back(read_frame([&](const json::Json& j) {
    if (!today_there(j)) return false;
    place = rect_of(json::dump(j));
    return true;
  }));
  steps.push_back([&] {
    views->evaluate(shared_web::kChildLabel, kMarkPage, [](auto) {});
    return true;
  });
  // The marked page fills the place, as the picture shows.
  steps.push_back([&, last = std::optional<Clock::time_point>()]() mutable {
    if (last && Clock::now() - *last < kPictureEvery) return false;
    last = Clock::now();
    if (!shell.capture_png("main", png.string())) return false;
    const Rect nowhere{-100000, -100000, 0, 0};
    if (marked_outside(png, nowhere).pixels == 0) return false;
    watching = true;
    return true;
  });
  struct Way {
    std::string name;
    Script::Step step;
  };
  const std::vector<Way> ways = {{"by the link to Today", link_step(kTodayLink)}, {"by Dashboard", dashboard_step()}};
  for (const auto& way : ways) {
    steps.push_back(guarded(way.name, link_step(kProjectsLink)));
    steps.push_back(guarded(way.name, read_frame([](const json::Json& j) {
      return j.value("workspace", false) && j.value("path", "").find("projects") != std::string::npos;
    })));
    steps.push_back(guarded(way.name, [&] { return !child_rect().has_value(); }));
    // The page listens for links from outside once it has settled.
    steps.push_back(guarded(way.name, frames_step()));
    steps.push_back(guarded(way.name, way.step));
    steps.push_back(guarded(way.name, back_step(way.name)));
  }
  steps.push_back([&] {
    shell.request_exit(0);
    return true;
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script, std::chrono::seconds(240 * kScriptSlowdown)); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << " / frame " << answered;
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  ASSERT_TRUE(place.has_value()) << answered << " / child " << child_seen;
  EXPECT_EQ(failure, "") << "child " << child_seen;
  EXPECT_EQ(back, (std::vector<std::string>{"by the link to Today", "by Dashboard"})) << answered;
  EXPECT_GT(pictures, 0);
  service.child.kill();
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
