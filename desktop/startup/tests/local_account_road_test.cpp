// The whole program against the local account service program: the real
// back end through the command harness, the real worker, and the service
// started on a seed file and signed in through its password sign-in. Every
// step restarts the service first, so what it answers comes from what it
// kept in its state folder.
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/json.h"
#include "desktop/account/grants.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "testing/fake_media_cdn.h"
#include "testing/fixture_files.h"
#include "testing/harness_lines.h"
#include "testing/local_account_process.h"
#include "testing/local_account_store.h"
#include "testing/messages_fixtures.h"
#include "testing/stand_in_venv.h"
#include "testing/temp_folder.h"

namespace ostrel::startup {
namespace {

namespace fs = std::filesystem;
using json::Json;
using ostrel::testing::LocalAccountProcess;
using ostrel::testing::TempFolder;

constexpr char kOwner[] = "local-owner";
constexpr char kStoreKey[] = "0123456789abcdef0123456789abcdef";

constexpr char kSeed[] = R"({
  "contacts": [{"name": "Ada Lovelace", "email": "ada@example.com", "birthday": "1815-12-10",
                "instagram_usernames": ["ada.lovelace"]},
               {"name": "Alan Turing", "phone": "+15550002"}],
  "events": [{"title": "Lunch with Ada", "event_date": "today+1", "time": "12:30"},
             {"title": "Chess club", "event_date": "today+3"}],
  "timeline": [{"date": "today-2", "story": "A walk by the river"}]
})";

std::string utc_day(int days_from_today) {
  std::time_t at = std::time(nullptr) + static_cast<std::time_t>(days_from_today) * 86400;
  std::tm parts{};
  gmtime_r(&at, &parts);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &parts);
  return out;
}

Json command(const char* name, Json args) {
  args["expectedOwner"] = kOwner;
  return {{"command", name}, {"args", std::move(args)}};
}

std::vector<std::string> texts_of(const Json& items, const char* key) {
  std::vector<std::string> out;
  if (!items.is_array()) return out;
  for (const auto& item : items) out.push_back(item.value(key, ""));
  return out;
}

