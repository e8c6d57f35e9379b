// The program driver's drafting on a signed-in owner with the real worker, a
// home folder holding a fixture Messages store and the owner's local model
// served by the fake model server: the borrowed style, the prompt, the
// origin registered with the worker, the one drafting slot, the owner's stop
// and the failure texts.
#include <gtest/gtest.h>

#include <thread>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/replies/auto_reply/app_driver.h"
#include "desktop/replies/auto_reply/clock.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/replies/message_actions/access_modes.h"
#include "desktop/replies/reply_drafts/runners.h"
#include "desktop/replies/reply_drafts/validation.h"
#include "testing/fake_account_service.h"
#include "testing/fake_model_server.h"
#include "testing/messages_fixtures.h"

namespace ostrel::auto_reply {
namespace {

using json::Json;
using ostrel::testing::FakeModelServer;
using namespace std::chrono_literals;

constexpr char kOwner[] = "owner-1";
constexpr char kPeer[] = "+15550001";
constexpr char kChat[] = "/v1/chat/completions";
constexpr char kPerson[] = "c-0001";
constexpr std::int64_t kNow = 1'797'580'800;
constexpr std::int64_t kAppleEpoch = 978'307'200;

struct DraftingApp {
  ostrel::testing::FakeAccountService service;
  ostrel::testing::TempFolder data{"auto-reply-drafting"};
  ostrel::testing::TempHome home;
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), local_store::testing::bin_dir()};
  ostrel::testing::MessagesFixture f{home.path()};
  FakeModelServer model;
  std::vector<Message> thread{{"are we still on for friday?", kNow - 4'000, false}};

  DraftingApp() {
    set_clock(Clock{kNow, 600});
    t.core->options.home = home.path();
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                                 {"desktop.session"}, ostrel_account::now() + 3600));
    message_actions::messaging_set_access(t.app, "messages", "read_only");
    t.app.state<reply_drafts::ReplyDraftState>().limits.local = 2s;
    f.direct_chat(f.handle(kPeer));
  }
  ~DraftingApp() { set_clock(std::nullopt); }

