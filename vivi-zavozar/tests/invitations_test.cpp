// Invitation plans through the real worker: creating a plan, its derived
// message ids, the follow-up due rule read from the outgoing-message ledger,
// handing out messages, and recording replies and answers.
#include <gtest/gtest.h>

#include "calendar/invitations/invitation_plan.h"
#include "replies/message_outbox/message_draft.h"
#include "store/statements.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr std::int64_t kNow = 1'700'000'000;
constexpr char kPolicy[] =
    "iMessage only. Each send needs review. A reply stops the scheduled follow-up; accepted/declined/stopped stop all "
    "sends. No automatic sending or closed-app monitoring. Submitted means automation accepted, not delivered.";

Json guest(const std::string& person, const std::string& peer, const std::string& text = "Come to dinner?",
           const std::string& followup = "Still coming?") {
  return {{"person_id", person}, {"peer", peer}, {"text", text}, {"followup_text", followup}};
}

Json plan(Json guests, std::uint64_t hours = 24, const std::string& event_id = "ev1") {
  return {{"event_id", event_id}, {"followup_after_hours", hours}, {"guests", std::move(guests)}};
}

Json create(Json p, std::int64_t now = kNow) { return {{"command", "invitation_create"}, {"plan", std::move(p)}, {"now", now}}; }

Json get(const std::string& campaign, std::int64_t now = kNow) {
  return {{"command", "invitation_get"}, {"campaign", campaign}, {"now", now}};
}

Json message(const std::string& campaign, const std::string& person, const std::string& stage, std::int64_t now = kNow) {
  return {{"command", "invitation_message"}, {"campaign", campaign}, {"person", person}, {"stage", stage}, {"now", now}};
}

Json observe(const std::string& campaign, const std::string& person, double reply_at, std::int64_t now = kNow) {
  return {{"command", "invitation_observe"}, {"campaign", campaign}, {"person", person}, {"reply_at", reply_at}, {"now", now}};
}

Json respond(const std::string& campaign, const std::string& person, const std::string& response) {
  return {{"command", "invitation_response"}, {"campaign", campaign}, {"person", person}, {"response", response}, {"now", kNow}};
}

const std::string kCampaign = message_id(kOwner, "ev1", "invitation");

void people_and_event(StoreSession& session) {
  scan_contacts(session, {
                             contact("p1", "Ann", {{"communication_handles", {"phone:+15550001", "email:ann@example.org"}}}),
                             contact("p2", "Bo", {{"communication_handles", {"phone:+15550002"}}}),
                             contact("p3", "Twin A", {{"communication_handles", {"phone:+15550003"}}}),
                             contact("p4", "Twin B", {{"communication_handles", {"phone:+15550003"}}}),
                         });
  scan_events(session, {event("ev1", "Dinner", "2024-05-01"), event("ev2", "Lunch", "2024-05-02")});
}

// Records a message in the outgoing-message ledger, as the desktop does when
// it prepares and sends an invitation message.
void record_message(StoreSession& session, const std::string& id, const std::string& state, std::int64_t created_at) {
  auto replica = session.open_directly();
  MessageDraft draft{id, "messages", "+15550001", "", "Come to dinner?", created_at};
  ASSERT_TRUE(execute(replica.db(),
                      "INSERT INTO local_message_outbox(id,source,draft,state,created_at) VALUES(?1,'messages',?2,?3,?4) "
                      "ON CONFLICT(id) DO UPDATE SET state=excluded.state",
                      id, draft.stored_form(), state, created_at));
}

TEST(InvitationIds, AreTheHashOfTheCompactArrayOfThreeTexts) {
  EXPECT_EQ(message_id("abc", "def", "invitation"), "60ed2504-3618-4f11-9dd8-d621474630c3");
  EXPECT_NE(message_id("a\"", "", "x"), message_id("a", "\"", "x"));
}

