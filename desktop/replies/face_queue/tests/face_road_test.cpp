// The persona faces through the command harness with the real worker, a
// Messages database under the home folder and the owner's local model (the
// fake model server): a public draft queued with its signature, a message
// arriving mid-turn, a face change before the send, and the background
// tick outside quiet hours with one notification per draft, also across a
// pause.
#include <gtest/gtest.h>

#include "desktop/data/tests/signed_in_harness.h"
#include "testing/fake_model_server.h"
#include "testing/fixture_database.h"
#include "testing/harness_lines.h"
#include "testing/messages_fixtures.h"

namespace ostrel::face_queue {
namespace {

using namespace ostrel_data::testing;
using ostrel::testing::FakeModelServer;
using ostrel::testing::TempFolder;

constexpr char kPeer[] = "+15550001";
constexpr char kChat[] = "/v1/chat/completions";
constexpr std::int64_t kAppleEpoch = 978'307'200;
constexpr char kSignature[] = "\n\n\u2014 Ostrel (AI)";

Json command(const std::string& name, Json args) { return {{"command", name}, {"args", std::move(args)}}; }
Json clock(std::int64_t at, std::int64_t minute) { return Json{{"clock", {{"now", at}, {"minute", minute}}}}; }

class Harness : public ostrel::testing::HarnessLines {
 public:
  Harness(const TempFolder& home, const Service& service)
      : HarnessLines(home, service.issuer(), "ostrel-face-activity",
                     {"--apple-events", "sent", "--message-waits-ms", "3000", "--notifications", "record"},
                     {"TZ=UTC"}) {}
};

// A home folder with one incoming iMessage and a public face that answers
// its conversation, at revision 3.
struct Road {
  TempFolder home{"face-road"};
  fs::path data = home.path() / "data";
  Service service;
  std::int64_t now = static_cast<std::int64_t>(ostrel_account::now());
  ostrel::testing::MessagesFixture chats{home.path()};
  std::int64_t chat = 0;
  std::string thread;
  FakeModelServer model;

