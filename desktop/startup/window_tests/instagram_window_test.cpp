// The Instagram page in the real shell on a private X server: the owner
// signs in through the local account service program (seeded with a contact
// whose Instagram user name is a friend's), Instagram is set up with the
// stand-in client in its own virtual environment and a stored session, and
// the real worker reads it; pictures come from the stand-in media CDN. The
// page shows the owner's account card (its profile refreshed from the
// stand-in account), the tabs and the Posts & Stories feed with the friend's
// post and Story pictures; the friend found by name opens with the
// per-person panel. The Inbox tab, once turned on, lists the friend's
// conversation; it opens, and a selected message reaches the chat composer.
// Back on the friend's panel, "Direct messages with @friend.two" reads the
// conversation by itself and names each sender; under a day's challenge
// pause the panel's refresh and the Inbox read nothing from Instagram.
// With contact updates on, the conversations' activity is saved and the
// app-wide Inbox lists the friend by the contact's name and opens the same
// conversation. Today shows the friend's Story, since the friend is a
// contact. Boxes of the card, the panel and the conversations lie inside the
// window, and captures of the feed and of the Story hold pictures, not empty
// frames.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/crypto.h"
#include "core/json.h"
#include "core/sqlite.h"
#include "desktop/account/service_addresses.h"
#include "desktop/account/slots.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/startup/entry.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "testing/fake_media_cdn.h"
#include "testing/stand_in_venv.h"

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

// A PNG of `size` × `size` pixels in a gradient of many colours, so that a
// capture showing it is plainly a picture.
std::string gradient_png(int size, int hue) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, size, size);
  const int stride = gdk_pixbuf_get_rowstride(image);
  guchar* pixels = gdk_pixbuf_get_pixels(image);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      guchar* p = pixels + y * stride + x * 3;
      p[0] = static_cast<guchar>(x * 255 / size);
      p[1] = static_cast<guchar>(y * 255 / size);
      p[2] = static_cast<guchar>(hue);
    }
  }
  gchar* buffer = nullptr;
  gsize length = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(image, &buffer, &length, "png", nullptr, nullptr);
  g_object_unref(image);
  std::string png = saved ? std::string(buffer, length) : std::string();
  g_free(buffer);
  return png;
}

constexpr char kCdn[] = "https://scontent.cdninstagram.com";
constexpr char kPostPicture[] = "/v/t51/post-3101.png";
constexpr char kStoryPicture[] = "/v/t51/story-3201.png";
constexpr char kThread[] = "340282366841710300949128";
constexpr char kTheirMessage[] = "Are we still on for Friday?";

// What the stand-in account holds: the owner, a friend with a post and a
// Story whose pictures are on the stand-in CDN, and their conversation.
json::Json scenario(std::int64_t now) {
  const json::Json friend_user = {{"pk", "77"}, {"username", "friend.two"}, {"full_name", "Friend Two"}};
  const std::string thread_endpoint = std::string("direct_v2/threads/") + kThread + "/";
  auto item = [](const char* id, const char* sender, const char* text, std::int64_t at) {
    return json::Json{{"item_id", id}, {"user_id", sender}, {"item_type", "text"}, {"text", text}, {"timestamp", at}};
  };
  return json::Json{
      {"account", {{"pk", "42"}, {"username", "owner.one"}, {"full_name", "Owner One"}}},
      {"profiles", {{"77", {{"pk", "77"}, {"username", "friend.two"}, {"full_name", "Friend Two"}, {"media_count", 1}}}}},
      {"medias",
       {{"77", json::Json::array({{{"pk", "3101"},
                                   {"code", "Cpost3101"},
                                   {"taken_at", now - 7200},
                                   {"caption_text", "Dinner by the sea"},
                                   {"like_count", 12},
                                   {"comment_count", 3},
                                   {"thumbnail_url", std::string(kCdn) + kPostPicture}}})}}},
      {"stories",
       {{"77", json::Json::array({{{"pk", "3201"}, {"taken_at", now - 600}, {"thumbnail_url", std::string(kCdn) + kStoryPicture}}})}}},
      {"inbox_pages",
       {{"",
         {{"threads", json::Json::array({{{"id", kThread},
                                          {"users", json::Json::array({friend_user})},
                                          {"messages", json::Json::array({item("m2", "77", kTheirMessage, now - 300)})},
                                          {"last_activity_at", now - 300}}})}}}}},
      {"participants", {{"77", kThread}}},
      {"answers",
       {{thread_endpoint,
         {{"thread",
           {{"thread_id", kThread},
            {"is_group", false},
            {"has_older", false},
            {"users", json::Json::array({{{"pk", "77"}, {"username", "friend.two"}}})},
            {"items", json::Json::array({item("m2", "77", kTheirMessage, (now - 300) * 1'000'000),
                                         item("m1", "42", "Dinner at 7?", (now - 900) * 1'000'000)})}}}}}}},
  };
}

