// The event history against the real worker and the account service's
// events: pulls that span calls and resume, the age at which a staged pull
// is abandoned, a checkpoint that changed, hostile pages, the single-flight
// guard, and searches of what was pulled.
#include "desktop/calendar/ostrel_events/event_history.h"

#include <gtest/gtest.h>

#include "desktop/account/slots.h"
#include "desktop/app/command_table.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "testing/fake_account_service.h"
#include "testing/fake_events.h"
#include "testing/temp_folder.h"

namespace ostrel::ostrel_events {
namespace {

using json::Json;
using ostrel::testing::FakeEvents;

constexpr char kOwner[] = "owner-1";
constexpr char kStoreRefusedText[] = "Local storage operation failed; saved data was preserved";

struct EventsApp {
  ostrel::testing::FakeAccountService service;
  FakeEvents events{service, kOwner};
  ostrel::testing::TempFolder data{"events"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), local_store::testing::bin_dir()};
  std::int64_t clock = 1'800'000'000;

  EventsApp() {
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                                 {"desktop.session"}, ostrel_account::now() + 3600));
    t.app.state<EventHistoryState>().clock = [this] { return clock; };
  }
  Result sync() { return t.run(sync_desktop_events(t.app, kOwner)); }
  Result read(EventQuery query) { return t.run(read_desktop_events(t.app, kOwner, std::move(query))); }
  Json state() {
    auto s = t.run(local_store::request(t.app, ostrel_account::account_generation(t.app), kOwner,
                                        {{"command", "event_history_state"}}));
    EXPECT_TRUE(s) << s.error();
    return s ? *s : Json();
  }
  std::vector<Json> changed() {
    std::vector<Json> out;
    for (auto& e : t.shell.events()) {
      if (e.event == kEventsChangedEvent) out.push_back(e.payload);
    }
    return out;
  }
};

std::string error_of(const Result& r) { return r ? "(no error)" : r.error(); }

std::string field(const std::map<std::string, std::string>& fields, const std::string& name) {
  auto it = fields.find(name);
  return it == fields.end() ? "(absent)" : it->second;
}

TEST(EventSync, AListOfOnePageCompletesInOneRead) {
  EventsApp c;
  c.events.set_events(FakeEvents::numbered(3));
  auto done = c.sync();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["total"], 3);
  EXPECT_TRUE((*done)["scan"].is_null());
  auto asked = c.events.page_requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(field(asked[0], "scope"), "all");
  EXPECT_EQ(field(asked[0], "cursor"), "(absent)");
  EXPECT_EQ(field(asked[0], "as_of"), "(absent)");
  EXPECT_EQ(c.changed(), std::vector<Json>({{{"owner", kOwner}, {"total", 3}, {"progress", 0}, {"complete", true}}}));
}

