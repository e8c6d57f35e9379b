// The application configuration: its values, and the checks that stop the
// building of the context when a value does not hold.
#include <functional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "desktop/app/app_config.h"
#include "desktop/app/context.h"

namespace ostrel::app {
namespace {

TEST(Configuration, HoldsItsValuesAndPassesItsChecks) {
  const auto& config = program_config();
  EXPECT_EQ(config.product_name, "Ostrel");
  EXPECT_EQ(config.version, "0.1.1");
  EXPECT_EQ(config.content_security_policy.size(), 161u);
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Ostrel");
  EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1200, 800));
  EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(900, 600));
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(main.background.red + main.background.green + main.background.blue, 15);
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  EXPECT_TRUE(config.updater.endpoints.front().ends_with(
      "/storage/v1/object/public/ostrel-storage/desktop/releases/latest.json"));
  EXPECT_TRUE(validate(config).has_value());
}

TEST(Configuration, ValuesThatDoNotHoldStopTheContext) {
  struct Case {
    std::string name;
    std::function<void(AppConfig&)> spoil;
  };
  const Case kCases[] = {
      {"version", [](AppConfig& c) { c.version = "0.1"; }},
      {"development address", [](AppConfig& c) { c.development_url = "localhost:3000"; }},
      {"plain update feed", [](AppConfig& c) { c.updater.endpoints = {"http://storage.example/latest.json"}; }},
      {"updater key", [](AppConfig& c) { c.updater.public_key = "short"; }},
      {"permission", [](AppConfig& c) { c.capabilities[0].permissions.push_back({"core:window:allow-fly", {}}); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AppConfig config = program_config();
    c.spoil(config);
    EXPECT_FALSE(validate(config).has_value());
    EXPECT_FALSE(build_context_from(config, WebAssets{}).has_value());
  }
}

TEST(Configuration, VersionsAreSemantic) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case kCases[] = {{"0.1.1", true},      {"10.20.30", true}, {"1.2.3-beta.1+build.7", true},
                         {"1.2", false},       {"01.2.3", false},  {"1.2.3-", false},
                         {"1.2.3.4", false},   {"a.b.c", false},   {"1.2.3+x..y", false},
                         {"99999999999.0.0", false}};
  for (const auto& c : kCases) EXPECT_EQ(parse_version(c.text).has_value(), c.valid) << c.text;
  auto v = parse_version("1.2.3-rc.1+7");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(std::make_tuple(v->major, v->minor, v->patch, v->pre_release, v->build),
            std::make_tuple(1u, 2u, 3u, std::string("rc.1"), std::string("7")));
}

}  // namespace
}  // namespace ostrel::app
