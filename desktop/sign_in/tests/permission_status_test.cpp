// What the permission status reports, from the slots alone.
#include <gtest/gtest.h>

#include "desktop/account/grants.h"
#include "desktop/account/owner_guard.h"
#include "desktop/sign_in/permission_commands.h"
#include "desktop/sign_in/tests/sign_in_fixture.h"

namespace {

using namespace ostrel;
using namespace ostrel::ostrel_account;
using namespace ostrel::sign_in_testing;
using json::Json;

struct StatusApp : SignInApp {
  void signed_in(std::vector<std::string> scopes) {
    ASSERT_TRUE(connect(main_sign_in()));
    Session s = *slot(kUserSlot);
    s.granted_scopes = std::move(scopes);
    ASSERT_TRUE(save_slot(app, kUserSlot, s));
  }
  void granted(const std::string& slot_name, const std::string& resource, std::vector<std::string> scopes,
               const std::string& sub = kAda) {
    Session s = *slot(kUserSlot);
    s.resource = resource;
    s.granted_scopes = std::move(scopes);
    s.user.sub = sub;
    s.expires_at = 1;  // long expired: expiry does not matter here
    ASSERT_TRUE(save_slot(app, slot_name, s));
  }
  std::expected<Json, std::string> status(std::string owner = kAda) {
    return run(ostrel_permission_status(app, owner));
  }
};

std::vector<std::string> words(const char* scope) { return scope_words(scope); }

TEST(PermissionStatus, ASignInWithTheDesktopSessionCarriesTheTools) {
  StatusApp t;
  t.signed_in({"openid", "desktop.session"});
  auto s = t.status();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, (Json{{"owner", kAda}, {"archive", false}, {"avatars", false}, {"contactSync", true},
                      {"goals", false}, {"interactions", false}, {"mail", false}, {"messages", false},
                      {"qa", false}, {"social", false}, {"tools", true}, {"toolsBuiltIn", true},
                      {"toolsReady", false}}));
}

TEST(PermissionStatus, EachGrantCountsOnlyForTheOwnerOnItsAddress) {
  struct Case {
    std::string name;
    std::function<void(StatusApp&)> arrange;
    Json expected;  // the keys that differ from all false
  };
  const Case cases[] = {
      {"a tools grant of the owner",
       [](StatusApp& t) { t.granted("ostrel-tools", t.tools(), words(kToolsScope)); },
       {{"tools", true}, {"toolsReady", true}, {"contactSync", true}}},
      {"a tools grant without desktop.actions",
       [](StatusApp& t) { t.granted("ostrel-tools", t.tools(), words("context.read context.write")); },
       {{"tools", true}, {"toolsReady", true}}},
      {"a mail grant on the API base", [](StatusApp& t) { t.granted("ostrel-mail", t.api(), {"mail.read"}); },
       Json::object()},
      {"a mail grant without mail.read", [](StatusApp& t) { t.granted("ostrel-mail", t.tools(), {"openid"}); },
       Json::object()},
      {"a mail grant", [](StatusApp& t) { t.granted("ostrel-mail", t.tools(), {"mail.read"}); }, {{"mail", true}}},
      {"another owner's archive", [](StatusApp& t) { t.granted("ostrel-archive", t.api(), {}, kBob); },
       Json::object()},
      {"every API-base grant",
       [](StatusApp& t) {
         t.granted("ostrel-archive", t.api(), {});
         t.granted("ostrel-social", t.api(), {});
         t.granted("ostrel-avatars", t.api(), {"avatars.write"});
         t.granted("ostrel-messages", t.api(), {"messages.write"});
         t.granted("ostrel-interactions", t.api(), {"context.write"});
       },
       {{"archive", true}, {"social", true}, {"avatars", true}, {"messages", true}, {"interactions", true}}},
      {"goals and qa on their endpoints",
       [](StatusApp& t) {
         t.granted("ostrel-goals", t.tools(), {});
         t.granted("ostrel-qa", t.service.issuer() + "/api/mcp/personal", {});
       },
       {{"goals", true}, {"qa", true}}},
  };
  for (const auto& c : cases) {
    StatusApp t;
    t.signed_in({"openid", "email"});
    c.arrange(t);
    Json expected = {{"owner", kAda}, {"archive", false}, {"avatars", false}, {"contactSync", false},
                     {"goals", false}, {"interactions", false}, {"mail", false}, {"messages", false},
                     {"qa", false}, {"social", false}, {"tools", false}, {"toolsBuiltIn", false},
                     {"toolsReady", false}};
    expected.update(c.expected);
    EXPECT_EQ(t.status().value_or(Json()), expected) << c.name;
  }
}

TEST(PermissionStatus, AnotherOwnerOrASignOutFailsInsteadOfAnsweringFalse) {
  StatusApp t;
  EXPECT_EQ(error_of(t.status()), kAccountChangedText);
  t.signed_in({"desktop.session"});
  EXPECT_EQ(error_of(t.status(kBob)), kAccountChangedText);
  t.secrets->read_failure = keychain::kInteractionNotAllowed;
  ASSERT_TRUE(clear_slot(t.app, "ostrel-mail"));  // a slot the cache no longer knows
  auto& cache = t.account().sessions;
  {
    std::lock_guard guard(t.account().cache_lock);
    cache.forget("ostrel-mail");
  }
  EXPECT_EQ(error_of(t.status()), "Ostrel saved sign-in requires keyring approval");
}

}  // namespace
