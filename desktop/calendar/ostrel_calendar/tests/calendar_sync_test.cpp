// Window refreshes against the real worker and the account service's
// events: a refresh saves the whole window or leaves the saved copy as it
// was, whatever the service answers.
#include "desktop/calendar/ostrel_calendar/calendar_sync.h"

#include <gtest/gtest.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/calendar/ostrel_calendar/calendar_window.h"
#include "desktop/calendar/ostrel_events/event_history.h"
#include "testing/fake_account_service.h"
#include "testing/fake_events.h"
#include "testing/temp_folder.h"

namespace ostrel::ostrel_calendar {
namespace {

using json::Json;
using ostrel::testing::FakeEvents;

constexpr char kOwner[] = "owner-1";
constexpr char kFrom[] = "2025-01-01";
constexpr char kTo[] = "2025-01-31";

struct WindowApp {
  ostrel::testing::FakeAccountService service;
  FakeEvents events{service, kOwner};
  ostrel::testing::TempFolder data{"calendar-sync"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), local_store::testing::bin_dir()};

  WindowApp() {
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                                 {"desktop.session"}, ostrel_account::now() + 3600));
  }
  std::expected<Json, std::string> sync(std::string from = kFrom, std::string to = kTo) {
    return t.run(sync_desktop_calendar(t.app, kOwner, std::move(from), std::move(to)));
  }
  // The saved window's event ids, as the worker reads them.
  std::vector<std::string> saved_ids() {
    auto saved = t.run(local_store::request(t.app, ostrel_account::account_generation(t.app), kOwner,
                                            {{"command", "calendar_window"}, {"from", kFrom}, {"to", kTo}}));
    EXPECT_TRUE(saved) << saved.error();
    std::vector<std::string> ids;
    if (saved && (*saved)["items"].is_array()) {
      for (const Json& item : (*saved)["items"]) ids.push_back(item["id"]);
    }
    return ids;
  }
};

std::string error_of(const std::expected<Json, std::string>& r) { return r ? std::string() : r.error(); }

// An edit that names a new next cursor on every page, like a service that
// never ends.
FakeEvents::Edit endless() {
  return [n = 0](Json& body) mutable { body["next_cursor"] = "p-" + std::to_string(n++); };
}

// One event whose window array is written in exactly `bytes` bytes.
Json event_of_size(std::size_t bytes) {
  Json item = FakeEvents::event("e-big", "", "2025-01-02");
  item["title"] = std::string(bytes - 2 - item.dump().size(), 'x');
  return item;
}

TEST(CalendarSync, AnEmptyWindowIsSavedEmptyAndAFullOneWhole) {
  WindowApp c;
  auto empty = c.sync();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ((*empty)["items"], Json::array());
  EXPECT_EQ((*empty)["cached"], true);

  c.events.set_events(FakeEvents::numbered(450));
  c.events.set_page_size(200);
  auto full = c.sync();
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ((*full)["items"].size(), 450u);
  auto asked = c.events.page_requests();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[1]["from"], kFrom);
  EXPECT_EQ(asked[1]["to"], kTo);
  EXPECT_EQ(asked[1].count("scope"), 0u);
  EXPECT_EQ(asked[2]["cursor"], "e-00199");
  EXPECT_EQ(asked[3]["cursor"], "e-00399");
  EXPECT_EQ(asked[3]["as_of"], "as-of-1");
}

