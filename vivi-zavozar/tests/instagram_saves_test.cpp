#include <gtest/gtest.h>

#include "core/base64.h"
#include "worker_session.h"
#include "store/replica.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr std::int64_t kPart = 524'288;

Json body(std::vector<std::int64_t> sizes = {1}, Json extra = Json::object()) {
  Json media = Json::array();
  for (auto size : sizes) media.push_back({{"size", size}, {"mime", "image/jpeg"}});
  Json b = {{"kind", "post"}, {"author", "ann"}, {"caption", "hi"}, {"publishedAt", "2024-01-01"},
            {"sourceUrl", "https://example.test/p/1"}, {"media", media}};
  for (auto& [k, v] : extra.items()) b[k] = v;
  return b;
}

Json begin(const std::string& id, const Json& b, const std::string& person = "p1") {
  return {{"command", "instagram_save_begin"}, {"id", id}, {"person_id", person}, {"body", b}};
}

Json bytes_of(std::size_t n, int fill) { return Json(std::vector<int>(n, fill)); }

Json chunk(const std::string& id, std::uint64_t asset, std::uint64_t part, Json bytes) {
  return {{"command", "instagram_save_chunk"}, {"id", id}, {"asset", asset}, {"part", part}, {"bytes", std::move(bytes)}};
}

Json finish(const std::string& id) { return {{"command", "instagram_save_finish"}, {"id", id}}; }

Json saved_chunk(const std::string& id, std::uint64_t asset, std::uint64_t part) {
  return {{"command", "instagram_saved_chunk"}, {"id", id}, {"asset", asset}, {"part", part}};
}

Json info(const std::string& id) { return {{"command", "instagram_saved_info"}, {"id", id}}; }

Json items(Json person, std::uint64_t offset = 0) {
  Json a = {{"command", "instagram_saved_items"}, {"offset", offset}};
  if (!person.is_null()) a["person_id"] = std::move(person);
  return a;
}

Json saved(const std::string& id, bool value) { return {{"id", id}, {"saved", value}}; }
const Json kStored = {{"stored", true}};

// A store whose contact mirror holds p1 ("Ann") and p2 ("Bo").
class InstagramSaves : public ::testing::Test {
 protected:
  void SetUp() override { scan_contacts(store, {contact("p1", "Ann"), contact("p2", "Bo")}); }
  std::vector<Json> run(const std::vector<Json>& actions) { return answers(store, actions); }
  StoreSession store;
};

// A body padded with an unread key to exactly `bytes` of compact text.
Json body_of_size(std::size_t bytes) {
  Json b = body({1}, {{"pad", ""}});
  b["pad"] = std::string(bytes - json::dump(b).size(), 'x');
  return b;
}