TEST(EventSync, FortyFivePagesTakeThreeCallsOfTwentyTwentyAndFive) {
  EventsApp c;
  c.events.set_events(FakeEvents::numbered(45));
  c.events.set_page_size(1);
  const std::size_t expected_pages[] = {20, 40, 45};
  for (int call = 0; call < 3; ++call) {
    auto got = c.sync();
    ASSERT_TRUE(got) << "call " << call << ": " << got.error();
    EXPECT_EQ(c.events.page_requests().size(), expected_pages[call]) << call;
    EXPECT_EQ(c.changed().size(), expected_pages[call]) << call;
    if (call < 2) {
      EXPECT_EQ((*got)["total"], 0) << call;
      EXPECT_EQ((*got)["scan"]["cursor"], call == 0 ? "e-00019" : "e-00039") << call;
    } else {
      EXPECT_EQ((*got)["total"], 45);
      EXPECT_TRUE((*got)["scan"].is_null());
    }
    c.clock += 600;
  }
  auto asked = c.events.page_requests();
  EXPECT_EQ(field(asked[20], "cursor"), "e-00019");
  EXPECT_EQ(field(asked[20], "as_of"), "as-of-1");
  EXPECT_EQ(field(asked[40], "cursor"), "e-00039");
  auto changed = c.changed();
  for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_EQ(changed[i]["complete"], i + 1 == changed.size()) << i;
  EXPECT_EQ(c.state()["snapshotAt"], 1'800'000'000);
}

TEST(EventSync, AStagedPullIsResumedUntilItIs82800SecondsOld) {
  struct Case {
    const char* name;
    std::int64_t age;
    bool resumed;
  };
  const Case cases[] = {
      {"82,799 seconds old", 82'799, true},
      {"82,800 seconds old", 82'800, false},
      {"started in the future", -1, false},
  };
  for (const auto& k : cases) {
    EventsApp c;
    c.events.set_events(FakeEvents::numbered(5));
    c.events.set_page_size(2);
    c.events.fail_request(1, 404);
    const std::int64_t started = c.clock;
    EXPECT_EQ(error_of(c.sync()), "Ostrel read failed (HTTP 404). Your saved data is preserved.") << k.name;
    EXPECT_EQ(c.state()["progress"], 2) << k.name;

    c.clock = started + k.age;
    auto run = c.sync();
    ASSERT_TRUE(run) << k.name << ": " << run.error();
    EXPECT_EQ((*run)["total"], 5) << k.name;
    auto asked = c.events.page_requests();
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(field(asked[2], "cursor"), k.resumed ? "e-00001" : "(absent)") << k.name;
    EXPECT_EQ(field(asked[2], "as_of"), k.resumed ? "as-of-1" : "(absent)") << k.name;
  }
}

TEST(EventSync, OnlyAWholeStartNoMoreThan82799SecondsAgoResumes) {
  const std::int64_t now = 1'800'000'000;
  struct Case {
    Json started;
    bool resumed;
  };
  const Case cases[] = {
      {now - 82'799, true}, {now - 82'800, false}, {now, true},         {now + 1, false},
      {1.5, false},         {"1799999999", false}, {Json(), false},     {static_cast<double>(now), false},
  };
  for (const auto& k : cases) {
    Json state = {{"scan", {{"asOf", "a"}, {"cursor", Json()}, {"startedAt", k.started}}}};
    auto [checkpoint, cursor] = resumable(state, now);
    EXPECT_EQ(checkpoint.has_value(), k.resumed) << k.started.dump();
    EXPECT_FALSE(cursor.has_value());
  }
  // The checkpoint and the cursor are each taken when they are texts.
  auto [checkpoint, cursor] = resumable({{"scan", {{"asOf", 7}, {"cursor", "c"}, {"startedAt", now}}}}, now);
  EXPECT_FALSE(checkpoint.has_value());
  EXPECT_EQ(cursor, "c");
  EXPECT_FALSE(resumable({{"scan", nullptr}}, now).first.has_value());
}

TEST(EventSync, AChangedCheckpointFailsOnceAndTheNextCallPullsTheNewSnapshotClean) {
  EventsApp c;
  c.events.set_events(FakeEvents::numbered(5));
  c.events.set_page_size(2);
  c.events.fail_request(1, 404);
  EXPECT_FALSE(c.sync());
  c.events.set_as_of("as-of-2");
  c.clock += 60;
  EXPECT_EQ(error_of(c.sync()), kCheckpointChangedText);
  // The failing call began a pull on the served checkpoint.
  EXPECT_EQ(c.state()["scan"]["asOf"], "as-of-2");
  EXPECT_EQ(c.state()["progress"], 0);

  c.clock += 60;
  auto clean = c.sync();
  ASSERT_TRUE(clean) << clean.error();
  EXPECT_EQ((*clean)["total"], 5);
  auto asked = c.events.page_requests();
  ASSERT_EQ(asked.size(), 6u);
  EXPECT_EQ(field(asked[3], "cursor"), "(absent)");
  EXPECT_EQ(field(asked[3], "as_of"), "as-of-2");
}

TEST(EventSync, HostilePagesAreRefusedWithTheFirstFailingCheck) {
  struct Case {
    const char* name;
    FakeEvents::Edit edit;
    std::string error;  // empty: accepted
  };
  const std::string long_as_of(128, 'a');
  const Case cases[] = {
      {"another scope", [](Json& b) { b["scope"] = "window"; }, kPageAccountText},
      {"a from date", [](Json& b) { b["from"] = "2025-01-01"; }, kPageAccountText},
      {"no to", [](Json& b) { b.erase("to"); }, kPageAccountText},
      {"another owner", [](Json& b) { b["owner_id"] = "owner-2"; }, kPageAccountText},
      {"empty checkpoint", [](Json& b) { b["as_of"] = ""; }, kInvalidCheckpointText},
      {"129-byte checkpoint", [](Json& b) { b["as_of"] = std::string(129, 'a'); }, kInvalidCheckpointText},
      {"128-byte checkpoint", [&](Json& b) { b["as_of"] = long_as_of; }, ""},
      {"numeric checkpoint", [](Json& b) { b["as_of"] = 5; }, kInvalidCheckpointText},
      {"201 items", [](Json& b) { b["items"] = FakeEvents::numbered(201); }, kInvalidPageText},
      {"200 items", [](Json& b) { b["items"] = FakeEvents::numbered(200); }, ""},
      {"no items", [](Json& b) { b.erase("items"); }, kInvalidPageText},
      {"numeric cursor", [](Json& b) { b["next_cursor"] = 5; }, kInvalidCursorText},
      {"empty cursor, refused by the worker", [](Json& b) { b["next_cursor"] = ""; }, kStoreRefusedText},
      {"cursor not the last id", [](Json& b) { b["next_cursor"] = "zzz"; }, kStoreRefusedText},
  };
  for (const auto& k : cases) {
    EventsApp c;
    c.events.set_events(FakeEvents::numbered(2));
    c.events.edit_request(0, k.edit);
    auto got = c.sync();
    EXPECT_EQ(got ? std::string() : got.error(), k.error) << k.name;
    if (!k.error.empty()) {
      EXPECT_EQ(c.state()["total"], 0) << k.name;
    }
  }
}

TEST(EventSync, OneSyncAtATimeAndTheGuardComesBackAfterAFailure) {
  EventsApp c;
  c.events.set_events(FakeEvents::numbered(2));
  auto& lock = c.t.app.state<EventHistoryState>().lock;
  ASSERT_TRUE(lock.try_lock());
  {
    app::AsyncLock::Guard held(&lock);
    EXPECT_EQ(error_of(c.sync()), kAlreadyRunningText);
  }
  c.events.fail_request(0, 500);
  EXPECT_NE(error_of(c.sync()), kAlreadyRunningText);
  EXPECT_TRUE(c.sync());
}

TEST(EventSync, TheOwnerGuardComesFirst) {
  EventsApp c;
  EXPECT_EQ(error_of(c.t.run(sync_desktop_events(c.t.app, "owner-2"))), ostrel_account::kAccountChangedText);
  EXPECT_EQ(error_of(c.t.run(read_desktop_events(c.t.app, "owner-2", {}))), ostrel_account::kAccountChangedText);
  ostrel::testing::FakeAccountService service;
  ostrel::testing::TempFolder data{"events-nobody"};
  ostrel_account::testing::AccountApp nobody{service.issuer(), data.path(), local_store::testing::bin_dir()};
  EXPECT_EQ(error_of(nobody.run(sync_desktop_events(nobody.app, kOwner))), ostrel_account::kSignInFirstText);
  EXPECT_TRUE(c.events.page_requests().empty());
}

TEST(EventSearch, PagesOfAHundredNewestFirstAndTheQueryIsLiteral) {
  EventsApp c;
  auto events = FakeEvents::numbered(250);
  events.push_back(FakeEvents::event("f-1", "Budget 50% review", "2025-02-01"));
  events.push_back(FakeEvents::event("f-2", "Plan", "2025-02-02", {{"location", "Room 50%"}}));
  events.push_back(FakeEvents::event("f-3", "500 people", "2025-02-03"));
  c.events.set_events(events);

  auto before = c.read({});
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ((*before)["matched"], 0);
  EXPECT_TRUE((*before)["state"]["fetchedAt"].is_null());

  ASSERT_TRUE(c.sync());
  auto first = c.read({});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["matched"], 253);
  EXPECT_EQ((*first)["items"].size(), 100u);
  EXPECT_EQ((*first)["items"][0]["id"], "f-3");
  EXPECT_TRUE((*first)["hasMore"]);
  auto last = c.read({"", 200});
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ((*last)["items"].size(), 53u);
  EXPECT_FALSE((*last)["hasMore"]);

  auto literal = c.read({"50%"});
  ASSERT_TRUE(literal) << literal.error();
  EXPECT_EQ((*literal)["matched"], 2);
  auto day = c.read({"", 0, "2025-01-05", "2025-01-05"});
  ASSERT_TRUE(day) << day.error();
  EXPECT_EQ((*day)["matched"], 9);  // 250 events over 28 days: days 1-26 hold nine
  EXPECT_TRUE(c.read({"", 1'000'000}));
  EXPECT_EQ(error_of(c.read({"", 1'000'001})), kStoreRefusedText);
  EXPECT_EQ(error_of(c.read({"", 0, "2025-1-5"})), kStoreRefusedText);
}

// The commands as the interface calls them: their answer, or their text.
std::string call_error(EventsApp& c, const char* command, const Json& args) {
  app::CommandTable table;
  register_commands(table);
  const auto* entry = table.find(command);
  EXPECT_TRUE(entry != nullptr && entry->async_body) << command;
  auto extracted = app::extract_args(command, entry->params, args);
  if (!extracted) return extracted.error();
  auto reply = c.t.run(entry->async_body(app::CommandCall{c.t.app, "main"}, *extracted));
  return reply ? std::string() : reply.error();
}

TEST(EventCommands, ArgumentsAreCheckedBeforeTheBodyRuns) {
  EventsApp c;
  c.events.set_events(FakeEvents::numbered(2));
  EXPECT_EQ(call_error(c, "sync_desktop_events", {{"expectedOwner", kOwner}}), "");
  EXPECT_EQ(call_error(c, "read_desktop_events",
                       {{"expectedOwner", kOwner}, {"query", ""}, {"offset", 0}, {"from", nullptr}, {"to", "2025-01-02"}}),
            "");
  EXPECT_NE(call_error(c, "read_desktop_events", {{"expectedOwner", kOwner}, {"query", ""}, {"offset", -1}}), "");
  EXPECT_NE(call_error(c, "read_desktop_events", {{"expectedOwner", kOwner}, {"query", ""}, {"offset", 1.5}}), "");
  EXPECT_NE(call_error(c, "read_desktop_events", {{"expectedOwner", kOwner}, {"offset", 0}}), "");
}

}  // namespace
}  // namespace ostrel::ostrel_events
