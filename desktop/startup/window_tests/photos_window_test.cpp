// The Photos page in the real shell on a private X server: the owner signs
// in through the local account service program, opens Photos, connects the
// picture folder that stands in for the library (five 4:3 pictures) and
// sees them as tiles of a justified grid: rows left-aligned inside the
// grid, each full row as wide as the grid, no two tiles overlapping, every
// tile 4:3. It then indexes the library and opens Places from the sidebar,
// which stands beside the grid without covering it, and opens the moment
// dialog of two selected photos inside the window. A capture of the
// window holds a picture, not an empty frame.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/entry.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "native/photos/tests/photo_folder.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr int kPictures = 5;

const std::string kTiles =
    "(function () {"
    "  var p = document.querySelector('[aria-label=\"Photos\"]');"
    "  if (!p) return 'waiting|' + document.body.innerText.slice(0, 600);"
    "  var connect = Array.from(p.querySelectorAll('button')).filter(function (b) {"
    "    return b.innerText.trim() === 'Connect Photos'; })[0];"
    "  if (connect) { if (!connect.disabled) connect.click(); return 'waiting|connecting'; }"
    "  var grid = p.querySelector('.os-photos-grid'); var tiles = p.querySelectorAll('.os-photos-tile');"
    "  if (!grid || tiles.length < " + std::to_string(kPictures) + ") return 'waiting|' + p.innerText.slice(0, 600);"
    "  var g = grid.getBoundingClientRect();"
    "  return JSON.stringify({grid: [g.left, g.top, g.width, g.height], tiles: Array.from(tiles).map(function (t) {"
    "    var r = t.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })});"
    "})()";

// Indexes the library once, then opens Places: its region and the sidebar's box.
const std::string kIndexThenPlaces =
    "(function () {"
    "  var p = document.querySelector('[aria-label=\"Photos\"]');"
    "  var press = function (root, name) { var b = Array.from(root.querySelectorAll('button')).filter(function (b) {"
    "    return b.innerText.trim() === name; })[0]; if (b && !b.disabled) { b.click(); return true; } return false; };"
    "  var g = p && p.querySelector('[aria-label=\"Library index\"]');"
    "  if (!g) return 'waiting|no index controls';"
    "  if (g.innerText.indexOf('Library snapshot indexed') < 0) {"
    "    if (!window.__ostrelIndexed && press(g, 'Index library')) window.__ostrelIndexed = true;"
    "    return 'waiting|' + g.innerText;"
    "  }"
    "  var side = p.querySelector('nav[aria-label=\"Photos library\"]');"
    "  var region = p.querySelector('[aria-label=\"Places\"]');"
    "  if (!region) { press(side, 'Places'); return 'waiting|opening Places'; }"
    "  if (region.innerText.indexOf('No saved photos have a recorded location.') < 0) return 'waiting|' + region.innerText;"
    "  var s = side.getBoundingClientRect(), r = region.getBoundingClientRect();"
    "  return JSON.stringify({side: [s.left, s.top, s.width, s.height], places: [r.left, r.top, r.width, r.height]});"
    "})()";

// Back in the library, selects two photos and opens the moment dialog: its box and the window's.
const std::string kMomentDialog =
    "(function () {"
    "  var p = document.querySelector('[aria-label=\"Photos\"]');"
    "  var press = function (root, name) { var b = Array.from(root.querySelectorAll('button')).filter(function (b) {"
    "    return b.innerText.trim() === name; })[0]; if (b && !b.disabled) { b.click(); return true; } return false; };"
    "  var dialog = document.querySelector('[role=\"dialog\"][aria-label=\"Create a moment\"]');"
    "  if (dialog) {"
    "    var d = dialog.getBoundingClientRect();"
    "    var main = Array.from(dialog.querySelectorAll('button')).filter(function (b) { return b.innerText.trim() === 'Review moment'; })[0];"
    "    if (!main) return 'waiting|' + dialog.innerText.slice(0, 300);"
    "    var m = main.getBoundingClientRect();"
    "    return JSON.stringify({dialog: [d.left, d.top, d.width, d.height], button: [m.left, m.top, m.width, m.height],"
    "      window: [window.innerWidth, window.innerHeight]});"
    "  }"
    "  if (p.querySelector('[aria-label=\"Places\"]')) { press(p.querySelector('nav'), 'Library'); return 'waiting|back to Library'; }"
    "  var tiles = p.querySelectorAll('.os-photos-tile');"
    "  if (tiles.length < 2) return 'waiting|tiles';"
    "  if (tiles[0].getAttribute('aria-pressed') === null) { press(p, 'Select photos'); return 'waiting|selecting'; }"
    "  if (tiles[0].getAttribute('aria-pressed') !== 'true') tiles[0].click();"
    "  if (tiles[1].getAttribute('aria-pressed') !== 'true') tiles[1].click();"
    "  press(p, 'Review 2 selected');"
    "  return 'waiting|opening the moment';"
    "})()";