  explicit Road(bool disclosure = true) {
    chat = chats.direct_chat(chats.handle(kPeer));
    ostrel::testing::run_statement(chats.db(), "UPDATE chat SET account_id='account-1' WHERE ROWID=?1", chat);
    chats.message(chat, {.text = "Where are you based?", .from_me = 0, .date = now - 4'000 - kAppleEpoch});
    auto first = run_signed_in(data, service, {command("clone_face_pending", {{"expectedOwner", kOwner}})});
    EXPECT_TRUE(first.size() == 1u && first[0].contains("ok")) << Json(first);
    thread = worker(data, {{"command", "reply_thread_id"}, {"source", "imessage"}, {"peer", kPeer}})["threadId"];
    Json profile{{"bio", "I build boats."}, {"faqs", {{{"question", "Where?"}, {"answer", "Oslo"}}}}, {"links", Json::array()}};
    for (Json a : {Json{{"operation", "profile"}, {"args", {{"revision", 0}, {"profile", profile}}}},
                   Json{{"operation", "audience"},
                        {"args", {{"revision", 1}, {"audience", {{"threadId", thread}, {"peer", kPeer}, {"allowed", true}}}}}},
                   Json{{"operation", "enabled"}, {"args", {{"revision", 2}, {"enabled", true}}}}}) {
      a["command"] = "public_face";
      EXPECT_FALSE(worker(data, a).is_null());
    }
    if (!disclosure) {
      worker(data, {{"command", "public_face"},
                    {"operation", "disclosure"},
                    {"args", {{"revision", 3}, {"disclosure", false}, {"acknowledged", true}}}});
    }
    model.stream(kChat, {FakeModelServer::content_event(R"({"decision":"answer","fact_ids":["faq_0"]})"), "data: [DONE]\n\n"},
                 FakeModelServer::Framing::UntilClose);
  }

  std::vector<Json> start(Harness& h, std::int64_t minute = 600) {
    auto lines = signed_in(service);
    lines.push_back({{"access", {{"source", "messages"}, {"mode", "interact"}}}});
    lines.push_back(clock(now, minute));
    return h.send(lines);
  }

  Json draft(std::int64_t revision, bool background = false) const {
    return command("public_face_draft", {{"expectedOwner", kOwner}, {"peer", kPeer}, {"revision", revision},
                                         {"runtimeId", "local"}, {"model", "m1"}, {"localEndpoint", model.address()},
                                         {"background", background}});
  }
  Json tick() const {
    return command("clone_face_tick", {{"expectedOwner", kOwner}, {"runtimeId", "local"}, {"model", "m1"},
                                       {"localEndpoint", model.address()}});
  }
  Json queued(std::int64_t revision) const {
    return command("clone_face_queued_draft",
                   {{"expectedOwner", kOwner}, {"face", "public"}, {"peer", kPeer}, {"revision", revision}});
  }
};

std::vector<Json> face_notifications(Harness& h) {
  std::vector<Json> out;
  for (auto& n : h.take("notified")) {
    if (n["notified"]["title"].get<std::string>().starts_with("Ostrel clone")) out.push_back(n["notified"]);
  }
  return out;
}

TEST(FaceRoad, APublicDraftIsQueuedWithItsSignature) {
  for (bool disclosure : {true, false}) {
    Road road(disclosure);
    Harness h(road.home, road.service);
    road.start(h);
    const std::int64_t revision = disclosure ? 3 : 4;
    auto answers = h.send({road.draft(revision), road.queued(revision)});
    ASSERT_EQ(answers.size(), 2u);
    const Json drafted = answers[0]["ok"];
    ASSERT_TRUE(drafted.is_object()) << answers[0];
    EXPECT_EQ(drafted["draft"], disclosure ? std::string("Oslo") + kSignature : std::string("Oslo"));
    EXPECT_EQ(drafted["threadId"], road.thread);
    EXPECT_FALSE(drafted.contains("face"));
    EXPECT_EQ(answers[1]["ok"]["draft"]["draftId"], drafted["draftId"]) << answers[1];
    EXPECT_FALSE(h.events.empty());
    // Asked for by the owner, so no notification is owed and the tick passes it by.
    answers = h.send({road.tick()});
    EXPECT_EQ(answers[0]["ok"], Json({{"owner", kOwner}, {"drafted", false}})) << answers[0];
    EXPECT_TRUE(face_notifications(h).empty());
    EXPECT_EQ(road.model.requests().size(), 1u);
    h.finish();
  }
}

// The conversation cannot be read again after the model's turn: that is
// what the owner is told, not that the conversation changed.
TEST(FaceRoad, AConversationThatCannotBeReadAgainIsToldAsThat) {
  Road road;
  const fs::path database = road.chats.database();
  road.model.before_answer(kChat, [&] { fs::rename(database, database.string() + ".away"); });
  Harness h(road.home, road.service);
  road.start(h);
  auto answers = h.send({road.draft(3)});
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].contains("error")) << answers[0];
  EXPECT_EQ(answers[0]["error"].get<std::string>().rfind("Source database unavailable", 0), 0u) << answers[0];
  h.finish();
}

TEST(FaceRoad, AMessageArrivingMidTurnStopsTheDraft) {
  Road road;
  road.model.before_answer(kChat, [&] {
    road.chats.message(road.chat, {.text = "Hello?", .from_me = 0, .date = road.now - 100 - kAppleEpoch});
  });
  Harness h(road.home, road.service);
  road.start(h);
  auto answers = h.send({road.draft(3), road.queued(3)});
  EXPECT_EQ(answers[0], Json({{"error", "The conversation changed. Write a fresh Public draft."}}));
  EXPECT_EQ(answers[1]["ok"]["draft"], nullptr);
  h.finish();
}

TEST(FaceRoad, AFaceChangeBeforeTheSendSendsNothing) {
  Road road;
  Harness h(road.home, road.service);
  road.start(h);
  auto answers = h.send({road.draft(3)});
  const Json drafted = answers[0]["ok"];
  ASSERT_TRUE(drafted.is_object()) << answers[0];
  answers = h.send({command("public_face_prepare", {{"expectedOwner", kOwner}, {"peer", kPeer}, {"revision", 3},
                                                    {"text", drafted["draft"]}, {"draftId", drafted["draftId"]}})});
  ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
  const Json prepared = answers[0]["ok"];
  const std::string id = prepared.contains("id") ? prepared["id"].get<std::string>() : prepared["draft"]["id"].get<std::string>();
  EXPECT_EQ(prepared.value("publicFace", Json())["revision"], 3) << prepared;
  answers = h.send({command("public_face_configure", {{"expectedOwner", kOwner}, {"operation", "enabled"},
                                                      {"args", {{"revision", 3}, {"enabled", true}}}}),
                    command("confirm_local_message", {{"expectedOwner", kOwner}, {"id", id}})});
  EXPECT_EQ(answers[0]["ok"]["revision"], 4) << answers[0];
  EXPECT_EQ(answers[1].value("ok", Json()).value("state", Json()), "cancelled") << answers[1];
  EXPECT_TRUE(h.take("apple_event").empty()) << answers[1];
  h.finish();
  EXPECT_NE(worker(road.data, {{"command", "message_record"}, {"id", id}})["state"], "submitted");
}

TEST(FaceRoad, TheTickDraftsOutsideQuietHoursAndNotifiesOnce) {
  Road road;
  Harness h(road.home, road.service);
  road.start(h, 7 * 60 + 59);
  auto answers = h.send({road.tick()});
  EXPECT_EQ(answers[0]["ok"], Json({{"owner", kOwner}, {"drafted", false}})) << answers[0];
  EXPECT_TRUE(road.model.requests().empty());
  answers = h.send({clock(road.now, 8 * 60), road.tick(), road.tick()});
  EXPECT_EQ(answers[1]["ok"], Json({{"owner", kOwner}, {"drafted", true}})) << answers[1];
  EXPECT_EQ(answers[2]["ok"], Json({{"owner", kOwner}, {"drafted", false}})) << answers[2];
  auto shown = face_notifications(h);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], std::string("Ostrel clone \u00b7 ") + kPeer);
  EXPECT_EQ(shown[0]["body"], "A clone draft is ready in Reply suggestions. Review it before confirming any send.");
  EXPECT_EQ(road.model.requests().size(), 1u);
  h.finish();
}