TEST(InvitationCreate, AStoredPlanIsAnsweredAgainAndADifferentOneConflicts) {
  StoreSession session;
  people_and_event(session);
  auto created = session.result(create(plan({guest("p1", "+15550001"), guest("p2", "+15550002")})));
  EXPECT_EQ(created["id"], kCampaign);
  EXPECT_EQ(created["event_id"], "ev1");
  EXPECT_EQ(created["event"], event("ev1", "Dinner", "2024-05-01"));
  EXPECT_EQ(created["created_at"], kNow);
  EXPECT_EQ(created["policy"], kPolicy);
  EXPECT_EQ(std::string(kPolicy).size(), 218u);
  const auto& first = created["guests"][0];
  EXPECT_EQ(first["name"], "Ann");
  EXPECT_EQ(first["response"], "pending");
  EXPECT_EQ(first["reply_at"], 0.0);
  EXPECT_TRUE(first["reply_at"].is_number_float());
  EXPECT_EQ(first["initial"], (Json{{"state", "draft"}}));
  EXPECT_EQ(first["followup_due_at"], nullptr);
  EXPECT_EQ(first["followup_due"], false);

  auto again = session.result(create(plan({guest("p1", "+15550001"), guest("p2", "+15550002")}), kNow + 50));
  EXPECT_EQ(again["created_at"], kNow);
  EXPECT_EQ(session.error(create(plan({guest("p1", "+15550001"), guest("p2", "+15550002", "Come to dinner!")}))),
            "OperationConflict");
}

TEST(InvitationCreate, PlansThatBreakARuleAreRefused) {
  StoreSession session;
  people_and_event(session);
  Json fifty_one = Json::array();
  for (int i = 0; i < 51; ++i) fifty_one.push_back(guest("p1", "+15550001"));
  struct Case {
    const char* name;
    Json action;
  };
  const Case cases[] = {
      {"no guests", create(plan(Json::array()))},
      {"51 guests", create(plan(fifty_one))},
      {"0 hours", create(plan({guest("p1", "+15550001")}, 0))},
      {"721 hours", create(plan({guest("p1", "+15550001")}, 721))},
      {"now 0", create(plan({guest("p1", "+15550001")}), 0)},
      {"blank text", create(plan({guest("p1", "+15550001", " \t\u3000")}))},
      {"text of 2001 bytes", create(plan({guest("p1", "+15550001", std::string(2001, 't'))}))},
      {"follow-up with NUL", create(plan({guest("p1", "+15550001", "t", std::string("a\0b", 3))}))},
      {"same person twice", create(plan({guest("p1", "+15550001"), guest("p1", "ann@example.org")}))},
      {"same peer twice", create(plan({guest("p1", "+15550001"), guest("p2", "+15550001")}))},
      {"e-mail cases collide", create(plan({guest("p1", "ANN@example.org"), guest("p2", "ann@example.org")}))},
      {"handle of two contacts", create(plan({guest("p3", "+15550003")}))},
      {"handle of another contact", create(plan({guest("p2", "+15550001")}))},
      {"a seven-byte phone is no e-mail", create(plan({guest("p1", "+155500")}))},
      {"blank before the @", create(plan({guest("p1", "ann @example.org")}))},
      {"event not in the history", create(plan({guest("p1", "+15550001")}, 24, "ev9"))},
  };
  for (const auto& c : cases) EXPECT_EQ(session.error(c.action), "InvalidPage") << c.name;

  // Accepted forms: 50 guests, 720 hours, 2,000 bytes, an e-mail in capitals.
  Json fifty = Json::array();
  fifty.push_back(guest("p1", "ANN@Example.ORG", std::string(2000, 't')));
  EXPECT_EQ(session.error(create(plan(fifty, 720, "ev2"))), "");
  EXPECT_EQ(contact_key("+1555000"), "phone:+1555000");
  EXPECT_EQ(contact_key("+1x@Y.org"), "email:+1x@y.org");
  EXPECT_EQ(contact_key("\u00c9MILE@X.ORG"), "email:\u00e9mile@x.org");
  EXPECT_EQ(contact_key("+155500"), std::nullopt);
}

