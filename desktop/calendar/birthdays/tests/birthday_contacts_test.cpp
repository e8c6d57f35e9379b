// Birthday contacts read page by page from the fake account tool endpoint:
// paging and its limits, the account changing between pages, and results
// that carry no usable data.
#include <gtest/gtest.h>

#include "core/uuid.h"
#include "desktop/account/grants.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/calendar/birthdays/birthday_commands.h"
#include "testing/fake_birthday_people.h"

namespace ostrel::birthdays {
namespace {

using json::Json;
using ostrel::testing::FakeBirthdayPeople;
using Service = ostrel::testing::FakeAccountService;

constexpr char kOwner[] = "owner-1";

struct BirthdayApp {
  Service service;
  FakeBirthdayPeople people{service};
  ostrel_account::testing::AccountApp t{service.issuer()};

  BirthdayApp() {
    using ostrel_account::testing::session_for;
    const auto expires = ostrel_account::now() + 3600;
    t.store("ostrel-user", session_for(kOwner, service.issuer() + "/api/v1", {"desktop.session"}, expires));
    t.store("ostrel-tools", session_for(kOwner, service.issuer() + "/api/mcp",
                                        ostrel_account::scope_words(ostrel_account::kToolsScope), expires,
                                        "tools-access"));
  }
  void set_people(std::size_t count) {
    std::vector<Json> list;
    for (std::size_t i = 0; i < count; ++i) {
      list.push_back(FakeBirthdayPeople::person("p-" + std::to_string(i), "Person " + std::to_string(i), "1990-01-02"));
    }
    people.set_people(std::move(list));
  }
  Result read(std::string owner = kOwner) { return t.run(birthday_contacts(t.app, std::move(owner))); }
};

TEST(BirthdayContacts, ReadsEveryPageWithFreshIdsAndItsCursor) {
  BirthdayApp c;
  c.set_people(1'100);
  auto answer = c.read();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["owner"], kOwner);
  EXPECT_EQ((*answer)["people"].size(), 1'100u);
  EXPECT_EQ((*answer)["people"][1'099]["id"], "p-1099");
  EXPECT_EQ((*answer)["complete"], true);
  EXPECT_NEAR((*answer)["fetchedAt"].get<double>(), static_cast<double>(ostrel_account::now()), 5.0);
  EXPECT_EQ(c.people.arguments(), (std::vector<Json>{{{"limit", 500}},
                                                     {{"limit", 500}, {"cursor", "500"}},
                                                     {{"limit", 500}, {"cursor", "1000"}}}));
  auto ids = c.people.request_ids();
  ASSERT_EQ(ids.size(), 3u);
  for (const auto& id : ids) {
    auto parsed = uuid::parse(id);
    EXPECT_TRUE(parsed && uuid::hyphenated(*parsed) == id && id[14] == '4') << id;
  }
  EXPECT_NE(ids[0], ids[1]);
}

TEST(BirthdayContacts, PagingStopsAtItsLimits) {
  struct Case {
    const char* name;
    std::size_t people;
    std::size_t page_size;
    std::optional<FakeBirthdayPeople::Fault> first_page;
    std::size_t pages;
    std::size_t rows;
    bool complete;
  };
  const std::string long_cursor(kMaxCursorBytes + 1, 'c');
  const Case kCases[] = {
      {"empty", 0, 500, std::nullopt, 1, 0, true},
      {"twenty pages", 25, 1, std::nullopt, 20, 20, false},
      {"twenty pages, then done", 20, 1, std::nullopt, 20, 20, true},
      {"more without a cursor", 5, 500, FakeBirthdayPeople::Fault{.next_cursor = Json(), .has_more = true}, 1, 5, false},
      {"cursor of 501 bytes", 5, 500, FakeBirthdayPeople::Fault{.next_cursor = Json(long_cursor), .has_more = true}, 1,
       5, false},
      {"empty cursor", 5, 500, FakeBirthdayPeople::Fault{.next_cursor = Json(""), .has_more = true}, 1, 5, false},
      {"numeric cursor", 5, 500, FakeBirthdayPeople::Fault{.next_cursor = Json(7), .has_more = true}, 1, 5, false},
      {"a cursor but no more", 5, 500, FakeBirthdayPeople::Fault{.next_cursor = Json("3"), .has_more = false}, 1, 5,
       true},
      {"ten thousand rows", 13'000, 6'000, std::nullopt, 2, 10'000, false},
      {"exactly ten thousand", 10'000, 5'000, std::nullopt, 2, 10'000, true},
  };
  for (const auto& c : kCases) {
    BirthdayApp app;
    app.set_people(c.people);
    app.people.set_page_size(c.page_size);
    if (c.first_page) app.people.fault(0, *c.first_page);
    auto answer = app.read();
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(app.people.arguments().size(), c.pages) << c.name;
    EXPECT_EQ((*answer)["people"].size(), c.rows) << c.name;
    EXPECT_EQ((*answer)["complete"], c.complete) << c.name;
  }
}

TEST(BirthdayContacts, RowsAreFilteredAndOddPagesAddNothing) {
  BirthdayApp c;
  c.people.set_people({FakeBirthdayPeople::person("p-1", "Ann", "1990-02-29"),
                       FakeBirthdayPeople::person("p-2", "Me Myself", "1990-01-01", {{"is_self", true}}),
                       FakeBirthdayPeople::person("p-3", "Bo", "1990-01-01", {{"birthday_precision", "year"}}),
                       Json("not a person"),
                       FakeBirthdayPeople::person("p-4", "Cy (Me)", "1990-03-04", {{"birthday_precision", "month_day"}})});
  auto answer = c.read();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["people"],
            Json::parse(R"([{"id":"p-1","name":"Ann","birthday":"1990-02-29","precision":"full","relationship":null,"photo":null},
                            {"id":"p-4","name":"Cy","birthday":"1990-03-04","precision":"month_day","relationship":null,"photo":null}])"));

  // A text-only result is read from its first text item.
  BirthdayApp text;
  text.set_people(3);
  text.people.fault(0, {.form = FakeBirthdayPeople::Form::Text});
  auto read = text.read();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["people"].size(), 3u);
}

TEST(BirthdayContacts, FailuresDiscardEveryRow) {
  struct Case {
    const char* name;
    std::size_t page;
    FakeBirthdayPeople::Fault fault;
    std::string error;
  };
  const Case kCases[] = {
      {"error result on the second page", 1, {.form = FakeBirthdayPeople::Form::ErrorResult}, kUnreadableText},
      {"service error", 1, {.status = 500}, ""},
  };
  for (const auto& c : kCases) {
    BirthdayApp app;
    app.set_people(30);
    app.people.set_page_size(10);
    app.people.fault(c.page, c.fault);
    auto answer = app.read();
    ASSERT_FALSE(answer) << c.name;
    if (!c.error.empty()) EXPECT_EQ(answer.error(), c.error) << c.name;
    EXPECT_FALSE(answer.error().empty()) << c.name;
    EXPECT_EQ(app.people.arguments().size(), c.page + 1) << c.name;
  }

  BirthdayApp switched;
  switched.set_people(30);
  switched.people.set_page_size(10);
  switched.people.fault(1, {.while_answering = [&] { switched.t.account().generation++; }});
  EXPECT_EQ(switched.read().error(), ostrel_account::kAccountChangedText);
  EXPECT_EQ(switched.people.arguments().size(), 2u);

  BirthdayApp other;
  EXPECT_EQ(other.read("owner-2").error(), ostrel_account::kAccountChangedText);
  EXPECT_TRUE(other.people.arguments().empty());
}

}  // namespace
}  // namespace ostrel::birthdays