bool has(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

class LocalAccountRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(service_dir.path() / "seed.json") << kSeed;
    start();
    ASSERT_TRUE(service) << stderr_text;
    access = ostrel::testing::local_account_sign_in(*service);
    tools = ostrel::testing::local_account_sign_in(*service, true);
    ASSERT_FALSE(access.empty());
    ASSERT_FALSE(tools.empty());
    issuer = service->address;
  }

  void start() {
    service = ostrel::testing::start_local_account(service_dir.path() / "state",
                                                   {"--seed", (service_dir.path() / "seed.json").string()},
                                                   &stderr_text);
  }

  // Stops the service and starts it again on the same state folder; the
  // sessions the desktop holds name its address, so it must come back there.
  void restart() {
    service->child.kill();
    (void)service->child.wait(process::Clock::now() + std::chrono::seconds(20));
    service.reset();
    start();
    ASSERT_TRUE(service) << stderr_text;
    ASSERT_EQ(service->address, issuer) << "the service came back on another port";
  }

  Json keyring(const std::string& slot, const std::string& resource, const std::vector<std::string>& scopes,
               const std::string& token) const {
    auto session = ostrel_account::testing::session_for(kOwner, resource, scopes, ostrel_account::now() + 3000, token,
                                                        "no-refresh");
    session.user.email = service->email;
    return {{"keyring",
             {{"service", "app.ostrel.desktop.ostrel-account"},
              {"account", slot},
              {"secret", std::string(ostrel_account::write_session(session).text())}}}};
  }

  // The sign-in lines, with the grants given in `grants`.
  std::vector<Json> sign_in_lines() const {
    std::vector<Json> lines = {
        Json{{"keyring",
              {{"service", "app.ostrel.desktop.local-replica-key"},
               {"account", crypto::sha256_hex(kOwner)},
               {"secret", kStoreKey}}}},
        keyring("ostrel-user", issuer + "/api/v1",
                {"openid", "email", "context.read", "desktop.session", "offline_access"}, access),
        keyring("ostrel-tools", issuer + "/api/mcp", ostrel_account::scope_words(ostrel_account::kToolsScope), tools),
    };
    for (const auto& [slot, grant] : grants) {
      lines.push_back(keyring(slot, issuer + "/api/v1", ostrel_account::scope_words(grant.first), grant.second));
    }
    return lines;
  }

  // A harness of its own on the home folder, signed in, after the account
  // status (which loads the sign-in, as the interface does).
  std::unique_ptr<ostrel::testing::HarnessLines> harness(std::vector<std::string> extra_args = {}) {
    auto h = std::make_unique<ostrel::testing::HarnessLines>(home, issuer, "", std::move(extra_args),
                                                             std::vector<std::string>{"TZ=UTC"});
    auto lines = sign_in_lines();
    lines.push_back(Json{{"command", "ostrel_account_status"}});
    auto answers = h->send(lines);
    EXPECT_EQ(answers.size(), lines.size());
    for (std::size_t i = 0; i + 1 < answers.size(); ++i) EXPECT_EQ(answers[i], Json({{"ok", nullptr}}));
    return h;
  }

  // `commands` in a harness of their own; their answers.
  std::vector<Json> run(const std::vector<Json>& commands) {
    auto h = harness();
    auto out = h->send(commands);
    h->finish();
    EXPECT_EQ(out.size(), commands.size());
    return out;
  }

  // One command's answer, "ok" asserted.
  Json ok(Json line) {
    auto out = run({std::move(line)});
    if (out.empty()) return Json();
    EXPECT_TRUE(out[0].contains("ok")) << out[0];
    return out[0].value("ok", Json());
  }

  // A grant of `scope` on the data API, kept in `slot` for the next harnesses.
  void grant(const std::string& slot, const std::string& scope) {
    std::string token = ostrel::testing::local_account_grant(*service, scope, "/api/v1");
    ASSERT_FALSE(token.empty()) << slot;
    grants[slot] = {scope, token};
  }

  Json contacts() { return ok(command("read_desktop_contacts", {{"query", ""}, {"offset", 0}})); }
  Json window() {
    return ok(command("read_desktop_events", {{"query", ""}, {"offset", 0}, {"from", utc_day(-7)}, {"to", utc_day(14)}}));
  }
  // Every events sync step until it says it finished.
  Json sync_events() {
    auto h = harness();
    Json last;
    for (int i = 0; i < 20; ++i) {
      auto out = h->send({command("sync_desktop_events", Json::object())});
      if (out.size() != 1u || !out[0].contains("ok")) {
        ADD_FAILURE() << Json(out);
        break;
      }
      last = out[0]["ok"];
      if (!last.value("scan", Json()).is_object()) break;
    }
    h->finish();
    return last;
  }
  // The seeded contact's id by its name.
  std::string contact_id(const std::string& name) {
    for (const auto& item : contacts().value("rows", Json::array())) {
      if (item.value("name", "") == name) return item.value("id", "");
    }
    return "";
  }
  // What the service's own page says it holds ("3 interaction records", ...).
  std::string service_page(const std::string& path) {
    return ostrel::testing::local_account_call(*service, "GET", path).text;
  }

  TempFolder service_dir{"local-account-road"};
  ostrel::testing::TempHome home{"local-account-road-home"};
  std::optional<LocalAccountProcess> service;
  std::string stderr_text, access, tools, issuer;
  std::map<std::string, std::pair<std::string, std::string>> grants;  // slot: scope, token
};

TEST_F(LocalAccountRoad, TheSeededAccountSyncsAndWhatIsSavedStaysAcrossRestarts) {
  // Contacts: synced, then listed from this computer.
  Json synced = ok(command("sync_desktop_contacts", Json::object()));
  EXPECT_EQ(synced["total"], 2) << synced;
  EXPECT_EQ(synced["scan"], nullptr) << synced;
  restart();
  Json listed = contacts();
  auto names = texts_of(listed.value("rows", Json::array()), "name");
  EXPECT_TRUE(has(names, "Ada Lovelace")) << listed;
  EXPECT_TRUE(has(names, "Alan Turing")) << listed;

  // Events: synced, then the calendar window shows them.
  restart();
  Json events = sync_events();
  EXPECT_EQ(events["total"], 2) << events;
  Json shown = window();
  auto titles = texts_of(shown.value("items", Json::array()), "title");
  EXPECT_TRUE(has(titles, "Lunch with Ada")) << shown;
  EXPECT_TRUE(has(titles, "Chess club")) << shown;

  // An event saved through a prepared action reads back verified, then
  // shows in the next events sync and in the calendar window.
  restart();
  Json prepared = ok(command("prepare_desktop_action",
                             {{"tool", "log_event"}, {"args", {{"title", "Tea with Alan"}, {"event_date", utc_day(2)}}}}));
  const std::string operation = prepared.value("id", "");
  ASSERT_FALSE(operation.empty()) << prepared;
  restart();
  Json executed = ok(command("execute_desktop_action", {{"operation", operation}}));
  EXPECT_EQ(executed["readback"]["verified"], true) << executed;
  restart();
  EXPECT_EQ(sync_events()["total"], 3);
  Json after = window();
  EXPECT_TRUE(has(texts_of(after.value("items", Json::array()), "title"), "Tea with Alan")) << after;
  Json calendar = ok(command("sync_desktop_calendar", {{"from", utc_day(-7)}, {"to", utc_day(14)}}));
  EXPECT_TRUE(has(texts_of(calendar.value("items", Json::array()), "title"), "Tea with Alan")) << calendar;
  // The next life context lists it among the upcoming events, with its day.
  Json life = ok(command("fetch_ostrel_life_context", Json::object()));
  Json upcoming = life.value("context", Json::object()).value("upcoming_events", Json::array());
  bool upcoming_listed = false;
  for (const auto& event : upcoming) {
    if (event.value("title", "") == "Tea with Alan") upcoming_listed = event.value("date", "") == utc_day(2);
  }
  EXPECT_TRUE(upcoming_listed) << life;

  // The account's connections read as none connected, not as a failure.
  restart();
  EXPECT_EQ(ok(command("cloud_integrations_status", Json::object())), Json::object());

  // The timeline and the inbox feed answer.
  restart();
  auto feeds = run({command("ostrel_timeline", Json::object()), command("ostrel_inbox_feed", Json::object())});
  ASSERT_EQ(feeds.size(), 2u);
  EXPECT_EQ(feeds[0]["ok"]["status"], "ok") << feeds[0];
  EXPECT_NE(json::dump(feeds[0]).find("A walk by the river"), std::string::npos) << feeds[0];
  EXPECT_EQ(feeds[1]["ok"]["status"], "ok") << feeds[1];
}

