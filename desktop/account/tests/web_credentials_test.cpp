#include "desktop/account/web_credentials.h"

#include <gtest/gtest.h>

namespace ostrel::ostrel_account {
namespace {

using json::Json;

TEST(WebCredentials, AreReadFromAnObjectOrAnArray) {
  struct Case {
    const char* name;
    const char* text;
    bool readable;
  };
  const Case cases[] = {
      {"object", R"({"owner":"o","cookies":[{"name":"ostrel-auth","value":"v"}],"logoutToken":"t","x":1})", true},
      {"arrays", R"(["o",[["ostrel-auth","v"]],"t"])", true},
      {"cookie member skipped", R"({"owner":"o","cookies":[{"name":"n","value":"v","path":"/"}],"logoutToken":"t"})", true},
      {"cookie without value", R"({"owner":"o","cookies":[{"name":"n"}],"logoutToken":"t"})", false},
      {"no logout token", R"({"owner":"o","cookies":[]})", false},
      {"owner not text", R"({"owner":1,"cookies":[],"logoutToken":"t"})", false},
      {"array too long", R"(["o",[],"t","x"])", false},
      {"empty cookies", R"({"owner":"o","cookies":[],"logoutToken":"t"})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_web_credentials(*json::parse_strict(c.text)).has_value(), c.readable) << c.name;
  }
}

TEST(WebCredentials, AreUsedOnlyForTheSignedInOwnerWithWellFormedCookies) {
  auto make = [](std::string owner, std::vector<WebCookie> cookies, std::string token) {
    WebCredentials c;
    c.owner = std::move(owner);
    c.cookies = std::move(cookies);
    c.logout_token = std::move(token);
    return c;
  };
  std::vector<WebCookie> good = {{"ostrel-auth", "abc"}, {"ostrel-auth.0", "def"}, {"ostrel-auth.12", "g"}};
  EXPECT_TRUE(valid_web_credentials(make("o", good, "t"), "o"));
  EXPECT_FALSE(valid_web_credentials(make("o", good, "t"), "O"));
  EXPECT_FALSE(valid_web_credentials(make("o", {}, "t"), "o"));
  EXPECT_FALSE(valid_web_credentials(make("o", good, ""), "o"));
  EXPECT_FALSE(valid_web_credentials(make("o", good, std::string(16'384, 't')), "o"));
  EXPECT_FALSE(valid_web_credentials(make("o", std::vector<WebCookie>(17, {"ostrel-auth", "v"}), "t"), "o"));
  for (const char* name : {"ostrel-auth.", "ostrel-auth.x", "other", "ostrel-auth1"}) {
    EXPECT_FALSE(valid_web_credentials(make("o", {{name, "v"}}, "t"), "o")) << name;
  }
  for (std::string value : {std::string(), std::string("a b"), std::string("a;b"), std::string("a\"b"),
                            std::string(8193, 'v')}) {
    EXPECT_FALSE(valid_web_credentials(make("o", {{"ostrel-auth", value}}, "t"), "o")) << value;
  }
}

}  // namespace
}  // namespace ostrel::ostrel_account
