// The account's pages and documents end to end: the command harness with
// the real worker for the local copies, the fake account service for the
// data API and the stand-in browser for the pages.
#include <thread>

#include <gtest/gtest.h>

#include "desktop/sign_in/tests/harness_session.h"
#include "desktop/sign_in/tests/sign_in_fixture.h"

namespace {

using namespace ostrel;
using namespace ostrel::sign_in_testing;
using namespace std::chrono_literals;
using json::Json;
using Fake = ostrel::testing::FakeAccountService;

struct Signed {
  Fake service;
  ostrel::testing::FakeOAuth oauth{service};
  std::optional<HarnessSession> h;

  explicit Signed(const std::string& browser = "follow") {
    oauth.add_account({kAda, "ada@example.com", "ada", kAdaPassword});
    oauth.set_browser_account(kAda);
    oauth.set_tools_grant_status(404);  // keeps the sign-in's background work short
    h.emplace(std::vector<std::string>{"--account-service", service.issuer(), "--browser", "follow"});
    EXPECT_EQ(h->call("connect_ostrel_account")["ok"]["sub"], kAda);
    if (browser != "follow") {
      h->send({{"browser", browser}});
      h->answer();
    }
    h->settle();
  }
  Json call(const std::string& command, Json args = Json::object()) { return h->call(command, std::move(args)); }
  Json mine(Json args = Json::object()) {
    args["expectedOwner"] = kAda;
    return args;
  }
};

TEST(AccountCommandsHarness, PagesOpenInTheBrowser) {
  Signed s("hold");
  EXPECT_EQ(s.call("open_ostrel_page", {{"page", "integrations"}, {"integration", "linear"}}), (Json{{"ok", nullptr}}));
  EXPECT_EQ(s.h->opened(), s.service.issuer() + "/integrations?open=linear&desktop=web");
  EXPECT_EQ(s.call("open_ostrel_settings", {{"section", "privacy"}}), (Json{{"ok", nullptr}}));
  EXPECT_EQ(s.h->opened(), s.service.issuer() + "/home?settings=1&settingsTab=privacy");
  EXPECT_EQ(s.call("open_ostrel_page", {{"page", "calendar"}, {"integration", "x"}}),
            (Json{{"error", "Invalid integration destination"}}));
  s.h->send({{"browser", "fail"}});
  s.h->answer();
  EXPECT_EQ(s.call("open_ostrel_page", {{"page", "today"}}), (Json{{"error", "Could not open Ostrel in your browser"}}));
  EXPECT_EQ(s.call("open_ostrel_settings", {{"section", "profile"}}), (Json{{"error", "Could not open Ostrel settings"}}));
}

TEST(AccountCommandsHarness, CloudIntegrations) {
  Signed s;
  s.service.answer("GET", "/api/v1/integrations",
                   Fake::json(200, {{"connections", {{{"provider", "google"}, {"lastSync", "2026-03-01"}}}}}));
  EXPECT_EQ(s.call("cloud_integrations_status"),
            (Json{{"ok", {{"google", {{"connected", true}, {"lastSync", "2026-03-01"}}}}}}));
  s.service.answer("GET", "/api/v1/integrations", Fake::json(200, {{"partial", true}, {"connections", Json::array()}}));
  EXPECT_EQ(s.call("cloud_integrations_status"),
            (Json{{"error", "Connection list is partial. Manage connections on Ostrel web."}}));
  s.service.answer("GET", "/api/v1/integrations", Fake::json(503, Json::object()));
  EXPECT_EQ(s.call("cloud_integrations_status"), (Json{{"error", "Ostrel is temporarily unavailable"}}));
}

TEST(AccountCommandsHarness, ChatPreferencesAndTheAgentNameAreCleanedBothWays) {
  Signed s;
  s.service.on("GET", "/api/v1/desktop/chat-preferences", [](const Fake::Request&) {
    return Fake::json(200, {{"owner", kAda},
                            {"preferences", {{"mode", "Agent"}, {"runtime", "gpt"}, {"updatedAt", 1.5}, {"x", 1}}}});
  });
  EXPECT_EQ(s.call("ostrel_chat_preferences", s.mine()),
            (Json{{"ok", {{"status", "ok"},
                          {"preferences", {{"efforts", Json::object()}, {"mode", "auto"}, {"models", Json::object()},
                                           {"updatedAt", 0}}}}}}));

  s.service.on("PUT", "/api/v1/desktop/chat-preferences", [](const Fake::Request& r) {
    Json sent = Json::parse(r.body);
    return Fake::json(200, {{"owner", kAda}, {"preferences", sent["preferences"]}});
  });
  Json update = {{"mode", "plan"}, {"models", {{"codex", std::string(121, 'm')}, {"claude", "opus"}}}, {"secret", 1}};
  auto saved = s.call("ostrel_chat_preferences", s.mine({{"update", update}}));
  EXPECT_EQ(saved["ok"]["preferences"]["mode"], "plan");
  EXPECT_EQ(saved["ok"]["preferences"]["models"], (Json{{"claude", "opus"}}));
  Json sent = Json::parse(s.service.requests_to("PUT", "/api/v1/desktop/chat-preferences").back().body);
  EXPECT_FALSE(sent["preferences"].contains("secret"));

  EXPECT_EQ(s.call("ostrel_chat_preferences", s.mine({{"update", "plan"}})),
            (Json{{"error", "Invalid chat preferences"}}));
  EXPECT_EQ(s.service.requests_to("PUT", "/api/v1/desktop/chat-preferences").size(), 1u);

  s.service.answer("GET", "/api/v1/desktop/agent-name", Fake::json(404, Json::object()));
  EXPECT_EQ(s.call("ostrel_agent_name", s.mine()), (Json{{"ok", {{"status", "unavailable"}}}}));
  s.service.answer("GET", "/api/v1/desktop/agent-name", Fake::json(500, Json::object()));
  EXPECT_EQ(s.call("ostrel_agent_name", s.mine({{"update", nullptr}})),
            (Json{{"error", "Ostrel could not sync the agent name (HTTP 500)"}}));
  EXPECT_EQ(s.call("ostrel_agent_name", s.mine({{"update", {{"name", 5}}}})), (Json{{"error", "Invalid agent name"}}));
  s.service.on("PUT", "/api/v1/desktop/agent-name", [](const Fake::Request& r) {
    return Fake::json(200, {{"owner", kAda}, {"agentName", Json::parse(r.body)["agentName"]}});
  });
  EXPECT_EQ(s.call("ostrel_agent_name", s.mine({{"update", {{"name", "  Ostrel   Bot "}, {"updatedAt", 7}}}})),
            (Json{{"ok", {{"status", "ok"}, {"agentName", {{"name", nullptr}, {"updatedAt", 7}}}}}}));
  EXPECT_EQ(s.call("ostrel_agent_name", {{"expectedOwner", "someone else"}}), (Json{{"error", "Ostrel account changed"}}));
}

TEST(AccountCommandsHarness, TheProfilePictureIsKeptAndServedWhenTheServiceIsDown) {
  Signed s;
  s.service.answer("GET", "/api/v1/desktop/profile",
                   Fake::json(200, {{"owner_id", kAda}, {"profile_image_url", "https://img.example/ada.png"}}));
  EXPECT_EQ(s.call("fetch_ostrel_profile_avatar", s.mine()),
            (Json{{"ok", {{"owner", kAda}, {"profileAvatar", "https://img.example/ada.png"}, {"source", "cloud"},
                          {"localCacheAvailable", true}}}}));

  s.service.answer("GET", "/api/v1/desktop/profile", Fake::json(503, Json::object()));
  Json kept = s.call("fetch_ostrel_profile_avatar", s.mine())["ok"];
  EXPECT_EQ(kept["profileAvatar"], "https://img.example/ada.png");
  EXPECT_TRUE(kept["fetchedAt"].is_number());
  EXPECT_FALSE(kept.contains("source"));

  s.service.answer("GET", "/api/v1/desktop/profile",
                   Fake::json(200, {{"owner_id", kAda}, {"profile_image_url", "http://img.example/ada.png"}}));
  EXPECT_EQ(s.call("fetch_ostrel_profile_avatar", s.mine())["ok"]["profileAvatar"], nullptr);
  s.service.answer("GET", "/api/v1/desktop/profile", Fake::json(200, {{"owner_id", "owner-bob"}}));
  EXPECT_EQ(s.call("fetch_ostrel_profile_avatar", s.mine()), (Json{{"error", "Ostrel account changed"}}));
  EXPECT_EQ(s.call("fetch_ostrel_profile_avatar", {{"expectedOwner", "owner-bob"}}),
            (Json{{"error", "Ostrel account changed"}}));
}

TEST(AccountCommandsHarness, TheLifeContextIsKeptAndServedWhenTheServiceIsDown) {
  Signed s;
  EXPECT_EQ(s.call("load_cached_ostrel_life_context", s.mine()), (Json{{"ok", nullptr}}));
  Json context = {{"people", {{"count", 3}}}};
  s.service.answer("GET", "/api/v1/context", Fake::json(200, {{"context", context}}));
  Json fresh = s.call("fetch_ostrel_life_context")["ok"];
  EXPECT_EQ(fresh["context"], context);
  EXPECT_EQ(fresh["owner"], kAda);
  EXPECT_EQ(fresh["source"], "cloud");
  EXPECT_EQ(fresh["displayAvatars"], nullptr);
  EXPECT_EQ(fresh["localCacheAvailable"], true);

  Json kept = s.call("load_cached_ostrel_life_context", s.mine())["ok"];
  EXPECT_EQ(kept["context"], context);
  EXPECT_EQ(kept["source"], "local_cache");

  s.service.answer("GET", "/api/v1/context", Fake::json(503, Json::object()));
  EXPECT_EQ(s.call("fetch_ostrel_life_context")["ok"], kept);
  s.service.answer("GET", "/api/v1/context", Fake::json(200, {{"display_avatars", Json::object()}}));
  EXPECT_EQ(s.call("fetch_ostrel_life_context"), (Json{{"error", "Missing life context"}}));
  s.service.answer("GET", "/api/v1/context", Fake::json(403, Json::object()));
  EXPECT_EQ(s.call("fetch_ostrel_life_context"),
            (Json{{"error", "Ostrel access needs reconnecting (HTTP 403). Your saved data is preserved."}}));

  EXPECT_EQ(s.call("load_cached_ostrel_life_context", {{"expectedOwner", "owner-bob"}}),
            (Json{{"error", "Ostrel account changed"}}));
  ASSERT_EQ(s.call("disconnect_ostrel_account")["ok"], true);
  EXPECT_EQ(s.call("fetch_ostrel_life_context"), (Json{{"error", "Connect your Ostrel account first"}}));
}

}  // namespace