// The address book of the README: names and photos beside the people of the
// account. It adds no contacts of its own: Contacts lists the account's
// contacts, and those whose e-mail or number the book holds show its photo.
TEST_F(LocalAccountRoad, TheAddressBookPicturesTheAccountsContactsItShares) {
  fs::path book = service_dir.path() / "book" / "contacts.json";
  ostrel::testing::write_file(book.parent_path() / "ada.jpg", ByteView(ostrel::testing::tiny_jpeg(40, 40)));
  ostrel::testing::write_file(book.parent_path() / "anna.jpg", ByteView(ostrel::testing::tiny_jpeg(40, 40)));
  std::ofstream(book) << R"({"status": 3, "contacts": [
    {"given": "Ada", "family": "Lovelace", "emails": ["ada@example.com"], "thumbnail": "ada.jpg"},
    {"given": "Anna", "family": "Petrova", "phones": ["+15550001"], "emails": ["anna@example.com"],
     "thumbnail": "anna.jpg"}]})";
  auto h = harness({"--contacts-book", book.string()});
  auto out = h->send({Json{{"access", {{"source", "contacts"}, {"mode", "read_only"}}}},
                      command("contacts_permission_status", Json::object()),
                      command("sync_desktop_contacts", Json::object()),
                      command("source_avatars_refresh", {{"force", true}}),
                      command("read_desktop_contacts", {{"query", ""}, {"offset", 0}})});
  h->finish();
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[1]["ok"]["status"], "authorized") << out[1];
  EXPECT_EQ(out[3]["ok"]["sources"]["contacts"]["status"], "saved") << out[3];
  std::map<std::string, Json> rows;
  for (const auto& row : out[4]["ok"].value("rows", Json::array())) rows[row.value("name", "")] = row;
  EXPECT_EQ(rows.size(), 2u) << out[4];
  ASSERT_TRUE(rows.contains("Ada Lovelace")) << out[4];
  EXPECT_TRUE(rows["Ada Lovelace"].value("source_avatar_url", Json()).is_string()) << rows["Ada Lovelace"];
  EXPECT_FALSE(rows["Alan Turing"].value("source_avatar_url", Json()).is_string()) << rows["Alan Turing"];
  EXPECT_FALSE(rows.contains("Anna Petrova"));
}

// The number before `label` on the service's page of what this computer
// sent ("2 interaction records"); -1 when the page does not say.
long sent_count(const std::string& page, const std::string& label) {
  auto at = page.find(" " + label + "<");
  if (at == std::string::npos) return -1;
  auto start = page.rfind('>', at);
  return start == std::string::npos ? -1 : std::stol(page.substr(start + 1, at - start - 1));
}