TEST(GtkShell, ShowsTheInstagramPageWithTheFeedInboxAndTodaysStories) {
  fs::path data = test_folder("instagram");
  fs::path home = data / "home";
  fs::path png = data / "instagram.png";
  fs::path story_png = data / "story.png";
  fs::path panel_png = data / "panel.png";

  testing::FakeMediaCdn cdn;
  cdn.serve(kPostPicture, {200, "image/png", gradient_png(96, 40)});
  cdn.serve(kStoryPicture, {200, "image/png", gradient_png(96, 200)});

  fs::create_directories(data / "instagram");
  const fs::path client = ostrel::testing::make_stand_in_venv(data / "instagram" / "venv", data);
  ASSERT_FALSE(client.empty()) << "the stand-in virtual environment could not be made";
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::ofstream(client / "scenario.json", std::ios::trunc) << json::dump(scenario(now));

  const fs::path seed = data / "seed.json";
  std::ofstream(seed) << json::dump(json::Json{
      {"contacts", json::Json::array({{{"name", "Friend Two"}, {"instagram_usernames", json::Json::array({"friend.two"})}}})}});
  LocalService service = start_service(data / "local-account-service", {"--seed", seed.string()});
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  parts.options.media_connect_to = cdn.connect_to();
  parts.options.media_ca_file = cdn.ca_file();
  app::AppHandle handle;
  parts.assembled = [&handle](const app::AppHandle& app) { handle = app; };

  SignInPages signin;
  std::string stored, card, refreshed, tabs, found, panel, feed, layout, scrolled, inbox, row, conversation, selecting, chosen,
      quoted, dm_panel, gated, banner, gate_reads, activity, inbox_row, inbox_conversation, stories, story, last_seen;
  fs::path instagram_root;
  std::size_t requests_before_pause = 0;
  // The stand-in's requests so far, one line each.
  auto requests_sent = [&client] {
    std::ifstream log(client / "requests.log");
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>(), '\n'));
  };
  // Writes into the worker's cache, as the worker records a pause.
  auto cache_sql = [&instagram_root](const std::string& sql) {
    auto db = sqlite::Database::open((instagram_root / "cache.sqlite").string(), sqlite::OpenMode::ReadWrite);
    return db && db->exec(sql) ? std::string("written") : std::string("not written");
  };
  bool captured = false, story_captured = false, panel_captured = false;
  // A read that is done once it starts with `prefix`; what it read last is
  // kept for the failure message.
  auto starts = [&last_seen](std::string prefix) { return noting_start(last_seen, {prefix}); };
  // A picture shown from a data address once it has loaded.
  const std::string shown_picture =
      "var shown = function (root) { var i = root && root.querySelector('img');"
      "  return !!i && i.src.indexOf('data:image/png;base64,') === 0 && i.complete && i.naturalWidth === 96; };";
  const std::string conversation_scope = "scope('Instagram conversation with Friend Two')";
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
            if (root) instagram_root = *root;
            auto saved = root ? instagram::session_store(handle)->save(owner, *root, crypto::as_bytes(kSession))
                              : std::expected<void, std::string>(std::unexpected(root.error()));
            stored = saved ? "stored" : saved.error();
            // The contact-updates grant, as a finished permission connect
            // leaves it, so that the conversations' activity may be read.
            ostrel_account::Session grant = **session;
            grant.resource = ostrel_account::addresses(handle).api_base();
            grant.granted_scopes.push_back("context.write");
            if (auto kept = ostrel_account::save_slot(handle, "ostrel-interactions", grant); !kept) stored = kept.error();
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
          // The friend's post and Story in the feed, their pictures loaded
          // from the stand-in CDN.
          pages.read_until("main", page(shown_picture +
                                        "var post = scope('Post by @friend.two'), story = scope('Story by @friend.two');"
                                        "return shown(post) && shown(story) ? 'feed|' + post.innerText + '|' + story.innerText"
                                        "  : 'waiting|' + (scope('Posts & Stories') || document.body).innerText.slice(0, 800);"),
                           starts("feed|"), feed),
          pages.read_until("main", page("return inside(scope('Your Instagram account')) && inside(scope('Your connection with @friend.two'))"
                                        "  && inside(scope('Post by @friend.two')) ? 'inside' : 'waiting';"),
                           [](const std::string& s) { return s == "inside"; }, layout),
          // The feed's post in view for the capture.
          pages.read_until("main", page("var post = scope('Post by @friend.two'); if (!post) return 'waiting';"
                                        "post.scrollIntoView({block: 'center'}); return 'scrolled';"),
                           [](const std::string& s) { return s == "scrolled"; }, scrolled),
          frames_step(),
          capture_when_drawn(shell, png, captured),
          // The Inbox tab, turned on, lists the friend's conversation (a
          // list read that was skipped for a busy moment is asked for again
          // by hand).
          pages.read_until("main", page("var t = Array.from(document.querySelectorAll('[role=tab]')).filter(function (x) { return x.innerText.trim() === 'Inbox'; })[0];"
                                        "if (!t) return 'waiting'; t.click();"
                                        "var s = scope('Instagram inbox'); if (!s) return 'waiting|no inbox';"
                                        "if (button(s, 'Turn inbox off')) return 'on|' + s.innerText;"
                                        "return 'waiting|' + press('Instagram inbox', 'Enable Instagram inbox');"),
                           starts("on|"), inbox),
          pages.read_until("main", page("var s = scope('Instagram inbox'); if (!s) return 'waiting|no inbox';"
                                        "var l = s.querySelector('[aria-label=\"Instagram conversations\"]');"
                                        "var r = l && Array.from(l.querySelectorAll('button')).filter(function (b) { return b.innerText.indexOf('Friend Two') >= 0; })[0];"
                                        "if (r) { var text = r.innerText; r.click(); return 'row|' + text; }"
                                        "if (s.innerText.indexOf('No conversations yet.') >= 0) press('Instagram inbox', 'Refresh');"
                                        "return 'waiting|' + s.innerText.slice(0, 800);"),
                           starts("row|"), row),
          // The conversation opens with the friend's message; it is selected
          // for the assistant and reaches the chat composer.
          pages.read_until("main", page("var c = " + conversation_scope + ";"
                                        "if (!c || c.innerText.indexOf(" + js_text(kTheirMessage) + ") < 0)"
                                        "  return 'waiting|' + (c || scope('Instagram inbox') || document.body).innerText.slice(0, 800);"
                                        "var p = press('Instagram conversation with Friend Two', 'Select for Agent');"
                                        "return p === 'pressed' ? 'conversation|' + c.innerText : 'waiting|' + p;"),
                           starts("conversation|"), conversation),
          pages.read_until("main", page("var b = document.querySelector('input[aria-label=\"Select message m2\"]');"
                                        "if (!b) return 'waiting|no checkbox';"
                                        "if (!b.checked) b.click(); return b.checked ? 'checked' : 'waiting|unchecked';"),
                           [](const std::string& s) { return s == "checked"; }, selecting),
          pages.read_until("main", page("return press('Instagram conversation with Friend Two', 'Use selected messages in Agent draft');"),
                           pressed, chosen),
          pages.read_until("main", page("var q = document.querySelector('.ostrel-chat-quote'), c = " + conversation_scope + ";"
                                        "return q && c && inside(c) ? 'quote|' + q.innerText + '|' + c.innerText"
                                        "  : 'waiting|' + (c ? c.innerText.slice(0, 800) : 'no conversation');"),
                           starts("quote|"), quoted),
          // The friend's panel on Posts & Stories reads the conversation by
          // itself and names who wrote each message.
          pages.read_until("main", page("var t = Array.from(document.querySelectorAll('[role=tab]')).filter(function (x) { return x.innerText.trim() === 'Posts & Stories'; })[0];"
                                        "if (!t) return 'waiting|no tab';"
                                        "if (t.getAttribute('aria-selected') !== 'true') { t.click(); return 'waiting|tab'; }"
                                        "var d = scope('Direct messages with @friend.two');"
                                        "if (!d) { var f = document.querySelector('input[aria-label=\"Find a person on Instagram\"]');"
                                        "  if (f && (!window.__fetchedAt || Date.now() - window.__fetchedAt > 5000)) { window.__fetchedAt = Date.now();"
                                        "    if (f.value !== '@friend.two') put(f, '@friend.two'); press(null, 'Fetch from Instagram'); }"
                                        "  return 'waiting|no panel'; }"
                                        "if (button(d, 'Enable Instagram inbox')) return 'waiting|' + press('Direct messages with @friend.two', 'Enable Instagram inbox');"
                                        "var l = d.querySelector('[role=log]');"
                                        "if (!l || l.innerText.indexOf(" + js_text(kTheirMessage) + ") < 0) return 'waiting|' + d.innerText.slice(0, 800);"
                                        "d.scrollIntoView({block: 'center'});"
                                        "return inside(d) ? 'dm-panel|' + d.innerText : 'waiting|outside';"),
                           starts("dm-panel|"), dm_panel),
          // A day's challenge pause, as the worker records it.
          [&] {
            requests_before_pause = requests_sent();
            const std::string until = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                         std::chrono::system_clock::now().time_since_epoch()).count() + 86'400);
            gate_reads = cache_sql("INSERT OR REPLACE INTO metadata VALUES ('ig-pause-until', '" + until + ".5');"
                                   "INSERT OR REPLACE INTO metadata VALUES ('ig-pause-code', 'ChallengeRequired');");
            return true;
          },
          pages.read_until("main", page("var d = scope('Direct messages with @friend.two'); if (!d) return 'waiting|no panel';"
                                        "var b = button(d, 'Refresh conversation'); if (!b) return 'waiting|no refresh';"
                                        "if (b.disabled) return 'gated|' + d.innerText;"
                                        "if (!window.__refreshedAt || Date.now() - window.__refreshedAt > 3000) { window.__refreshedAt = Date.now(); b.click(); }"
                                        "return 'waiting|' + d.innerText.slice(0, 400);"),
                           starts("gated|"), gated),
          frames_step(),
          capture_when_drawn(shell, panel_png, panel_captured),
          pages.read_until("main", page("var t = Array.from(document.querySelectorAll('[role=tab]')).filter(function (x) { return x.innerText.trim() === 'Inbox'; })[0];"
                                        "if (!t) return 'waiting|no tab';"
                                        "if (t.getAttribute('aria-selected') !== 'true') { t.click(); return 'waiting|tab'; }"
                                        "var s = scope('Instagram inbox'); if (!s) return 'waiting|no inbox';"
                                        "return s.innerText.indexOf('so Ostrel is not reading Instagram until') >= 0 ? 'banner|' + s.innerText"
                                        "  : 'waiting|' + s.innerText.slice(0, 400);"),
                           starts("banner|"), banner),
          frames_step(),
          // Nothing was asked of Instagram meanwhile; the pause ends here so
          // that the rest reads again.
          [&] {
            gate_reads += requests_sent() == requests_before_pause ? "|none" : "|read";
            gate_reads += "|" + cache_sql("DELETE FROM metadata WHERE key IN ('ig-pause-until', 'ig-pause-code');");
            return true;
          },
          // The owner turns on contact updates and asks for a read now, which
          // saves the conversations' activity; the app-wide Inbox then lists
          // the friend by the contact that carries the user name, and opens
          // the same conversation.
          pages.read_until("main", page("if (window.__activity === undefined) { window.__activity = 'asked';"
                                        "  var bridge = window.__OSTREL__;"
                                        "  bridge.invoke('ostrel_account_status', {}).then(function (who) {"
                                        "    return bridge.invoke('instagram_interaction_sync_set', {expectedOwner: who.sub, enabled: true})"
                                        "      .then(function () { return bridge.invoke('instagram_interaction_sync_now', {expectedOwner: who.sub}); }); })"
                                        "  .then(function (r) { window.__activity = 'asked-now|' + JSON.stringify(r); },"
                                        "        function (e) { window.__activity = 'failed|' + e; }); }"
                                        "return window.__activity;"),
                           starts("asked-now|"), activity),
          open_page_step(handle, "inbox"),
          pages.read_until("main", page("var t = Array.from(document.querySelectorAll('[role=tab]')).filter(function (x) { return /^Messages/.test(x.innerText.trim()); })[0];"
                                        "if (!t) return 'waiting|no tab'; if (t.getAttribute('aria-selected') !== 'true') { t.click(); return 'waiting|tab'; }"
                                        "var l = document.querySelector('[aria-label=\"Conversations\"]');"
                                        "var r = l && l.querySelector('button[aria-label=\"Friend Two\"]');"
                                        "if (r) { var text = r.innerText; r.click(); return 'inbox-row|' + text; }"
                                        // The activity is read in the background: the list is read again now and then.
                                        // The sync's own status stands beside the list, so that a read
                                        // that failed or never ended shows why.
                                        "if (!window.__inboxAt || Date.now() - window.__inboxAt > 3000) { window.__inboxAt = Date.now();"
                                        "  press(null, 'Refresh');"
                                        "  var bridge = window.__OSTREL__;"
                                        "  bridge.invoke('ostrel_account_status', {}).then(function (who) {"
                                        "    return bridge.invoke('interaction_sync_status', {expectedOwner: who.sub}); })"
                                        "    .then(function (r) { window.__syncState = JSON.stringify(r); },"
                                        "          function (e) { window.__syncState = 'failed|' + e; }); }"
                                        "return 'waiting|' + (document.querySelector('.os-inbox-list') || document.body).innerText.slice(0, 400)"
                                        "  + '|sync ' + (window.__syncState || 'not read').slice(0, 1200);"),
                           starts("inbox-row|"), inbox_row),
          pages.read_until("main", page("var c = " + conversation_scope + ";"
                                        // The Inbox's pane beside its list is narrower than a page of its own.
                                        "var r = c && c.getBoundingClientRect();"
                                        "return c && c.innerText.indexOf(" + js_text(kTheirMessage) + ") >= 0"
                                        "  && r.width > 150 && r.height > 40 && r.left >= 0 && r.right <= window.innerWidth + 1"
                                        "  ? 'inbox-conversation|' + c.innerText"
                                        "  : 'waiting|' + (c ? JSON.stringify(r) + '|' + c.innerText : (document.querySelector('.os-inbox-pane') || document.body).innerText).slice(0, 800);"),
                           starts("inbox-conversation|"), inbox_conversation),
          // Today on this computer (local mode, not the shared page): the
          // friend, a contact, with a Story that opens with its picture.
          open_page_step(handle, "today"),
          pages.read_until("main", page("var shared = document.querySelector('.os-shared-screen');"
                                        "if (shared && !shared.hidden) { var local = button(shared, 'Local mode'); if (local) local.click();"
                                        "  return 'waiting|local mode'; }"
                                        "var b = document.querySelector('button[aria-label=\"Open Friend Two Instagram Stories\"]');"
                                        "if (!b) return 'waiting|' + ((document.querySelector('.os-today') || {}).innerText || 'no today').slice(0, 800);"
                                        "var s = b.closest('section'); var text = s ? s.innerText : ''; b.click(); return 'stories|' + text;"),
                           starts("stories|"), stories),
          pages.read_until("main", page(shown_picture + "var d = scope('Friend Two Instagram Stories');"
                                        "return d && shown(d) ? 'story|' + d.innerText : 'waiting|' + (d ? d.innerText : 'no viewer');"),
                           starts("story|"), story),
          frames_step(),
          capture_and_exit(shell, story_png, story_captured),
      });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script, std::chrono::seconds(300)); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen;
  handle = {};
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_EQ(stored, "stored");
  EXPECT_NE(card.find("@owner.one · Your account"), std::string::npos) << card;
  EXPECT_NE(card.find("Owner One"), std::string::npos) << card;
  EXPECT_EQ(tabs, "tabs|Profile|Plan|Posts & Stories|Followers|Following|Unfollowed you|Saved people|Contacts|Saves|Inbox");
  EXPECT_NE(panel.find("Follow status not verified"), std::string::npos) << panel;
  EXPECT_NE(panel.find("Direct messages with @friend.two"), std::string::npos) << panel;
  EXPECT_NE(feed.find("Dinner by the sea"), std::string::npos) << feed;
  EXPECT_NE(feed.find("Story · temporary"), std::string::npos) << feed;
  EXPECT_EQ(layout, "inside");
  EXPECT_NE(row.find("Friend Two"), std::string::npos) << row;
  EXPECT_NE(conversation.find("Dinner at 7?"), std::string::npos) << conversation;
  EXPECT_NE(quoted.find("Selected Instagram messages · shared only when you send"), std::string::npos) << quoted;
  EXPECT_NE(quoted.find("Selected messages are in the Agent draft."), std::string::npos) << quoted;
  EXPECT_NE(dm_panel.find("friend.two · "), std::string::npos) << dm_panel;
  EXPECT_NE(dm_panel.find("You · "), std::string::npos) << dm_panel;
  EXPECT_NE(dm_panel.find("Refresh conversation"), std::string::npos) << dm_panel;
  EXPECT_NE(banner.find("Instagram asked for a sign-in check, so Ostrel is not reading Instagram until"), std::string::npos)
      << banner;
  EXPECT_EQ(gate_reads, "written|none|written") << gated;
  EXPECT_NE(inbox_row.find("Friend Two"), std::string::npos) << inbox_row << "\n" << activity;
  EXPECT_NE(inbox_conversation.find("@friend.two · Ostrel contact"), std::string::npos) << inbox_conversation;
  EXPECT_NE(inbox_conversation.find("Dinner at 7?"), std::string::npos) << inbox_conversation;
  EXPECT_NE(stories.find("Your people’s Stories"), std::string::npos) << stories;
  EXPECT_NE(story.find("@friend.two · saved Instagram Story"), std::string::npos) << story;
  const auto requested = cdn.requested();
  EXPECT_NE(std::find(requested.begin(), requested.end(), kPostPicture), requested.end());
  EXPECT_NE(std::find(requested.begin(), requested.end(), kStoryPicture), requested.end());
  // OSTREL_KEEP_CAPTURE names a file to keep the feed's capture in, and
  // beside it (".story.png", ".panel.png") the Story's and the paused panel's.
  const char* keep = std::getenv("OSTREL_KEEP_CAPTURE");
  for (const auto& [capture, taken, copy] : {std::tuple{png, captured, std::string(keep ? keep : "")},
                                             std::tuple{story_png, story_captured, keep ? std::string(keep) + ".story.png" : ""},
                                             std::tuple{panel_png, panel_captured, keep ? std::string(keep) + ".panel.png" : ""}}) {
    EXPECT_TRUE(taken) << capture;
    if (!taken) continue;
    EXPECT_GT(colours_in(capture), kMinColours) << capture;
    if (!copy.empty()) fs::copy_file(capture, copy, fs::copy_options::overwrite_existing);
  }
  service.child.kill();
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
