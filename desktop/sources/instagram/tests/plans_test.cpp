#include "desktop/sources/instagram/plans.h"

#include <gtest/gtest.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/sources/instagram/tests/instagram_app.h"
#include "testing/temp_folder.h"

namespace ostrel::instagram {
namespace {

using json::Json;

constexpr char kOwner[] = "owner-1";
constexpr char kAccount[] = "4242";

Json plan(std::string id, std::int64_t version = 0) {
  return Json{{"id", std::move(id)},
              {"kind", "post"},
              {"caption", "hello"},
              {"archived", false},
              {"version", version},
              {"scheduledAt", nullptr},
              {"media", Json::array({Json{{"assetId", "a-1"},
                                          {"thumbnail", "data:image/jpeg;base64,QUJD"},
                                          {"filename", "a.jpg"}}})}};
}

// The real local worker on a store of its own.
struct PlansTest : ::testing::Test {
  ostrel::testing::TempFolder data{"instagram-plans"};
  ostrel_account::testing::AccountApp t{std::nullopt, data.path(), local_store::testing::bin_dir()};

  void SetUp() override {
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, "r", {}, ostrel_account::now() + 3600));
  }
  std::expected<Json, std::string> plans(std::string operation, std::optional<std::string> id = std::nullopt,
                                         std::optional<Json> body = std::nullopt, std::string account = kAccount,
                                         std::string owner = kOwner) {
    return t.run(instagram_plans(t.app, PlansRequest{owner, account, operation, id, body}));
  }
};

TEST_F(PlansTest, ArgumentsAreCheckedBeforeTheStoreIsAsked) {
  struct Case {
    const char* name;
    std::string operation;
    std::string account;
    std::string owner;
    std::string error;
  };
  const Case cases[] = {
      {"another owner", "list", kAccount, "owner-2", "Ostrel account changed"},
      {"a letter", "list", "42a", kOwner, kReconnectPlanText},
      {"31 digits", "list", std::string(31, '1'), kOwner, kReconnectPlanText},
      {"get without id", "get", kAccount, kOwner, kChoosePlanText},
      {"save without plan", "save", kAccount, kOwner, kChoosePhotosText},
      {"other operation", "publish", kAccount, kOwner, kUnsupportedPlanText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(instagram::testing::error_of(plans(c.operation, std::nullopt, std::nullopt, c.account, c.owner)), c.error);
  }
}

TEST_F(PlansTest, PlansAreSavedListedAndRefusedWhenChangedElsewhere) {
  auto saved = plans("save", std::nullopt, plan("p-1"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["plan"]["version"], 1);
  auto listed = plans("list");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ((*listed)["plans"].size(), 1u);
  EXPECT_EQ((*listed)["plans"][0]["mediaCount"], 1);
  EXPECT_EQ(plans("get", "p-1").value()["plan"]["caption"], "hello");
  EXPECT_EQ(instagram::testing::error_of(plans("save", std::nullopt, plan("p-1", 0))), kPlanRefusedText);
}

}  // namespace
}  // namespace ostrel::instagram