// Asks `status` again (a second apart at most, for at most a minute) until
// `done` holds for its answer; the last answer.
template <typename Done>
Json await_status(ostrel::testing::HarnessLines& h, const Json& status, Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Json last;
  for (;;) {
    auto out = h.send({status});
    last = out.empty() ? Json() : out[0];
    if (done(last) || std::chrono::steady_clock::now() > deadline) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The rows the service kept of `kind`, read from its file; the service is
// stopped first.
std::vector<Json> kept_records(std::optional<LocalAccountProcess>& service, const fs::path& state,
                               const std::string& kind) {
  service->child.kill();
  (void)service->child.wait(process::Clock::now() + std::chrono::seconds(20));
  service.reset();
  std::vector<Json> kept;
  auto db = sqlite::Database::open((state / ostrel::testing::kLocalAccountDatabase).string(),
                                   sqlite::OpenMode::ReadOnly);
  if (!db) return kept;
  auto rows = db->prepare("SELECT body FROM records WHERE kind=?1");
  if (!rows || !rows->bind(1, std::string_view(kind))) return kept;
  while (rows->step().value_or(sqlite::Step::Done) == sqlite::Step::Row) {
    kept.push_back(json::parse_strict(rows->column_text(0)).value_or(Json()));
  }
  return kept;
}

TEST_F(LocalAccountRoad, APeerLinkAndTheInteractionsAreStoredOnceAcrossRestarts) {
  constexpr std::int64_t kAppleEpoch = 978'307'200;
  ostrel::testing::MessagesFixture messages(home.path());
  auto chat = messages.direct_chat(messages.handle("+15550002"));
  const std::int64_t hour_ago = std::time(nullptr) - 3600;
  messages.message(chat, {.text = "see you at the club", .date = hour_ago - kAppleEpoch});
  messages.message(chat, {.text = "bring the board", .from_me = 1, .date = hour_ago + 60 - kAppleEpoch});
  (void)ok(command("sync_desktop_contacts", Json::object()));
  const std::string alan = contact_id("Alan Turing");
  ASSERT_FALSE(alan.empty());

  // A peer link saved through the people tools reads back, also after a restart.
  restart();
  const Json read_link = command("peer_contact_link", {{"source", "messages"}, {"peer", "+15550002"}});
  auto linked = run({command("sync_peer_contact_link",
                             {{"source", "messages"}, {"peer", "+15550002"}, {"operation", "save"}, {"personId", alan}}),
                     read_link});
  ASSERT_EQ(linked.size(), 2u);
  ASSERT_TRUE(linked[0].contains("ok")) << linked[0];
  ASSERT_TRUE(linked[1].contains("ok")) << linked[1];
  EXPECT_EQ(linked[0]["ok"]["sync"]["pending"], nullptr) << linked[0];
  EXPECT_EQ(linked[1]["ok"]["link"]["personId"], alan) << linked[1];
  restart();
  auto person = ostrel::testing::local_account_call(
      *service, "POST", "/api/mcp",
      json::dump(Json{{"jsonrpc", "2.0"}, {"id", "read"}, {"method", "tools/call"},
                      {"params", {{"name", "get_person"}, {"arguments", {{"person_id", alan}}}}}}),
      tools);
  // The seeded contact carries the number as its phone already: the link is
  // the account the save added.
  Json accounts = person.body["result"]["structuredContent"]["person"]["accounts"];
  ASSERT_TRUE(accounts.is_array()) << person.text << "\n" << linked[0];
  ASSERT_EQ(accounts.size(), 1u) << person.text;
  EXPECT_EQ(accounts[0]["handle"], "+15550002") << person.text;
  EXPECT_EQ(accounts[0]["id"], linked[0]["ok"]["sync"]["accountId"]) << person.text;
  EXPECT_EQ(ok(read_link)["link"]["personId"], alan);

  // The interaction sync's upload is stored; a second pass adds nothing.
  grant("ostrel-interactions", "openid email context.write offline_access");
  const Json access = {{"access", {{"source", "messages"}, {"mode", "read_only"}}}};
  const Json status = command("interaction_sync_status", Json::object());
  auto idle = [](Json s) { return s.contains("ok") && s["ok"]["sources"]["messages"]["live"]["state"] == "idle"; };
  long stored = -1;
  for (int pass = 0; pass < 2; ++pass) {
    restart();
    auto h = harness({"--interaction-sync-start-ms", "0"});
    auto started = h->send({access,
                            command("interaction_sync_configure",
                                    {{"source", "messages"}, {"accessMode", "read_only"}, {"enabled", true}}),
                            command("interaction_sync_now", Json::object())});
    for (const auto& line : started) EXPECT_TRUE(line.contains("ok")) << line;
    Json last = await_status(*h, status, [&](const Json& s) {
      return idle(s) && sent_count(service_page("/integrations"), "interaction records") > 0;
    });
    h->finish();
    long now = sent_count(service_page("/integrations"), "interaction records");
    if (pass == 0) {
      EXPECT_GT(now, 0) << last;
      stored = now;
    } else {
      EXPECT_EQ(now, stored) << "a second pass stored the same days again";
    }
  }

  restart();
  const std::string page = service_page("/integrations");
  EXPECT_EQ(sent_count(page, "interaction records"), stored) << page;
}

TEST_F(LocalAccountRoad, InstagramMessageActivityIsStoredAsTheContactsInteractions) {
  (void)ok(command("sync_desktop_contacts", Json::object()));
  const std::string ada = contact_id("Ada Lovelace");
  ASSERT_FALSE(ada.empty());

  // Instagram set up with the stand-in client, signed in by a session the
  // sign-in left in the owner's folder; Ada wrote last, an hour ago.
  const fs::path base = home.path() / "data" / "instagram";
  const fs::path root = base / crypto::sha256_hex(kOwner);
  fs::create_directories(root);
  fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path client = ostrel::testing::make_stand_in_venv(base / "venv", service_dir.path());
  ASSERT_FALSE(client.empty()) << "the stand-in virtual environment could not be made";
  std::ofstream(root / "session.json") << R"({"authorization_data":{"ds_user_id":"42","sessionid":"s"}})";
  ::chmod((root / "session.json").c_str(), 0600);
  const std::int64_t at = std::time(nullptr) - 3600;
  Json thread = {{"id", "9001"},
                 {"users", Json::array({{{"pk", "77"}, {"username", "ada.lovelace"}}})},
                 {"last_activity_at", at},
                 {"messages", Json::array({{{"user_id", "77"}, {"timestamp", at}}})}};
  std::ofstream(client / "scenario.json", std::ios::trunc)
      << json::dump(Json{{"account", {{"pk", "42"}, {"username", "owner.one"}, {"full_name", "Owner One"}}},
                         {"inbox_pages", {{"", {{"threads", Json::array({thread})}}}}}});

  grant("ostrel-interactions", "openid email context.write offline_access");
  restart();
  auto h = harness({"--interaction-sync-start-ms", "0"});
  auto started = h->send({command("instagram_operation", {{"action", "inbox_enable"}}),
                          command("instagram_interaction_sync_set", {{"enabled", true}}),
                          command("instagram_interaction_sync_now", Json::object())});
  ASSERT_EQ(started.size(), 3u);
  for (const auto& line : started) ASSERT_TRUE(line.contains("ok")) << line << h->stderr_text();
  EXPECT_EQ(started[2]["ok"], Json({{"state", "started"}})) << started[2];
  const Json status = command("interaction_sync_status", Json::object());
  Json last = await_status(*h, status, [&](const Json&) {
    return sent_count(service_page("/integrations"), "interaction records") > 0;
  });
  h->finish();
  EXPECT_EQ(sent_count(service_page("/integrations"), "interaction records"), 1) << last;

  // What the service kept is Ada's day, received on Instagram.
  auto kept = kept_records(service, service_dir.path() / "state", ostrel::testing::kind::kInteraction);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["personId"], ada) << kept[0];
  EXPECT_EQ(kept[0]["source"], "instagram") << kept[0];
  EXPECT_EQ(kept[0]["direction"], "in") << kept[0];
  std::time_t sent = at;
  std::tm parts{};
  gmtime_r(&sent, &parts);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &parts);
  EXPECT_EQ(kept[0]["day"], day) << kept[0];
}