TEST(InvitationFollowUp, FallsDueExactlyHoursAfterTheSubmittedInvitationWasRecorded) {
  StoreSession session;
  people_and_event(session);
  session.result(create(plan({guest("p1", "+15550001"), guest("p2", "+15550002")}, 3)));
  const std::string initial = message_id(kCampaign, "p1", "initial");
  const std::string followup = message_id(kCampaign, "p1", "followup");
  const std::int64_t recorded = kNow + 10;
  const std::int64_t due_at = recorded + 3 * 3600;

  auto to_send = session.result(message(kCampaign, "p1", "initial"));
  EXPECT_EQ(to_send, (Json{{"id", initial}, {"peer", "+15550001"}, {"text", "Come to dinner?"}, {"person_id", "p1"},
                           {"name", "Ann"}, {"stage", "initial"}}));

  record_message(session, initial, "prepared", recorded);
  auto prepared = session.result(get(kCampaign, due_at));
  EXPECT_EQ(prepared["guests"][0]["initial"]["state"], "prepared");
  EXPECT_EQ(prepared["guests"][0]["followup_due_at"], due_at);
  EXPECT_EQ(prepared["guests"][0]["followup_due"], false);
  // A prepared message is handed out again.
  EXPECT_EQ(session.result(message(kCampaign, "p1", "initial"))["id"], initial);

  record_message(session, initial, "submitted", recorded);
  EXPECT_EQ(session.result(get(kCampaign, due_at - 1))["guests"][0]["followup_due"], false);
  EXPECT_EQ(session.error(message(kCampaign, "p1", "followup", due_at - 1)), "OperationConflict");
  auto due = session.result(get(kCampaign, due_at));
  EXPECT_EQ(due["guests"][0]["followup_due"], true);
  EXPECT_EQ(due["guests"][1]["followup_due"], false);
  EXPECT_EQ(session.result({{"command", "invitation_list"}, {"now", due_at}})["items"][0]["followups_due"], 1);
  EXPECT_EQ(session.result(message(kCampaign, "p1", "followup", due_at))["text"], "Still coming?");
  auto existing = session.result(message(kCampaign, "p1", "initial", due_at));
  EXPECT_EQ(existing.size(), 1u);
  EXPECT_EQ(existing["existing"]["state"], "submitted");
  EXPECT_EQ(existing["existing"]["draft"]["created_at"], recorded);

  // A reply stops the follow-up; so does any answer.
  EXPECT_EQ(session.result(observe(kCampaign, "p1", 0, due_at))["guests"][0]["followup_due"], true);
  auto replied = session.result(observe(kCampaign, "p1", 9.5, due_at));
  EXPECT_EQ(replied["guests"][0]["reply_at"], 9.5);
  EXPECT_EQ(replied["guests"][0]["checked_at"], due_at);
  EXPECT_EQ(replied["guests"][0]["followup_due"], false);

  record_message(session, followup, "attempted", recorded);
  EXPECT_EQ(session.result(message(kCampaign, "p1", "followup", due_at))["existing"]["state"], "attempted");
}

