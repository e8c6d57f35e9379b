// The feed document: the order of versions, which release is newer, and
// where its download for this computer is found.
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "desktop/updates/update_feed.h"

namespace ostrel::app_update {
namespace {

TEST(UpdateFeed, VersionsAreOrderedAsSemanticVersioningSays) {
  // Each version is older than the next.
  const char* ascending[] = {"0.1.1",       "0.1.2",       "0.2.0-alpha", "0.2.0-alpha.1", "0.2.0-alpha.beta",
                             "0.2.0-beta",  "0.2.0-beta.2", "0.2.0-beta.11", "0.2.0-rc.1",   "0.2.0",
                             "0.10.0",      "1.0.0",       "2.0.0",         "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semantic_version(ascending[i]);
    auto b = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_EQ(compare(*a, *b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare(*b, *a), std::strong_ordering::greater) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(compare(*parse_semantic_version("1.0.0+build.1"), *parse_semantic_version("1.0.0+build.2")),
            std::strong_ordering::equal);
  for (const char* bad : {"", "1", "1.0", "v1.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1.0.0-a..b",
                          "1.0.0 ", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

TEST(UpdateFeed, OffersTheNewerReleaseWithItsDownloadForThisComputer) {
  json::Json platforms = {{"darwin-x86_64", {{"url", "https://h/mac"}, {"signature", "mac-sig"}}},
                          {"linux-x86_64", {{"url", "https://h/linux"}, {"signature", "linux-sig"}}}};
  struct Case {
    const char* name;
    json::Json feed;
    std::optional<std::string> url;  // none: nothing offered
    std::optional<std::string> signature;
  };
  const Case cases[] = {
      {"per platform", {{"version", "0.2.0"}, {"platforms", platforms}}, "https://h/linux", "linux-sig"},
      {"at the top level", {{"version", "0.2.0"}, {"url", "https://h/top"}, {"signature", "top-sig"}},
       "https://h/top", "top-sig"},
      {"the platform entry wins",
       {{"version", "0.2.0"}, {"url", "https://h/top"}, {"signature", "top-sig"}, {"platforms", platforms}},
       "https://h/linux", "linux-sig"},
      {"the same version", {{"version", "0.1.1"}, {"platforms", platforms}}, std::nullopt, std::nullopt},
      {"an older version", {{"version", "0.1.0"}, {"platforms", platforms}}, std::nullopt, std::nullopt},
      {"a pre-release of the running version", {{"version", "0.1.1-rc.1"}, {"platforms", platforms}}, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = newer_release(json::dump(c.feed), "0.1.1", kPlatformKey);
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    ASSERT_EQ(found->has_value(), c.url.has_value()) << c.name;
    if (!c.url) continue;
    EXPECT_EQ((*found)->version, c.feed["version"].get<std::string>()) << c.name;
    EXPECT_EQ((*found)->current_version, "0.1.1") << c.name;
    EXPECT_EQ((*found)->url, *c.url) << c.name;
    EXPECT_EQ((*found)->signature, *c.signature) << c.name;
  }
  auto with_notes = newer_release(R"({"version":"0.2.0","notes":" Faster ","url":"https://h","signature":"s"})",
                                  "0.1.1", kPlatformKey);
  EXPECT_EQ((*with_notes)->notes, std::optional<std::string>(" Faster "));
  EXPECT_EQ((*newer_release(R"({"version":"0.2.0","url":"https://h","signature":"s"})", "0.1.1", kPlatformKey))->notes,
            std::nullopt);
}

TEST(UpdateFeed, AFeedThatCannotBeUsedIsAnError) {
  const char* cases[] = {
      "not json",
      "[]",
      R"({"notes":"no version"})",
      R"({"version":"two","url":"https://h","signature":"s"})",
      R"({"version":2,"url":"https://h","signature":"s"})",
      R"({"version":"0.2.0","platforms":{"darwin-x86_64":{"url":"https://h","signature":"s"}}})",
      R"({"version":"0.2.0","url":"https://h"})",
  };
  for (const char* feed : cases) EXPECT_FALSE(newer_release(feed, "0.1.1", kPlatformKey)) << feed;
}

}  // namespace
}  // namespace ostrel::app_update
