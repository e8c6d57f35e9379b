// Links in the program's own window on a private X server: a click on a link
// meant for a new window (target _blank, or held Ctrl or Shift) hands its
// http(s) address to the shell's link opener, here a stand-in that records
// it, and the window stays on the interface. A mailto link goes no further
// than the opener's address scope; file: and javascript: links, a plain
// click on a link and a click the page handled itself open nothing.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "desktop/app/link_opener.h"
#include "desktop/startup/entry.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/startup/window_tests/sign_in_support.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;

struct Link {
  const char* id;
  const char* attributes;
  unsigned modifiers;  // a GdkModifierType mask held during the click
};

// Clicked in this order, each in a strip of its own down the page's left edge.
const Link kLinks[] = {
    {"file", "href=\"file:///etc/hostname\" target=\"_blank\"", 0},
    {"script", "href=\"javascript:window.__ran=1\" target=\"_blank\"", 0},
    {"plain", "href=\"https://example.com/inside\"", 0},
    {"handled", "href=\"https://example.com/handled\" target=\"_blank\"", 0},
    {"mail", "href=\"mailto:owner@example.com\" target=\"_blank\"", 0},
    {"file-ctrl", "href=\"file:///etc/hostname\"", GDK_CONTROL_MASK},
    {"blank", "href=\"https://example.com/blank?q=1\" target=\"_blank\"", 0},
    {"ctrl", "href=\"http://example.org/ctrl\"", GDK_CONTROL_MASK},
    {"shift", "href=\"https://example.net/shift\"", GDK_SHIFT_MASK},
};
constexpr int kStrip = 30;
const std::vector<std::string> kOpened = {"https://example.com/blank?q=1", "http://example.org/ctrl",
                                          "https://example.net/shift"};

std::string place_links() {
  std::string html;
  int top = 8;
  for (const auto& link : kLinks) {
    html += "<a id=\"" + std::string(link.id) + "\" " + link.attributes +
            " style=\"position:fixed;left:8px;width:220px;height:24px;z-index:99999;background:#222;top:" +
            std::to_string(top) + "px\">" + link.id + "</a>";
    top += kStrip;
  }
  std::string quoted;
  for (char c : html) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "(function () { if (!document.getElementById('blank')) {"
         " document.body.insertAdjacentHTML('beforeend', '" + quoted + "');"
         " document.getElementById('handled').addEventListener('click', function (e) { e.preventDefault(); });"
         " } return 'placed'; })()";
}

TEST(GtkShell, LinksForANewWindowOpenInTheDefaultBrowser) {
  fs::path data = test_folder("gtk-links");
  auto opener = std::make_shared<RecordingOpener>();
  GtkShell shell({.link_opener = opener});
  app::EntryParts parts = window_parts(data);

  std::string gate, placed, after;
  std::vector<std::string> labels;
  Pages pages(shell);
  std::vector<Script::Step> steps = signed_out_steps(shell, pages, gate);
  steps.insert(steps.end(),
               {
                   pages.read_until("main", place_links(), [](const std::string& s) { return s == "placed"; }, placed),
                   [&] {
                     int middle = 8 + kStrip / 2 - 3;
                     for (const auto& link : kLinks) {
                       if (!shell.click("main", 100, middle, 1, link.modifiers)) return false;
                       middle += kStrip;
                     }
                     return true;
                   },
                   [&] { return opener->opened().size() >= kOpened.size(); },
                   // Whatever else was clicked has had as long as the last link to arrive.
                   pages.read_until("main", "location.protocol + '|' + String(window.__ran)",
                                    [](const std::string& s) { return !s.empty(); }, after),
                   [&] {
                     labels = shell.window_labels();
                     shell.request_exit(0);
                     return true;
                   },
               });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script, std::chrono::seconds(60)); };
  EXPECT_EQ(app::run(shell, std::move(parts)), 0);

  EXPECT_EQ(opener->opened(), kOpened);
  EXPECT_EQ(after, std::string(app::kAssetScheme) + ":|undefined") << "the window left the interface";
  EXPECT_EQ(labels, std::vector<std::string>{"main"}) << "a link opened a window of the program";
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
