// Contact mirror runs against the real worker and the account service's
// people: whole lists, runs that stop at the page limit and resume, the age
// at which a saved scan is abandoned, and a checkpoint that changed.
#include "desktop/people/ostrel_contacts/contact_sync.h"

#include <gtest/gtest.h>

#include "testing/contacts_fixture.h"

namespace ostrel::ostrel_contacts {
namespace {

using json::Json;
using testing::ContactsApp;
using testing::kOwner;
using testing::numbered_contacts;

std::string error_of(const Result& r) { return r ? "(no error)" : r.error(); }

std::vector<Json> changed_events(ContactsApp& c) {
  std::vector<Json> out;
  for (auto& e : c.t.shell.events()) {
    if (e.event == kContactsChangedEvent) out.push_back(e.payload);
  }
  return out;
}

TEST(ContactSync, AListOfThreePagesReplacesTheMirrorWhole) {
  ContactsApp c;
  c.people.set_contacts(numbered_contacts(250));
  auto done = c.t.run(sync_desktop_contacts(c.t.app, kOwner));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["total"], 250);
  EXPECT_EQ((*done)["progress"], 0);
  EXPECT_TRUE((*done)["scan"].is_null());
  EXPECT_EQ((*done)["fetchedAt"], c.clock);

  auto asked = c.people.page_requests();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], std::make_pair(std::string(), std::string()));
  EXPECT_EQ(asked[1], std::make_pair(std::string("c-0099"), std::string("as-of-1")));
  EXPECT_EQ(asked[2], std::make_pair(std::string("c-0199"), std::string("as-of-1")));

  auto events = changed_events(c);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], Json({{"owner", kOwner}, {"total", 0}, {"progress", 100}, {"complete", false}}));
  EXPECT_EQ(events[1], Json({{"owner", kOwner}, {"total", 0}, {"progress", 200}, {"complete", false}}));
  EXPECT_EQ(events[2], Json({{"owner", kOwner}, {"total", 250}, {"progress", 0}, {"complete", true}}));

  // A second list replaces the first entirely.
  c.people.set_contacts(numbered_contacts(3));
  c.people.set_as_of("as-of-2");
  auto again = c.t.run(sync_desktop_contacts(c.t.app, kOwner));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["total"], 3);
}

TEST(ContactSync, ALongListTakesTwoRunsAndTheSecondContinuesTheScan) {
  ContactsApp c;
  c.people.set_contacts(numbered_contacts(101));
  c.people.set_page_size(1);
  auto first = c.t.run(sync_desktop_contacts(c.t.app, kOwner));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["total"], 0);
  EXPECT_EQ((*first)["progress"], 100);
  EXPECT_EQ((*first)["scan"]["cursor"], "c-0099");
  EXPECT_EQ(c.people.page_requests().size(), 100u);
  auto events = changed_events(c);
  ASSERT_EQ(events.size(), 100u);
  EXPECT_EQ(events.back()["complete"], false);

  c.clock += 60;
  auto second = c.t.run(sync_desktop_contacts(c.t.app, kOwner));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["total"], 101);
  EXPECT_TRUE((*second)["scan"].is_null());
  auto asked = c.people.page_requests();
  ASSERT_EQ(asked.size(), 101u);
  EXPECT_EQ(asked.back(), std::make_pair(std::string("c-0099"), std::string("as-of-1")));
}

TEST(ContactSync, ASavedScanIsResumedUntilItIs82800SecondsOld) {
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
    ContactsApp c;
    c.people.set_contacts(numbered_contacts(5));
    c.people.set_page_size(2);
    c.people.fail_request(1, 404);  // the second page: a failure that is not retried
    const std::int64_t started = c.clock;
    EXPECT_EQ(error_of(c.t.run(sync_desktop_contacts(c.t.app, kOwner))),
              "Ostrel read failed (HTTP 404). Your saved data is preserved.")
        << k.name;
    EXPECT_EQ(c.state()["progress"], 2) << k.name;

    c.clock = started + k.age;
    c.people.set_as_of(k.resumed ? "as-of-1" : "as-of-2");
    auto run = c.t.run(sync_desktop_contacts(c.t.app, kOwner));
    ASSERT_TRUE(run) << k.name << ": " << run.error();
    EXPECT_EQ((*run)["total"], 5) << k.name;
    auto asked = c.people.page_requests();
    ASSERT_GE(asked.size(), 3u);
    const auto expected = k.resumed ? std::make_pair(std::string("c-0001"), std::string("as-of-1"))
                                    : std::make_pair(std::string(), std::string());
    EXPECT_EQ(asked[2], expected) << k.name;
  }
}

TEST(ContactSync, AChangedCheckpointFailsOnceAndTheNextRunStartsTheNewSnapshot) {
  ContactsApp c;
  c.people.set_contacts(numbered_contacts(5));
  c.people.set_page_size(2);
  c.people.fail_request(1, 404);
  EXPECT_FALSE(c.t.run(sync_desktop_contacts(c.t.app, kOwner)));
  ASSERT_EQ(c.state()["scan"]["asOf"], "as-of-1");

  c.people.set_as_of("as-of-2");
  c.clock += 10;
  EXPECT_EQ(error_of(c.t.run(sync_desktop_contacts(c.t.app, kOwner))), kCheckpointChangedText);
  Json after = c.state();
  EXPECT_EQ(after["scan"], Json({{"asOf", "as-of-2"}, {"cursor", nullptr}, {"startedAt", c.clock}}));
  EXPECT_EQ(after["progress"], 0);

  auto clean = c.t.run(sync_desktop_contacts(c.t.app, kOwner));
  ASSERT_TRUE(clean) << clean.error();
  EXPECT_EQ((*clean)["total"], 5);
  EXPECT_EQ(c.people.page_requests().back(), std::make_pair(std::string("c-0003"), std::string("as-of-2")));
}

TEST(ContactSync, ASecondRunIsRefusedWhileOneHoldsTheLock) {
  ContactsApp c;
  auto& state = c.t.app.state<ContactsState>();
  ASSERT_TRUE(state.lock.try_lock());
  {
    app::AsyncLock::Guard held(&state.lock);
    EXPECT_EQ(error_of(c.t.run(sync_desktop_contacts(c.t.app, kOwner))), kAlreadyRunningText);
  }
  EXPECT_TRUE(c.people.page_requests().empty());
  EXPECT_EQ(error_of(c.t.run(sync_desktop_contacts(c.t.app, "owner-2"))), "Ostrel account changed");
}

}  // namespace
}  // namespace ostrel::ostrel_contacts
