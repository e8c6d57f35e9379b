// The Photos page in the real shell on a private X server: the owner signs
// in through the local account service program, opens Photos, connects the
// picture folder that stands in for the library (five 4:3 pictures, one
// taken in Paris, and a 4:3 clip made here with GStreamer) and sees them as
// tiles of a justified grid: rows left-aligned inside the grid, each full
// row as wide as the grid, no two tiles overlapping, every tile 4:3. It
// reconnects the library from the toolbar, indexes it and opens Places from
// the sidebar, which stands beside the grid without covering it, and names
// the Paris place from the gazetteer on this computer. It opens the clip in
// the viewer, selects it for a moment there and plays it in the video
// window, whose frames advance, and opens the moment dialog of selected
// photos inside the window. A capture of the window holds a picture, not an
// empty frame.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/entry.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "native/photos/tests/photo_folder.h"
#include "native/photos/video_window.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Two seconds of GStreamer's test pattern, 160 × 120, as motion JPEG in a
// QuickTime file: the library folder lists MP4 and QuickTime videos.
bool make_clip(const fs::path& path) {
  const std::string description =
      "videotestsrc num-buffers=60 ! video/x-raw,width=160,height=120,framerate=30/1 ! jpegenc ! qtmux ! "
      "filesink location=\"" + path.string() + "\"";
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (pipeline == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* end = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
  if (end != nullptr) gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

constexpr int kPictures = 5;
constexpr int kTiles = kPictures + 1;  // and the clip

const std::string kTilesLaidOut =
    "(function () {"
    "  var p = document.querySelector('[aria-label=\"Photos\"]');"
    "  if (!p) return 'waiting|' + document.body.innerText.slice(0, 600);"
    "  var connect = Array.from(p.querySelectorAll('button')).filter(function (b) {"
    "    return b.innerText.trim() === 'Connect Photos'; })[0];"
    "  if (connect) { if (!connect.disabled) connect.click(); return 'waiting|connecting'; }"
    "  var grid = p.querySelector('.os-photos-grid'); var tiles = p.querySelectorAll('.os-photos-tile');"
    "  if (!grid || tiles.length < " + std::to_string(kTiles) + ") return 'waiting|' + p.innerText.slice(0, 600);"
    "  var g = grid.getBoundingClientRect();"
    "  return JSON.stringify({grid: [g.left, g.top, g.width, g.height], tiles: Array.from(tiles).map(function (t) {"
    "    var r = t.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })});"
    "})()";

// Reconnects the library from the toolbar and waits for its tiles again.
const std::string kReconnect =
    "(function () {"
    "  var p = document.querySelector('section.os-photos-library');"
    "  var button = Array.from(p.querySelectorAll('button')).filter(function (b) {"
    "    return b.innerText.trim() === 'Reconnect library'; })[0];"
    "  if (!button) return 'waiting|no Reconnect library: ' + p.innerText.slice(0, 400);"
    "  window.__ostrelPolls = (window.__ostrelPolls || 0) + 1;"
    "  if (!window.__ostrelReconnected) { if (button.disabled) return 'waiting|busy'; button.click();"
    "    window.__ostrelReconnected = true; window.__ostrelPolls = 0; return 'waiting|reconnecting'; }"
    "  if (button.disabled || window.__ostrelPolls < 3) return 'waiting|reconnecting';"
    "  var tiles = p.querySelectorAll('.os-photos-tile');"
    "  if (tiles.length < " + std::to_string(kTiles) + ") return 'waiting|' + p.innerText.slice(0, 300);"
    "  return 'reconnected|' + tiles.length;"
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
    "  if (region.innerText.indexOf('Paris, France') < 0) {"
    "    if (!window.__ostrelNaming && press(region, 'Name 1 places')) window.__ostrelNaming = true;"
    "    return 'waiting|' + region.innerText;"
    "  }"
    "  var s = side.getBoundingClientRect(), r = region.getBoundingClientRect();"
    "  return JSON.stringify({side: [s.left, s.top, s.width, s.height], places: [r.left, r.top, r.width, r.height],"
    "    text: region.innerText});"
    "})()";

// Back in the library, opens the clip in the viewer, selects it there for a
// moment and plays it.
const std::string kViewerSelectsAndPlays =
    "(function () {"
    "  var p = document.querySelector('section.os-photos-library');"
    "  var press = function (root, name) { var b = Array.from(root.querySelectorAll('button')).filter(function (b) {"
    "    return b.innerText.trim() === name; })[0]; if (b && !b.disabled) { b.click(); return true; } return false; };"
    "  var viewer = document.querySelector('.os-photos-viewer');"
    "  if (!viewer) {"
    "    if (p.querySelector('[aria-label=\"Places\"]')) { press(p.querySelector('nav'), 'Library'); return 'waiting|back to Library'; }"
    "    var clip = p.querySelector('.os-photos-tile[aria-label^=\"View video\"]');"
    "    if (!clip) return 'waiting|no video tile';"
    "    clip.click(); return 'waiting|opening the viewer';"
    "  }"
    "  if (press(viewer, 'Select for moment review')) return 'waiting|selecting';"
    "  if (!Array.from(viewer.querySelectorAll('button')).some(function (b) { return b.innerText.trim() === 'Remove from selection'; }))"
    "    return 'waiting|' + viewer.innerText.slice(0, 300);"
    "  if (!window.__ostrelPlayed) { if (press(viewer, 'Play video')) window.__ostrelPlayed = true; return 'waiting|playing'; }"
    "  var notice = viewer.querySelector('.os-notice');"
    "  return 'selected|' + (notice ? notice.innerText : '');"
    "})()";

// Closes the viewer.
const std::string kCloseViewer =
    "(function () {"
    "  var viewer = document.querySelector('.os-photos-viewer');"
    "  if (!viewer) return 'closed';"
    "  var close = Array.from(viewer.querySelectorAll('button')).filter(function (b) { return b.innerText.trim() === 'Close'; })[0];"
    "  if (close) close.click();"
    "  return 'waiting|closing';"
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
    "  var review = Array.from(p.querySelectorAll('button')).filter(function (b) {"
    "    return /^Review \\d+ selected$/.test(b.innerText.trim()); })[0];"
    "  if (review && !review.disabled) review.click();"
    "  return 'waiting|opening the moment';"
    "})()";

TEST(GtkShell, PhotosConnectsThePictureFolderAndLaysItsTilesOutInRows) {
  fs::path data = test_folder("photos-window");
  fs::path home = data / "home";
  fs::path pictures = home / "Pictures";
  fs::path png = data / "photos.png";
  fs::create_directories(pictures);
  for (int i = 1; i < kPictures; ++i) {
    photos::testing::write_colour(pictures / ("p" + std::to_string(i) + ".jpg"), 80, 60,
                                  static_cast<unsigned char>(40 * i), 120, 200);
  }
  photos::testing::ExifBlock in_paris;
  in_paris.location = std::make_pair(48.8566, 2.3522);
  photos::testing::write_picture(pictures / "p0.jpg", 80, 60, in_paris);
  ASSERT_TRUE(make_clip(pictures / "clip.mov"));

  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  parts.options.photo_library = pictures;
  app::AppHandle handle;
  parts.assembled = [&handle](const app::AppHandle& app) { handle = app; };

  SignInPages signin;
  std::string layout, reconnected, places, viewer, closed, moment, last_seen;
  photos::VideoWindowReport played;
  bool captured = false;
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(steps.end(),
               {
                   open_page_step(handle, "photos"),
                   pages.read_until("main", kTilesLaidOut,
                                    noting_start(last_seen, {"{"}),
                                    layout),
                   pages.read_until("main", kReconnect,
                                    noting_start(last_seen, {"reconnected|"}),
                                    reconnected),
                   pages.read_until("main", kIndexThenPlaces,
                                    noting_start(last_seen, {"{"}),
                                    places),
                   pages.read_until("main", kViewerSelectsAndPlays,
                                    noting_start(last_seen, {"selected|"}),
                                    viewer),
                   // The video window plays on this loop: its frames reach the screen.
                   [&played] {
                     played = photos::video_window_report();
                     return played.frames >= 10 || !played.error.empty();
                   },
                   [] {
                     photos::close_video_window();
                     return true;
                   },
                   pages.read_until("main", kCloseViewer, [](const std::string& s) { return s == "closed"; }, closed),
                   pages.read_until("main", kMomentDialog,
                                    noting_start(last_seen, {"{"}),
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
  ASSERT_EQ(tiles.size(), static_cast<std::size_t>(kTiles));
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

  EXPECT_EQ(reconnected, "reconnected|" + std::to_string(kTiles));
  EXPECT_NE(organize.value("text", "").find("Paris, France"), std::string::npos) << "named from the gazetteer: " << places;
  // The clip was selected from the viewer and played in the video window.
  EXPECT_TRUE(viewer.starts_with("selected|")) << viewer;
  EXPECT_EQ(viewer.find("Video"), std::string::npos) << "the viewer says playing failed: " << viewer;
  EXPECT_EQ(played.error, "") << "the clip did not play";
  EXPECT_GE(played.frames, 10u) << "the clip's frames did not advance";
  EXPECT_EQ(played.title, "clip.mov");

  // The moment dialog of the selected photos fits the window, its main button inside it.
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

  expect_picture_and_clean_up(service, data, png, captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
