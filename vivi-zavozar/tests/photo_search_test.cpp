// The photo search through the real worker: the words of a search text,
// word matches against labels, recognised text, file names and place names,
// similarity with a query embedding, ties, pages and refusals.
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "sources/photo_index/photo_search.h"

#include "photo_actions.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using namespace photo_actions;

// Sixteen float16 values: `first` (four hex digits) and then zeros.
std::string embedding(const std::string& first = "003c", int dimension = 16) {
  std::string out = first;
  for (int i = 1; i < dimension; ++i) out += "0000";
  return out;
}

Json analysed(const std::string& id, Json labels, const std::string& text = "", const std::string& first = "003c") {
  return {{"id", id},         {"status", "ok"}, {"model", "m"},        {"dimension", 16}, {"labels", labels},
          {"text", text},     {"embedding", embedding(first)}, {"source", "full"}};
}

// Labels of the given names, each with confidence 0.5.
Json labels(std::initializer_list<const char*> names) {
  Json out = Json::array();
  for (const char* name : names) out.push_back(Json::array({name, 0.5}));
  return out;
}

Json save(Json items) { return photo_index("save", {{"model", "m"}, {"dimension", 16}, {"items", items}}); }

Json search(const std::string& text, Json extra = Json::object()) {
  Json args = {{"text", text}};
  for (auto& [key, value] : extra.items()) args[key] = value;
  return photo_index("search", args);
}

std::vector<float> unit(int dimension = 16) {
  std::vector<float> v(dimension, 0.0f);
  v[0] = 1.0f;
  return v;
}

std::vector<std::string> ids(const Json& page) {
  std::vector<std::string> out;
  for (const auto& item : page["items"]) out.push_back(item["id"]);
  return out;
}

class PhotoSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    answers(store_, {apply("s", 0, 8,
                           {photo("sun", 80), photo("tsunami", 70), photo("cafe", 60), photo("file", 50, {{"filename", "IMG_0042.JPG"}}),
                            photo("pet", 40), photo("fav", 30, {{"favorite", true}}), photo("paris", 20, {{"location", {{"latitude", 48.86}, {"longitude", 2.34}}}}),
                            photo("plain", 10)}),
                     save({analysed("sun", labels({"sunset"})), analysed("tsunami", labels({"tsunami"})),
                           analysed("cafe", Json::array(), "Le CAFÉ du coin", "0038"),
                           analysed("pet", labels({"pet_dog", "Cat"})), analysed("fav", labels({"dog"}))}),
                     {{"command", "photo_place_name"}, {"latitude", 48.9}, {"longitude", 2.3}, {"name", "Paris"},
                      {"saved_at", kSavedAt}}});
  }
  Json run(const Json& action) { return answers(store_, {action})[0]; }
  StoreSession store_;
};

TEST_F(PhotoSearch, WordsMatchTheBeginningOfAWord) {
  struct Case {
    const char* text;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"Sun!", {"sun"}},
      {"café CAFÉ", {"cafe"}},
      {"0042", {"file"}},
      {"42", {}},
      {"img 7", {"file"}},
      {"pet", {"pet"}},
      {"dog", {"fav", "pet"}},  // the favourite first
      {"cat", {}},
      {"PARIS", {"paris"}},
      {"x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto page = run(search(c.text));
    EXPECT_EQ(ids(page), c.ids);
    EXPECT_EQ(page["total"], c.ids.size());
    EXPECT_EQ(page["semantic"], false);
    EXPECT_EQ(page["candidates"], 8);
    EXPECT_EQ(page["indexed"], 0);
  }
}