TEST_F(LocalAccountRoad, TheArchivesConsentAndABatchAreStoredAcrossRestarts) {
  constexpr std::int64_t kAppleEpoch = 978'307'200;
  ostrel::testing::MessagesFixture messages(home.path());
  auto chat = messages.direct_chat(messages.handle("+15550002"));
  const std::int64_t hour_ago = std::time(nullptr) - 3600 - kAppleEpoch;
  messages.message(chat, {.text = "see you at the club", .date = hour_ago});
  messages.message(chat, {.text = "bring the board", .from_me = 1, .date = hour_ago + 60});
  const Json access = {{"access", {{"source", "messages"}, {"mode", "read_only"}}}};
  const Json account_driver = {{"archive_driver", "account"}};
  const Json pass = {{"archive_pass", Json::object()}};
  const Json status = command("message_archive_status", Json::object());
  // One archive pass with the account's Driver in a harness of its own,
  // after `lines`: the archive status it leaves.
  auto pass_status = [&](std::vector<Json> lines) {
    lines.insert(lines.end(), {account_driver, pass, status});
    auto out = run(lines);
    for (const auto& line : out) EXPECT_TRUE(line.contains("ok")) << line;
    return out.size() == lines.size() ? out.back() : Json();
  };
  auto imessage = [](const Json& answer) {
    if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_object()) return Json();
    return answer["ok"].value("sources", Json::object()).value("messages", Json());
  };

  // Without the messages grant the archive cannot be asked: nothing is read.
  Json ungranted =
      pass_status({access, command("message_archive_configure", {{"source", "messages"}, {"enabled", true}})});
  EXPECT_EQ(ungranted["ok"]["server"]["reachable"], false) << ungranted;
  EXPECT_EQ(ungranted["ok"]["server"]["error"], "needs_consent") << ungranted;
  EXPECT_EQ(imessage(ungranted)["pending"], 0) << ungranted;

  // Granted: the service holds no consent yet, so the pass records the
  // owner's under the key the worker's archive status gives, adopts its
  // generation and uploads both messages in one batch.
  grant("ostrel-messages", "openid email messages.write offline_access");
  const std::string token = grants["ostrel-messages"].second;
  auto archive = [&] {
    return ostrel::testing::local_account_call(*service, "GET", "/api/v1/desktop/messages/status", "", token);
  };
  auto before = archive();
  ASSERT_EQ(before.status, 200) << before.text;
  EXPECT_EQ(before.body["sources"], Json::object()) << before.text;
  restart();
  Json second = pass_status({access});
  EXPECT_EQ(second["ok"]["server"]["reachable"], true) << second;
  Json synced = imessage(second);
  const Json bound = synced.value("accountKey", Json());
  const std::string key = bound.is_string() ? bound.get<std::string>() : "";
  ASSERT_EQ(key.size(), 64u) << synced;
  EXPECT_EQ(synced["generation"], 1) << second;
  EXPECT_EQ(synced["synced"], 2) << second;
  EXPECT_EQ(synced["pending"], 0) << second;
  EXPECT_EQ(synced["lastError"], nullptr) << second;

  // The service keeps the consent and the batch across a restart.
  restart();
  auto after = archive();
  ASSERT_EQ(after.status, 200) << after.text;
  const Json held = after.body["sources"]["imessage"];
  EXPECT_EQ(held["generation"], 1) << after.text;
  EXPECT_EQ(held["accountKey"], key) << after.text;
  EXPECT_EQ(held["rows"], 2) << after.text;
  EXPECT_EQ(sent_count(service_page("/integrations"), "archived messages"), 2);
  std::vector<std::string> texts;
  for (const auto& row : kept_records(service, service_dir.path() / "state", ostrel::testing::kind::kMessageRow)) {
    texts.push_back(row.value("text", ""));
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"bring the board", "see you at the club"}));
}


