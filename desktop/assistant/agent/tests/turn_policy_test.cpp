// A turn's instructions say whether chat may read Gmail from the owner's own
// stored mail grant, as the owner left it with "Allow Gmail in chat".
#include "desktop/assistant/agent/turn_task.h"

#include <gtest/gtest.h>

#include "desktop/account/tests/account_fixture.h"
#include "desktop/account/keychain.h"

namespace ostrel::ostrel_agent {
namespace {

using ostrel_account::testing::AccountApp;
using ostrel_account::testing::session_for;

constexpr char kIssuer[] = "https://id.example";
constexpr char kMailEndpoint[] = "https://id.example/api/mcp";

PolicyInputs protocol_turn() {
  PolicyInputs inputs;
  inputs.acp = true;
  inputs.runtime = "claude";
  inputs.build = {"/src/ostrel", std::nullopt, "1.2.3"};
  return inputs;
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(TurnPolicy, GmailInChatFollowsTheOwnersOwnMailGrant) {
  struct Case {
    const char* name;
    std::optional<ostrel_account::Session> grant;
    bool allowed;
  };
  const Case cases[] = {
      {"no mail grant", std::nullopt, false},
      {"the owner's mail grant", session_for("owner-1", kMailEndpoint, {"mail.read"}, 1), true},
      {"another owner's mail grant", session_for("owner-2", kMailEndpoint, {"mail.read"}, 1), false},
      {"a grant without mail.read", session_for("owner-1", kMailEndpoint, {"openid"}, 1), false},
      {"a grant for another resource", session_for("owner-1", "https://id.example/api/v1", {"mail.read"}, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountApp t(kIssuer);
    if (c.grant) t.store("ostrel-mail", *c.grant);
    ComposedPolicy policy = compose_policy(protocol_turn(), policy_services(t.app, "owner-1"));
    EXPECT_EQ(policy.gmail_in_chat, c.allowed);
    EXPECT_TRUE(has(policy.instructions, c.allowed ? kGmailAllowedPolicy : kGmailBlockedPolicy));
    EXPECT_FALSE(has(policy.instructions, c.allowed ? kGmailBlockedPolicy : kGmailAllowedPolicy));
  }
}

TEST(TurnPolicy, AnUnreadableMailGrantKeepsGmailOutOfChat) {
  AccountApp t(kIssuer);
  t.store("ostrel-mail", session_for("owner-1", kMailEndpoint, {"mail.read"}, 1));
  t.secrets->read_failure = keychain::kInteractionNotAllowed;
  PolicyServices services = policy_services(t.app, "owner-1");
  EXPECT_FALSE(services.mail_grant_ready().has_value());
  EXPECT_FALSE(compose_policy(protocol_turn(), services).gmail_in_chat);
}

}  // namespace
}  // namespace ostrel::ostrel_agent
