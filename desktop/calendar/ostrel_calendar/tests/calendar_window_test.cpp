// The calendar window: the range rule, and the command against the real
// worker with a signed-in owner, nobody signed in, or another owner.
#include "desktop/calendar/ostrel_calendar/calendar_window.h"

#include <gtest/gtest.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "testing/fake_account_service.h"
#include "testing/temp_folder.h"

namespace ostrel::ostrel_calendar {
namespace {

constexpr char kOwner[] = "owner-1";

TEST(CalendarWindowCommand, RangeRule) {
  struct Case {
    std::string from, to, error;
  };
  const Case kCases[] = {
      {"2025-03-03", "2025-03-03", ""},
      {"2025-01-01", "2025-04-04", ""},  // 93 days apart
      {"2025-01-01", "2025-04-05", kWindowTooLargeText},
      {"2025-03-03", "2025-03-02", kWindowTooLargeText},
      {"2025-02-31", "2025-03-02", kInvalidDateText},
      {"2025-03-01", "2025-13-01", kInvalidDateText},
      {"2025-3-1", "2025-03-02", kInvalidDateText},
      {"2024-02-29", "2024-03-01", ""},
      {"", "2025-03-02", kInvalidDateText},
      {"2025-03-01T00", "2025-03-02", kInvalidDateText},
  };
  for (const auto& c : kCases) {
    const auto got = window(c.from, c.to);
    EXPECT_EQ(got ? std::string() : got.error(), c.error) << c.from << " " << c.to;
  }
}

struct CalendarApp {
  ostrel::testing::FakeAccountService service;
  ostrel::testing::TempFolder data{"calendar"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), local_store::testing::bin_dir()};

  void sign_in() {
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                                 {"desktop.session"}, ostrel_account::now() + 3600));
  }
  std::expected<json::Json, std::string> read(std::string owner, std::string from, std::string to) {
    return t.run(read_desktop_calendar(t.app, std::move(owner), std::move(from), std::move(to)));
  }
};

TEST(CalendarWindowCommand, CommandChecksRangeThenOwnerThenAsksTheWorker) {
  {
    CalendarApp nobody;
    EXPECT_EQ(nobody.read(kOwner, "2025-02-31", "2025-03-01").error(), kInvalidDateText);
    EXPECT_EQ(nobody.read(kOwner, "2025-03-01", "2025-03-02").error(), ostrel_account::kSignInFirstText);
  }
  CalendarApp c;
  c.sign_in();
  EXPECT_EQ(c.read("owner-2", "2025-03-01", "2025-03-02").error(), ostrel_account::kAccountChangedText);
  EXPECT_EQ(c.read(kOwner, "2025-03-02", "2025-03-01").error(), kWindowTooLargeText);
  auto answer = c.read(kOwner, "2025-03-01", "2025-03-02");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_object()) << answer->dump();
}

}  // namespace
}  // namespace ostrel::ostrel_calendar
