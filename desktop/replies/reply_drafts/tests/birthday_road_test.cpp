// A birthday card's Write draft through the command harness, with the
// arguments the interface sends for each runtime choice: the owner's local
// model writes the draft from the contact's record, and a call that nests
// the runtime's members instead of giving them is refused by the router.
#include <gtest/gtest.h>

#include "desktop/data/tests/signed_in_harness.h"
#include "testing/fake_model_server.h"

namespace ostrel::reply_drafts {
namespace {

using namespace ostrel_data::testing;
using ostrel::testing::FakeModelServer;
using ostrel::testing::TempFolder;

constexpr char kChat[] = "/v1/chat/completions";
constexpr char kLea[] = "0b3c1f0e-8a4d-4c52-9e7e-2f1d3a4b5c6d";

TEST(BirthdayRoad, WriteDraftAsTheCardAsksForIt) {
  TempFolder data{"store"};
  Service service;
  service.answer("GET", std::string("/api/v1/desktop/contacts/") + kLea,
                 Service::json(200, {{"owner_id", kOwner},
                                     {"person", {{"id", kLea}, {"name", "Lea Park"}, {"relationship", "climbing friend"}}}}));
  FakeModelServer model;
  model.stream(kChat,
               {FakeModelServer::content_event("SUMMARY: Lea's birthday\nDRAFT:\nHappy birthday, Lea!"), "data: [DONE]\n\n"},
               FakeModelServer::Framing::UntilClose);
  // The members of the owner's local model choice, as the interface spreads them into the call.
  const Json runtime = {{"runtimeId", "local"}, {"model", "m1"}, {"localEndpoint", model.address() + "/v1"}};
  auto card = [&](Json extra) {
    Json args = {{"expectedOwner", kOwner}, {"personId", kLea}, {"days", 1}, {"age", 36}};
    for (auto& [key, value] : extra.items()) args[key] = value;
    return command("draft_birthday_message", std::move(args));
  };
  Json spread = runtime;
  Json background = runtime;
  background["background"] = true;
  auto out = run_signed_in(data.path(), service, {card(spread), card(background), card({{"runtimeArgs", runtime}})});
  ASSERT_EQ(out.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(out[i].contains("ok")) << out[i];
    EXPECT_EQ(out[i]["ok"]["owner"], kOwner);
    EXPECT_EQ(out[i]["ok"]["personId"], kLea);
    EXPECT_EQ(out[i]["ok"]["draft"], "Happy birthday, Lea!");
    EXPECT_EQ(out[i]["ok"]["channel"], false);
    EXPECT_EQ(out[i]["ok"]["saved"], false);
  }
  EXPECT_EQ(out[2], Json({{"error",
                           "invalid args `runtimeId` for command `draft_birthday_message`: command "
                           "draft_birthday_message missing required key runtimeId"}}));
  auto asked = model.requests();
  ASSERT_EQ(asked.size(), 2u);
  auto body = json::parse_strict(asked[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["model"], "m1");
  EXPECT_NE(json::dump((*body)["messages"]).find("Lea Park"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::reply_drafts