TEST_F(InstagramSaves, TheBodyRulesAreChecked) {
  struct Case {
    const char* name;
    Json body;
    bool valid;
  };
  Json no_author = body();
  no_author.erase("author");
  const Case cases[] = {
      {"plain", body(), true},
      {"story", body({1}, {{"kind", "story"}}), true},
      {"reel", body({1}, {{"kind", "reel"}}), false},
      {"no author", no_author, false},
      {"30-byte author", body({1}, {{"author", std::string(30, 'a')}}), true},
      {"31-byte author", body({1}, {{"author", std::string(31, 'a')}}), false},
      {"NUL in caption", body({1}, {{"caption", std::string("a\0b", 3)}}), false},
      {"81-byte date", body({1}, {{"publishedAt", std::string(81, '1')}}), false},
      {"2049-byte address", body({1}, {{"sourceUrl", std::string(2049, 'u')}}), false},
      {"ten files", body(std::vector<std::int64_t>(10, 1)), true},
      {"eleven files", body(std::vector<std::int64_t>(11, 1)), false},
      {"no files", body({}), false},
      {"size 0", body({0}), false},
      {"size of 32 MiB", body({33'554'432}), true},
      {"size above 32 MiB", body({33'554'433}), false},
      {"size 5.0", body({1}, {{"media", {{{"size", 5.0}, {"mime", "image/png"}}}}}), false},
      {"gif", body({1}, {{"media", {{{"size", 5}, {"mime", "image/gif"}}}}}), false},
      {"64 MiB in all", body({33'554'432, 33'554'432}), true},
      {"one byte more in all", body({33'554'432, 33'554'431, 2}), false},
      {"text of 20000 bytes", body_of_size(20'000), true},
      {"text of 20001 bytes", body_of_size(20'001), false},
      {"not an object", Json::array({1}), false},
  };
  std::vector<Json> actions;
  for (std::size_t i = 0; i < std::size(cases); ++i) actions.push_back(begin(numbered("c", i), cases[i].body));
  auto a = run(actions);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Json expected = cases[i].valid ? saved(numbered("c", i), false) : error("InvalidPage");
    EXPECT_EQ(a[i], expected) << cases[i].name;
  }
  auto refused = run({begin("", body()), begin("x", body(), ""), begin("x", body(), "nobody"), begin(std::string(513, 'i'), body())});
  for (const auto& r : refused) EXPECT_EQ(r, error("InvalidPage"));
}

TEST_F(InstagramSaves, AFileOneByteOverAPartTakesTwoPartsAndFinishesOnlyWhenBothAreThere) {
  const std::string id = "post-1";
  Json first_part = bytes_of(kPart, 7);
  auto a = run({
      begin(id, body({kPart + 1})),
      chunk(id, 0, 2, bytes_of(1, 1)),
      chunk(id, 0, 1, bytes_of(2, 1)),
      chunk(id, 1, 0, bytes_of(1, 1)),
      chunk(id, 0, 0, first_part),
      finish(id),
      info(id),
      chunk(id, 0, 1, bytes_of(1, 9)),
      chunk(id, 0, 1, bytes_of(1, 9)),
      chunk(id, 0, 1, bytes_of(1, 8)),
      finish(id),
      saved_chunk(id, 0, 1),
      saved_chunk(id, 10, 0),
      saved_chunk(id, 0, 64),
      saved_chunk(id, 0, 2),
      chunk(id, 0, 1, bytes_of(1, 9)),
      begin(id, body({5}), "p2"),
      info(id),
      items(nullptr),
  });
  EXPECT_EQ(a[0], saved(id, false));
  EXPECT_EQ(a[1], error("InvalidPage"));
  EXPECT_EQ(a[2], error("InvalidPage"));
  EXPECT_EQ(a[3], error("InvalidPage"));
  EXPECT_EQ(a[4], kStored);
  EXPECT_EQ(a[5], error("Incomplete"));
  EXPECT_EQ(a[6], Json({{"item", nullptr}}));
  EXPECT_EQ(a[7], kStored);
  EXPECT_EQ(a[8], kStored);
  EXPECT_EQ(a[9], error("OperationConflict"));
  EXPECT_EQ(a[10], saved(id, true));
  EXPECT_EQ(a[11], Json({{"bytes", {9}}}));
  EXPECT_EQ(a[12], error("InvalidPage"));
  EXPECT_EQ(a[13], error("InvalidPage"));
  EXPECT_EQ(a[14], error("Storage"));
  EXPECT_EQ(a[15], error("Storage"));
  // A begin of a complete save only moves it to the other contact.
  EXPECT_EQ(a[16], saved(id, true));
  EXPECT_EQ(a[17], Json({{"item", body({kPart + 1})}}));
  ASSERT_EQ(a[18]["items"].size(), 1u);
  EXPECT_EQ(a[18]["items"][0]["personId"], "p2");
  EXPECT_EQ(a[18]["items"][0]["personName"], "Bo");
  // The whole first part comes back as it went in.
  EXPECT_TRUE(run({saved_chunk(id, 0, 0)})[0] == Json({{"bytes", first_part}}));
}

// A part's bytes arrive as an array of numbers or as their standard base64
// text; both store the same bytes, and text that is not strict base64 is
// refused before it reaches the store.
TEST_F(InstagramSaves, APartsBytesArriveAsNumbersOrAsBase64) {
  const std::string as_text(kPart, '\xfb');
  const std::string last("\x00\x01\xfe", 3);
  auto a = run({
      begin("two-forms", body({kPart + 3})),
      chunk("two-forms", 0, 0, base64::encode(as_text)),
      chunk("two-forms", 0, 1, Json::array({0, 1, 254})),
      chunk("two-forms", 0, 1, base64::encode(last)),
      finish("two-forms"),
      saved_chunk("two-forms", 0, 0),
      saved_chunk("two-forms", 0, 1),
  });
  EXPECT_EQ(a[0], saved("two-forms", false));
  EXPECT_EQ(a[1], kStored);
  EXPECT_EQ(a[2], kStored);
  EXPECT_EQ(a[3], kStored) << "the same part again in the other form is a repeat";
  EXPECT_EQ(a[4], saved("two-forms", true));
  EXPECT_EQ(a[5], Json({{"bytes", Json(std::vector<int>(kPart, 0xfb))}}));
  EXPECT_EQ(a[6], Json({{"bytes", Json::array({0, 1, 254})}}));

  struct Case {
    const char* name;
    Json bytes;
  };
  const Case refused[] = {
      {"padding left out", "AAE"},
      {"a character outside the alphabet", "AA*="},
      {"the URL-safe alphabet", "-_8="},
      {"a line break", "AAE=\nAAE="},
      {"bits past the last byte", "AAF="},
      {"a number", 7},
  };
  std::vector<Json> actions{begin("refused", body({3}))};
  for (const auto& c : refused) actions.push_back(chunk("refused", 0, 0, c.bytes));
  auto b = run(actions);
  ASSERT_EQ(b.size(), actions.size());
  for (std::size_t i = 0; i < std::size(refused); ++i) EXPECT_EQ(b[i + 1], error("invalid_request")) << refused[i].name;
}

TEST_F(InstagramSaves, ABeginOfAnIncompleteSaveStartsItAfresh) {
  auto a = run({
      begin("s", body({2})),
      chunk("s", 0, 0, bytes_of(2, 1)),
      begin("s", body({2})),
      finish("s"),
      chunk("s", 0, 0, bytes_of(2, 3)),
      finish("s"),
      saved_chunk("s", 0, 0),
      finish("unknown"),
      chunk("unknown", 0, 0, bytes_of(1, 1)),
  });
  EXPECT_EQ(a[2], saved("s", false));
  EXPECT_EQ(a[3], error("Incomplete"));
  EXPECT_EQ(a[4], kStored);
  EXPECT_EQ(a[5], saved("s", true));
  EXPECT_EQ(a[6], Json({{"bytes", {3, 3}}}));
  EXPECT_EQ(a[7], error("Storage"));
  EXPECT_EQ(a[8], error("Storage"));
}

TEST_F(InstagramSaves, TheStoreHoldsAtMost256Saves) {
  std::vector<Json> actions;
  for (int i = 0; i < 256; ++i) actions.push_back(begin(numbered("s", i), body()));
  actions.push_back(begin("one-more", body()));
  actions.push_back(begin("s0", body({3})));
  auto a = run(actions);
  EXPECT_EQ(a[255], saved("s255", false));
  EXPECT_EQ(a[256], error("InvalidPage"));
  EXPECT_EQ(a[257], saved("s0", false));
}

TEST_F(InstagramSaves, StoredPartsStayWithin128MiB) {
  // Sending 128 MiB through the line protocol takes minutes; the parts of
  // earlier saves are written straight into the store instead, one byte
  // short of the budget.
  {
    Replica replica = store.open_directly();
    auto insert = replica.db().prepare("INSERT INTO instagram_save_chunks(save_id,asset,part,bytes) VALUES('earlier',0,?1,?2)");
    ASSERT_TRUE(insert.has_value());
    Bytes full(kPart, 0);
    for (int p = 0; p < 256; ++p) {
      ASSERT_TRUE(insert->reset().has_value());
      ASSERT_TRUE(insert->bind(1, std::int64_t{p}).has_value());
      ASSERT_TRUE(insert->bind(2, ByteView(full.data(), p == 255 ? full.size() - 1 : full.size())).has_value());
      ASSERT_TRUE(insert->run().has_value());
    }
  }
  auto a = run({begin("a", body({1})), begin("b", body({1})), chunk("a", 0, 0, bytes_of(1, 1)),
                chunk("b", 0, 0, bytes_of(1, 1)), finish("a")});
  EXPECT_EQ(a[2], kStored);
  EXPECT_EQ(a[3], error("InvalidPage"));
  EXPECT_EQ(a[4], saved("a", true));
}

TEST_F(InstagramSaves, CompleteSavesArePagedNewestFirstWithTheirContactsName) {
  std::vector<Json> actions;
  for (int i = 0; i < 21; ++i) {
    std::string id = numbered("s", 100 + i);
    actions.push_back(begin(id, body(), i == 0 ? "p2" : "p1"));
    actions.push_back(chunk(id, 0, 0, bytes_of(1, i)));
    actions.push_back(finish(id));
  }
  actions.push_back(begin("incomplete", body()));
  run(actions);
  auto a = run({items(nullptr), items(nullptr, 20), items("p2"), items(nullptr, 10'000), items(nullptr, 10'001),
                items(""), info("incomplete")});
  const Json& page = a[0]["items"];
  ASSERT_EQ(page.size(), 20u);
  EXPECT_EQ(a[0]["hasMore"], true);
  for (std::size_t i = 1; i < page.size(); ++i) {
    bool ordered = page[i - 1]["savedAt"] > page[i]["savedAt"] ||
                   (page[i - 1]["savedAt"] == page[i]["savedAt"] && page[i - 1]["id"] < page[i]["id"]);
    EXPECT_TRUE(ordered) << i;
  }
  EXPECT_EQ(a[1]["items"].size(), 1u);
  EXPECT_EQ(a[1]["hasMore"], false);
  ASSERT_EQ(a[2]["items"].size(), 1u);
  const Json& only = a[2]["items"][0];
  EXPECT_EQ(only["id"], "s100");
  EXPECT_EQ(only["personName"], "Bo");
  EXPECT_EQ(only["item"], body());
  EXPECT_EQ(a[3], Json({{"hasMore", false}, {"items", Json::array()}}));
  EXPECT_EQ(a[4], error("InvalidPage"));
  EXPECT_EQ(a[5], error("InvalidPage"));
  EXPECT_EQ(a[6], Json({{"item", nullptr}}));

  // A contact that left the mirror keeps its saves, without a name.
  scan_contacts(store, {contact("p1", "Ann")});
  auto after = run({items("p2")});
  EXPECT_EQ(after[0]["items"][0]["personName"], nullptr);
}

}  // namespace
}  // namespace ostrel::worker::testing