TEST(GtkShell, PhotosConnectsThePictureFolderAndLaysItsTilesOutInRows) {
  char pattern[] = "/tmp/ostrel-photos-window-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  fs::path home = data / "home";
  fs::path pictures = home / "Pictures";
  fs::path png = data / "photos.png";
  fs::create_directories(pictures);
  ::setenv("HOME", home.c_str(), 1);
  for (int i = 0; i < kPictures; ++i) {
    photos::testing::write_colour(pictures / ("p" + std::to_string(i) + ".jpg"), 80, 60,
                                  static_cast<unsigned char>(40 * i), 120, 200);
  }

  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  parts.options.photo_library = pictures;
  app::AppHandle handle;
  parts.assembled = [&handle](const app::AppHandle& app) { handle = app; };

  SignInPages signin;
  std::string layout, places, moment, last_seen;
  bool captured = false;
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(steps.end(),
               {
                   open_page_step(handle, "photos"),
                   pages.read_until("main", kTiles,
                                    [&](const std::string& s) {
                                      if (!s.empty()) last_seen = s;
                                      return s.starts_with("{");
                                    },
                                    layout),
                   pages.read_until("main", kIndexThenPlaces,
                                    [&](const std::string& s) {
                                      if (!s.empty()) last_seen = s;
                                      return s.starts_with("{");
                                    },
                                    places),
                   pages.read_until("main", kMomentDialog,
                                    [&](const std::string& s) {
                                      if (!s.empty()) last_seen = s;
                                      return s.starts_with("{");
                                    },
                                    moment),
                   frames_step(),
                   capture_and_exit(shell, png, captured),
               });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen;
  handle = {};
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);

  Json seen = json::parse_strict(layout).value_or(Json::object());
  ASSERT_TRUE(seen.contains("tiles")) << layout << "\n" << last_seen;
  const Json& grid = seen["grid"];
  const double left = grid[0].get<double>(), width = grid[2].get<double>();
  ASSERT_GT(width, 200) << layout;
  std::vector<std::vector<double>> tiles;
  for (const auto& t : seen["tiles"]) tiles.push_back(t.get<std::vector<double>>());
  ASSERT_EQ(tiles.size(), static_cast<std::size_t>(kPictures));
  std::vector<double> row_tops;
  for (const auto& t : tiles) {
    EXPECT_NEAR(t[2] / t[3], 4.0 / 3.0, 0.02) << layout;           // each tile keeps its picture's shape
    EXPECT_GE(t[0], left - 0.5) << layout;                          // inside the grid
    EXPECT_LE(t[0] + t[2], left + width + 0.5) << layout;
    if (row_tops.empty() || std::abs(row_tops.back() - t[1]) > 0.5) row_tops.push_back(t[1]);
  }
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    for (std::size_t j = i + 1; j < tiles.size(); ++j) {
      const auto& a = tiles[i];
      const auto& b = tiles[j];
      const bool apart = a[0] + a[2] <= b[0] + 0.5 || b[0] + b[2] <= a[0] + 0.5 || a[1] + a[3] <= b[1] + 0.5 ||
                         b[1] + b[3] <= a[1] + 0.5;
      EXPECT_TRUE(apart) << "tiles " << i << " and " << j << " overlap: " << layout;
    }
  }
  // Every row but the last ends at the grid's right edge; rows start at its left.
  for (std::size_t r = 0; r < row_tops.size(); ++r) {
    double first = 1e9, last = 0;
    for (const auto& t : tiles) {
      if (std::abs(t[1] - row_tops[r]) > 0.5) continue;
      first = std::min(first, t[0]);
      last = std::max(last, t[0] + t[2]);
    }
    EXPECT_NEAR(first, left, 1.0) << layout;
    if (r + 1 < row_tops.size()) EXPECT_NEAR(last, left + width, 2.0) << "row " << r << ": " << layout;
  }

  // The sidebar stands left of the Places view, both of a usable size.
  Json organize = json::parse_strict(places).value_or(Json::object());
  ASSERT_TRUE(organize.contains("places")) << places << "\n" << last_seen;
  const auto side = organize["side"].get<std::vector<double>>();
  const auto pane = organize["places"].get<std::vector<double>>();
  EXPECT_GT(side[2], 100) << places;
  EXPECT_GT(pane[2], 300) << places;
  EXPECT_LE(side[0] + side[2], pane[0] + 0.5) << places;
  EXPECT_LE(side[0] + side[2], left + 0.5) << "the sidebar covers the grid: " << layout << " " << places;

  // The moment dialog of two selected photos fits the window, its main button inside it.
  Json review = json::parse_strict(moment).value_or(Json::object());
  ASSERT_TRUE(review.contains("dialog")) << moment << "\n" << last_seen;
  const auto box = review["dialog"].get<std::vector<double>>();
  const auto button = review["button"].get<std::vector<double>>();
  const auto window = review["window"].get<std::vector<double>>();
  EXPECT_GT(box[2], 300) << moment;
  EXPECT_GE(box[0], 0) << moment;
  EXPECT_GE(box[1], 0) << moment;
  EXPECT_LE(box[0] + box[2], window[0] + 0.5) << moment;
  EXPECT_LE(box[1] + box[3], window[1] + 0.5) << moment;
  EXPECT_GE(button[0], box[0]) << moment;
  EXPECT_LE(button[0] + button[2], box[0] + box[2] + 0.5) << moment;

  ASSERT_TRUE(captured);
  expect_a_picture(png);
  service.child.kill();
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
