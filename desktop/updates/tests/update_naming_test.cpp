// The small shared rules of updating: when it is on, the archive's file
// name, the release notes worth showing and the notice's fixed shape.
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "desktop/updates/app_update.h"

namespace ostrel::app_update {
namespace {

TEST(UpdatesSwitch, OnlyTheReleaseIdentifierWithTheVariableUnsetEmptyOrZero) {
  struct Case {
    const char* name;
    std::string identifier;
    const char* variable;
    bool on;
  };
  const std::string release = "app.ostrel.desktop";
  const char not_text[] = {'\xff', '\xfe', 0};
  const Case cases[] = {
      {"unset", release, nullptr, true},
      {"empty", release, "", true},
      {"zero", release, "0", true},
      {"not text", release, not_text, true},
      {"one", release, "1", false},
      {"yes", release, "yes", false},
      {"true", release, "true", false},
      {"a zero with a space before it", release, " 0", false},
      {"two zeros", release, "00", false},
      {"another identifier, variable unset", "app.ostrel.desktop.dev", nullptr, false},
      {"another identifier, variable zero", "dev.ostrel.desktop", "0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(enabled_for(c.identifier, c.variable), c.on) << c.name;
}

TEST(ArchiveName, KeepsLettersDigitsPlusHyphenAndFullStop) {
  struct Case {
    std::string version;
    std::string name;
  };
  const Case cases[] = {
      {"2.1.0", "Ostrel_2.1.0.app.tar.gz"},
      {"2.1.0+build,7", "Ostrel_2.1.0+build_7.app.tar.gz"},
      {"1.4.0-beta 2", "Ostrel_1.4.0-beta_2.app.tar.gz"},
      {"1.0.0/../../x", "Ostrel_1.0.0_.._.._x.app.tar.gz"},
      {"1.0.0-\u00e9t\u00e9", "Ostrel_1.0.0-_t_.app.tar.gz"},
      {"1.0.0-\xf0\x9f\x9a\x80", "Ostrel_1.0.0-_.app.tar.gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(archive_name(c.version), c.name) << c.version;
}

TEST(ReleaseNotes, TrimmedAndCutAndNoneWhenEmptyOrOnlyTheName) {
  const std::string cut_from(4000, 'a');
  struct Case {
    std::string name;
    std::optional<std::string> notes;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"only spaces", "   \n\t ", std::nullopt},
      {"only Unicode spaces", "\u00a0\u3000\u2028", std::nullopt},
      {"the name and version with spaces around", "  Ostrel 2.1.0 \n", std::nullopt},
      {"the name and another version", "Ostrel 2.0.0", "Ostrel 2.0.0"},
      {"trimmed", "\u2003 Faster sync.\n\n", "Faster sync."},
      {"exactly 4000 characters", cut_from, cut_from},
      {"4001 characters", cut_from + "b", cut_from + "\u2026"},
      {"cut before trailing space", std::string(3998, 'a') + "  tail", std::string(3998, 'a') + "\u2026"},
      {"counted in characters, not bytes", std::string(4000, 'x').replace(0, 1, "\u00e9"),
       std::string(4000, 'x').replace(0, 1, "\u00e9")},
      {"4001 characters of two bytes each", [] {
         std::string s;
         for (int i = 0; i < 4001; ++i) s += "\u00e9";
         return s;
       }(), [] {
         std::string s;
         for (int i = 0; i < 4000; ++i) s += "\u00e9";
         return s + "\u2026";
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_notes(c.notes, "2.1.0"), c.shown) << c.name;
}

TEST(UpdateNotice, AlwaysHasItsFiveKeysWithNullForWhatIsAbsent) {
  UpdateNotice notice{"2.1.0", "0.1.1", std::nullopt, false, std::nullopt};
  EXPECT_EQ(to_json(notice), json::Json::parse(
                                 R"({"version":"2.1.0","currentVersion":"0.1.1","notes":null,"downloaded":false,"error":null})"));
  notice.notes = "Faster";
  notice.downloaded = true;
  notice.error = "x";
  EXPECT_EQ(to_json(notice), json::Json::parse(
                                 R"({"version":"2.1.0","currentVersion":"0.1.1","notes":"Faster","downloaded":true,"error":"x"})"));
}

}  // namespace
}  // namespace ostrel::app_update