// The archive's rows the service kept, by source; the service is started
// again after reading its file.
std::map<std::string, std::vector<Json>> archived_rows(std::optional<LocalAccountProcess>& service,
                                                       const fs::path& state) {
  std::map<std::string, std::vector<Json>> by_source;
  for (auto& row : kept_records(service, state, ostrel::testing::kind::kMessageRow)) {
    by_source[row.value("source", "")].push_back(std::move(row));
  }
  return by_source;
}

std::vector<std::string> row_texts(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.value("text", Json()).is_string() ? row["text"].get<std::string>() : "");
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(LocalAccountRoad, EverySourceIsBackedUpWithItsMediaRelinkedAndOneRemoved) {
  constexpr std::int64_t kAppleEpoch = 978'307'200;
  (void)ok(command("sync_desktop_contacts", Json::object()));
  const std::string alan = contact_id("Alan Turing");
  ASSERT_FALSE(alan.empty());
  const std::int64_t hour_ago = std::time(nullptr) - 3600;
  const Bytes jpeg = ostrel::testing::tiny_jpeg();
  const std::string jpeg_sha = crypto::sha256_hex(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));

  // Messages: a text and a photo; WhatsApp: a text and a photo.
  ostrel::testing::MessagesFixture messages(home.path());
  auto chat = messages.direct_chat(messages.handle("+15550002"));
  messages.message(chat, {.text = "see you at the club", .date = hour_ago - kAppleEpoch});
  messages.attachment_file("ab/board.jpg", jpeg);
  auto photo = messages.message(chat, {.text = "the board", .from_me = 1, .date = hour_ago + 60 - kAppleEpoch});
  messages.attachment(photo, {.filename = "~/Library/Messages/Attachments/ab/board.jpg"});
  ostrel::testing::WhatsAppFixture whatsapp(home.path());
  auto wa_chat = whatsapp.chat({.jid = "15550003@s.whatsapp.net", .partner = "Grace"});
  whatsapp.message(wa_chat, {.text = "hola", .date = double(hour_ago - kAppleEpoch)});
  const Bytes png = ostrel::testing::tiny_png();
  whatsapp.file("Message/Media/p.png", png);
  auto wa_photo = whatsapp.message(wa_chat, {.from_me = 1, .date = double(hour_ago + 30 - kAppleEpoch), .type = 1});
  whatsapp.media(wa_photo, {.local_path = "Media/p.png"});

  // Instagram with the stand-in client: Ada wrote, the owner answered.
  const fs::path base = home.path() / "data" / "instagram";
  const fs::path root = base / crypto::sha256_hex(kOwner);
  fs::create_directories(root);
  fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path client = ostrel::testing::make_stand_in_venv(base / "venv", service_dir.path());
  ASSERT_FALSE(client.empty()) << "the stand-in virtual environment could not be made";
  std::ofstream(root / "session.json") << R"({"authorization_data":{"ds_user_id":"42","sessionid":"s"}})";
  ::chmod((root / "session.json").c_str(), 0600);
  const std::int64_t us = hour_ago * 1'000'000;
  Json users = Json::array({{{"pk", "77"}, {"username", "ada.lovelace"}}});
  // Ada's photo is on Instagram's media host, fetched for the archive.
  ostrel::testing::FakeMediaCdn cdn;
  const Bytes ig_png = ostrel::testing::tiny_png(6, 5);
  const std::string ig_photo(reinterpret_cast<const char*>(ig_png.data()), ig_png.size());
  cdn.serve("/v/ada.png", {200, "image/png", ig_photo});
  Json items = Json::array({{{"item_id", "5003"}, {"user_id", "77"}, {"timestamp", us + 30'000'000},
                             {"item_type", "media"},
                             {"media", {{"media_type", 1}, {"thumbnail_url", "https://scontent-a.cdninstagram.com/v/ada.png"}}}},
                            {{"item_id", "5002"}, {"user_id", "42"}, {"timestamp", us + 60'000'000},
                             {"item_type", "text"}, {"text", "welcome back"}},
                            {{"item_id", "5001"}, {"user_id", "77"}, {"timestamp", us}, {"item_type", "text"},
                             {"text", "hello from instagram"}}});
  // The inbox lists the newest item with its time in seconds.
  Json newest = items[1];
  newest["timestamp"] = hour_ago + 60;
  Json listed = {{"id", "9001"}, {"users", users}, {"last_activity_at", hour_ago + 60},
                 {"messages", Json::array({newest})}};
  Json thread = {{"thread_id", "9001"}, {"is_group", false}, {"users", users}, {"items", items},
                 {"has_older", false}};
  std::ofstream(client / "scenario.json", std::ios::trunc)
      << json::dump(Json{{"account", {{"pk", "42"}, {"username", "owner.one"}, {"full_name", "Owner One"}}},
                         {"inbox_pages", {{"", {{"threads", Json::array({listed})}}}}},
                         {"answers", {{"direct_v2/threads/9001/", {{"thread", thread}}}}}});

  grant("ostrel-messages", "openid email messages.write offline_access");
  restart();
  const std::vector<std::string> storage = {"--storage-host", service->storage, "--media-connect-to", cdn.connect_to(),
                                            "--media-ca-file", cdn.ca_file().string()};
  const Json pass = {{"archive_pass", Json::object()}};
  const Json status = command("message_archive_status", Json::object());
  auto source_row = [](const Json& answer, const std::string& name) {
    const std::string key = name == "imessage" ? "messages" : name;
    return answer.value("ok", Json::object()).value("sources", Json::object()).value(key, Json());
  };

  // Consent in each source, one pass: every row uploaded with its media.
  auto h = harness(storage);
  auto first = h->send({{{"access", {{"source", "messages"}, {"mode", "read_only"}}}},
                        {{"access", {{"source", "whatsapp"}, {"mode", "read_only"}}}},
                        command("instagram_operation", {{"action", "inbox_enable"}}),
                        command("message_archive_configure", {{"source", "messages"}, {"enabled", true}}),
                        command("message_archive_configure", {{"source", "whatsapp"}, {"enabled", true}}),
                        command("message_archive_configure", {{"source", "instagram"}, {"enabled", true}}), pass,
                        status});
  h->finish();
  ASSERT_EQ(first.size(), 8u);
  for (const auto& line : first) ASSERT_TRUE(line.contains("ok")) << line << h->stderr_text();
  EXPECT_EQ(first[7]["ok"]["grant"], true) << first[7];
  EXPECT_EQ(first[7]["ok"]["server"]["reachable"], true) << first[7];
  EXPECT_EQ(first[7]["ok"]["server"]["encryption"], true) << first[7];
  for (const char* name : {"imessage", "whatsapp", "instagram"}) {
    Json row = source_row(first[7], name);
    EXPECT_EQ(row["allowed"], true) << name << " " << row;
    EXPECT_EQ(row["lastError"], nullptr) << name << " " << row;
    EXPECT_EQ(row["pending"], 0) << name << " " << row;
    EXPECT_EQ(row["pendingDownloads"], 0) << name << " " << row;
    EXPECT_EQ(row["synced"], std::string(name) == "instagram" ? 3 : 2) << name << " " << row;
  }

  auto held = archived_rows(service, service_dir.path() / "state");
  start();
  ASSERT_TRUE(service);
  EXPECT_EQ(row_texts(held["imessage"]), (std::vector<std::string>{"see you at the club", "the board"}));
  EXPECT_EQ(row_texts(held["whatsapp"]), (std::vector<std::string>{"", "hola"}));
  EXPECT_EQ(row_texts(held["instagram"]), (std::vector<std::string>{"", "hello from instagram", "welcome back"}));
  std::string messages_thread;
  for (const auto& [source, rows] : held) {
    for (const auto& row : rows) {
      EXPECT_EQ(row["generation"], 1) << row;
      for (const auto& m : row["media"]) EXPECT_EQ(m["stored"], true) << source << " " << row;
      EXPECT_EQ(row.value("locator", Json()), nullptr) << "no local path leaves the computer";
      const std::string text = row.value("text", Json()).is_string() ? row["text"].get<std::string>() : "";
      if (source == "imessage" && text == "the board") {
        ASSERT_EQ(row["media"].size(), 1u) << row;
        EXPECT_EQ(row["media"][0]["sha256"], jpeg_sha) << row;
        messages_thread = row["threadKey"];
      }
      if (source == "instagram") {
        EXPECT_EQ(row["title"], "ada.lovelace") << row;
        EXPECT_EQ(row["direction"], text == "welcome back" ? "out" : "in") << row;
      }
    }
  }
  EXPECT_EQ(held["whatsapp"].size(), 2u);
  bool instagram_photo = false;
  for (const auto& row : held["instagram"]) {
    if (row.value("text", Json()).is_null()) {
      ASSERT_EQ(row["media"].size(), 1u) << row;
      EXPECT_EQ(row["media"][0]["sha256"], crypto::sha256_hex(ig_photo)) << row;
      EXPECT_EQ(row["media"][0]["mime"], "image/png") << row;
      instagram_photo = true;
    }
  }
  EXPECT_TRUE(instagram_photo);
  EXPECT_EQ(kept_records(service, service_dir.path() / "state", ostrel::testing::kind::kMessageMedia).size(), 3u);
  start();

  // A contact link relinks the archived Messages conversation; WhatsApp is
  // turned off and the service forgets it with its media.
  auto h2 = harness(storage);
  auto second = h2->send({command("sync_peer_contact_link", {{"source", "messages"}, {"peer", "+15550002"},
                                                             {"operation", "save"}, {"personId", alan}}),
                          command("message_archive_configure", {{"source", "whatsapp"}, {"enabled", false}}), pass,
                          status});
  h2->finish();
  ASSERT_EQ(second.size(), 4u);
  for (const auto& line : second) ASSERT_TRUE(line.contains("ok")) << line;
  EXPECT_EQ(source_row(second[3], "whatsapp")["purgePending"], false) << second[3];
  held = archived_rows(service, service_dir.path() / "state");
  EXPECT_EQ(held.count("whatsapp"), 0u);
  ASSERT_EQ(held["imessage"].size(), 2u);
  for (const auto& row : held["imessage"]) {
    EXPECT_EQ(row["threadKey"], messages_thread);
    EXPECT_EQ(row["personId"], alan) << row;
  }
  for (const auto& row : held["instagram"]) EXPECT_NE(row.value("personId", Json()), alan) << row;
  auto media = kept_records(service, service_dir.path() / "state", ostrel::testing::kind::kMessageMedia);
  ASSERT_EQ(media.size(), 2u) << "WhatsApp's photo went with its source";
  for (const auto& m : media) EXPECT_NE(m["sha256"], crypto::sha256_hex(std::string(reinterpret_cast<const char*>(png.data()), png.size())));
  start();

  // Killed in the middle of its batches, the program loses and duplicates
  // nothing: the next run sends what was left, the service keeps each row once.
  for (int i = 0; i < 60; ++i) {
    messages.message(chat, {.text = "later " + std::to_string(100 + i), .date = hour_ago + 120 + i - kAppleEpoch});
  }
  const Json access = {{"access", {{"source", "messages"}, {"mode", "read_only"}}}};
  auto killed = harness(storage);
  killed->write({access, pass});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  killed->kill();
  auto h3 = harness(storage);
  auto third = h3->send({access, pass, status});
  h3->finish();
  ASSERT_EQ(third.size(), 3u);
  Json after = source_row(third[2], "imessage");
  EXPECT_EQ(after["pending"], 0) << after;
  EXPECT_EQ(after["lastError"], nullptr) << after;
  held = archived_rows(service, service_dir.path() / "state");
  auto texts = row_texts(held["imessage"]);
  ASSERT_EQ(texts.size(), 62u);
  EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end()) << "a row kept twice";
  EXPECT_EQ(texts.front(), "later 100");
  EXPECT_EQ(texts[59], "later 159");
}

}  // namespace
}  // namespace ostrel::startup
