// The tick on a scripted driver: the held-item pass in its order and with
// one send per tick, the claim refusals and send outcomes in words, the
// drafting pass's candidates and what it stores, and the mission step.
#include <functional>

#include <gtest/gtest.h>

#include "desktop/replies/auto_reply/screen.h"
#include "desktop/replies/auto_reply/tests/scripted_driver.h"

namespace ostrel::auto_reply {
namespace {

using json::Json;
using testing::run;
using testing::ScriptedDriver;

constexpr std::int64_t kNow = 1'000'000;
constexpr char kPeer[] = "+15551234567";

Json held(std::string id, std::string thread = "t-1", std::int64_t due = kNow) {
  return Json{{"id", id},          {"threadId", thread}, {"personId", "p-1"},    {"peer", kPeer},
              {"receivedAt", 500}, {"ownerOutAt", 400},  {"text", "hi"},         {"state", "held"},
              {"dueAt", due},      {"contextHash", ""}};
}

// A driver with person p-1 on and a conversation whose frame matches the
// items' context hash.
ScriptedDriver with_person() {
  ScriptedDriver d;
  d.state["people"] = Json::array({{{"personId", "p-1"}}});
  auto& c = d.conversations[kPeer];
  c.times = Times{500, 400};
  c.messages = {{"hello", 500, false}};
  return d;
}

std::string frame_of(ScriptedDriver& d) {
  auto& c = d.conversations[kPeer];
  return frame_hash(c.activity, c.messages);
}

Json mission(std::string id, std::string thread, bool opened, std::int64_t created) {
  return Json{{"id", id},
              {"threadId", thread},
              {"personId", "p-1"},
              {"name", "Ana"},
              {"peer", kPeer},
              {"kind", "meeting"},
              {"goal", "Get a 30-minute meeting with Ana in the next 7 days"},
              {"offers", Json::array({{{"id", "A"}, {"label", "Mon 10:00"}}, {{"id", "B"}, {"label", "Tue 11:00"}}})},
              {"state", "active"},
              {"opened", opened},
              {"createdAt", created}};
}

TEST(AutoReplyTick, HeldPassEndsSendsAndLeavesItemsInOrder) {
  ScriptedDriver d = with_person();
  const std::string hash = frame_of(d);
  Json items = Json::array();
  Json other = held("needs", "t-1");
  other["state"] = "needs_you";
  items.push_back(other);
  items.push_back(held("managed", "t-face", kNow + 999));
  items.push_back(held("mission", "t-mission", kNow + 999));
  items.push_back(held("turn", "t-turn", kNow + 999));
  items.push_back(held("later", "t-1", kNow + 1));
  Json first = held("first");
  first["contextHash"] = hash;
  Json second = held("second");
  second["contextHash"] = hash;
  items.push_back(first);
  items.push_back(second);
  d.state["items"] = items;
  d.state["managedThreads"] = Json::array({"t-face"});
  d.state["missions"] = Json::array({mission("m", "t-mission", true, 1)});
  d.state["missions"][0]["peer"] = "+15550000000";  // answered: the mission step passes it over
  d.state["turns"] = Json::array({{{"threadId", "t-turn"}, {"handledThrough", 1}, {"needsOwnerOutAt", 5}}});

  auto report = run(tick_with(d, kNow, 600));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->sent, 1u);
  EXPECT_EQ(report->resolved, 3u);
  const std::vector<Json> resolves = d.args_of("resolve");
  ASSERT_EQ(resolves.size(), 3u);
  EXPECT_EQ(resolves[0], (Json{{"id", "managed"}, {"state", "cancelled"},
                               {"reason", "This conversation uses a reviewed clone face"}}));
  EXPECT_EQ(resolves[1]["reason"], "This conversation is waiting for your reviewed reply");
  EXPECT_EQ(resolves[2]["id"], "turn");
  EXPECT_EQ(d.sent, std::vector<std::string>{"first"});
  EXPECT_EQ(d.args_of("claim").size(), 1u);
  EXPECT_EQ(d.args_of("finish")[0], (Json{{"id", "first"}, {"state", "sent"}, {"reason", nullptr}}));
  EXPECT_EQ((*d.item("second"))["state"], "held");
  EXPECT_EQ((*d.item("needs"))["state"], "needs_you");
  EXPECT_EQ(d.withdrawn, (std::vector<std::string>{"managed", "mission", "turn", "first"}));
}

TEST(AutoReplyTick, DueItemsThatMayNotGoAreEndedInWords) {
  struct Case {
    const char* name;
    std::function<void(ScriptedDriver&, Json&)> setup;
    const char* state;  // null: left held
    const char* reason;
  };
  const Case cases[] = {
      {"owner replied later", [](ScriptedDriver& d, Json&) { d.conversations[kPeer].times = Times{500, 401}; },
       "cancelled", "You replied yourself, so Ostrel did not send this"},
      {"owner reply at the same second", [](ScriptedDriver& d, Json&) { d.conversations[kPeer].times = Times{500, 400}; },
       "sent", nullptr},
      {"newer message", [](ScriptedDriver& d, Json&) { d.conversations[kPeer].times = Times{501, 400}; },
       "superseded", "They sent a new message, so Ostrel will draft again"},
      {"times fail", [](ScriptedDriver& d, Json&) { d.conversations[kPeer].times.reset(); },
       "needs_you", "Ostrel could not check the conversation, so it did not send"},
      {"no context hash", [](ScriptedDriver&, Json& i) { i.erase("contextHash"); },
       "needs_you", "The conversation changed or this countdown needs a fresh review"},
      {"conversation changed", [](ScriptedDriver& d, Json&) { d.conversations[kPeer].activity = "a2"; },
       "needs_you", "The conversation changed or this countdown needs a fresh review"},
      {"person cap", [](ScriptedDriver& d, Json&) { d.answers["claim"] = {{"claimed", false}, {"reason", "person_cap"}}; },
       "needs_you", "Ostrel already auto-replied to this person 3 times today"},
      {"daily cap", [](ScriptedDriver& d, Json&) { d.answers["claim"] = {{"claimed", false}, {"reason", "daily_cap"}}; },
       "needs_you", "The daily auto-reply limit was reached"},
      {"off", [](ScriptedDriver& d, Json&) { d.answers["claim"] = {{"claimed", false}, {"reason", "off"}}; },
       "needs_you", "This auto-reply could not be sent"},
      {"not due by the worker", [](ScriptedDriver& d, Json&) { d.answers["claim"] = {{"claimed", false}, {"reason", "not_due"}}; },
       nullptr, nullptr},
      {"claimed as a string", [](ScriptedDriver& d, Json&) { d.answers["claim"] = {{"claimed", "true"}}; },
       nullptr, nullptr},
      {"not started", [](ScriptedDriver& d, Json&) { d.send_outcome = "not_started"; },
       "failed", "Not sent. Sending iMessages is not available on Linux."},
      {"cancelled", [](ScriptedDriver& d, Json&) { d.send_outcome = "cancelled"; },
       "failed", "Not sent. Sending iMessages is not available on Linux."},
      {"handed off", [](ScriptedDriver& d, Json&) { d.send_outcome = "handed_off"; },
       "unknown", "Outcome unknown. Check Messages before sending again."},
      {"another confirmation holds the permit", [](ScriptedDriver& d, Json&) { d.busy = true; }, nullptr, nullptr},
      {"cannot send", [](ScriptedDriver& d, Json&) { d.sendable = false; },
       "needs_you", "Sending iMessages is not available on Linux, so this was not sent"},
  };
  for (const auto& c : cases) {
    ScriptedDriver d = with_person();
    d.state["sent24h"] = 10;                  // the daily cap keeps the drafting pass away
    Json item = held("x");
    item["contextHash"] = frame_of(d);
    c.setup(d, item);
    d.state["items"] = Json::array({item});
    auto report = run(tick_with(d, kNow, 600));
    ASSERT_TRUE(report) << c.name << ": " << report.error();
    const Json& now = *d.item("x");
    if (c.state == nullptr) {
      EXPECT_EQ(now["state"], "held") << c.name;
      EXPECT_EQ(report->resolved + report->sent, 0u) << c.name;
      EXPECT_TRUE(d.args_of("finish").empty() && d.args_of("resolve").empty()) << c.name;
      continue;
    }
    EXPECT_EQ(now["state"], c.state) << c.name;
    if (std::string(c.state) == "sent") {
      EXPECT_EQ(report->sent, 1u) << c.name;
      continue;
    }
    const auto ends = d.args_of(d.args_of("finish").empty() ? "resolve" : "finish");
    ASSERT_EQ(ends.size(), 1u) << c.name;
    EXPECT_EQ(ends[0]["reason"], c.reason) << c.name;
    EXPECT_EQ(report->resolved, 1u) << c.name;
  }
}

TEST(AutoReplyTick, PauseHandsDueItemsBackAndEndsAfterTheHeldPass) {
  ScriptedDriver d = with_person();
  d.state["items"] = Json::array({held("x", "t-1", kNow + 500)});
  d.state["missions"] = Json::array({mission("m", "t-9", false, 1)});
  d.is_paused = true;
  auto report = run(tick_with(d, kNow, 600));
  ASSERT_TRUE(report);
  EXPECT_EQ(d.args_of("resolve")[0]["reason"], "Auto-replies are paused, so this was not sent");
  EXPECT_EQ(d.ops(), (std::vector<std::string>{"state", "resolve"}));
  EXPECT_FALSE(report->drafted);
}

TEST(AutoReplyTick, BadStateOrWorkerErrorsEndTheTick) {
  ScriptedDriver d;
  d.state.erase("people");
  EXPECT_EQ(run(tick_with(d, kNow, 600)).error(), "Auto-reply settings unavailable");
  ScriptedDriver e = with_person();
  e.state["items"] = Json::array({held("x", "t-face")});
  e.state["managedThreads"] = Json::array({"t-face"});
  e.failing_ops.insert("resolve");
  EXPECT_EQ(run(tick_with(e, kNow, 600)).error(), "worker refused resolve");
}

// --- The drafting pass ---

Draft good_draft(std::string text = "haha nice") {
  Draft dr;
  dr.text = std::move(text);
  dr.confident = true;
  return dr;
}

// One owed conversation of p-1 whose latest incoming message is `age` old.
ScriptedDriver owing(std::int64_t age) {
  ScriptedDriver d = with_person();
  d.owed_list = {Owed{"t-1", "messages", kPeer, "p-1", "Ana", false}};
  d.conversations[kPeer].times = Times{kNow - age, kNow - age - 100};
  d.conversations[kPeer].messages = {{"me", kNow - age - 100, true}, {"so cute", kNow - age, false}};
  d.drafts.push_back(good_draft());
  return d;
}

TEST(AutoReplyDrafting, AgesAndCandidates) {
  struct Case {
    const char* name;
    std::int64_t age;
    std::function<void(ScriptedDriver&)> setup;
    bool drafted;
  };
  const Case cases[] = {
      {"3,599 s", 3'599, nullptr, false},
      {"3,600 s", 3'600, nullptr, true},
      {"2,592,000 s", 2'592'000, nullptr, true},
      {"2,592,001 s", 2'592'001, nullptr, false},
      {"snoozed", 4'000, [](ScriptedDriver& d) { d.owed_list[0].snoozed = true; }, false},
      {"person off", 4'000, [](ScriptedDriver& d) { d.owed_list[0].person_id = "p-2"; }, false},
      {"not a person", 4'000, [](ScriptedDriver& d) { d.owed_list[0].peer = "12345"; }, false},
      {"owner answered at the same second",
       4'000, [](ScriptedDriver& d) { d.conversations[kPeer].times->last_out = d.conversations[kPeer].times->last_in; },
       false},
      {"handled through", 4'000,
       [](ScriptedDriver& d) {
         d.state["turns"] = Json::array({{{"threadId", "t-1"}, {"handledThrough", kNow - 4'000}}});
       },
       false},
      {"item for the message", 4'000,
       [](ScriptedDriver& d) {
         Json i = held("old");
         i["receivedAt"] = kNow - 4'000;
         i["state"] = "cancelled";
         d.state["items"] = Json::array({i});
       },
       false},
      {"shadow blocked", 4'000,
       [](ScriptedDriver& d) {
         d.state["shadow"] = {{"people", Json::array({{{"threadId", "t-1"}, {"personId", "p-9"}, {"peer", "x"},
                                                       {"enabled", false}, {"revision", 2},
                                                       {"blockedThrough", kNow - 4'000}}})}};
       },
       false},
      {"remembered failure", 4'000,
       [](ScriptedDriver& d) { d.failures.insert("t-1:" + std::to_string(kNow - 4'000)); }, false},
      {"no consent", 4'000, [](ScriptedDriver& d) { d.answers["authority"] = {{"allowed", "yes"}}; }, false},
      {"three sent today", 4'000,
       [](ScriptedDriver& d) {
         Json items = Json::array();
         for (int i = 0; i < 3; ++i) {
           Json s = held("s" + std::to_string(i), "t-x");
           s["state"] = "sent";
           s["claimedAt"] = kNow - 100;
           items.push_back(s);
         }
         d.state["items"] = items;
       },
       false},
      {"two sent today", 4'000,
       [](ScriptedDriver& d) {
         Json s = held("s", "t-x");
         s["state"] = "sent";
         s["claimedAt"] = kNow - 100;
         d.state["items"] = Json::array({s, s});
       },
       true},
      {"engine off", 4'000, [](ScriptedDriver& d) { d.state["settings"]["enabled"] = false; }, false},
      {"daily cap reached", 4'000, [](ScriptedDriver& d) { d.state["sent24h"] = 10; }, false},
  };
  for (const auto& c : cases) {
    ScriptedDriver d = owing(c.age);
    if (c.setup) c.setup(d);
    auto report = run(tick_with(d, kNow, 600));
    ASSERT_TRUE(report) << c.name << ": " << report.error();
    EXPECT_EQ(report->drafted, c.drafted) << c.name;
    EXPECT_EQ(d.args_of("enqueue").size(), c.drafted ? 1u : 0u) << c.name;
  }
}

// The drafting pass reads the times of every owed conversation it may
// draft for in one read, passes over one whose times are missing, and
// drafts nothing once access to Messages changed.
TEST(AutoReplyDrafting, OneTimesReadForTheOwedConversations) {
  constexpr char kOther[] = "+15557654321";
  auto two = [&] {
    ScriptedDriver d = owing(4'000);
    d.owed_list.insert(d.owed_list.begin(), Owed{"t-2", "messages", kOther, "p-1", "Ana", false});
    d.owed_list.push_back(Owed{"t-3", "messages", "+15550000000", "p-1", "Ana", true});  // snoozed
    d.conversations[kOther].times.reset();
    return d;
  };
  ScriptedDriver d = two();
  auto report = run(tick_with(d, kNow, 600));
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->drafted);
  ASSERT_EQ(d.batches.size(), 1u);
  EXPECT_EQ(d.batches[0], (std::vector<std::string>{kOther, kPeer}));
  ASSERT_EQ(d.args_of("enqueue").size(), 1u);
  EXPECT_EQ(d.args_of("enqueue")[0]["threadId"], "t-1");

  ScriptedDriver closed = two();
  closed.readable = false;
  report = run(tick_with(closed, kNow, 600));
  ASSERT_TRUE(report) << report.error();
  EXPECT_FALSE(report->drafted);
  EXPECT_TRUE(closed.args_of("enqueue").empty());

  ScriptedDriver none = owing(4'000);
  none.owed_list[0].snoozed = true;
  report = run(tick_with(none, kNow, 600));
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(none.batches.empty());
}

TEST(AutoReplyDrafting, APassingDraftIsHeldWithItsCountdown) {
  ScriptedDriver d = owing(4'000);
  d.clock = Clock{kNow + 30, 1376};  // the fresh clock: the delayed minute is quiet
  auto report = run(tick_with(d, kNow, 600));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->held, 1u);
  EXPECT_TRUE(report->drafted);
  const Json args = d.args_of("enqueue").at(0);
  EXPECT_EQ(args["state"], "held");
  EXPECT_EQ(args["text"], "haha nice\n\xE2\x80\x94 sent by Ostrel");
  EXPECT_EQ(args["reason"], nullptr);
  EXPECT_EQ(args["dueAt"], kNow + 30 + 32'640);
  EXPECT_EQ(args["receivedAt"], kNow - 4'000);
  EXPECT_EQ(args["ownerOutAt"], kNow - 4'100);
  EXPECT_EQ(args["contextHash"], frame_of(d));
  EXPECT_EQ(args["signature"], true);
  EXPECT_EQ(d.checks, 1);
  EXPECT_EQ(d.saved, std::vector<std::string>{kPeer});
  ASSERT_EQ(d.shown.size(), 1u);
  EXPECT_FALSE(d.shown[0].needs_owner);
  EXPECT_EQ(d.shown[0].text.title, "Ostrel will reply to Ana in 9 h 4 min");
  EXPECT_EQ(d.ops(), (std::vector<std::string>{"state", "authority", "authority", "authority", "enqueue"}));
}

TEST(AutoReplyDrafting, HeldDraftsGoToTheOwner) {
  {
    // Screened: the draft as written, the reasons, due in a minute, no second check.
    ScriptedDriver d = owing(4'000);
    d.drafts = {good_draft("I owe you $5")};
    auto report = run(tick_with(d, kNow, 600));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->needs_you, 1u);
    const Json args = d.args_of("enqueue").at(0);
    EXPECT_EQ(args["state"], "needs_you");
    EXPECT_EQ(args["text"], "I owe you $5");
    EXPECT_EQ(args["reason"], "It mentions money \xC2\xB7 It says something about you");
    EXPECT_EQ(args["dueAt"], kNow + 60 + 0);
    EXPECT_EQ(d.checks, 0);
    EXPECT_TRUE(d.shown.at(0).needs_owner);
    EXPECT_EQ(d.shown[0].text.body, "It mentions money \xC2\xB7 It says something about you. Review it before it goes out.");
  }
  {
    // The second check says commitment.
    ScriptedDriver d = owing(4'000);
    d.check_reply = ModelReply{R"({"factual_claim":false,"commitment":true,"sensitive":false,"reason":"agrees  to dinner"})", std::nullopt, false};
    ASSERT_TRUE(run(tick_with(d, kNow, 600)));
    EXPECT_EQ(d.args_of("enqueue").at(0)["reason"],
              "It involves plans or a commitment \xC2\xB7 Second check: agrees to dinner");
  }
  {
    // The second check runs out of time.
    ScriptedDriver d = owing(4'000);
    d.check_stalls = true;
    d.lim.second_check = std::chrono::milliseconds(20);
    ASSERT_TRUE(run(tick_with(d, kNow, 600)));
    EXPECT_EQ(d.args_of("enqueue").at(0)["reason"], "Ostrel's second check could not confirm it is safe");
  }
}

TEST(AutoReplyDrafting, FailuresAndChangesStoreNothing) {
  const std::string key = "t-1:" + std::to_string(kNow - 4'000);
  {
    ScriptedDriver d = owing(4'000);
    d.drafts = {std::unexpected(std::string("A reply draft is already being written"))};
    auto report = run(tick_with(d, kNow, 600));
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->drafted);
    EXPECT_FALSE(d.failures.contains(key));
  }
  {
    ScriptedDriver d = owing(4'000);
    d.drafts = {std::unexpected(std::string("The model took too long"))};
    ASSERT_TRUE(run(tick_with(d, kNow, 600)));
    EXPECT_TRUE(d.failures.contains(key));
    // The next tick does not draft the same message again.
    d.drafts = {good_draft()};
    auto again = run(tick_with(d, kNow, 600));
    EXPECT_FALSE(again->drafted);
  }
  {
    // The conversation changes between the two frames: nothing stored, nothing remembered.
    ScriptedDriver d = owing(4'000);
    d.on_draft = [&d] { d.conversations[kPeer].activity = "a2"; };
    auto report = run(tick_with(d, kNow, 600));
    ASSERT_TRUE(report);
    EXPECT_TRUE(d.args_of("enqueue").empty());
    EXPECT_TRUE(d.failures.empty());
  }
  {
    // Paused while drafting.
    ScriptedDriver d = owing(4'000);
    d.on_draft = [&d] { d.is_paused = true; };
    ASSERT_TRUE(run(tick_with(d, kNow, 600)));
    EXPECT_TRUE(d.args_of("enqueue").empty());
  }
}

TEST(AutoReplyDrafting, HandOffIsReleasedOnlyAfterTheOwnerAnswered) {
  auto turn = Json::array({{{"threadId", "t-1"}, {"handledThrough", 1}, {"needsOwnerReceivedAt", 10},
                            {"needsOwnerOutAt", kNow - 4'100}}});
  {
    ScriptedDriver d = owing(4'000);  // last out is kNow - 4,100: not after the hand-over
    d.state["turns"] = turn;
    ASSERT_TRUE(run(tick_with(d, kNow, 600)));
    EXPECT_TRUE(d.args_of("release_handoff").empty());
    EXPECT_TRUE(d.args_of("enqueue").empty());
  }
  for (bool cleared : {false, true}) {
    ScriptedDriver d = owing(4'000);
    turn[0]["needsOwnerOutAt"] = kNow - 4'200;
    d.state["turns"] = turn;
    d.answers["release_handoff"] = {{"cleared", cleared}};
    ASSERT_TRUE(run(tick_with(d, kNow, 600)));
    ASSERT_EQ(d.args_of("release_handoff").size(), 1u);
    EXPECT_EQ(d.args_of("release_handoff")[0],
              (Json{{"threadId", "t-1"}, {"receivedAt", 10}, {"ownerOutAt", kNow - 4'200},
                    {"observedOwnerOutAt", kNow - 4'100}}));
    EXPECT_EQ(d.args_of("enqueue").size(), cleared ? 1u : 0u);
  }
}

// --- Missions ---

Draft mission_reply(std::optional<std::string> line) {
  Draft dr = good_draft("How about Tuesday?");
  dr.mission = std::move(line);
  return dr;
}

TEST(AutoReplyMissions, WaitsForAnAnswerThenQueuesForTheOwner) {
  for (std::int64_t age : {119, 120}) {
    ScriptedDriver d = with_person();
    d.state["missions"] = Json::array({mission("m-1", "t-1", true, 10)});
    d.conversations[kPeer].times = Times{kNow - age, 50};
    d.mission_drafts.push_back(mission_reply(std::nullopt));
    auto report = run(tick_with(d, kNow, 600));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->drafted, age == 120) << age;
    EXPECT_EQ(d.args_of("enqueue").size(), age == 120 ? 1u : 0u) << age;
  }
  {
    // A new mission is drafted at once from its creation time; "done:B" accepts B.
    ScriptedDriver d = with_person();
    d.state["missions"] = Json::array({mission("m-1", "t-1", false, kNow - 5)});
    d.mission_drafts.push_back(mission_reply("done:B"));
    auto report = run(tick_with(d, kNow, 600));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->needs_you, 1u);
    const Json args = d.args_of("enqueue").at(0);
    EXPECT_EQ(args["missionId"], "m-1");
    EXPECT_EQ(args["receivedAt"], kNow - 5);
    EXPECT_EQ(args["ownerOutAt"], 400);  // the last outgoing time is before the anchor
    EXPECT_EQ(args["state"], "needs_you");
    EXPECT_EQ(args["reason"], "Mission: they accepted Tue 11:00");
    EXPECT_EQ(args["dueAt"], kNow + 60);
    EXPECT_EQ(d.args_of("mission_opened").at(0), (Json{{"id", "m-1"}}));
    EXPECT_EQ(d.args_of("mission_end").at(0), (Json{{"id", "m-1"}, {"state", "done"}, {"outcome", "B"}}));
    EXPECT_EQ(d.shown.at(0).text.title, "Ana accepted Tue 11:00");
    EXPECT_EQ(d.shown[0].text.body, "Mission done. Send the confirmation and add it to your calendar.");
  }
  {
    ScriptedDriver d = with_person();
    d.state["missions"] = Json::array({mission("m-1", "t-1", false, kNow - 5)});
    d.mission_drafts.push_back(mission_reply("stuck"));
    ASSERT_TRUE(run(tick_with(d, kNow, 600)));
    EXPECT_EQ(d.args_of("enqueue").at(0)["reason"],
              "Mission: they want something else \xC2\xB7 Get a 30-minute meeting with Ana in the next 7 days");
    EXPECT_TRUE(d.args_of("mission_end").empty());
    EXPECT_EQ(d.shown.at(0).text.title, "Mission with Ana \xC2\xB7 needs you");
  }
  {
    // A done naming no offer is open; a drafting failure other than a busy
    // drafter is remembered for the anchor.
    ScriptedDriver d = with_person();
    d.state["missions"] = Json::array({mission("m-1", "t-1", false, kNow - 5)});
    d.mission_drafts.push_back(mission_reply(" DONE: C "));
    ASSERT_TRUE(run(tick_with(d, kNow, 600)));
    EXPECT_EQ(d.args_of("enqueue").at(0)["reason"], "Mission: Get a 30-minute meeting with Ana in the next 7 days");
    ScriptedDriver f = with_person();
    f.state["missions"] = Json::array({mission("m-1", "t-1", false, kNow - 5)});
    f.mission_drafts.push_back(std::unexpected(std::string("Stopped. Nothing was saved or sent.")));
    ASSERT_TRUE(run(tick_with(f, kNow, 600)));
    EXPECT_TRUE(f.failures.contains("mission:m-1:" + std::to_string(kNow - 5)));
  }
}

}  // namespace
}  // namespace ostrel::auto_reply

namespace ostrel::auto_reply {
namespace {

using testing::run;
using testing::Conversation;
using testing::ScriptedDriver;

// A shadowed conversation of p-2 owing a reply for `age` seconds; p-1 has
// live replies on and owes nothing.
ScriptedDriver shadowing(std::int64_t age = 4'000) {
  ScriptedDriver d = with_person();
  d.state["shadow"] = {{"people", Json::array({{{"threadId", "t-s"}, {"personId", "p-2"}, {"peer", kPeer},
                                               {"enabled", true}, {"revision", 3}, {"blockedThrough", 0}}})}};
  d.owed_list = {Owed{"t-s", "messages", kPeer, "p-2", "Bo", false}};
  d.conversations[kPeer].times = Times{kNow - age, kNow - age - 10};
  d.conversations[kPeer].messages = {{"so cute", kNow - age, false}};
  d.drafts.push_back(good_draft());
  return d;
}

TEST(AutoReplyShadow, QuietHoursGateThePass) {
  for (auto [minute, runs] : {std::pair{1379, true}, {1380, false}, {479, false}, {480, true}}) {
    ScriptedDriver d = shadowing();
    auto report = run(tick_with(d, kNow, minute));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->shadowed, runs ? 1u : 0u) << minute;
    EXPECT_EQ(d.args_of("shadow_claim").size(), runs ? 1u : 0u) << minute;
  }
}

TEST(AutoReplyShadow, ARunIsRecordedAndNeverSent) {
  ScriptedDriver d = shadowing();
  auto report = run(tick_with(d, kNow, 600));
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->drafted);
  EXPECT_EQ(d.args_of("shadow_claim").at(0)["revision"], 3);
  const Json finish = d.args_of("shadow_finish").at(0);
  EXPECT_EQ(finish["state"], "complete");
  EXPECT_EQ(finish["decision"], "would_send");
  EXPECT_EQ(finish["text"], "haha nice\n\xE2\x80\x94 sent by Ostrel");
  EXPECT_EQ(finish["reason"], shadow::kPassedReason);
  EXPECT_TRUE(d.args_of("enqueue").empty());
  EXPECT_TRUE(d.sent.empty());
}

TEST(AutoReplyShadow, ChangesMakeStaleOrFailedRuns) {
  {
    // The other person writes while the run drafts.
    ScriptedDriver d = shadowing();
    d.conversations[kPeer].on_read = [](Conversation& c) {
      if (c.reads == 2) c.messages.push_back({"hello?", kNow - 5, false});
    };
    ASSERT_TRUE(run(tick_with(d, kNow, 600)));
    EXPECT_EQ(d.args_of("shadow_finish").at(0), (Json{{"id", "00000000-0000-4000-8000-000000000001"},
                                                      {"state", "stale"},
                                                      {"reason", shadow::kStaleAtEnd}}));
  }
  {
    ScriptedDriver d = shadowing();
    d.answers["shadow_current"] = {{"current", false}};
    ASSERT_TRUE(run(tick_with(d, kNow, 600)));
    EXPECT_EQ(d.args_of("shadow_finish").at(0)["reason"], shadow::kStaleConsent);
  }
  {
    ScriptedDriver d = shadowing();
    d.drafts = {std::unexpected(std::string("A reply draft is already being written"))};
    ASSERT_TRUE(run(tick_with(d, kNow, 600)));
    EXPECT_EQ(d.args_of("shadow_finish").at(0)["state"], "failed");
  }
  {
    // A refused claim lets the tick go on to live drafting.
    ScriptedDriver d = shadowing();
    d.answers["shadow_claim"] = {{"claimed", false}, {"reason", "daily_cap"}};
    auto report = run(tick_with(d, kNow, 600));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->shadowed, 0u);
    EXPECT_TRUE(d.args_of("shadow_finish").empty());
  }
  {
    ScriptedDriver d = shadowing(3'599);
    ASSERT_TRUE(run(tick_with(d, kNow, 600)));
    EXPECT_TRUE(d.args_of("shadow_claim").empty());
  }
}

}  // namespace
}  // namespace ostrel::auto_reply