  AppDriver driver(std::string runtime = "local", std::optional<std::string> chosen = "m1") {
    return AppDriver(t.app, kOwner, std::move(runtime), std::move(chosen), model.address(),
                     ostrel_account::account_generation(t.app));
  }
  Json worker(Json action) {
    auto r = t.run(local_store::request(t.app, 0, kOwner, std::move(action)));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  void voice(const std::string& text) {
    worker({{"command", "auto_reply"},
            {"operation", "voice_add"},
            {"now", kNow},
            {"args", {{"bucket", "friends"}, {"text", text}, {"score", nullptr}}}});
  }
  // What the owner wrote to someone else, `ago` seconds before now.
  void sent_elsewhere(const std::string& text, std::int64_t ago = 3'600) {
    static int n = 0;
    auto chat = f.direct_chat(f.handle("+1555100" + std::to_string(++n)));
    f.message(chat, {.text = text, .from_me = 1, .date = kNow - ago - kAppleEpoch + n});  // later ones newer
  }
  void answer(const std::string& text) {
    model.stream(kChat, {FakeModelServer::content_event(text), "data: [DONE]\n\n"},
                 FakeModelServer::Framing::UntilClose);
  }
  std::string prompt_sent() {
    auto requests = model.requests();
    if (requests.empty()) return "";
    auto body = json::parse_strict(requests.back().body);
    return body ? (*body)["messages"][0]["content"].get<std::string>() : "";
  }
  Result<Draft> draft(AppDriver d, std::vector<Message> messages, bool origin = true) {
    return t.run(d.draft_with_origin(kPeer, kPerson, std::move(messages), origin));
  }
  std::vector<std::string> style(std::vector<Message> messages) {
    auto d = driver();
    return t.run(d.borrowed_style(kPeer, kPerson, std::move(messages)));
  }
};

TEST(AppDrafting, DraftsInTheOwnersStyleAndRegistersTheOrigin) {
  DraftingApp a;
  a.voice("haha ok");
  a.voice("see u soon");
  a.sent_elsewhere("omg yes");
  a.sent_elsewhere("call me at 7");          // a time: never a sample
  a.sent_elsewhere("lol true", 40 * 86'400);  // older than 30 days
  a.sent_elsewhere("sure thing");
  a.sent_elsewhere("nice one");
  a.sent_elsewhere("totally");
  a.answer("SUMMARY: Confirm friday\nCONFIDENCE: high\nDRAFT:\nyes still on");

  auto draft = a.draft(a.driver(), a.thread);
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(draft->text, "yes still on");
  EXPECT_EQ(draft->summary, "Confirm friday");
  EXPECT_TRUE(draft->confident);
  ASSERT_TRUE(draft->extra);
  EXPECT_EQ(draft->extra->size(), 36u);
  auto known = a.worker({{"command", "assistance"},
                         {"operation", "lookup"},
                         {"now", kNow},
                         {"args", {{"source", "imessage"}, {"peer", kPeer}, {"origin", *draft->extra}}}});
  EXPECT_EQ(known["origin"], *draft->extra);

  // Saved examples first (newest first), then the owner's recent plain texts.
  EXPECT_EQ(a.style(a.thread), (std::vector<std::string>{"see u soon", "haha ok", "totally", "nice one", "sure thing"}));
  const std::string prompt = a.prompt_sent();
  EXPECT_NE(prompt.find("automatically, after a countdown"), std::string::npos);
  EXPECT_NE(prompt.find("{\"from\":\"another chat\",\"text\":\"see u soon\"}"), std::string::npos);
  EXPECT_NE(prompt.find("are we still on for friday?"), std::string::npos);
  EXPECT_EQ(prompt.find("call me at 7"), std::string::npos);
  EXPECT_FALSE(a.t.app.state<reply_drafts::ReplyDraftState>().current);

  // Without an origin asked for, none is registered.
  auto plain = a.draft(a.driver(), a.thread, false);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->extra);
}

TEST(AppDrafting, ALocalRuntimeWithoutAModelDraftsWithTheServersModel) {
  DraftingApp a;
  a.model.offer_models({"served-model"});
  a.answer("SUMMARY: ok\nCONFIDENCE: low\nDRAFT:\nyes");
  auto draft = a.draft(a.driver("local", ""), a.thread);
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_FALSE(draft->confident);
  auto requests = a.model.requests();
  ASSERT_FALSE(requests.empty());
  auto body = json::parse_strict(requests.back().body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["model"], "served-model");
}

TEST(AppDrafting, ADraftNamingAPlaceOfTheOwnersDayUsedIt) {
  DraftingApp a;
  a.answer("SUMMARY: ok\nCONFIDENCE: high\nMY_DAY: unused\nDRAFT:\nenjoying lisbon haha");
  auto without = a.draft(a.driver(), a.thread);
  ASSERT_TRUE(without) << without.error();
  EXPECT_FALSE(without->used_my_day);  // no brief: as the model said

  a.worker({{"command", "cache_context"},
            {"fetched_at", static_cast<std::int64_t>(ostrel_account::now())},
            {"context", {{"location", {{"city", "Lisbon"}, {"country", "Portugal"}}}}}});
  auto with = a.draft(a.driver(), a.thread);
  ASSERT_TRUE(with) << with.error();
  EXPECT_TRUE(with->used_my_day);
  EXPECT_NE(a.prompt_sent().find("Where the user is: Lisbon, Portugal"), std::string::npos);
}

TEST(AppDrafting, BorrowedStyleOnlyWhenTheConversationShowsLittle) {
  DraftingApp a;
  a.voice("haha ok");
  a.voice("see u soon");
  for (const char* text : {"omg yes", "sure thing", "nice one", "totally"}) a.sent_elsewhere(text);

  std::vector<Message> three = a.thread, two = a.thread;
  for (int i = 0; i < 3; ++i) three.push_back({"mine", kNow - 3'000 + i, true});
  for (int i = 0; i < 2; ++i) two.push_back({"mine", kNow - 3'000 + i, true});
  EXPECT_TRUE(a.style(three).empty());
  EXPECT_EQ(a.style(two), (std::vector<std::string>{"see u soon", "haha ok", "totally", "nice one", "sure thing"}));

  // With Messages off only the saved examples are lent.
  message_actions::messaging_set_access(a.t.app, "messages", "off");
  EXPECT_EQ(a.style(two), (std::vector<std::string>{"see u soon", "haha ok"}));

  // Five saved examples are enough.
  for (const char* text : {"one", "two", "three"}) a.voice(text);
  message_actions::messaging_set_access(a.t.app, "messages", "read_only");
  EXPECT_EQ(a.style(two), (std::vector<std::string>{"three", "two", "one", "see u soon", "haha ok"}));
}

TEST(AppDrafting, RefusalsAndTheirTexts) {
  struct Case {
    const char* name;
    std::string runtime;
    std::optional<std::string> model;
    bool messages;
    std::string answer;
    std::string error;
  };
  const std::string fine = "SUMMARY: ok\nCONFIDENCE: high\nDRAFT:\nyes";
  const Case cases[] = {
      {"runtime in capitals", "Claude", std::nullopt, true, fine, reply_drafts::kChooseRuntimeText},
      {"model refused", "codex", "a b", true, fine, reply_drafts::kChooseModelText},
      {"no messages", "local", "m1", false, fine, reply_drafts::kTurnOnAccessText},
      {"a new link", "local", "m1", true, "SUMMARY: ok\nCONFIDENCE: high\nDRAFT:\nsee https://evil.example",
       reply_drafts::kNewLinkText},
  };
  for (const auto& c : cases) {
    DraftingApp a;
    a.answer(c.answer);
    auto draft = a.draft(a.driver(c.runtime, c.model), c.messages ? a.thread : std::vector<Message>{});
    ASSERT_FALSE(draft) << c.name;
    EXPECT_EQ(draft.error(), c.error) << c.name;
  }

  // Messages access withdrawn: nothing is asked of the model.
  DraftingApp off;
  off.answer(fine);
  message_actions::messaging_set_access(off.t.app, "messages", "off");
  auto refused = off.draft(off.driver(), off.thread);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), reply_drafts::kTurnOnAccessText);
  EXPECT_TRUE(off.model.requests().empty());
}

TEST(AppDrafting, OneDraftAtATimeAndTheOwnersStop) {
  DraftingApp a;
  a.answer("SUMMARY: ok\nCONFIDENCE: high\nDRAFT:\nyes");
  auto& state = a.t.app.state<reply_drafts::ReplyDraftState>();
  ASSERT_TRUE(state.permits.try_lock());
  {
    reply_drafts::SlotHold held(state);
    auto manual = state.start_job();
    auto busy = a.draft(a.driver(), a.thread);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), kDraftSlotTakenText);
    EXPECT_NE(busy.error().find(kAlreadyWriting), std::string::npos);
    EXPECT_EQ(state.current, manual);  // the running draft keeps its flag
    EXPECT_FALSE(manual->load());
  }
  EXPECT_TRUE(a.model.requests().empty());

  a.model.stay_silent(kChat);
  state.limits.local = 20s;
  std::thread stopper([&] {
    while (a.model.requests().empty()) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(reply_drafts::reply_draft_cancel(a.t.app));
  });
  auto stopped = a.draft(a.driver(), a.thread);
  stopper.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), reply_drafts::kStoppedText);
  EXPECT_FALSE(state.current);
  EXPECT_TRUE(state.permits.try_lock());  // the slot was given back
  reply_drafts::SlotHold release(state);
}

