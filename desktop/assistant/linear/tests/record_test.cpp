#include "desktop/assistant/linear/record.h"

#include <gtest/gtest.h>

namespace ostrel::linear {
namespace {

using json::Json;

TEST(LinearRecord, IsStoredInItsDeclaredKeyOrderAndReadsBack) {
  Record record{"read_write", "direct", "Linear connected directly", Json{{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}},
                Json{{"team", "ENG"}}};
  std::string stored = write_record(record);
  EXPECT_EQ(stored,
            R"({"access":"read_write","source":"direct","label":"Linear connected directly",)"
            R"("credentials":{"a":{"b":3,"y":2},"z":1},"binding":{"team":"ENG"}})");
  EXPECT_EQ(read_record(stored), record);
}

TEST(LinearRecord, ReadsWhatItMayAndRefusesTheRest) {
  struct Case {
    const char* name;
    const char* stored;
    std::optional<Record> expected;
  };
  const Case cases[] = {
      {"missing access, credentials and binding", R"({"source":"codex","label":"L"})",
       Record{"", "codex", "L", nullptr, nullptr}},
      {"other keys ignored", R"({"source":"codex","label":"L","access":"read","extra":[1],"binding":5})",
       Record{"read", "codex", "L", nullptr, 5}},
      {"no source", R"({"label":"L"})", std::nullopt},
      {"no label", R"({"source":"codex"})", std::nullopt},
      {"source not text", R"({"source":1,"label":"L"})", std::nullopt},
      {"access null", R"({"source":"codex","label":"L","access":null})", std::nullopt},
      {"a key twice", R"({"source":"codex","label":"L","label":"M"})", std::nullopt},
      {"not an object", R"(["codex"])", std::nullopt},
      {"not JSON", "codex", std::nullopt},
      {"trailing bytes", R"({"source":"codex","label":"L"} x)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_record(c.stored), c.expected) << c.name;
}

TEST(LinearRecord, AConnectionRunMustNameItsSourceAndWriteAccess) {
  Json credentials = {{"token", "t"}};
  struct Case {
    const char* name;
    Json output;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"codex", {{"source", "codex"}, {"toolCount", 3}, {"access", "read_write"}}, ""},
      {"direct with binding", {{"source", "direct"}, {"toolCount", 1}, {"access", "read_write"}, {"binding", "b"}}, ""},
      {"source auto", {{"source", "auto"}, {"toolCount", 3}, {"access", "read_write"}}, kInvalidConnectionText},
      {"no source", {{"toolCount", 3}, {"access", "read_write"}}, kInvalidConnectionText},
      {"source not text", {{"source", 1}, {"toolCount", 3}, {"access", "read_write"}}, kInvalidConnectionText},
      {"not an object", Json::array({"codex"}), kInvalidConnectionText},
      {"no tools", {{"source", "codex"}, {"toolCount", 0}, {"access", "read_write"}}, kWriteAccessText},
      {"negative count", {{"source", "codex"}, {"toolCount", -2}, {"access", "read_write"}}, kWriteAccessText},
      {"fractional count", {{"source", "codex"}, {"toolCount", 1.5}, {"access", "read_write"}}, kWriteAccessText},
      {"count as text", {{"source", "codex"}, {"toolCount", "2"}, {"access", "read_write"}}, kWriteAccessText},
      {"no count", {{"source", "codex"}, {"access", "read_write"}}, kWriteAccessText},
      {"read access", {{"source", "codex"}, {"toolCount", 3}, {"access", "read"}}, kWriteAccessText},
      {"no access", {{"source", "direct"}, {"toolCount", 3}}, kWriteAccessText},
  };
  for (const auto& c : cases) {
    auto record = connection_record(c.output, credentials);
    EXPECT_EQ(record ? "" : record.error(), c.error) << c.name;
  }
  EXPECT_EQ(connection_record(cases[0].output, credentials).value(),
            (Record{"read_write", "codex", "Linear through Codex", Json::object(), nullptr}));
  EXPECT_EQ(connection_record(cases[1].output, credentials).value(),
            (Record{"read_write", "direct", "Linear connected directly", credentials, "b"}));
}

}  // namespace
}  // namespace ostrel::linear