TEST(InvitationGuests, RepliesOnlyGrowAndAnswersMoveBetweenTheFinalThree) {
  StoreSession session;
  people_and_event(session);
  session.result(create(plan({guest("p1", "+15550001")})));
  auto later = session.result(observe(kCampaign, "p1", 9, kNow));
  auto earlier = session.result(observe(kCampaign, "p1", 5, kNow - 100));
  EXPECT_EQ(earlier["guests"][0]["reply_at"], 9.0);
  EXPECT_EQ(earlier["guests"][0]["checked_at"], kNow);
  EXPECT_EQ(session.result(observe(kCampaign, "p1", -0.0))["guests"][0]["reply_at"], 9.0);
  EXPECT_EQ(session.error(observe(kCampaign, "p1", kNow + 1.0)), "InvalidPage");
  EXPECT_EQ(session.error(observe(kCampaign, "p1", -1)), "InvalidPage");
  EXPECT_EQ(session.error(observe(kCampaign, "p9", 1)), "InvalidPage");
  EXPECT_EQ(session.error(observe(kCampaign, "p1", 0, 0)), "InvalidPage");

  EXPECT_EQ(session.error(respond(kCampaign, "p1", "pending")), "InvalidPage");
  EXPECT_EQ(session.error(respond(kCampaign, "p9", "accepted")), "InvalidPage");
  EXPECT_EQ(session.result(respond(kCampaign, "p1", "declined"))["guests"][0]["response"], "declined");
  EXPECT_EQ(session.result(respond(kCampaign, "p1", "accepted"))["guests"][0]["response"], "accepted");
  EXPECT_EQ(session.error(message(kCampaign, "p1", "initial")), "OperationConflict");
  EXPECT_EQ(session.error(message(kCampaign, "p1", "later")), "InvalidPage");
  EXPECT_EQ(session.error(message(kCampaign, "p9", "initial")), "InvalidPage");
  EXPECT_EQ(session.error(message("unknown", "p1", "initial")), "Storage");
  EXPECT_EQ(session.error(get("unknown")), "Storage");
}

TEST(InvitationMessage, RefusesWhenTheHandleNoLongerBelongsToExactlyTheGuest) {
  StoreSession session;
  people_and_event(session);
  session.result(create(plan({guest("p1", "+15550001")})));
  scan_contacts(session, {contact("p1", "Ann"), contact("p2", "Bo", {{"communication_handles", {"phone:+15550001"}}})});
  EXPECT_EQ(session.error(message(kCampaign, "p1", "initial")), "OperationConflict");
  // Re-sending the stored plan checks the guests again first.
  EXPECT_EQ(session.error(create(plan({guest("p1", "+15550001")}))), "InvalidPage");
  // The event leaves the history: the plan still reads, without it.
  scan_events(session, {event("ev2", "Lunch", "2024-05-02")});
  auto read = session.result(get(kCampaign));
  EXPECT_EQ(read["event"], nullptr);
  EXPECT_EQ(read["guests"][0]["name"], "Ann");
  auto listed = session.result({{"command", "invitation_list"}, {"now", kNow}});
  EXPECT_EQ(listed["items"][0], (Json{{"id", kCampaign}, {"event_id", "ev1"}, {"title", nullptr}, {"guest_count", 1},
                                      {"followups_due", 0}}));
}

TEST(InvitationList, NewestFirstThenByIdUpToAHundredOfAtMostAThousand) {
  StoreSession session;
  std::vector<Json> events;
  for (int i = 0; i < 1001; ++i) events.push_back(event(numbered("e", 10'000 + i), "E", "2024-01-01"));
  scan_contacts(session, {contact("p1", "Ann", {{"communication_handles", {"phone:+15550001"}}})});
  scan_events(session, events);
  std::vector<Json> creates;
  for (int i = 0; i < 1000; ++i) creates.push_back(create(plan({guest("p1", "+15550001")}, 24, events[i]["id"]), kNow + i / 2));
  for (const auto& reply : session.run(creates)) ASSERT_TRUE(reply.contains("result")) << reply.dump();

  EXPECT_EQ(session.error(create(plan({guest("p1", "+15550001")}, 24, "e11000"))), "InvalidPage");
  EXPECT_EQ(session.error(create(plan({guest("p1", "+15550001")}, 24, "e10000"))), "");

  auto listed = session.result({{"command", "invitation_list"}, {"now", kNow}});
  EXPECT_EQ(listed["limit"], 100);
  ASSERT_EQ(listed["items"].size(), 100u);
  // The two newest plans share a second: the smaller id first.
  std::string a = message_id(kOwner, "e10998", "invitation");
  std::string b = message_id(kOwner, "e10999", "invitation");
  EXPECT_EQ(listed["items"][0]["id"], std::min(a, b));
  EXPECT_EQ(listed["items"][1]["id"], std::max(a, b));
  EXPECT_EQ(listed["items"][0]["title"], "E");
}

}  // namespace
}  // namespace ostrel::worker::testing
