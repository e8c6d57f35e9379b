// Catalogue pages, their filters and place names through the real worker.
#include <gtest/gtest.h>

#include "photo_actions.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using namespace photo_actions;

Json at(double latitude, double longitude) { return {{"location", {{"latitude", latitude}, {"longitude", longitude}}}}; }

Json place_name(double latitude, double longitude, Json name = nullptr, std::int64_t saved_at = kSavedAt) {
  Json action = {{"command", "photo_place_name"}, {"latitude", latitude}, {"longitude", longitude}};
  if (!name.is_null()) action["name"] = name;
  if (saved_at != 0) action["saved_at"] = saved_at;
  return action;
}

std::vector<std::string> ids(const Json& page) {
  std::vector<std::string> out;
  for (const auto& item : page["items"]) out.push_back(item["id"]);
  return out;
}

TEST(PhotoPages, BeforeAnyScanThePageIsEmpty) {
  EXPECT_EQ(answer(rows(0)), (Json{{"items", Json::array()},
                                   {"total", 0},
                                   {"cachedCount", 0},
                                   {"nextOffset", nullptr},
                                   {"limited", false},
                                   {"savedAt", nullptr},
                                   {"catalog", nullptr},
                                   {"filtered", false}}));
}

TEST(PhotoPages, PagesComeNewestFirstAndStopAtWhatTheScanHolds) {
  StoreSession store;
  Json items = Json::array();
  for (int i = 0; i < 25; ++i) items.push_back(photo(numbered("p", i), i % 5 == 0 ? 7 : 100 + i));
  auto replies = answers(store, {apply("s", 0, 40, items), rows(0), rows(24)});
  EXPECT_EQ(replies[1]["items"].size(), 24u);
  EXPECT_EQ(replies[1]["nextOffset"], 24);
  EXPECT_EQ(replies[1]["total"], 40);
  EXPECT_EQ(replies[1]["cachedCount"], 25);
  EXPECT_EQ(ids(replies[1]).front(), "p24");
  // Equal capture times come in id order.
  EXPECT_EQ(ids(replies[2]), (std::vector<std::string>{"p5"}));
  EXPECT_EQ(replies[2]["nextOffset"], nullptr);
  EXPECT_EQ(replies[2]["catalog"]["complete"], false);
}

TEST(PhotoPages, FiltersNarrowThePage) {
  StoreSession store;
  answers(store,
          {apply("s", 0, 6,
                 {photo("paris", 100, at(48.86, 2.34)), photo("fav", 200, {{"favorite", true}}),
                  photo("vid", 300, {{"kind", "video"}}), photo("named", 400, {{"filename", "Holiday PARIS.jpg"}}),
                  photo("sydney", 500, at(-33.87, 151.21)), photo("late", 600)}),
           place_name(48.9, 2.3, "Paris, France")});
  struct Case {
    const char* name;
    Json filter;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"a cell", {{"cell", "48.9:2.3"}}, {"paris"}},
      {"a southern cell", {{"cell", "-33.9:151.2"}}, {"sydney"}},
      {"favourites", {{"favorites", true}}, {"fav"}},
      {"videos", {{"kind", "video"}}, {"vid"}},
      {"a time range", {{"from", 200}, {"to", 400}}, {"vid", "fav"}},
      {"text in a file name or place name", {{"text", "  Paris "}}, {"named", "paris"}},
      {"all filters at once", {{"text", "paris"}, {"kind", "photo"}, {"from", 0}, {"to", 150}}, {"paris"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = answers(store, {rows(0, c.filter)})[0];
    EXPECT_EQ(ids(page), c.ids);
    EXPECT_EQ(page["filtered"], true);
    EXPECT_EQ(page["total"], c.ids.size());
    EXPECT_EQ(page["cachedCount"], c.ids.size());
  }
}

// File names and place names are lower-cased with the full Unicode mapping
// on the stored side too, not only in the filter text.
TEST(PhotoPages, TextMatchesNamesInAnyScriptAndCase) {
  StoreSession store;
  answers(store, {apply("s", 0, 6,
                        {photo("ete", 100, {{"filename", "Été.jpg"}}),
                         photo("moscow", 200, {{"filename", "МОСКВА 2024.JPG"}}),
                         photo("odysseus", 300, {{"filename", "ΟΔΥΣΣΕΥΣ ΙΘΑΚΗ.png"}}),
                         photo("mixed", 400, {{"filename", "ÉcoLE Mixte.HEIC"}}),
                         photo("zurich", 500, at(47.37, 8.54)), photo("plain", 600, {{"filename", "IMG_0001.JPG"}})}),
                  place_name(47.4, 8.5, "Zürich, Schweiz")});
  struct Case {
    const char* text;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"été", {"ete"}},
      {"ÉTÉ", {"ete"}},
      {"москва", {"moscow"}},
      {"Москва 2024", {"moscow"}},
      {"οδυσσευς", {"odysseus"}},
      {"Ιθάκη", {}},
      {"ΙΘΑΚΗ", {"odysseus"}},
      {"école mixte", {"mixed"}},
      {"ÉCOLE", {"mixed"}},
      {"ZÜRICH", {"zurich"}},
      {"img_0001", {"plain"}},
      {"ete", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ids(answers(store, {rows(0, {{"text", c.text}})})[0]), c.ids);
  }
}

