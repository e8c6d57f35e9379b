// Mission commands against the real worker: what a start refuses before it
// stores anything, meeting and invitation missions stored active with the
// later one of a conversation replacing the earlier, and the options shown
// before a start.
#include "desktop/calendar/missions/mission_commands.h"

#include <gtest/gtest.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/replies/auto_reply/auto_reply.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/calendar/ostrel_events/event_history.h"
#include "testing/fake_account_service.h"
#include "testing/fake_events.h"
#include "testing/temp_folder.h"

namespace ostrel::missions {
namespace {

using json::Json;

constexpr char kOwner[] = "owner-1";
constexpr char kPerson[] = "c-0001";
const std::string kThread(64, 'a');

struct MissionApp {
  ostrel::testing::FakeAccountService service;
  ostrel::testing::FakeEvents events{service, kOwner};
  ostrel::testing::TempFolder data{"missions"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), local_store::testing::bin_dir()};

  MissionApp() {
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                                 {"desktop.session"}, ostrel_account::now() + 3600));
  }
  Json store(Json action) {
    auto r = t.run(local_store::request(t.app, ostrel_account::account_generation(t.app), kOwner, std::move(action)));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  void add_contact() {
    store({{"command", "contacts_begin"}, {"as_of", "c-1"}, {"started_at", ostrel_account::now()}});
    store({{"command", "contacts_apply"},
           {"as_of", "c-1"},
           {"cursor", nullptr},
           {"next_cursor", nullptr},
           {"items", Json::array({{{"id", kPerson}, {"name", "Ana"}}})},
           {"fetched_at", ostrel_account::now()}});
  }
  void cache_context(const std::string& owner, Json context) {
    auto r = t.run(local_store::request(t.app, ostrel_account::account_generation(t.app), owner,
                                        {{"command", "cache_context"}, {"fetched_at", 1}, {"context", context}}));
    EXPECT_TRUE(r) << r.error();
  }
  void sync_events() {
    auto synced = t.run(ostrel_events::sync_desktop_events(t.app, kOwner));
    ASSERT_TRUE(synced) << synced.error();
  }
  Result start(StartRequest r) { return t.run(mission_start(t.app, std::move(r))); }
  Result options(std::optional<std::uint32_t> minutes = {}, std::optional<std::uint32_t> days = {}) {
    return t.run(mission_options(t.app, kOwner, minutes, days));
  }
  Json missions() {
    auto state = t.run(auto_reply::store(t.app, kOwner, "state", Json::object()));
    EXPECT_TRUE(state) << state.error();
    return state ? (*state)["missions"] : Json();
  }
};

StartRequest meeting() {
  return {kOwner, kPerson, "Ana", "+4915112345678", kThread, "meeting", std::nullopt, std::nullopt, std::nullopt};
}

std::string error_of(const Result& r) { return r ? std::string() : r.error(); }

// Tomorrow's date in the computer's zone, as the commands see it.
std::string day_after_today(int days) {
  const auto local = date::current_zone()->to_local(std::chrono::system_clock::now());
  return date::format("%Y-%m-%d", date::floor<date::days>(local) + date::days{days});
}

TEST(MissionStart, RefusesBeforeAnythingIsStored) {
  MissionApp c;
  c.add_contact();
  struct Case {
    const char* name;
    std::function<void(StartRequest&)> edit;
    std::string error;
  };
  const Case cases[] = {
      {"no person, and a bad thread",
       [](StartRequest& r) {
         r.person_id = "";
         r.thread_id = "x";
       },
       "Missions is only for people in your Ostrel contacts."},
      {"urn peer", [](StartRequest& r) { r.peer = "urn:biz:1"; },
       "Missions is not available for short codes, businesses or automated senders."},
      {"noreply address", [](StartRequest& r) { r.peer = "no-reply@shop.example"; },
       "Missions is not available for short codes, businesses or automated senders."},
      {"short code", [](StartRequest& r) { r.peer = "72345"; },
       "Missions is not available for short codes, businesses or automated senders."},
      {"63-character thread", [](StartRequest& r) { r.thread_id.pop_back(); }, kChooseConversationText},
      {"65-character thread", [](StartRequest& r) { r.thread_id += "a"; }, kChooseConversationText},
      {"upper-case thread", [](StartRequest& r) { r.thread_id[0] = 'A'; }, kChooseConversationText},
      {"kind Meeting", [](StartRequest& r) { r.kind = "Meeting"; }, kChooseKindText},
      {"invite without an event", [](StartRequest& r) { r.kind = "invite"; }, kChooseEventText},
      {"invite of an unknown event",
       [](StartRequest& r) {
         r.kind = "invite";
         r.event_id = "nope";
       },
       kChooseEventText},
      {"another owner", [](StartRequest& r) { r.expected_owner = "owner-2"; }, ostrel_account::kAccountChangedText},
      {"not a contact", [](StartRequest& r) { r.person_id = "c-9999"; }, kContactsOnlyText},
  };
  c.sync_events();
  for (const auto& k : cases) {
    StartRequest r = meeting();
    k.edit(r);
    EXPECT_EQ(error_of(c.start(std::move(r))), k.error) << k.name;
  }
  EXPECT_EQ(c.missions(), Json::array());
}

