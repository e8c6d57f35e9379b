#include "desktop/assistant/overnight_pipeline/items.h"
#include "desktop/assistant/overnight_pipeline/pipeline.h"

#include <gtest/gtest.h>

namespace ostrel::overnight::pipeline {
namespace {

using json::Json;

Json entry(std::string source, std::string verdict, std::string summary, std::optional<std::string> person = {}) {
  Json out = {{"source", source}, {"verdict", verdict}, {"summary", summary}};
  out["person"] = person ? Json(*person) : Json(nullptr);
  return out;
}

TEST(Compose, HeadingOnlyForNothing) {
  EXPECT_EQ(compose("2025-03-01", {}, {}, std::nullopt), "# Overnight digest \u00B7 2025-03-01\n");
  EXPECT_EQ(compose("2025-03-01", {}, {}, std::string("  ")), "# Overnight digest \u00B7 2025-03-01\n");
}

TEST(Compose, SectionsBriefingCountsAndCards) {
  std::vector<Json> items = {entry("whatsapp", "keep", "Lunch moved", "Ann"), entry("calendar", "keep", "Dentist"),
                             entry("gmail", "sensitive", ""), entry("signal", "junk", "x"),
                             entry("photos", "keep", "Took 2 photos")};
  std::vector<Json> cards = {{{"title", "Reply to Ann"}, {"reason", "WhatsApp"}}, Json::object()};
  EXPECT_EQ(compose("2025-03-01", items, cards, std::string("A calm day. Call +1 (415) 555-2671.")),
            "# Overnight digest \u00B7 2025-03-01\n"
            "\nA calm day. Call [phone].\n"
            "\n## Messages\n- **Ann** \u2014 Lunch moved\n"
            "\n## Coming up\n- Dentist\n"
            "\n## Photos\n- Took 2 photos\n"
            "\n_Kept private: 1 sensitive \u00B7 Filtered out: 1 automated or promotional_\n"
            "\n## Ready when you are\n1. **Reply to Ann** \u2014 WhatsApp\n2. **** \u2014 \n"
            "\nNothing is sent automatically.\n");
}

TEST(Compose, SectionsShowTwentyFiveAndCountEverything) {
  std::vector<Json> items(30, entry("gmail", "keep", "mail"));
  for (int i = 0; i < 3; ++i) items.push_back(entry("gmail", "junk", ""));
  const auto text = compose("d", items, {}, std::nullopt);
  std::size_t lines = 0;
  for (auto at = text.find("- mail"); at != std::string::npos; at = text.find("- mail", at + 1)) ++lines;
  EXPECT_EQ(lines, 25u);
  EXPECT_NE(text.find("_Kept private: 0 sensitive \u00B7 Filtered out: 3 automated or promotional_"), std::string::npos);
  EXPECT_EQ(compose("d", {entry("gmail", "junk", "")}, {}, std::nullopt),
            "# Overnight digest \u00B7 d\n\n_Kept private: 0 sensitive \u00B7 Filtered out: 1 automated or promotional_\n");
}

TEST(SyncPayload, RedactsAndShapesTheStoredDigest) {
  const Json digest = {{"day", "2025-03-01"},
                       {"generatedAt", 1'740'787'200},
                       {"markdown", "# Overnight digest\n- mail ann@example.com"},
                       {"items", {{{"source", "gmail"}, {"kind", "email"}, {"summary", "To bo@example.com"},
                                   {"person", "Bo"}, {"at", 5}, {"verdict", "keep"}, {"key", "k"}}}},
                       {"cards", {{{"id", "c"}, {"kind", "follow_up"}, {"title", "T"}, {"reason", "R"},
                                   {"state", "done"}, {"action", {{"type", "chat"}}}, {"score", 3}}}},
                       {"model", "gemma4:12b"},
                       {"stats", {{"kept", 1}}}};
  EXPECT_EQ(json::dump(sync_payload(digest)),
            R"({"cards":[{"id":"c","kind":"follow_up","reason":"R","state":"done","title":"T"}],"day":"2025-03-01","generated_at":1740787200,"items":[{"at":5,"kind":"email","person":"Bo","source":"gmail","summary":"To [email]"}],"markdown":"# Overnight digest\n- mail [email]","model":"gemma4:12b","stats":{"kept":1}})");
  EXPECT_EQ(json::dump(sync_payload(Json{{"cards", "x"}, {"items", 3}})),
            R"({"cards":[],"day":null,"generated_at":null,"items":[],"markdown":"","model":null,"stats":null})");
}

}  // namespace
}  // namespace ostrel::overnight::pipeline