TEST(FaceRoad, AnOwedNotificationWaitsOutAPause) {
  Road road;
  Harness h(road.home, road.service);
  road.start(h);
  // A background draft owes its notification.
  auto answers = h.send({road.draft(3, true), {{"menu", "ostrel-auto-reply-pause"}}, road.tick()});
  ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
  EXPECT_EQ(answers[2]["ok"], Json({{"owner", kOwner}, {"drafted", false}})) << answers[2];
  EXPECT_TRUE(face_notifications(h).empty());
  answers = h.send({{{"menu", "ostrel-auto-reply-pause"}}, road.tick(), road.tick()});
  EXPECT_EQ(answers[1]["ok"], Json({{"owner", kOwner}, {"notified", true}, {"drafted", false}})) << answers[1];
  EXPECT_EQ(answers[2]["ok"], Json({{"owner", kOwner}, {"drafted", false}})) << answers[2];
  EXPECT_EQ(face_notifications(h).size(), 1u);
  h.finish();
}

TEST(FaceRoad, AReviewedCloneReplyIsSentOnceAgainstItsContext) {
  Road road;
  // The conversation moves from the public face to the friends face.
  for (Json a : {Json{{"operation", "audience"},
                      {"args", {{"revision", 0}, {"audience", {{"threadId", road.thread}, {"peer", kPeer}, {"allowed", true}}}}}},
                 Json{{"operation", "enabled"}, {"args", {{"revision", 1}, {"enabled", true}}}}}) {
    a["command"] = "clone_face";
    a["face"] = "friends";
    EXPECT_FALSE(worker(road.data, a).is_null());
  }
  road.model.stream(kChat, {FakeModelServer::content_event(R"({"decision":"answer","fact_ids":["faq_0"]})"), "data: [DONE]\n\n"},
                    FakeModelServer::Framing::UntilClose);
  Harness h(road.home, road.service);
  road.start(h);
  auto answers = h.send({command("clone_face_draft", {{"expectedOwner", kOwner}, {"face", "friends"}, {"peer", kPeer},
                                                      {"revision", 2}, {"runtimeId", "local"}, {"model", "m1"},
                                                      {"localEndpoint", road.model.address()}})});
  const Json drafted = answers[0]["ok"];
  ASSERT_TRUE(drafted.is_object()) << answers[0];
  EXPECT_EQ(drafted["draft"], std::string("hey") + kSignature);
  EXPECT_EQ(drafted["face"], "friends");
  Json prepare = command("clone_face_prepare", {{"expectedOwner", kOwner}, {"face", "friends"}, {"peer", kPeer},
                                                {"revision", 2}, {"text", drafted["draft"]},
                                                {"contextHash", drafted["contextHash"]}, {"draftId", drafted["draftId"]}});
  Json stale = prepare;
  stale["args"]["contextHash"] = std::string(64, '0');
  answers = h.send({stale, prepare, command("clone_face_pending", {{"expectedOwner", kOwner}})});
  EXPECT_EQ(answers[0], Json({{"error", "Shared context changed. Write a fresh draft."}}));
  ASSERT_TRUE(answers[1].contains("ok")) << answers[1];
  EXPECT_EQ(answers[2]["ok"]["items"],
            Json({{{"face", "friends"}, {"peer", kPeer}, {"threadId", road.thread}, {"revision", 2}}}));
  const std::string id = answers[1]["ok"]["draft"]["id"];
  EXPECT_EQ(answers[1]["ok"]["cloneFace"]["contextHash"], drafted["contextHash"]);
  answers = h.send({command("confirm_local_message", {{"expectedOwner", kOwner}, {"id", id}}),
                    command("clone_face_wrap", {{"expectedOwner", kOwner}, {"face", "friends"},
                                                {"threadId", road.thread}, {"wrapped", true}}),
                    command("clone_face_pending", {{"expectedOwner", kOwner}})});
  auto sent = h.take("apple_event");
  ASSERT_EQ(sent.size(), 1u) << answers[0];
  EXPECT_EQ(sent[0]["apple_event"]["text"], std::string("hey") + kSignature);
  EXPECT_EQ(answers[1]["ok"]["wrapped"], true) << answers[1];
  EXPECT_EQ(answers[2]["ok"]["items"], Json::array());
  h.finish();
  EXPECT_EQ(worker(road.data, {{"command", "message_record"}, {"id", id}})["state"], "submitted");
}

}  // namespace
}  // namespace ostrel::face_queue