TEST(PhotoSearchWords, AccentedAndCapitalNamesMatchTheirLowerCase) {
  StoreSession store;
  answers(store, {apply("s", 0, 3,
                        {photo("ete", 30, {{"filename", "\u00c9t\u00e9 \u00e0 Gen\u00e8ve.jpg"}}),
                         photo("kyiv", 20, {{"location", {{"latitude", 50.45}, {"longitude", 30.52}}}}),
                         photo("plain", 10, {{"filename", "IMG_1.JPG"}})}),
                  {{"command", "photo_place_name"}, {"latitude", 50.5}, {"longitude", 30.5},
                   {"name", "\u041a\u0418\u0407\u0412"}, {"saved_at", kSavedAt}}});
  struct Case {
    const char* text;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"\u00e9t\u00e9", {"ete"}},
      {"GEN\u00c8VE", {"ete"}},
      {"\u043a\u0438\u0457\u0432", {"kyiv"}},
      {"img", {"plain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ids(answers(store, {search(c.text)})[0]), c.ids);
  }
}

TEST_F(PhotoSearch, ScoresAreTheMatchedShareWithABonusForFavourites) {
  auto page = run(search("dog house"));
  EXPECT_EQ(ids(page), (std::vector<std::string>{"fav", "pet"}));
  EXPECT_EQ(page["scores"], (Json{0.505, 0.5}));
  EXPECT_EQ(json::dump(page["scores"]), "[0.505,0.5]");
}

TEST_F(PhotoSearch, AnEmbeddingRanksBySimilarityAndAddsAFlatShareForWords) {
  std::vector<float> query(16, 0.0f);
  query[0] = 3.0f;  // normalised to 1 by the store
  auto page = run(search("dog", {{"vector", query}, {"model", "m"}}));
  EXPECT_EQ(page["semantic"], true);
  EXPECT_EQ(page["indexed"], 5);
  // pet and fav match the word: 0.03 + 1 (+ 0.005 for fav); the others only by similarity.
  EXPECT_EQ(ids(page), (std::vector<std::string>{"fav", "pet", "sun", "tsunami", "cafe"}));
  EXPECT_EQ(page["scores"], (Json{1.035, 1.03, 1.0, 1.0, 0.5}));
}

TEST_F(PhotoSearch, RefusesBadTextVectorsAndModels) {
  std::vector<float> zeros(16, 0.0f);
  Json with_text = Json::array();
  for (int i = 0; i < 16; ++i) with_text.push_back(i == 3 ? Json("x") : Json(1.0));
  struct Case {
    const char* name;
    Json action;
    bool accepted;
  };
  const Case cases[] = {
      {"three blanks", search("   "), false},
      {"100 characters", search(std::string(100, 'a')), true},
      {"101 characters", search(std::string(101, 'a')), false},
      {"15 values", search("dog", {{"vector", unit(15)}, {"model", "m"}}), false},
      {"4097 values", search("dog", {{"vector", unit(4097)}, {"model", "m"}}), false},
      {"a string value", search("dog", {{"vector", with_text}, {"model", "m"}}), false},
      {"all zeros", search("dog", {{"vector", zeros}, {"model", "m"}}), false},
      {"a vector without model", search("dog", {{"vector", unit()}}), false},
      {"a bad filter", search("dog", {{"filter", {{"kind", "Photo"}}}}), false},
      {"a filter", search("dog", {{"filter", {{"favorites", true}}}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = run(c.action);
    EXPECT_EQ(!reply.contains("error"), c.accepted) << reply.dump();
    if (!c.accepted) {
      EXPECT_EQ(reply, error("InvalidPage"));
    }
  }
}

TEST(PhotoSearchPages, TiesGoNewestFirstThenByIdAndPagesFollowTheRanking) {
  StoreSession store;
  std::vector<Json> records;
  for (int i = 0; i < 60; ++i) records.push_back(photo(numbered("p", 100 + i), i < 2 ? 5 : i, {{"filename", "beach.jpg"}}));
  scan_all(store, "s", records);
  auto pages = answers(store, {search("beach"), search("beach", {{"offset", 48}}), search("beach", {{"offset", 300}})});
  EXPECT_EQ(pages[0]["total"], 60);
  EXPECT_EQ(pages[0]["items"].size(), 24u);
  EXPECT_EQ(pages[0]["nextOffset"], 24);
  EXPECT_EQ(pages[0]["items"][0]["id"], "p159");
  EXPECT_EQ(pages[1]["items"].size(), 12u);
  EXPECT_EQ(pages[1]["nextOffset"], nullptr);
  // p100, p101 and p105 share capture time 5: the smaller id first.
  std::vector<std::string> last;
  for (std::size_t i = 6; i < 12; ++i) last.push_back(pages[1]["items"][i]["id"]);
  EXPECT_EQ(last, (std::vector<std::string>{"p100", "p101", "p105", "p104", "p103", "p102"}));
  EXPECT_EQ(pages[2]["items"], Json::array());
  EXPECT_EQ(pages[2]["nextOffset"], nullptr);
}

TEST(PhotoSearchPages, WithoutAScanThereAreNoCandidates) {
  auto reply = answer(search("dog"));
  EXPECT_EQ(reply["items"], Json::array());
  EXPECT_EQ(reply["candidates"], 0);
  EXPECT_EQ(reply["catalog"], nullptr);
}

}  // namespace
}  // namespace ostrel::worker::testing

TEST(PhotoSimilarity, ScoredInBatchesEachCandidateGetsTheSumOfItsOwn) {
  using namespace ostrel::worker::photo_index;
  std::mt19937 random(7);
  std::vector<float> query(768);
  for (auto& q : query) q = std::uniform_real_distribution<float>(-0.1f, 0.1f)(random);
  for (std::size_t count : {1u, 3u, 4u, 5u, 8u, 11u}) {
    SCOPED_TRACE(count);
    std::vector<std::vector<std::uint8_t>> stored(count, std::vector<std::uint8_t>(2 * query.size()));
    for (auto& bytes : stored) {
      for (std::size_t i = 0; i < bytes.size(); i += 2) {
        // Any finite half, subnormals and negative zero among them.
        std::uint16_t half;
        do half = static_cast<std::uint16_t>(random()); while (((half >> 10) & 0x1f) == 0x1f);
        bytes[i] = static_cast<std::uint8_t>(half & 0xff);
        bytes[i + 1] = static_cast<std::uint8_t>(half >> 8);
      }
    }
    std::vector<Candidate> candidates(count + 1);
    SimilarityBatch batch(query, candidates);
    for (std::size_t k = 0; k < count; ++k) batch.add(k + 1, stored[k]);
    batch.flush();
    EXPECT_FALSE(candidates[0].similarity);
    for (std::size_t k = 0; k < count; ++k) {
      auto alone = similarity(stored[k], query);
      ASSERT_TRUE(alone && candidates[k + 1].similarity);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(*candidates[k + 1].similarity), std::bit_cast<std::uint32_t>(*alone));
    }
  }
}
