// The byte forms the replica writes itself. Page receipts and queued
// mutations are recognised again by these bytes, so they must not drift.
#include "life_graph/records.h"

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "store/values.h"

namespace ostrel::worker::life_graph {
namespace {

using json::Json;

TEST(PageEncoding, FieldsInOrderValuesCanonicalAbsentAsNull) {
  Page page{1, "owner-1", "s1", "people", std::nullopt, "c\"2", {}};
  page.records.push_back({"p1", "v1", Json::parse(R"({"b":[1.0,2],"a":"\u00e9\t"})")});
  page.records.push_back({"p2", "v1", std::nullopt});
  auto encoded = encode_page(page);
  ASSERT_TRUE(encoded);
  const std::string expected =
      R"({"schema":1,"owner":"owner-1","snapshot":"s1","collection":"people","cursor":null,"next_cursor":"c\"2",)"
      R"("records":[{"id":"p1","version":"v1","value":{"a":"é\t","b":[1.0,2]}},)"
      R"({"id":"p2","version":"v1","value":null}]})";
  EXPECT_EQ(encoded->text, expected);
  ASSERT_EQ(encoded->values.size(), 2u);
  EXPECT_EQ(encoded->values[0], std::optional<std::string>(R"({"a":"é\t","b":[1.0,2]})"));
  EXPECT_EQ(encoded->values[1], std::nullopt);
  EXPECT_EQ(crypto::sha256_hex(encoded->text).size(), 64u);
}

TEST(PageEncoding, RefusedAbove4MiB) {
  Page page{1, "o", "s", "facts", std::nullopt, std::nullopt, {}};
  // The page text around one empty string value.
  page.records.push_back({"r", "v", Json("")});
  const std::size_t overhead = encode_page(page)->text.size();
  page.records.clear();
  page.records.push_back({"r", "v", Json(std::string(kMaxStoredJsonBytes - overhead, 'x'))});
  ASSERT_TRUE(encode_page(page));
  EXPECT_EQ(encode_page(page)->text.size(), kMaxStoredJsonBytes);
  page.records[0].value = Json(std::string(kMaxStoredJsonBytes - overhead + 1, 'x'));
  EXPECT_EQ(encode_page(page).error(), Error::InvalidPage);
}

TEST(CursorKey, NullOrTheQuotedCursor) {
  EXPECT_EQ(cursor_key(std::nullopt), "null");
  EXPECT_EQ(cursor_key("ab"), "\"ab\"");
  EXPECT_EQ(cursor_key("a\"b"), R"("a\"b")");
}

TEST(MutationBody, FieldsInOrderAndReadBack) {
  Mutation m{"op", "people", "p1", std::nullopt, Json::parse(R"({"b":1,"a":null})")};
  EXPECT_EQ(*mutation_body(m), R"({"operation":"op","collection":"people","record":"p1","base_version":null,"value":{"a":null,"b":1}})");
  Mutation bare{"op", "facts", "f", "v2", std::nullopt};
  EXPECT_EQ(*mutation_body(bare), R"({"operation":"op","collection":"facts","record":"f","base_version":"v2","value":null})");

  auto back = mutation_from_body(*mutation_body(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(*mutation_body(*back), *mutation_body(m));
  for (const char* unreadable : {"not json", R"({"operation":"op"})",
                                 R"({"operation":"op","collection":"People","record":"p","base_version":null,"value":1})",
                                 R"({"operation":"op","collection":"people","record":"p","value":1,"x":1})"}) {
    EXPECT_EQ(mutation_from_body(unreadable).error(), Error::Storage) << unreadable;
  }
}

}  // namespace
}  // namespace ostrel::worker::life_graph
