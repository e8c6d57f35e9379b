// Automatic replies through the command harness with the real worker: a
// held reply cancelled from its notification, the menu entry that pauses
// (marker, event), and a paused tick that hands the next due reply to the
// owner, with the clock fixed by the harness; and a new message drafted on
// the owner's local model (the fake model server), held with its countdown
// and sent once at its due time through the scripted Messages automation.
#include <thread>

#include <gtest/gtest.h>

#include "core/process.h"
#include "desktop/replies/auto_reply/pause.h"
#include "desktop/data/tests/signed_in_harness.h"
#include "testing/harness_lines.h"
#include "testing/fake_model_server.h"
#include "testing/fixture_database.h"
#include "testing/messages_fixtures.h"

namespace ostrel::auto_reply {
namespace {

using namespace ostrel_data::testing;
using ostrel::testing::TempFolder;

constexpr char kPerson[] = "c-0001";
constexpr char kCancelled[] = "00000000-0000-4000-8000-00000000000a";
constexpr char kPausedItem[] = "00000000-0000-4000-8000-00000000000b";
const std::string kThread(64, 'a');
const std::string kOtherThread(64, 'b');

Json command(const std::string& name, Json args) { return {{"command", name}, {"args", std::move(args)}}; }

Json held(const char* id, const std::string& thread, std::int64_t received, std::int64_t due) {
  return {{"command", "auto_reply"},
          {"operation", "enqueue"},
          {"now", ostrel_account::now()},
          {"args",
           {{"id", id}, {"threadId", thread}, {"personId", kPerson}, {"name", "Ana"}, {"peer", "+4915112345678"},
            {"receivedAt", received}, {"ownerOutAt", received - 10}, {"text", "haha nice"}, {"state", "held"},
            {"reason", nullptr}, {"dueAt", due}, {"contextHash", nullptr}}}};
}

// The owner's store with Ana, allowed automatic replies at any hour, as of
// `now`.
void seed_auto_replies(const std::filesystem::path& data, const Service& service, std::int64_t now) {
  // A first run makes the owner's store.
  auto first = run_signed_in(data, service, {command("auto_reply_status", {{"expectedOwner", kOwner}})});
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].contains("ok")) << first[0];
  worker(data, {{"command", "contacts_begin"}, {"as_of", "c-1"}, {"started_at", now}});
  worker(data, {{"command", "contacts_apply"},
                {"as_of", "c-1"},
                {"cursor", nullptr},
                {"next_cursor", nullptr},
                {"items", Json::array({{{"id", kPerson}, {"name", "Ana"}}})},
                {"fetched_at", now}});
  worker(data, {{"command", "auto_reply"},
                {"operation", "settings"},
                {"now", now},
                {"args",
                 {{"enabled", true}, {"delayMinutes", nullptr}, {"dailyCap", nullptr}, {"quietStart", 0},
                  {"quietEnd", 0}, {"signature", nullptr}}}});
  worker(data, {{"command", "auto_reply"},
                {"operation", "person"},
                {"now", now},
                {"args", {{"personId", kPerson}, {"name", "Ana"}, {"allowed", true}}}});
}

