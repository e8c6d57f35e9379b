// The availability calendar against the real worker: the range it asks
// for, and what it answers before and after a complete pull.
#include "desktop/calendar/availability/calendar_load.h"

#include <gtest/gtest.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/calendar/ostrel_calendar/calendar_window.h"
#include "desktop/calendar/ostrel_events/event_history.h"
#include "testing/fake_account_service.h"
#include "testing/fake_events.h"
#include "testing/temp_folder.h"

namespace ostrel::availability {
namespace {

using json::Json;
using namespace date::literals;

constexpr char kOwner[] = "owner-1";

TEST(AvailabilityCalendar, RangeHeldToOneToTwentyOneDaysAndTheWholeHistoryOnceComplete) {
  ostrel::testing::FakeAccountService service;
  ostrel::testing::FakeEvents events{service, kOwner};
  ostrel::testing::TempFolder data{"availability"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), local_store::testing::bin_dir()};
  t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                               {"desktop.session"}, ostrel_account::now() + 3600));
  auto load = [&](date::sys_days start, std::uint32_t days) {
    return t.run(calendar(t.app, ostrel_account::account_generation(t.app), kOwner, start, days));
  };
  struct Case {
    date::sys_days start;
    std::uint32_t days;
    std::string from, to;
  };
  const Case cases[] = {
      {date::sys_days{2025_y / 2 / 27}, 7, "2025-02-27", "2025-03-06"},
      {date::sys_days{2025_y / 2 / 27}, 0, "2025-02-27", "2025-02-28"},
      {date::sys_days{2025_y / 2 / 27}, 30, "2025-02-27", "2025-03-20"},
      {date::sys_days{9999_y / 12 / 10}, 21, "9999-12-10", "9999-12-31"},
  };
  for (const auto& c : cases) {
    auto got = load(c.start, c.days);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["from"], c.from);
    EXPECT_EQ((*got)["to"], c.to);
    EXPECT_EQ((*got)["complete"], false);
    EXPECT_EQ((*got)["items"], Json::array());
  }
  auto past = load(date::sys_days{9999_y / 12 / 31}, 1);
  EXPECT_EQ(past ? std::string() : past.error(), ostrel_calendar::kInvalidDateText);

  events.set_events(ostrel::testing::FakeEvents::numbered(30));
  ASSERT_TRUE(t.run(ostrel_events::sync_desktop_events(t.app, kOwner)));
  auto whole = load(date::sys_days{2025_y / 3 / 1}, 1);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ((*whole)["complete"], true);
  EXPECT_EQ((*whole)["items"].size(), 30u);
  EXPECT_EQ((*whole)["source"], "complete_event_history");
}

}  // namespace
}  // namespace ostrel::availability