TEST(PhotoPages, RefusesFiltersOutsideTheRules) {
  StoreSession store;
  answers(store, {apply("s", 0, 1, {photo("a")})});
  struct Case {
    const char* name;
    Json filter;
    bool accepted;
  };
  const Case cases[] = {
      {"null", nullptr, true},
      {"an empty object", Json::object(), true},
      {"favourites false", {{"favorites", false}}, true},
      {"an array", Json::array(), false},
      {"text", "x", false},
      {"another key", {{"album", "x"}}, false},
      {"kind Photo", {{"kind", "Photo"}}, false},
      {"from 1.5", {{"from", 1.5}}, false},
      {"from -1", {{"from", -1}}, false},
      {"from past 2100", {{"from", 4'102'444'800'001}}, false},
      {"from at 2100", {{"from", 4'102'444'800'000}}, true},
      {"from equal to to", {{"from", 5}, {"to", 5}}, false},
      {"cell 48.86:2.35", {{"cell", "48.86:2.35"}}, false},
      {"cell 48:2", {{"cell", "48:2"}}, false},
      {"cell 48.9", {{"cell", "48.9"}}, false},
      {"cell 48.9:2.3:1", {{"cell", "48.9:2.3:1"}}, false},
      {"cell 91.0:0.0", {{"cell", "91.0:0.0"}}, false},
      {"cell 0.0:180.5", {{"cell", "0.0:180.5"}}, false},
      {"cell -180.0:0.0", {{"cell", "0.0:-180.0"}}, true},
      {"text of blanks", {{"text", "   "}}, false},
      {"text of 100 characters", {{"text", std::string(100, 'x')}}, true},
      {"text of 101 characters", {{"text", std::string(101, 'x')}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json action = {{"command", "photo_catalog_rows"}, {"offset", 0}, {"filter", c.filter}};
    auto page = answers(store, {action})[0];
    EXPECT_EQ(!page.contains("error"), c.accepted) << page.dump();
    if (!c.accepted) {
      EXPECT_EQ(page, error("InvalidPage"));
    }
  }
  EXPECT_EQ(answers(store, {rows(10'000'001)})[0], error("InvalidPage"));
}

TEST(PhotoPages, CachedPreviewsAreLaidOverAndAPageStaysWithinSixMebibytes) {
  StoreSession store;
  Json items = Json::array();
  for (int i = 0; i < 8; ++i) items.push_back(photo(numbered("p", i), 100 - i));
  answers(store, {apply("s", 0, 8, items)});
  std::vector<Json> previews;
  for (int i = 0; i < 8; ++i)
    previews.push_back(preview({{"id", numbered("p", i)}, {"thumbnail", thumbnail(1'000'000)},
                                {"previewPixels", 640}, {"previewStatus", "ready"}}));
  for (const auto& reply : answers(store, previews)) EXPECT_EQ(reply["saved"], true);
  auto page = answers(store, {rows(0), rows(6)});
  ASSERT_EQ(page[0]["items"].size(), 6u);
  EXPECT_EQ(page[0]["nextOffset"], 6);
  EXPECT_EQ(page[0]["items"][0]["previewStatus"], "ready");
  EXPECT_EQ(page[0]["items"][0]["previewPixels"], 640);
  EXPECT_EQ(page[0]["items"][0]["width"], 4);
  EXPECT_EQ(ids(page[1]), (std::vector<std::string>{"p6", "p7"}));
}

TEST(PlaceNames, CellsAreRoundedByTheStoreAndNamesFollowTheirRules) {
  StoreSession store;
  struct Case {
    const char* name;
    Json action;
    Json answer;
  };
  const Case cases[] = {
      {"a lookup of an unnamed cell", place_name(48.86, 2.34), {{"cell", "48.9:2.3"}, {"name", nullptr}}},
      {"a name stored trimmed", place_name(48.86, 2.34, "  Paris  "), {{"cell", "48.9:2.3"}, {"name", "Paris"}}},
      {"a nearby coordinate shares it", place_name(48.91, 2.26), {{"cell", "48.9:2.3"}, {"name", "Paris"}}},
      {"a later name replaces it", place_name(48.9, 2.3, "Paris 1er"), {{"cell", "48.9:2.3"}, {"name", "Paris 1er"}}},
      {"the far corners", place_name(90, -180), {{"cell", "90.0:-180.0"}, {"name", nullptr}}},
      {"latitude past 90", place_name(90.01, 0), error("InvalidPage")},
      {"longitude past -180", place_name(0, -180.01), error("InvalidPage")},
      {"a name of blanks", place_name(1, 1, "   "), error("InvalidPage")},
      {"a name of 201 characters", place_name(1, 1, std::string(201, 'n')), error("InvalidPage")},
      {"a name of 200 characters", place_name(1, 1, std::string(200, 'n')),
       {{"cell", "1.0:1.0"}, {"name", std::string(200, 'n')}}},
      {"a name without saved_at", place_name(2, 2, "x", 0), error("InvalidPage")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answers(store, {c.action})[0], c.answer);
  }
}

TEST(PlaceNames, ListsTheCurrentScansCellsMostPhotosFirst) {
  StoreSession store;
  EXPECT_EQ(answers(store, {{{"command", "photo_places"}}})[0], (Json{{"places", Json::array()}}));
  answers(store, {apply("old", 0, 1, {photo("gone", 5, at(10, 10))}),
                  apply("s", 0, 5,
                        {photo("a", 100, at(48.86, 2.34)), photo("b", 300, at(48.9, 2.3)),
                         photo("c", 200, at(-1.0, 1.0)), photo("d", 50, at(5.0, 5.0)), photo("e", 1)}),
                  place_name(48.9, 2.3, "Paris")});
  auto places = answers(store, {{{"command", "photo_places"}}})[0]["places"];
  ASSERT_EQ(places.size(), 3u);
  EXPECT_EQ(places[0]["cell"], "48.9:2.3");
  EXPECT_EQ(places[0]["count"], 2);
  EXPECT_EQ(places[0]["from"], 100);
  EXPECT_EQ(places[0]["to"], 300);
  EXPECT_EQ(places[0]["name"], "Paris");
  EXPECT_NEAR(places[0]["latitude"].get<double>(), 48.88, 1e-9);
  // Ties by cell text; the photo of the earlier scan counts nowhere.
  EXPECT_EQ(places[1]["cell"], "-1.0:1.0");
  EXPECT_EQ(places[1]["assetId"], "c");
  EXPECT_EQ(places[1]["name"], nullptr);
  EXPECT_EQ(places[2]["cell"], "5.0:5.0");
}

}  // namespace
}  // namespace ostrel::worker::testing
