// The LinkedIn window: the capture of a profile against the page the window
// shows, the page script's extraction on LinkedIn-like pages (run by Node
// with jsdom), the command that opens the window, its navigation rule and
// the closing of the window on sign-in and sign-out.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/process.h"
#include "desktop/app/events.h"
#include "desktop/shell/linkedin_web.h"
#include "desktop/shell/tests/site_window_program.h"
#include "testing/setup_skip.h"

namespace ostrel::linkedin_web {
namespace {

using json::Json;
using site_window_testing::kAda;
using site_window_testing::kBob;
using site_window_testing::SiteProgram;

constexpr char kPage[] = "https://www.linkedin.com/in/ada-lovelace/";

// Padding is what the page never writes; the capture must refuse it.
std::string base64url(std::string_view bytes, bool padded = false) {
  std::string out = base64::encode_url(bytes);
  if (padded) out.append((4 - out.size() % 4) % 4, '=');
  return out;
}

Json record(Json changes = Json::object()) {
  Json r = {{"name", "Ada Lovelace"},  {"headline", "Analyst at Engines Ltd"}, {"company", "Engines Ltd"},
            {"role", "Analyst"},       {"location", "London"},
            {"photoUrl", "https://media.licdn.com/dms/image/ada.jpg"}, {"profileUrl", kPage}};
  r.update(changes);
  return r;
}

std::string capture_url(const Json& r) {
  return "https://www.linkedin.com/__ostrel_save_profile?p=" + base64url(r.dump());
}

// The same hand-over with base64 padding (white space after the JSON text
// makes its length need some).
std::string padded_capture_url(const Json& r) {
  std::string text = r.dump();
  while (text.size() % 3 == 0) text += ' ';
  return "https://www.linkedin.com/__ostrel_save_profile?p=" + base64url(text, true);
}

Json fields(Json changes = Json::object()) {
  Json f = {{"company", "Engines Ltd"},
            {"headline", "Analyst at Engines Ltd"},
            {"location", "London"},
            {"name", "Ada Lovelace"},
            {"photoUrl", "https://media.licdn.com/dms/image/ada.jpg"},
            {"profileKey", "in/ada-lovelace"},
            {"profileUrl", "https://www.linkedin.com/in/ada-lovelace"},
            {"role", "Analyst"}};
  f.update(changes);
  return f;
}

TEST(LinkedInCapture, ChecksTheHandOverAgainstTheShownPage) {
  std::string long_photo = "https://media.licdn.com/" + std::string(2'000, 'p');
  std::string two_hundred(200, 'n');
  struct Case {
    std::string name;
    std::string url;
    std::optional<std::string> page;
    Json expected;  // null: nothing captured
  };
  const std::vector<Case> cases = {
      {"the shown profile", capture_url(record()), kPage, fields()},
      {"the shown profile with its query", capture_url(record()), std::string(kPage) + "?trk=x", fields()},
      {"the profile shown in other letter case", capture_url(record()), "https://www.linkedin.com/in/Ada-Lovelace",
       fields()},
      {"a fragment", capture_url(record()) + "#x", kPage, nullptr},
      {"two pairs", capture_url(record()) + "&q=1", kPage, nullptr},
      {"a pair of another name",
       "https://www.linkedin.com/__ostrel_save_profile?x=" + base64url(record().dump()), kPage, nullptr},
      {"padding", padded_capture_url(record()), kPage, nullptr},
      {"a payload over 24,576 bytes", capture_url(record({{"x", std::string(18'500, 'x')}})), kPage, nullptr},
      {"not an object", "https://www.linkedin.com/__ostrel_save_profile?p=" + base64url("[1]"), kPage, nullptr},
      {"another host", "https://www.linkedin.com.evil.test/__ostrel_save_profile?p=" + base64url(record().dump()), kPage,
       nullptr},
      {"another profile", capture_url(record({{"profileUrl", "https://www.linkedin.com/in/bob/"}})), kPage, nullptr},
      {"the owner left the profile", capture_url(record()), "https://www.linkedin.com/feed/", nullptr},
      {"no page address", capture_url(record()), std::nullopt, nullptr},
      {"a company page", capture_url(record({{"profileUrl", "https://www.linkedin.com/company/x/"}})),
       "https://www.linkedin.com/company/x/", nullptr},
      {"a name of spaces", capture_url(record({{"name", "  \n "}})), kPage, nullptr},
      {"a name that is not text", capture_url(record({{"name", 7}})), kPage, nullptr},
      {"a long name", capture_url(record({{"name", two_hundred}})), kPage, fields({{"name", std::string(160, 'n')}})},
      {"white space folded", capture_url(record({{"headline", " Analyst\n\tat  Engines Ltd "}})), kPage, fields()},
      {"limits before folding", capture_url(record({{"location", std::string(199, 'l') + "  x"}})), kPage,
       fields({{"location", std::string(199, 'l')}})},
      {"missing members", capture_url(Json{{"name", "Ada"}, {"profileUrl", kPage}}), kPage,
       fields({{"name", "Ada"}, {"company", ""}, {"headline", ""}, {"location", ""}, {"role", ""}, {"photoUrl", nullptr}})},
      {"a photo on another host", capture_url(record({{"photoUrl", "https://evil.test/ada.jpg"}})), kPage,
       fields({{"photoUrl", nullptr}})},
      {"a photo over http", capture_url(record({{"photoUrl", "http://media.licdn.com/ada.jpg"}})), kPage,
       fields({{"photoUrl", nullptr}})},
      {"a photo over 2,000 bytes", capture_url(record({{"photoUrl", long_photo}})), kPage,
       fields({{"photoUrl", nullptr}})},
      {"a photo on a look-alike host", capture_url(record({{"photoUrl", "https://evillicdn.com/a.jpg"}})), kPage,
       fields({{"photoUrl", nullptr}})},
  };
  for (const auto& c : cases) {
    auto got = capture(c.url, c.page);
    if (c.expected.is_null()) {
      EXPECT_FALSE(got) << c.name << ": " << got->dump();
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, c.expected) << c.name;
    }
  }
}

// The page script's extraction on a page, through its test hook, as the
// page record it would hand over.
Json extract_in_node(const std::string& html, const std::string& url) {
  namespace fs = std::filesystem;
  fs::path node = "/usr/bin/node";
  fs::path modules = fs::path(OSTREL_SOURCE_DIR) / "web" / "node_modules";
  if (!fs::exists(node) || !fs::exists(modules / "jsdom")) return "skip";
  std::string harness = R"(
    const { JSDOM } = require('jsdom');
    let text = '';
    process.stdin.on('data', (d) => { text += d; });
    process.stdin.on('end', () => {
      const request = JSON.parse(text);
      const dom = new JSDOM(request.html, { url: request.url, runScripts: 'outside-only' });
      dom.window.eval('window.__OSTREL_LINKEDIN_TEST__ = { enabled: true };');
      dom.window.eval(request.script);
      const hook = dom.window.__OSTREL_LINKEDIN_TEST__;
      const found = hook.extract(dom.window.document, dom.window.location);
      const button = dom.window.document.querySelector('[data-ostrel-save]');
      process.stdout.write(JSON.stringify({ record: found, button: !!button }) + '\n');
    });
  )";
  auto child = process::Child::spawn({.argv = {node.string(), "-e", harness},
                                      .environment = {"NODE_PATH=" + modules.string()}});
  if (!child) return Json{{"error", child.error()}};
  auto deadline = process::Clock::now() + std::chrono::seconds(60);
  Json request = {{"html", html}, {"url", url}, {"script", page_script()}};
  if (!child->write_stdin(request.dump(), deadline)) return Json{{"error", "write"}};
  child->close_stdin();
  auto line = child->read_line(1 << 20, deadline);
  if (line.status != process::LineStatus::Line) return Json{{"error", "no answer"}};
  return Json::parse(line.line);
}

TEST(LinkedInPageScript, ExtractsTheCardOfTheProfileItShows) {
  const std::string card = R"(
    <html><head>
      <meta property="og:title" content="Ada Lovelace - Engines Ltd | LinkedIn">
      <meta property="og:image" content="https://media.licdn.com/og.jpg">
      <link rel="canonical" href="https://www.linkedin.com/in/Ada-Lovelace/">
    </head><body><main>
      <section>
        <h1>  Ada
          Lovelace </h1>
        <div class="text-body-medium break-words">Analyst at Engines Ltd · Mathematics | Poetry</div>
        <span class="text-body-small inline t-black--light break-words">London,   England</span>
        <img class="pv-top-card-profile-picture__image" src="https://media.licdn.com/ada.jpg">
      </section>
      <section><div data-field="headline">Someone else's headline</div></section>
    </main></body></html>)";
  const std::string labelled = R"(
    <html><head><meta name="og:title" content="Ada Lovelace – Analyst | LinkedIn"></head><body><main>
      <section><h1></h1>
        <div data-field="headline">Analyst @ Somewhere</div>
        <button aria-label="Current company: Engines Ltd. Click to skip to experience card">x</button>
        <img class="profile-picture" src="http://media.licdn.com/ada.jpg">
      </section></main></body></html>)";
  struct Case {
    std::string name, html, url;
    Json record;  // null: no record
  };
  const std::vector<Case> cases = {
      {"a profile card", card, "https://www.linkedin.com/in/ada-lovelace/",
       Json{{"name", "Ada Lovelace"},
            {"headline", "Analyst at Engines Ltd \u00b7 Mathematics | Poetry"},
            {"company", "Engines Ltd"},
            {"role", "Analyst"},
            {"location", "London, England"},
            {"photoUrl", "https://media.licdn.com/ada.jpg"},
            {"profileUrl", "https://www.linkedin.com/in/Ada-Lovelace/"}}},
      {"the name from the title, the company from its label", labelled, "https://www.linkedin.com/in/ada",
       Json{{"name", "Ada Lovelace"},
            {"headline", "Analyst @ Somewhere"},
            {"company", "Engines Ltd"},
            {"role", "Analyst"},
            {"location", ""},
            {"photoUrl", ""},
            {"profileUrl", "https://www.linkedin.com/in/ada/"}}},
      {"not a profile page", card, "https://www.linkedin.com/feed/", nullptr},
  };
  for (const auto& c : cases) {
    Json out = extract_in_node(c.html, c.url);
    if (out == "skip") OSTREL_SKIP_UNLESS_SET_UP() << "node or jsdom is missing";
    ASSERT_TRUE(out.contains("record")) << out.dump();
    EXPECT_EQ(out["record"], c.record) << c.name;
    EXPECT_FALSE(out["button"]) << "the test hook installs nothing else";
  }

  // The record of the first page, handed over from that page, is captured.
  Json handed = extract_in_node(card, "https://www.linkedin.com/in/ada-lovelace/")["record"];
  auto got = capture(capture_url(handed), "https://www.linkedin.com/in/ada-lovelace/");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["profileKey"], "in/ada-lovelace");
  EXPECT_EQ((*got)["company"], "Engines Ltd");
}

TEST(LinkedInPageScript, ShowsItsButtonOnProfilePathsOnly) {
  namespace fs = std::filesystem;
  fs::path modules = fs::path(OSTREL_SOURCE_DIR) / "web" / "node_modules";
  if (!fs::exists("/usr/bin/node") || !fs::exists(modules / "jsdom")) OSTREL_SKIP_UNLESS_SET_UP() << "node or jsdom is missing";
  // Each line: where the page is, then whether the button is there.
  std::string harness = R"(
    const { JSDOM } = require('jsdom');
    let script = '';
    process.stdin.on('data', (d) => { script += d; });
    process.stdin.on('end', async () => {
      const seen = [];
      // A page once its document has loaded.
      const page = async (url) => {
        const dom = new JSDOM('<html><body><main><h1>Ada</h1></main></body></html>', { url, runScripts: 'outside-only' });
        dom.window.eval(script);
        await new Promise((done) => setTimeout(done, 50));
        return dom.window;
      };
      const has = (w) => !!w.document.querySelector('[data-ostrel-save]');
      const w = await page('https://www.linkedin.com/in/ada/');
      seen.push('profile ' + has(w));
      w.history.pushState({}, '', '/feed/');
      seen.push('feed ' + has(w));
      w.history.replaceState({}, '', '/in/ada');
      seen.push('back ' + has(w));
      const host = w.document.querySelector('[data-ostrel-save]');
      seen.push('shadow ' + (host.shadowRoot === null));
      seen.push('other site ' + has(await page('https://example.com/in/ada/')));
      seen.push('company ' + has(await page('https://de.linkedin.com/company/x/')));
      process.stdout.write(JSON.stringify(seen) + '\n');
      process.exit(0);
    });
  )";
  auto child = process::Child::spawn({.argv = {"/usr/bin/node", "-e", harness},
                                      .environment = {"NODE_PATH=" + modules.string()}});
  ASSERT_TRUE(child) << child.error();
  auto deadline = process::Clock::now() + std::chrono::seconds(60);
  ASSERT_TRUE(child->write_stdin(page_script(), deadline));
  child->close_stdin();
  auto line = child->read_line(1 << 16, deadline);
  ASSERT_EQ(line.status, process::LineStatus::Line);
  EXPECT_EQ(Json::parse(line.line), Json({"profile true", "feed false", "back true", "shadow true",
                                          "other site false", "company false"}));
}

struct Program : SiteProgram {
  Program() : SiteProgram(register_commands) { sign_in(kAda); }

  Json open(Json extra = Json::object(), const std::string& owner = kAda) {
    Json args = {{"expectedOwner", owner}};
    args.update(extra);
    return outcome("open_linkedin_browser", args);
  }
  std::vector<testing::FakeShell::Emitted> profiles_after(std::size_t seen) {
    for (int i = 0; i < 200; ++i) {
      std::vector<testing::FakeShell::Emitted> found;
      for (const auto& e : shell.events()) {
        if (e.event == app::events::kLinkedInProfile) found.push_back(e);
      }
      if (found.size() > seen) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
};

TEST(LinkedInWindow, OpensOneWindowPerOwnerOnLinkedInAddressesOnly) {
  Program p;
  std::string window = label(p.app, kAda);
  EXPECT_EQ(window, "ostrel-linkedin-" + site_windows::hex(label_id("app.ostrel.test", kAda)));

  for (std::string refused : {"http://www.linkedin.com/in/x", "https://www.linkedin.com:8443/in/x",
                              "https://me@www.linkedin.com/", "https://example.com/", "not an address"}) {
    EXPECT_EQ(p.open({{"url", refused}}), Json({{"error", kAddressText}})) << refused;
  }
  EXPECT_TRUE(p.shell.window_labels().empty());

  EXPECT_EQ(p.open(), Json(nullptr));
  auto w = p.shell.window(window);
  ASSERT_TRUE(w && w->site);
  EXPECT_EQ(w->site->url, "https://www.linkedin.com/feed/");
  EXPECT_EQ(w->site->title, "LinkedIn \u00b7 Ostrel");
  EXPECT_EQ(std::vector<int>({w->site->width, w->site->height, w->site->min_width, w->site->min_height}),
            std::vector<int>({1180, 860, 720, 520}));
  EXPECT_EQ(w->site->user_agent, site_windows::kUserAgent);
  EXPECT_EQ(w->site->data_store, data_store_id("app.ostrel.test", kAda));
  EXPECT_EQ(w->site->page_script, page_script());
  EXPECT_FALSE(w->visible);

  // Opening again only brings the window forward, on its own page; a bad
  // address is refused even so.
  EXPECT_EQ(p.open({{"url", "https://de.linkedin.com/in/bob"}}), Json(nullptr));
  w = p.shell.window(window);
  EXPECT_TRUE(w->visible && w->focused);
  EXPECT_EQ(w->page, "https://www.linkedin.com/feed/");
  EXPECT_EQ(p.open({{"url", "http://www.linkedin.com/"}}), Json({{"error", kAddressText}}));

  p.shell.fail_window_step(app::WindowStep::Unminimize);
  EXPECT_EQ(p.open(), Json(nullptr)) << "a window that cannot be restored is still shown";
  p.shell.fail_window_step(app::WindowStep::Focus);
  EXPECT_EQ(p.open(), Json({{"error", kFocusFailedText}}));
  p.shell.fail_window_step(app::WindowStep::Show);
  EXPECT_EQ(p.open(), Json({{"error", kShowFailedText}}));

  // Another owner: another window and data store, on the address asked for.
  p.sign_in(kBob);
  EXPECT_EQ(p.open({{"url", "https://de.linkedin.com/in/bob"}}, kAda), Json({{"error", kAccountChangedText}}));
  EXPECT_EQ(p.open({{"url", "https://de.linkedin.com/in/bob"}}, kBob), Json(nullptr));
  EXPECT_NE(label(p.app, kBob), window);
  EXPECT_EQ(p.shell.window(label(p.app, kBob))->site->url, "https://de.linkedin.com/in/bob");
  EXPECT_NE(data_store_id("app.ostrel.test", kBob), data_store_id("app.ostrel.test", kAda));
}

TEST(LinkedInWindow, SupportAndBuildFailures) {
  struct Case {
    std::expected<bool, std::string> support;
    bool refuse_build;
    Json expected;
  };
  const std::vector<Case> cases = {
      {std::unexpected(std::string("no answer")), false, Json{{"error", kSupportUnknownText}}},
      {false, false, Json{{"error", kUnsupportedText}}},
      {true, true, Json{{"error", kOpenFailedText}}},
  };
  for (const auto& c : cases) {
    Program p;
    p.shell.set_site_support(c.support);
    if (c.refuse_build) p.shell.refuse_site_windows();
    EXPECT_EQ(p.open(), c.expected);
    EXPECT_TRUE(p.shell.window_labels().empty());
  }
}

TEST(LinkedInWindow, CapturesReachTheMainWindowAndOtherSitesLeave) {
  Program p;
  ASSERT_TRUE(p.shell.create_window(app::WindowConfig{.label = "main"}));
  ASSERT_EQ(p.open({{"url", kPage}}), Json(nullptr));
  std::string window = label(p.app, kAda);

  // A capture never loads; the record goes to `main`, which comes forward.
  EXPECT_EQ(p.shell.navigate(window, capture_url(record())), std::optional<bool>(false));
  auto events = p.profiles_after(0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, std::optional<std::string>("main"));
  EXPECT_EQ(events[0].payload, Json({{"fields", fields()}, {"owner", kAda}}));
  EXPECT_TRUE(p.shell.window("main")->visible && p.shell.window("main")->focused);
  EXPECT_EQ(p.shell.page_address(window), std::optional<std::string>(kPage));

  // A capture for another profile than the one shown leaves no trace.
  // The capture reads the window's address when it runs: it is given time
  // to run before the window moves on.
  EXPECT_EQ(p.shell.navigate(window, capture_url(record({{"profileUrl", "https://www.linkedin.com/in/bob/"}}))),
            std::optional<bool>(false));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(p.shell.navigate(window, "https://www.linkedin.com/in/bob/"), std::optional<bool>(true));
  EXPECT_EQ(p.shell.navigate(window, capture_url(record())), std::optional<bool>(false));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(p.profiles_after(0).size(), 1u);

  struct Case {
    std::string url;
    bool stays, handed_out;
  };
  const std::vector<Case> cases = {
      {"https://de.linkedin.com/jobs/", true, false},
      {"https://www.linkedin.com:8443/feed/", false, true},
      {"http://www.linkedin.com/feed/", false, true},
      {"https://example.com/article", false, true},
      {"mailto:ada@example.com", false, true},
      {"tel:+15550100", false, true},
      {"https://me:secret@example.com/", false, false},
      {"data:text/html,x", false, false},
  };
  for (const auto& c : cases) {
    std::size_t before = p.opener->opened().size();
    EXPECT_EQ(p.shell.navigate(window, c.url), std::optional<bool>(c.stays)) << c.url;
    EXPECT_EQ(p.opener->opened().size(), before + (c.handed_out ? 1 : 0)) << c.url;
    before = p.opener->opened().size();
    p.shell.request_new_window(window, c.url);
    EXPECT_EQ(p.opener->opened().size(), before + (c.stays || c.handed_out ? 1 : 0)) << c.url;
  }
  EXPECT_EQ(p.shell.window_labels(), std::vector<std::string>({"main", window}));
}

TEST(LinkedInWindow, CloseAllLeavesOtherWindowsAlone) {
  Program p;
  ASSERT_TRUE(p.shell.create_window(app::WindowConfig{.label = "main"}));
  ASSERT_TRUE(p.shell.create_window(app::WindowConfig{.label = "ostrel-whatsapp-0123"}));
  EXPECT_TRUE(close_all(p.app));
  ASSERT_EQ(p.open(), Json(nullptr));
  EXPECT_TRUE(close_all(p.app));
  EXPECT_EQ(p.shell.window_labels(), std::vector<std::string>({"main", "ostrel-whatsapp-0123"}));

  ASSERT_EQ(p.open(), Json(nullptr));
  p.shell.fail_window_step(app::WindowStep::Close);
  EXPECT_EQ(close_all(p.app).error(), kCloseAllFailedText);
  p.shell.fail_window_step(app::WindowStep::Hide);
  EXPECT_EQ(close_all(p.app).error(), kHideAllFailedText);
}

}  // namespace
}  // namespace ostrel::linkedin_web