TEST(CalendarSync, AnyFaultLeavesTheSavedWindowAsItWas) {
  struct Case {
    const char* name;
    std::function<void(FakeEvents&)> script;
    std::string error;
  };
  const Case cases[] = {
      {"another range", [](FakeEvents& e) { e.edit_request(0, [](Json& b) { b["to"] = "2025-02-01"; }); },
       kWindowChangedText},
      {"another owner", [](FakeEvents& e) { e.edit_request(0, [](Json& b) { b["owner_id"] = "owner-2"; }); },
       kWindowChangedText},
      {"129-byte checkpoint",
       [](FakeEvents& e) { e.edit_request(0, [](Json& b) { b["as_of"] = std::string(129, 'a'); }); },
       kInvalidCheckpointText},
      {"checkpoint moved on the second page",
       [](FakeEvents& e) {
         e.set_page_size(2);
         e.edit_request(1, [](Json& b) { b["as_of"] = "as-of-2"; });
       },
       kCheckpointChangedText},
      {"201 items", [](FakeEvents& e) { e.edit_request(0, [](Json& b) { b["items"] = FakeEvents::numbered(201); }); },
       kInvalidPageText},
      {"repeated cursor",
       [](FakeEvents& e) { e.edit_every_request([](Json& b) { b["next_cursor"] = "same"; }); },
       kInvalidCursorText},
      {"101-byte cursor",
       [](FakeEvents& e) { e.edit_request(0, [](Json& b) { b["next_cursor"] = std::string(101, 'c'); }); },
       kInvalidCursorText},
      {"numeric cursor", [](FakeEvents& e) { e.edit_request(0, [](Json& b) { b["next_cursor"] = 7; }); },
       kInvalidCursorText},
      {"50 pages and more", [](FakeEvents& e) { e.edit_every_request(endless()); }, kTooManyEventsText},
      {"2,000,001 bytes",
       [](FakeEvents& e) { e.edit_request(0, [](Json& b) { b["items"] = Json::array({event_of_size(2'000'001)}); }); },
       kTooLargeText},
      {"last page fails", [](FakeEvents& e) {
         e.set_page_size(2);
         e.fail_request(1, 404);
       },
       "Ostrel read failed (HTTP 404). Your saved data is preserved."},
  };
  for (const auto& k : cases) {
    WindowApp c;
    c.events.set_events(FakeEvents::numbered(3));
    ASSERT_TRUE(c.sync()) << k.name;
    const auto before = c.saved_ids();
    ASSERT_EQ(before.size(), 3u);
    c.events.set_events(FakeEvents::numbered(5));
    k.script(c.events);
    EXPECT_EQ(error_of(c.sync()), k.error) << k.name;
    EXPECT_EQ(c.saved_ids(), before) << k.name;
  }
  // Fifty pages with an end are read whole, an empty checkpoint and an
  // empty first cursor are accepted, and 2,000,000 bytes pass this side.
  WindowApp c;
  c.events.set_events(FakeEvents::numbered(50, 28));
  c.events.set_page_size(1);
  c.events.set_as_of("");
  auto fifty = c.sync();
  ASSERT_TRUE(fifty) << fifty.error();
  EXPECT_EQ((*fifty)["items"].size(), 50u);
  c.events.set_events({});
  c.events.edit_request(0, [](Json& b) { b["next_cursor"] = ""; });
  EXPECT_EQ(error_of(c.sync()), "");
  c.events.edit_request(0, [](Json& b) { b["items"] = Json::array({event_of_size(2'000'000)}); });
  EXPECT_NE(error_of(c.sync()), kTooLargeText);
}

TEST(CalendarSync, RangeThenOneRefreshAtATimeThenTheOwner) {
  WindowApp c;
  EXPECT_EQ(error_of(c.sync("2024-01-01", "2024-04-03")), "");
  EXPECT_EQ(error_of(c.sync("2024-01-01", "2024-04-04")), kWindowTooLargeText);
  EXPECT_EQ(error_of(c.sync("2024-01-02", "2024-01-01")), kWindowTooLargeText);
  EXPECT_EQ(error_of(c.sync("2024-1-02", "2024-01-03")), kInvalidDateText);
  auto& refresh = c.t.app.state<CalendarState>().refresh;
  ASSERT_TRUE(refresh.try_lock());
  {
    app::AsyncLock::Guard held(&refresh);
    EXPECT_EQ(error_of(c.sync()), kRefreshBusyText);
  }
  EXPECT_EQ(error_of(c.t.run(sync_desktop_calendar(c.t.app, "owner-2", kFrom, kTo))),
            ostrel_account::kAccountChangedText);
  EXPECT_EQ(error_of(c.sync()), "");
}

// All events pulled, an event made, the window refreshed, all in one
// second: the refresh answers the event it read, and so does the window
// read back afterwards; a pull in a later second answers from the history.
TEST(CalendarSync, AnEventMadeAfterAPullOfTheSameSecondShowsInTheRefresh) {
  WindowApp c;
  std::int64_t second = 1'800'000'000;
  c.t.app.state<ostrel_events::EventHistoryState>().clock = [&second] { return second; };
  c.t.app.state<CalendarState>().clock = [&second] { return second; };
  c.events.set_events({FakeEvents::event("e-lunch", "Lunch", "2025-01-05")});
  auto pulled = c.t.run(ostrel_events::sync_desktop_events(c.t.app, kOwner));
  ASSERT_TRUE(pulled) << pulled.error();
  ASSERT_EQ((*pulled)["fetchedAt"], second);

  c.events.set_events({FakeEvents::event("e-lunch", "Lunch", "2025-01-05"), FakeEvents::event("e-tea", "Tea", "2025-01-05")});
  c.events.set_as_of("as-of-2");
  auto refreshed = c.sync();
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_EQ((*refreshed)["items"].size(), 2u) << refreshed->dump();
  EXPECT_EQ(c.saved_ids(), (std::vector<std::string>{"e-lunch", "e-tea"}));

  c.events.set_events({FakeEvents::event("e-tea", "Tea", "2025-01-05")});
  c.events.set_as_of("as-of-3");
  second += 1;
  ASSERT_TRUE(c.t.run(ostrel_events::sync_desktop_events(c.t.app, kOwner)));
  EXPECT_EQ(c.saved_ids(), (std::vector<std::string>{"e-tea"}));
}

}  // namespace
}  // namespace ostrel::ostrel_calendar
