// The interaction sync end to end: the command harness on a fixture Messages
// store, the real worker holding the contact mirror and the queues, and the
// account service's contacts, interactions and pending replies on a fake.
#include <algorithm>
#include <ctime>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/account/session.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/app/events.h"
#include "desktop/sources/interaction_sync/source_database.h"
#include "testing/fake_account_service.h"
#include "testing/fake_people.h"
#include "testing/harness_lines.h"
#include "testing/messages_fixtures.h"

namespace {

using namespace ostrel;
using json::Json;
using ostrel::testing::FakeAccountService;
using ostrel::testing::FakePeople;
using ostrel::testing::MessagesFixture;
using ostrel::testing::TempHome;

constexpr std::int64_t kAppleEpoch = 978'307'200;
constexpr char kOwner[] = "owner-1";
constexpr char kInteractions[] = "/api/v1/desktop/interactions";
constexpr char kReplies[] = "/api/v1/desktop/pending-replies";

Json keyring(const std::string& account, const ostrel_account::Session& session) {
  return {{"keyring",
           {{"service", "app.ostrel.desktop.ostrel-account"},
            {"account", account},
            {"secret", std::string(ostrel_account::write_session(session).text())}}}};
}

Json call(const std::string& command, Json args = Json::object()) {
  args["expectedOwner"] = kOwner;
  return {{"command", command}, {"args", std::move(args)}};
}

std::string utc(std::int64_t unix_seconds) {
  std::time_t t = unix_seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

Json record(const std::string& person, const std::string& direction, std::int64_t at) {
  return {{"personId", person}, {"source", "imessage"}, {"direction", direction},
          {"day", utc(at).substr(0, 10)}, {"occurredAt", utc(at)}};
}

// The owner signed in with the interactions grant, Messages readable, its
// sync switched on and asked to run now.
std::vector<Json> signed_in_sync_now(const FakeAccountService& service) {
  const std::string api = service.issuer() + "/api/v1";
  auto expires = ostrel_account::now() + 3600;
  return {
      keyring("ostrel-user", ostrel_account::testing::session_for(kOwner, api, {"desktop.session"}, expires)),
      keyring("ostrel-interactions",
              ostrel_account::testing::session_for(kOwner, api, {"context.write"}, expires, "grant-access")),
      {{"access", {{"source", "messages"}, {"mode", "read_only"}}}},
      call("interaction_sync_configure", {{"source", "messages"}, {"accessMode", "read_only"}, {"enabled", true}}),
      call("interaction_sync_now"),
  };
}

// The sync status once `done` holds of it, waiting at most 30 s; the last
// status seen, with a failure, when it never does.
Json await_status(ostrel::testing::HarnessLines& harness, const std::function<bool(const Json&)>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto b = harness.send({call("interaction_sync_status")});
    EXPECT_EQ(b.size(), 1u);
    if (b.size() != 1u || !b[0].contains("ok")) {
      ADD_FAILURE() << json::dump(Json(b));
      return Json();
    }
    Json status = b[0]["ok"];
    if (done(status)) return status;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << json::dump(status) << harness.stderr_text();
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Waits (at most 30 s) until the service has seen `count` requests to `path`.
std::vector<FakeAccountService::Request> await_posts(FakeAccountService& service, const std::string& path,
                                                     std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto seen = service.requests_to("POST", path);
    if (seen.size() >= count || std::chrono::steady_clock::now() > deadline) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(InteractionSyncHarness, ConfigureAndSyncNowUploadTheMatchedDaysThroughTheRealWorker) {
  TempHome home;
  MessagesFixture messages(home.path());
  auto anna = messages.direct_chat(messages.handle("+15551230001"));
  auto bo = messages.direct_chat(messages.handle("bo@example.com"));
  auto stranger = messages.direct_chat(messages.handle("+15559990000"));
  // Whole hours inside one UTC day, so the days below cannot straddle midnight.
  const std::int64_t now = std::time(nullptr);
  const std::int64_t noon = now - now % 86'400 - 86'400 + 12 * 3600;  // yesterday 12:00 UTC
  auto say = [&](std::int64_t chat, std::int64_t at, std::int64_t from_me) {
    messages.message(chat, MessagesFixture::Message{.text = "hi", .from_me = from_me, .date = at - kAppleEpoch});
  };
  say(anna, noon, 0);
  say(anna, noon + 60, 1);
  say(anna, noon + 120, 0);  // a later message of the same day: only the first counts
  say(bo, noon + 600, 0);
  say(stranger, noon + 900, 0);  // no contact holds this number

  FakeAccountService service;
  FakePeople people(service, kOwner);
  people.set_contacts({FakePeople::contact("p-anna", "Anna", {{"communication_handles", {"phone:+15551230001"}}}),
                       FakePeople::contact("p-bo", "Bo", {{"communication_handles", {"email:bo@example.com"}}})});
  service.answer("POST", kInteractions, FakeAccountService::json(200, {{"ok", true}}));
  service.answer("GET", kReplies, FakeAccountService::json(200, {{"replies", Json::array()}}));
  service.answer("POST", kReplies, FakeAccountService::json(200, {{"ok", true}}));

  ostrel::testing::HarnessLines harness(home, service.issuer(), app::events::kInteractionSyncChanged,
                                      {"--interaction-sync-start-ms", "0"}, {"TZ=UTC"});
  auto a = harness.send(signed_in_sync_now(service));
  ASSERT_EQ(a.size(), 5u);
  for (const auto& answer : a) ASSERT_EQ(answer, Json({{"ok", nullptr}})) << json::dump(Json(a));

  auto posts = await_posts(service, kInteractions, 1);
  if (posts.size() != 1u) {
    std::string seen;
    for (const auto& r : service.requests()) seen += r.method + " " + r.path + "\n";
    FAIL() << "requests:\n" << seen << json::dump(harness.send({call("interaction_sync_status")})) << harness.stderr_text();
  }
  EXPECT_EQ(posts[0].header("authorization"), "Bearer grant-access");
  // The queue hands records over by day, then by their stable id.
  std::vector<Json> records = {record("p-anna", "in", noon), record("p-anna", "out", noon + 60),
                               record("p-bo", "in", noon + 600)};
  auto queue_key = [](const Json& r) {
    std::string id = crypto::sha256_hex("desktop-interaction:v1:" + std::string(kOwner) + ":" +
                                        r["personId"].get<std::string>() + ":imessage:" +
                                        r["direction"].get<std::string>() + ":" + r["day"].get<std::string>());
    return r["day"].get<std::string>() + id;
  };
  std::sort(records.begin(), records.end(),
            [&](const Json& x, const Json& y) { return queue_key(x) < queue_key(y); });
  Json expected = {{"interactions", records}};
  EXPECT_EQ(json::parse_strict(posts[0].body).value_or(Json()), expected) << posts[0].body;
  EXPECT_EQ(people.page_requests().size(), 1u);

  // The pass ends once the reply flush has read the account's replies.
  Json status = await_status(harness, [](const Json& s) { return s["sources"]["messages"]["live"]["state"] == "idle"; });
  const Json& entry = status["sources"]["messages"];
  EXPECT_EQ(entry["enabled"], true);
  EXPECT_EQ(entry["live"], Json({{"state", "idle"}, {"error", nullptr}}));
  const Json& saved = entry["saved"];
  EXPECT_EQ(saved["owner"], kOwner);
  EXPECT_EQ(saved["source"], "imessage");
  // "Sync now" may land while the configure's own pass runs; it then wakes a
  // second pass, which finds nothing new. Either way the days go up once.
  auto read = service.requests_to("GET", kReplies);
  ASSERT_GE(read.size(), 1u);
  for (const auto& r : read) EXPECT_EQ(r.query, "source=imessage");
  EXPECT_TRUE(saved["lastRows"] == 3 || saved["lastRows"] == 0) << json::dump(saved);
  EXPECT_EQ(saved["lastError"], nullptr);
  EXPECT_TRUE(saved["lastSuccessAt"].is_number_integer()) << json::dump(saved);
  EXPECT_EQ(saved["pending"], 0);
  EXPECT_EQ(saved["synced"], 3);
  EXPECT_EQ(saved["dropped"], 0);
  EXPECT_EQ(status["sources"]["whatsapp"]["enabled"], false);
  EXPECT_EQ(status["sources"]["whatsapp"]["live"], nullptr);
  EXPECT_EQ(status["grant"], true);
  // Each contact whose last message came in waits for a reply; the
  // stranger is nobody's.
  EXPECT_EQ(service.requests_to("POST", kInteractions).size(), 1u);
  std::vector<Json> replies;
  for (const auto& post : service.requests_to("POST", kReplies)) {
    Json body = json::parse_strict(post.body).value_or(Json());
    EXPECT_EQ(body["sourceThreadId"].get_ref<const std::string&>().size(), 64u) << post.body;
    body.erase("sourceThreadId");
    replies.push_back(std::move(body));
  }
  std::sort(replies.begin(), replies.end(),
            [](const Json& x, const Json& y) { return x["personId"] < y["personId"]; });
  auto upsert = [](const std::string& person, std::int64_t at) {
    return Json{{"action", "upsert"}, {"personId", person}, {"receivedAt", utc(at)}, {"source", "imessage"}};
  };
  EXPECT_EQ(Json(replies), Json({upsert("p-anna", noon + 120), upsert("p-bo", noon + 600)}));
  harness.finish();

  // One change for the pass's start and one for its end, each naming the
  // owner and the source; the status itself is read by the command.
  ASSERT_GE(harness.events.size(), 2u);
  for (const auto& event : harness.events) {
    EXPECT_EQ(event, Json({{"owner", kOwner}, {"source", "messages"}}));
  }
}

TEST(InteractionSyncHarness, RecentLocalInteractionsReadsTheMessagesDatabaseAndRemembersTheStoredSnapshot) {
  TempHome home;
  MessagesFixture messages(home.path());
  auto anna = messages.direct_chat(messages.handle("+15551230001"));
  const std::int64_t now = std::time(nullptr);
  messages.message(anna, MessagesFixture::Message{.text = "hi", .from_me = 0, .date = now - 3600 - kAppleEpoch});
  messages.message(anna, MessagesFixture::Message{.text = "yo", .from_me = 1, .date = now - 60 - kAppleEpoch});

  FakeAccountService service;
  const std::string api = service.issuer() + "/api/v1";
  ostrel::testing::HarnessLines harness(home, service.issuer(), app::events::kInteractionSyncChanged, {}, {"TZ=UTC"});
  auto read = [](const std::string& source, const std::string& mode) {
    return call("recent_local_interactions", {{"source", source}, {"accessMode", mode}});
  };
  // Refusals come before anyone is asked who is signed in.
  auto refused = harness.send({read("messages", "off"), read("messages", "Read_Only"), read("signal", "read_only")});
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0], Json({{"error", "Enable Read only for this app before reading recent activity"}}));
  EXPECT_EQ(refused[1], refused[0]);
  EXPECT_EQ(refused[2], Json({{"error", "Unsupported message source"}}));
  EXPECT_EQ(harness.send({read("messages", "read_only")})[0], Json({{"error", "Sign in to Ostrel first"}}));

  auto expires = ostrel_account::now() + 3600;
  auto a = harness.send({
      keyring("ostrel-user", ostrel_account::testing::session_for(kOwner, api, {"desktop.session"}, expires)),
      read("messages", "read_only"),
      {{"access", {{"source", "messages"}, {"mode", "read_only"}}}},
      read("messages", "read_only"),
      call("saved_recent_interactions", {{"source", "messages"}, {"accessMode", "read_only"}}),
  });
  ASSERT_EQ(a.size(), 5u);
  // The source's own switch is still off: nothing is read or kept.
  EXPECT_EQ(a[1], Json({{"error", "Enable Read only for this app before reading recent activity"}}));
  ASSERT_TRUE(a[3].contains("ok")) << json::dump(a[3]) << harness.stderr_text();
  const Json& snapshot = a[3]["ok"];
  EXPECT_EQ(snapshot["owner"], kOwner);
  EXPECT_EQ(snapshot["source"], "messages");
  ASSERT_EQ(snapshot["rows"].size(), 1u) << json::dump(snapshot);
  EXPECT_EQ(snapshot["rows"][0]["sent"], 1);
  EXPECT_EQ(snapshot["rows"][0]["received"], 1);
  // The newest message was the owner's, and the read says what it covers.
  EXPECT_EQ(snapshot["rows"][0]["lastFromMe"], true);
  EXPECT_EQ(snapshot["coverage"], recent_interactions::kMessagesCoverage);
  ASSERT_TRUE(a[4].contains("ok")) << json::dump(a[4]);
  EXPECT_EQ(a[4]["ok"]["snapshot"]["rows"], snapshot["rows"]);
  EXPECT_EQ(a[4]["ok"]["snapshot"]["coverage"], snapshot["coverage"]);
  harness.finish();
}

// "Read recent activity" on a home without the copies from a macOS computer
// says which copy is missing and where it goes, never to open an app.
TEST(InteractionSyncHarness, RecentActivityWithoutTheCopiesNamesTheMissingCopy) {
  TempHome home;
  FakeAccountService service;
  const std::string api = service.issuer() + "/api/v1";
  ostrel::testing::HarnessLines harness(home, service.issuer(), app::events::kInteractionSyncChanged, {}, {"TZ=UTC"});
  auto read = [](const std::string& source) {
    return call("recent_local_interactions", {{"source", source}, {"accessMode", "read_only"}});
  };
  auto a = harness.send({
      keyring("ostrel-user", ostrel_account::testing::session_for(kOwner, api, {"desktop.session"},
                                                                  ostrel_account::now() + 3600)),
      {{"access", {{"source", "messages"}, {"mode", "read_only"}}}},
      {{"access", {{"source", "whatsapp"}, {"mode", "read_only"}}}},
      read("messages"),
      read("whatsapp"),
  });
  ASSERT_EQ(a.size(), 5u);
  struct Case {
    Json answer;
    const char* names;
  } cases[] = {
      {a[3], "Ostrel reads ~/Library/Messages/chat.db on this computer: copy chat.db with its chat.db-wal and "
             "chat.db-shm files and the Attachments folder from ~/Library/Messages on a macOS computer into that "
             "folder."},
      {a[4], "Ostrel reads ChatStorage.sqlite in the folder ~/Library/Group Containers/group.net.whatsapp.WhatsApp.shared "
             "on this computer: copy that folder from a macOS computer"},
  };
  for (const auto& c : cases) {
    const std::string error = c.answer.value("error", "");
    EXPECT_TRUE(error.starts_with("Source database is unavailable. ")) << c.answer;
    EXPECT_NE(error.find(c.names), std::string::npos) << c.answer;
    EXPECT_EQ(error.find("source app"), std::string::npos) << error;
  }
  harness.finish();
}

// On Linux there is usually no Messages database at all: the run fails with
// its own code, and the worker keeps that run in the saved history.
TEST(InteractionSyncHarness, AMissingDatabaseIsKeptAsTheLastRunsError) {
  TempHome home;
  FakeAccountService service;
  FakePeople people(service, kOwner);
  people.set_contacts({FakePeople::contact("p-anna", "Anna", {{"communication_handles", {"phone:+15551230001"}}})});
  ostrel::testing::HarnessLines harness(home, service.issuer(), app::events::kInteractionSyncChanged,
                                        {"--interaction-sync-start-ms", "0"}, {"TZ=UTC"});
  auto a = harness.send(signed_in_sync_now(service));
  ASSERT_EQ(a.size(), 5u);
  for (const auto& answer : a) ASSERT_EQ(answer, Json({{"ok", nullptr}})) << json::dump(Json(a));

  Json status = await_status(harness, [](const Json& s) {
    return s["sources"]["messages"]["saved"]["lastRunAt"].is_number_integer();
  });
  const Json& entry = status["sources"]["messages"];
  EXPECT_EQ(entry["saved"]["lastError"], "source_missing") << json::dump(entry);
  EXPECT_EQ(entry["saved"]["lastSuccessAt"], nullptr);
  EXPECT_EQ(entry["saved"]["lastRows"], 0);
  EXPECT_TRUE(service.requests_to("POST", kInteractions).empty());
  harness.finish();
}

}  // namespace
