#include <gtest/gtest.h>

#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr char kUser[] = "ann.lee_1";
const std::string kThumb = "data:image/jpeg;base64,QUJD";

Json media_item(std::string asset = "asset-1") {
  return Json{{"assetId", std::move(asset)}, {"thumbnail", kThumb}, {"filename", "a.jpg"}};
}

Json plan(std::string id, std::int64_t version = 0) {
  return Json{{"id", std::move(id)}, {"kind", "post"},        {"caption", "hello"},
              {"archived", false},   {"version", version},    {"scheduledAt", nullptr},
              {"media", Json::array({media_item()})}};
}

Json save(const Json& p, std::string user = kUser) {
  return Json{{"command", "save_instagram_plan"}, {"username", std::move(user)}, {"plan", p}};
}

Json list(std::string user = kUser) { return Json{{"command", "instagram_plans"}, {"username", std::move(user)}}; }

Json one(std::string id) { return Json{{"command", "instagram_plans"}, {"username", kUser}, {"id", std::move(id)}}; }

Json context() { return Json{{"command", "instagram_plan_context"}, {"account", kUser}}; }

Json with(Json p, const std::string& key, Json value) {
  p[key] = std::move(value);
  return p;
}

TEST(InstagramPlans, EachPlanRuleIsChecked) {
  Json extra_key = with(plan("p"), "extra", 1);
  Json missing = plan("p");
  missing.erase("scheduledAt");
  Json media_extra = plan("p");
  media_extra["media"][0]["x"] = 1;
  Json same_asset = with(plan("p"), "media", Json::array({media_item("a"), media_item("a")}));
  Json empty_thumb = plan("p");
  empty_thumb["media"][0]["thumbnail"] = "data:image/jpeg;base64,";
  Json png_thumb = plan("p");
  png_thumb["media"][0]["thumbnail"] = "data:image/png;base64,QUJD";
  Json eleven = with(plan("p"), "media", Json::array());
  for (int i = 0; i < 11; ++i) eleven["media"].push_back(media_item(numbered("a", i)));
  Json ten = eleven;
  ten["media"].erase(10);
  // Every field within its bounds, yet written out above a million bytes:
  // control characters take six bytes each as escapes.
  Json huge = plan("p");
  huge["media"] = Json::array();
  for (int i = 0; i < 10; ++i) {
    Json item = media_item(numbered(std::string(4'095, '\x01'), i));
    item["thumbnail"] = "data:image/jpeg;base64," + std::string(90'000, 'A');
    huge["media"].push_back(item);
  }
  Json max_thumb = plan("p");
  max_thumb["media"][0]["thumbnail"] = "data:image/jpeg;base64," + std::string(90'000, '+');

  struct Case {
    const char* name;
    Json plan;
    bool valid;
  };
  const Case cases[] = {
      {"plain", plan("p"), true},
      {"eighth key", extra_key, false},
      {"missing key", missing, false},
      {"fourth media key", media_extra, false},
      {"same asset twice", same_asset, false},
      {"empty thumbnail", empty_thumb, false},
      {"png thumbnail", png_thumb, false},
      {"longest thumbnail", max_thumb, true},
      {"eleven media", eleven, false},
      {"ten media", ten, true},
      {"no media", with(plan("p"), "media", Json::array()), false},
      {"text over a million bytes", huge, false},
      {"story", with(plan("p"), "kind", "story"), true},
      {"reel", with(plan("p"), "kind", "reel"), false},
      {"empty id", plan(""), false},
      {"101-byte id", plan(std::string(101, 'i')), false},
      {"caption of 9000", with(plan("p"), "caption", std::string(9'000, 'c')), true},
      {"caption of 9001", with(plan("p"), "caption", std::string(9'001, 'c')), false},
      {"NUL in caption", with(plan("p"), "caption", std::string("a\0b", 3)), false},
      {"archived as text", with(plan("p"), "archived", "no"), false},
      {"scheduled at 0", with(plan("p"), "scheduledAt", 0), true},
      {"scheduled at the year 3000", with(plan("p"), "scheduledAt", 32'503'680'000'000), true},
      {"scheduled after it", with(plan("p"), "scheduledAt", 32'503'680'000'001), false},
      {"scheduled at -1", with(plan("p"), "scheduledAt", -1), false},
      {"version 1.0", with(plan("p"), "version", 1.0), false},
      {"version 1,000,000", with(plan("p"), "version", 1'000'000), false},
      {"version -1", with(plan("p"), "version", -1), false},
      {"plan is null", Json(nullptr), false},
  };
  for (const auto& c : cases) {
    auto a = answer(save(c.plan));
    // Compared as booleans: some of these plans are too large to print.
    if (c.valid) {
      EXPECT_TRUE(a.contains("plan") && a["plan"]["version"] == 1) << c.name;
    } else {
      EXPECT_TRUE(a == error("InvalidPage")) << c.name;
    }
  }
  for (const char* user : {"", "ann-lee", "\xC3\xA9", "a b"}) EXPECT_EQ(answer(save(plan("p"), user)), error("InvalidPage")) << user;
  EXPECT_EQ(answer(save(plan("p"), std::string(30, 'u')))["plan"]["version"], 1);
  EXPECT_EQ(answer(save(plan("p"), std::string(31, 'u'))), error("InvalidPage"));
  EXPECT_EQ(answer(list("a/b")), error("InvalidPage"));
}

TEST(InstagramPlans, VersionsMoveOnByOne) {
  auto a = session({
      save(plan("p", 1)),
      save(plan("p", 0)),
      save(plan("p", 0)),
      save(with(plan("p", 1), "caption", "second")),
      one("p"),
      save(plan("q", 999'999)),
      save(plan("r", 0)),
  });
  EXPECT_EQ(a[0], error("OperationConflict"));
  EXPECT_EQ(a[1], Json({{"plan", plan("p", 1)}}));
  EXPECT_EQ(a[2], error("OperationConflict"));
  EXPECT_EQ(a[3]["plan"]["version"], 2);
  EXPECT_EQ(a[4], Json({{"plan", with(plan("p", 2), "caption", "second")}}));
  EXPECT_EQ(a[5], error("OperationConflict"));
}

TEST(InstagramPlans, AUserNameHoldsAtMost64PlansNewestCreatedFirst) {
  std::vector<Json> actions;
  for (int i = 0; i < 64; ++i) actions.push_back(save(plan(numbered("p", i))));
  actions.push_back(save(plan("p64")));
  actions.push_back(save(with(plan("p0", 1), "caption", "edited")));
  actions.push_back(save(plan("other"), "someone_else"));
  actions.push_back(list());
  actions.push_back(one("missing"));
  actions.push_back(list("nobody"));
  auto a = session(actions);
  EXPECT_EQ(a[64], error("InvalidPage"));
  EXPECT_EQ(a[65]["plan"]["version"], 2);
  EXPECT_EQ(a[66]["plan"]["version"], 1);
  const Json& plans = a[67]["plans"];
  ASSERT_EQ(plans.size(), 64u);
  EXPECT_EQ(plans.front()["id"], "p63");
  // Saving again does not move a plan.
  EXPECT_EQ(plans.back()["id"], "p0");
  EXPECT_EQ(plans.back()["caption"], "edited");
  Json expected = with(plan("p63", 1), "cover", kThumb);
  expected.erase("media");
  expected["mediaCount"] = 1;
  EXPECT_EQ(plans.front(), expected);
  EXPECT_EQ(a[68], Json({{"plan", nullptr}}));
  EXPECT_EQ(a[69], Json({{"plans", Json::array()}}));
}

TEST(InstagramPlans, TheContextListsTwentyUnarchivedPlansCompactly) {
  std::string caption;
  for (int i = 0; i < 1'500; ++i) caption += "\xC3\xA9";
  std::string cut;
  for (int i = 0; i < 1'000; ++i) cut += "\xC3\xA9";
  std::vector<Json> actions;
  for (int i = 0; i < 30; ++i) {
    Json p = with(plan(numbered("p", i)), "caption", caption);
    if (i == 29) p["archived"] = true;
    actions.push_back(save(p));
  }
  actions.push_back(context());
  actions.push_back(Json{{"command", "instagram_plan_context"}, {"account", "bad name"}});
  auto a = session(actions);
  const Json& answer_context = a[30];
  EXPECT_EQ(answer_context["limit"], 20);
  EXPECT_EQ(answer_context["publishingEnabled"], false);
  EXPECT_EQ(answer_context["state"], "saved_local_drafts");
  EXPECT_FALSE(answer_context.contains("status"));
  const Json& items = answer_context["items"];
  ASSERT_EQ(items.size(), 20u);
  EXPECT_EQ(items[0], Json({{"caption", cut}, {"id", "p28"}, {"kind", "post"}, {"mediaCount", 1}, {"scheduledAt", nullptr},
                            {"version", 1}}));
  EXPECT_EQ(items[19]["id"], "p9");
  EXPECT_EQ(a[31], error("InvalidPage"));
}

}  // namespace
}  // namespace ostrel::worker::testing
