#include <gtest/gtest.h>

#include "desktop/sources/linkedin/profile_save.h"

namespace ostrel::linkedin {
namespace {

using json::Json;

constexpr char kId[] = "8a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

Json structured(Json data) { return {{"content", Json::array()}, {"structuredContent", std::move(data)}}; }

TEST(LinkedInSave, WorkPatchWritesNotesOrLeavesEachField) {
  struct Case {
    std::string name;
    Work work;
    std::optional<Work> known;
    bool overwrite;
    Work write, note;
  };
  const Case kCases[] = {
      {"overwrite writes every non-blank field", {"Acme", "  "}, Work{"Old", "CTO"}, true, {"Acme", {}}, {}},
      {"no known work notes everything", {"Acme", "CTO"}, std::nullopt, false, {}, {"Acme", "CTO"}},
      {"a blank known field is filled", {"Acme", "CTO"}, Work{" ", "Boss"}, false, {"Acme", {}}, {{}, "CTO"}},
      {"case and spacing do not count", {"ACME  Inc", "cto"}, Work{"acme inc", "CTO"}, false, {}, {}},
  };
  for (const Case& c : kCases) {
    WorkPatch patch = work_patch(c.work, c.known, c.overwrite);
    EXPECT_EQ(patch.to_write.company, c.write.company) << c.name;
    EXPECT_EQ(patch.to_write.occupation, c.write.occupation) << c.name;
    EXPECT_EQ(patch.to_note.company, c.note.company) << c.name;
    EXPECT_EQ(patch.to_note.occupation, c.note.occupation) << c.name;
  }
}

TEST(LinkedInSave, AccountNote) {
  EXPECT_EQ(account_note("CTO", "Acme", {"Builder", "", "Berlin"}, "2024-01-15"),
            "CTO at Acme \u00B7 Builder \u00B7 Berlin \u00B7 Connected on LinkedIn on 2024-01-15");
  EXPECT_EQ(account_note(std::nullopt, "Acme", {}, std::nullopt), "Acme");
  EXPECT_EQ(account_note("", "", {}, std::nullopt), std::nullopt);
  auto long_note = account_note(std::string(1'200, 'x'), std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(long_note);
  EXPECT_EQ(long_note->size(), kMaxNoteChars);
}

TEST(LinkedInSave, CreatedPersonAndToolReceipts) {
  auto created = created_person(structured({{"person", {{"id", kId}}}, {"created", false}}));
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->duplicate) << "created false without duplicate means an existing contact";
  auto flat = created_person({{"content", {{{"type", "text"}, {"text", "no json"}}, {{"text", Json{{"person_id", kId}}.dump()}}}}});
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->person_id, kId);
  EXPECT_FALSE(flat->duplicate);
  EXPECT_EQ(created_person({{"content", Json::array()}}).error(), kNotConfirmedText);
  EXPECT_EQ(created_person(structured({{"person", {{"id", "17"}}}})).error(), kNotConfirmedText);
  auto refused = created_person(structured({{"error", "INSUFFICIENT_SCOPE"}}));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("did not grant"), std::string::npos);

  EXPECT_TRUE(tool_ok(structured({{"ok", true}})));
  EXPECT_TRUE(tool_ok({{"content", Json::array()}})) << "no data is no refusal";
  EXPECT_FALSE(tool_ok(structured({{"verified", false}})));
  EXPECT_FALSE(tool_ok(structured({{"error", "x"}})));
  EXPECT_FALSE(tool_ok({{"isError", true}, {"content", Json::array()}}));
}

}  // namespace
}  // namespace ostrel::linkedin