TEST(AutoReplyRoad, NotificationCancelMenuPauseAndAPausedTick) {
  TempFolder data{"auto-reply-road"};
  Service service;
  const std::int64_t now = static_cast<std::int64_t>(ostrel_account::now());
  seed_auto_replies(data.path(), service, now);
  const std::int64_t due = now + 600;
  EXPECT_EQ(worker(data.path(), held(kCancelled, kThread, now - 4'000, due))["inserted"], true);
  EXPECT_EQ(worker(data.path(), held(kPausedItem, kOtherThread, now - 4'000, due))["inserted"], true);

  const Json status = command("auto_reply_status", {{"expectedOwner", kOwner}});
  const Json tick = command("auto_reply_tick", {{"expectedOwner", kOwner}, {"runtimeId", "codex"}});
  auto out = run_signed_in(data.path(), service,
                           {{{"clock", {{"now", now}, {"minute", 600}}}},
                            tick,
                            {{"notification", {{"item", kCancelled}, {"action", "cancel"}}}},
                            status,
                            status,
                            status,
                            {{"menu", "ostrel-auto-reply-pause"}},
                            {{"clock", {{"now", due}, {"minute", 600}}}},
                            tick,
                            status});
  std::vector<Json> answers, changes;
  for (const Json& line : out) {
    if (line.contains("event")) {
      if (line["event"] == "ostrel-auto-reply-changed") changes.push_back(line["payload"]);
    } else {
      answers.push_back(line);
    }
  }
  ASSERT_EQ(answers.size(), 10u);
  EXPECT_EQ(answers[1]["ok"], (Json{{"owner", kOwner}, {"sent", 0}, {"held", 0}, {"needsYou", 0}, {"resolved", 0},
                                   {"drafted", false}, {"shadowed", 0}}));
  auto state_of = [](const Json& answer, const char* id) {
    for (const Json& item : answer["ok"]["items"]) {
      if (item["id"] == id) return item;
    }
    return Json();
  };
  EXPECT_EQ(state_of(answers[5], kCancelled)["state"], "cancelled");
  EXPECT_EQ(state_of(answers[5], kCancelled)["reason"], "You cancelled it from the notification");
  EXPECT_EQ(answers[6], (Json{{"ok", true}}));
  EXPECT_EQ(answers[9]["ok"]["paused"], true);
  EXPECT_EQ(state_of(answers[9], kPausedItem)["state"], "needs_you");
  EXPECT_EQ(state_of(answers[9], kPausedItem)["reason"], "Auto-replies are paused, so this was not sent");
  EXPECT_EQ(answers[8]["ok"]["resolved"], 1);
  EXPECT_TRUE(std::filesystem::exists(data.path() / kPauseMarker));
  EXPECT_NE(std::find(changes.begin(), changes.end(), Json{{"owner", kOwner}, {"paused", true}}), changes.end());
}

// Linux cannot send iMessages: a reply that comes due goes to the owner with
// that reason, not with a permission that cannot be given here.
TEST(AutoReplyRoad, ADueReplyOnLinuxSaysThatIMessagesCannotBeSent) {
  TempFolder data{"auto-reply-road"};
  Service service;
  const std::int64_t now = static_cast<std::int64_t>(ostrel_account::now());
  seed_auto_replies(data.path(), service, now);
  const std::int64_t due = now + 600;
  EXPECT_EQ(worker(data.path(), held(kCancelled, kThread, now - 4'000, due))["inserted"], true);
  auto out = run_signed_in(data.path(), service,
                           {{{"clock", {{"now", due + 1}, {"minute", 600}}}},
                            command("auto_reply_tick", {{"expectedOwner", kOwner}, {"runtimeId", "codex"}}),
                            command("auto_reply_status", {{"expectedOwner", kOwner}})});
  ASSERT_FALSE(out.empty());
  const Json& status = out.back();
  ASSERT_TRUE(status.contains("ok")) << status;
  ASSERT_EQ(status["ok"]["items"].size(), 1u) << status;
  EXPECT_EQ(status["ok"]["items"][0]["state"], "needs_you");
  EXPECT_EQ(status["ok"]["items"][0]["reason"], "Sending iMessages is not available on Linux, so this was not sent");
}

// The harness on a home folder of the test's own, with the scripted Messages
// automation and recorded notifications.
class Harness : public ostrel::testing::HarnessLines {
 public:
  Harness(const TempFolder& home, const Service& service)
      : HarnessLines(home, service.issuer(), "",
                     {"--apple-events", "sent", "--message-waits-ms", "3000", "--notifications", "record"}) {}
};

TEST(AutoReplyRoad, ANewMessageIsDraftedHeldAndSentOnceAtItsDueTime) {
  using ostrel::testing::FakeModelServer;
  constexpr char kPeer[] = "+15550001";
  constexpr char kChat[] = "/v1/chat/completions";
  constexpr std::int64_t kAppleEpoch = 978'307'200;
  TempFolder home{"auto-reply-send-road"};
  const auto data = home.path() / "data";
  Service service;
  const std::int64_t now = static_cast<std::int64_t>(ostrel_account::now());
  const std::int64_t received = now - 4'000;
  {
    ostrel::testing::MessagesFixture chats(home.path());
    auto chat = chats.direct_chat(chats.handle(kPeer));
    ostrel::testing::run_statement(chats.db(), "UPDATE chat SET account_id='account-1' WHERE ROWID=?1", chat);
    chats.message(chat, {.text = "so cute", .from_me = 0, .date = received - kAppleEpoch});
  }
  seed_auto_replies(data, service, now);
  Json observed = worker(data, {{"command", "observe_replies"},
                                {"source", "imessage"},
                                {"observations",
                                 Json::array({{{"peer", kPeer}, {"personId", kPerson}, {"label", "Ana"},
                                               {"lastInboundAt", received}, {"lastOutboundAt", nullptr}}})},
                                {"now", now}});
  ASSERT_EQ(observed["opened"], 1) << observed;

  // The draft streams slowly, so a second tick meets the first one running;
  // the second check gets its own answer.
  FakeModelServer model;
  model.stream(kChat,
               {FakeModelServer::content_event("SUMMARY: React\nCONFIDENCE: high\nDRAFT:\n"),
                FakeModelServer::content_event("haha nice"), "data: [DONE]\n\n"},
               FakeModelServer::Framing::UntilClose, std::chrono::milliseconds(400));
  model.stream_when(kChat, "You are a safety check for Ostrel",
                    {FakeModelServer::content_event(
                         R"({"factual_claim": false, "commitment": false, "sensitive": false, "reason": ""})"),
                     "data: [DONE]\n\n"},
                    FakeModelServer::Framing::UntilClose);

  const Json tick = command("auto_reply_tick", {{"expectedOwner", kOwner}, {"runtimeId", "local"}, {"model", "m1"},
                                                {"localEndpoint", model.address()}});
  const Json status = command("auto_reply_status", {{"expectedOwner", kOwner}});
  auto clock = [](std::int64_t at) { return Json{{"clock", {{"now", at}, {"minute", 600}}}}; };
  Json one = tick, two = tick;
  one["id"] = 1;
  two["id"] = 2;

  Harness h(home, service);
  auto lines = signed_in(service);
  lines.push_back({{"access", {{"source", "messages"}, {"mode", "interact"}}}});
  lines.push_back(clock(now));
  ASSERT_EQ(h.send(lines).size(), lines.size());

  // The second tick goes in once the first one is drafting, so it meets
  // that tick running however slowly the harness reads its lines.
  h.write({one});
  const auto waited = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (model.requests().empty() && std::chrono::steady_clock::now() < waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  h.write({two});
  auto ticks = h.answers(2);
  if (ticks.size() != 2u) {
    h.finish();
    FAIL() << Json(ticks).dump() << Json(h.others).dump();
  }
  std::sort(ticks.begin(), ticks.end(), [](const Json& a, const Json& b) { return a["ok"].contains("busy") > b["ok"].contains("busy"); });
  EXPECT_EQ(ticks[0]["ok"], (Json{{"owner", kOwner}, {"busy", true}})) << ticks[0];
  EXPECT_EQ(ticks[1]["ok"]["held"], 1) << ticks[1];
  EXPECT_EQ(ticks[1]["ok"]["drafted"], true);
  auto answers = h.send({status});
  ASSERT_EQ(answers[0]["ok"]["items"].size(), 1u) << answers[0];
  const Json item = answers[0]["ok"]["items"][0];
  EXPECT_EQ(item["state"], "held") << item;
  EXPECT_EQ(item["dueAt"], now + 300);
  EXPECT_EQ(item["text"], "haha nice\n\u2014 sent by Ostrel");
  const std::string id = item["id"];
  std::vector<Json> notified;
  for (auto& n : h.take("notified")) {
    if (n["notified"]["id"].get<std::string>().starts_with("ostrel-auto-reply-")) notified.push_back(n);
  }
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0]["notified"]["id"], "ostrel-auto-reply-" + id);
  EXPECT_EQ(notified[0]["notified"]["category"], "ostrel-auto-reply");
  EXPECT_NE(notified[0]["notified"]["title"].get<std::string>().find("Ana"), std::string::npos);
  ASSERT_EQ(model.requests().size(), 2u);  // the draft and its second check

  // A second early nothing goes; at the due second exactly one send.
  answers = h.send({clock(now + 299), tick});
  EXPECT_EQ(answers[1]["ok"]["sent"], 0) << answers[1];
  EXPECT_TRUE(h.take("apple_event").empty());
  answers = h.send({clock(now + 300), tick, tick, status});
  EXPECT_EQ(answers[1]["ok"]["sent"], 1) << answers[1];
  EXPECT_EQ(answers[2]["ok"]["sent"], 0) << answers[2];
  EXPECT_EQ(answers[3]["ok"]["items"][0]["state"], "sent") << answers[3];
  auto sent = h.take("apple_event");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["apple_event"]["text"], "haha nice\n\u2014 sent by Ostrel");
  h.finish();
  EXPECT_EQ(worker(data, {{"command", "message_record"}, {"id", id}})["state"], "submitted");
}

}  // namespace
}  // namespace ostrel::auto_reply