TEST(AppDrafting, AMissionMessageWithItsOptionsAndOutcome) {
  DraftingApp a;
  const std::int64_t now = kNow;
  a.worker({{"command", "contacts_begin"}, {"as_of", "c-1"}, {"started_at", now}});
  a.worker({{"command", "contacts_apply"},
            {"as_of", "c-1"},
            {"cursor", nullptr},
            {"next_cursor", nullptr},
            {"items", Json::array({{{"id", kPerson}, {"name", "Ana"}}})},
            {"fetched_at", now}});
  auto saved = a.worker({{"command", "assistance"},
                         {"operation", "save"},
                         {"now", now},
                         {"args", {{"source", "imessage"}, {"peer", kPeer}, {"text", "x"}, {"summary", nullptr},
                                   {"origin", nullptr}}}});
  ASSERT_TRUE(saved["threadId"].is_string()) << saved;
  missions::Mission m;
  m.id = "5b0f1c1e-0000-4000-8000-000000000001";
  m.thread_id = saved["threadId"];
  m.person_id = kPerson;
  m.peer = kPeer;
  m.kind = "meeting";
  m.goal = "Lunch next week";
  m.offers = {{"A", "Tuesday 12:30"}, {"B", "Thursday 13:00"}};
  m.state = "active";
  a.worker({{"command", "auto_reply"},
            {"operation", "mission_start"},
            {"now", now},
            {"args", {{"id", m.id}, {"threadId", m.thread_id}, {"personId", kPerson}, {"peer", kPeer},
                      {"kind", "meeting"}, {"goal", m.goal}, {"name", nullptr},
                      {"offers", {{{"id", "A"}, {"label", "Tuesday 12:30"}}, {{"id", "B"}, {"label", "Thursday 13:00"}}}}}}});
  a.answer("SUMMARY: Take Thursday\nMISSION: done:B\nDRAFT:\nthursday works, see you then");

  auto d = a.driver();
  // A new mission is drafted with no conversation yet.
  auto draft = a.t.run(d.mission_draft(m, {}));
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(draft->text, "thursday works, see you then");
  EXPECT_EQ(draft->mission, "done:B");
  ASSERT_TRUE(draft->extra);
  const std::string prompt = a.prompt_sent();
  EXPECT_NE(prompt.find(reply_drafts::quote(m.block())), std::string::npos);
  EXPECT_NE(prompt.find("MISSION: <done:ID"), std::string::npos);

  // An origin the worker refuses drops the draft.
  m.id = "5b0f1c1e-0000-4000-8000-000000000002";
  auto refused = a.t.run(d.mission_draft(m, a.thread));
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace ostrel::auto_reply