TEST(MissionStart, OnlyAWorkerRefusalBlamesTheContact) {
  EXPECT_EQ(store_failure(local_store::kOperationFailedText), kContactsOnlyText);
  for (std::string text : {std::string(local_store::kLockedText), std::string(ostrel_account::kAccountChangedText),
                           std::string(ostrel_account::kSignInFirstText), std::string(local_store::kTimedOutText)}) {
    EXPECT_EQ(store_failure(text), text);
  }
}

TEST(MissionStart, AMeetingThenAnInviteInOneConversationLeaveOnlyTheInviteActive) {
  MissionApp c;
  c.add_contact();
  // Before any complete pull the slot finder asks for a refresh.
  EXPECT_EQ(error_of(c.start(meeting())), availability::kRefreshCalendarText);
  c.sync_events();

  StartRequest first = meeting();
  first.minutes = 5;
  first.days = 40;
  first.name = std::string(200, 'N');
  auto met = c.start(first);
  ASSERT_TRUE(met) << met.error();
  const Json& mission = (*met)["mission"];
  EXPECT_EQ(mission["state"], "active");
  EXPECT_EQ(mission["kind"], "meeting");
  EXPECT_EQ(mission["name"], std::string(120, 'N'));
  EXPECT_EQ(mission["goal"], "Get a 15-minute meeting with " + std::string(120, 'N') + " in the next 21 days");
  ASSERT_FALSE(mission["offers"].empty());
  EXPECT_LE(mission["offers"].size(), 6u);
  EXPECT_EQ(mission["offers"][0]["id"], "A");
  EXPECT_EQ(mission["offers"][0]["start"].get<std::string>().size(), 16u);

  c.cache_context(kOwner, {{"upcoming_events",
                            {{{"id", "ev-1"}, {"title", "Friday dinner"}, {"date", day_after_today(1)}}}}});
  StartRequest second = meeting();
  second.kind = "invite";
  second.event_id = "ev-1";
  second.name = "   ";
  auto invited = c.start(second);
  ASSERT_TRUE(invited) << invited.error();
  EXPECT_EQ((*invited)["mission"]["state"], "active");
  EXPECT_EQ((*invited)["mission"]["goal"], "Invite them to Friday dinner");
  EXPECT_TRUE((*invited)["mission"]["name"].is_null());
  EXPECT_EQ((*invited)["mission"]["offers"].size(), 1u);

  const Json all = c.missions();
  ASSERT_EQ(all.size(), 2u);
  for (const Json& m : all) {
    EXPECT_EQ(m["state"], m["id"] == mission["id"] ? "cancelled" : "active") << m.dump();
  }
}

TEST(MissionOptions, SlotsOrAReasonAndOnlyThisOwnersEvents) {
  MissionApp c;
  auto before = c.options();
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ((*before)["availabilityReason"], availability::kRefreshCalendarText);
  EXPECT_EQ((*before)["slots"], Json::array());
  EXPECT_EQ((*before)["saved"], false);

  c.cache_context("owner-2", {{"upcoming_events", {{{"id", "x"}, {"title", "Theirs"}, {"date", day_after_today(1)}}}}});
  c.sync_events();
  auto other = c.options(5, 40);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ((*other)["saved"], false);
  EXPECT_EQ((*other)["events"], Json::array());
  EXPECT_TRUE((*other)["availabilityReason"].is_null());
  EXPECT_FALSE((*other)["slots"].empty());

  c.cache_context(kOwner, {{"upcoming_events",
                            {{{"id", "old"}, {"title", "Past"}, {"date", day_after_today(-1)}},
                             {{"id", "new"}, {"title", "Next"}, {"date", day_after_today(0)}}}}});
  auto mine = c.options();
  ASSERT_TRUE(mine) << mine.error();
  EXPECT_EQ((*mine)["saved"], true);
  ASSERT_EQ((*mine)["events"].size(), 1u);
  EXPECT_EQ((*mine)["events"][0]["id"], "new");
  EXPECT_EQ((*mine)["owner"], kOwner);
}

}  // namespace
}  // namespace ostrel::missions
