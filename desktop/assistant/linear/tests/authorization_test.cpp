#include "desktop/assistant/linear/authorization.h"

#include <gtest/gtest.h>

namespace ostrel::linear {
namespace {

TEST(LinearAuthorizationAddress, OnlyLinearsOwnAuthorizationPageIsAccepted) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://mcp.linear.app/authorize", true},
      {"https://mcp.linear.app/authorize?client_id=x&state=y#f", true},
      {"https://mcp.linear.app:443/authorize", true},
      {"https://MCP.Linear.App/authorize", true},
      {"https://mcp.linear.app:8443/authorize", false},
      {"https://user@mcp.linear.app/authorize", false},
      {"https://user:pw@mcp.linear.app/authorize", false},
      {"https://mcp.linear.app/authorize/", false},
      {"https://mcp.linear.app/Authorize", false},
      {"https://mcp.linear.app/token", false},
      {"http://mcp.linear.app/authorize", false},
      {"https://mcp.linear.app.example.com/authorize", false},
      {"https://linear.app/authorize", false},
      {"file:///authorize", false},
      {"mcp.linear.app/authorize", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(authorization_url(kDefaultLinearHost, c.url), c.accepted) << c.url;
  EXPECT_TRUE(authorization_url("linear.example.test", "https://linear.example.test/authorize"));
  EXPECT_FALSE(authorization_url("linear.example.test", "https://mcp.linear.app/authorize"));
}

}  // namespace
}  // namespace ostrel::linear
