#include <gtest/gtest.h>

#include "protocol/commands.h"
#include "worker_process.h"

namespace ostrel::worker {
namespace {

using json::Json;

TEST(CommandTable, EveryCommandHasASchema) {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    auto c = static_cast<Command>(i);
    EXPECT_TRUE(command_schemas()[c].defined) << command_name(c);
    EXPECT_EQ(command_by_name(command_name(c)), c);
  }
  EXPECT_EQ(command_name(Command::begin), "begin");
  EXPECT_EQ(command_name(Command::close), "close");
  EXPECT_EQ(static_cast<std::size_t>(Command::invitation_response), 147u);
}

struct DecodeCase {
  const char* name;
  const char* action;
  const char* fields;  // normalised fields, or nullptr when refused
};

// Representative commands over every kind of field and the envelope rules.
const DecodeCase kCases[] = {
    // Envelope.
    {"command last", R"({"snapshot":"s","command":"activate"})", R"({"snapshot":"s"})"},
    {"command first", R"({"command":"activate","snapshot":"s"})", R"({"snapshot":"s"})"},
    {"no-field command ignores other keys", R"({"command":"archive_status","x":[1],"y":null})", "{}"},
    {"close with extra keys", R"({"command":"close","anything":{"a":1}})", "{}"},
    {"one-element array close", R"(["close"])", "{}"},
    {"array form with fields", R"(["read","people","r1"])", R"({"collection":"people","record":"r1"})"},
    {"array form missing an element", R"(["read","people"])", nullptr},
    {"array form with one element too many", R"(["read","people","r1","x"])", nullptr},
    {"capital letter", R"({"command":"Close"})", nullptr},
    {"trailing space", R"({"command":"close "})", nullptr},
    {"no command", R"({"snapshot":"s"})", nullptr},
    {"command null", R"({"command":null})", nullptr},
    {"command a number", R"({"command":5})", nullptr},
    {"action a string", R"("close")", nullptr},
    {"unknown key", R"({"command":"read","collection":"people","record":"r","x":1})", nullptr},
    {"missing required field", R"({"command":"read","collection":"people"})", nullptr},
    {"required text given null", R"({"command":"read","collection":"people","record":null})", nullptr},
    {"text given a number", R"({"command":"activate","snapshot":5})", nullptr},
    // Names, also in their one-key object form.
    {"name in wrong case", R"({"command":"read","collection":"People","record":"r"})", nullptr},
    {"name object with null", R"({"command":"read","collection":{"people":null},"record":"r"})", R"({"collection":"people","record":"r"})"},
    {"name object with empty object", R"({"command":"read","collection":{"goals":{}},"record":"r"})", R"({"collection":"goals","record":"r"})"},
    {"name object with 1", R"({"command":"read","collection":{"people":1},"record":"r"})", nullptr},
    // Nested records: optional, null, any, integer ranges.
    {"page with optional fields absent",
     R"({"command":"apply","page":{"schema":1,"owner":"o","snapshot":"s","collection":"people","records":[{"id":"a","version":"1"}]}})",
     R"({"page":{"collection":"people","cursor":null,"next_cursor":null,"owner":"o","records":[{"id":"a","value":null,"version":"1"}],"schema":1,"snapshot":"s"}})"},
    {"page with optional fields null",
     R"({"command":"apply","page":{"schema":1,"owner":"o","snapshot":"s","collection":"people","cursor":null,"records":[]}})",
     R"({"page":{"collection":"people","cursor":null,"next_cursor":null,"owner":"o","records":[],"schema":1,"snapshot":"s"}})"},
    {"u32 at its top", R"({"command":"apply","page":{"schema":4294967295,"owner":"o","snapshot":"s","collection":"people","records":[]}})",
     R"({"page":{"collection":"people","cursor":null,"next_cursor":null,"owner":"o","records":[],"schema":4294967295,"snapshot":"s"}})"},
    {"u32 above its range", R"({"command":"apply","page":{"schema":4294967296,"owner":"o","snapshot":"s","collection":"people","records":[]}})", nullptr},
    {"u32 negative", R"({"command":"apply","page":{"schema":-1,"owner":"o","snapshot":"s","collection":"people","records":[]}})", nullptr},
    {"integer given as 1.0", R"({"command":"apply","page":{"schema":1.0,"owner":"o","snapshot":"s","collection":"people","records":[]}})", nullptr},
    {"integer given as a string", R"({"command":"apply","page":{"schema":"1","owner":"o","snapshot":"s","collection":"people","records":[]}})", nullptr},
    {"fourth key in a nested record",
     R"({"command":"apply","page":{"schema":1,"owner":"o","snapshot":"s","collection":"people","records":[{"id":"a","version":"1","x":0}]}})", nullptr},
    {"record in full array form", R"({"command":"enqueue","mutation":["op","people","r",null,{"b":1}]})",
     R"({"mutation":{"base_version":null,"collection":"people","operation":"op","record":"r","value":{"b":1}}})"},
    {"record array form short", R"({"command":"enqueue","mutation":["op","people","r"]})", nullptr},
};

TEST(CommandDecoding, Table) {
  for (const auto& c : kCases) {
    auto action = json::parse_strict(c.action);
    ASSERT_TRUE(action.has_value()) << c.name;
    auto decoded = decode_action(*action);
    if (c.fields == nullptr) {
      EXPECT_FALSE(decoded.has_value()) << c.name;
    } else {
      ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error();
      EXPECT_EQ(json::dump(decoded->fields), c.fields) << c.name;
    }
  }
}

TEST(CommandDecoding, ARefusalIsOneLineAndTheNextRequestIsRead) {
  using namespace testing;
  auto replies = replies_to({request("1", Json{{"command", "read"}, {"collection", "people"}, {"record", "r"}, {"x", 1}}),
                             request("2", Json{{"command", "close"}})});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], R"({"error":"invalid_request"})");
  EXPECT_EQ(replies[1], R"({"closed":true,"id":"2","owner":"owner-1"})");
}

}  // namespace
}  // namespace ostrel::worker
