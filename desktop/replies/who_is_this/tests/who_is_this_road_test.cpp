// The who-is-this command as the interface sends it, through the command
// harness: a person without a relationship note comes with the note null or
// left out, and the owner's local model is still asked.
#include <gtest/gtest.h>

#include "desktop/data/tests/signed_in_harness.h"
#include "testing/fake_model_server.h"
#include "testing/imessage_fixture.h"

namespace ostrel::who_is_this {
namespace {

using namespace ostrel_data::testing;
using ostrel::testing::FakeModelServer;
using ostrel::testing::MessagesFixture;
using ostrel::testing::TempFolder;

constexpr char kChat[] = "/v1/chat/completions";
constexpr char kPeer[] = "+15550001";

TEST(WhoIsThisRoad, APersonWithoutANoteStillReachesTheModel) {
  TempFolder data{"store"};
  MessagesFixture messages(data.path());
  messages.message(messages.direct_chat(messages.handle(kPeer)), MessagesFixture::Message{.text = "hey it's Maya"});
  Service service;
  FakeModelServer model;
  const std::string answer = R"({"candidates":[{"id":"c1","reason":"said it is Maya"}]})";
  model.stream(kChat, {FakeModelServer::content_event(answer), "data: [DONE]\n\n"}, FakeModelServer::Framing::UntilClose);

  auto suggest = [&](Json person) {
    return command("who_is_this_suggest", {{"expectedOwner", kOwner}, {"source", "messages"}, {"peer", kPeer},
                                           {"runtimeId", "local"}, {"model", "m1"}, {"localEndpoint", model.address()},
                                           {"candidates", Json::array({std::move(person)})}});
  };
  struct Case {
    const char* name;
    Json person;
  };
  const Case cases[] = {
      {"relationship null", {{"id", "c1"}, {"name", "Maya"}, {"relationship", nullptr}}},
      {"relationship left out", {{"id", "c1"}, {"name", "Maya"}}},
      {"relationship given", {{"id", "c1"}, {"name", "Maya"}, {"relationship", "climbing friend"}}},
  };
  std::vector<Json> lines = {{{"access", {{"source", "messages"}, {"mode", "read_only"}}}}};
  for (const auto& c : cases) lines.push_back(suggest(c.person));
  auto out = run_signed_in(data.path(), service, lines);
  ASSERT_EQ(out.size(), 1 + std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Json& reply = out[1 + i];
    ASSERT_TRUE(reply.contains("ok")) << cases[i].name << ": " << reply;
    EXPECT_EQ(reply["ok"]["owner"], kOwner) << cases[i].name;
    EXPECT_EQ(reply["ok"]["suggestions"],
              Json::array({{{"personId", "c1"}, {"name", "Maya"}, {"reason", "said it is Maya"}}}))
        << cases[i].name;
  }
  EXPECT_EQ(model.requests().size(), std::size(cases));

  // A wrong kind is still refused by the router.
  auto wrong = run_signed_in(data.path(), service, {suggest({{"id", "c1"}, {"name", "Maya"}, {"relationship", 3}})});
  ASSERT_EQ(wrong.size(), 1u);
  EXPECT_TRUE(wrong[0].value("error", "").starts_with("invalid args `candidates`")) << wrong[0];
}

}  // namespace
}  // namespace ostrel::who_is_this
