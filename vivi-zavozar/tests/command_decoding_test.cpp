#include <gtest/gtest.h>

#include <algorithm>

#include "core/worker_commands.h"
#include "dispatch.h"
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

// A name given twice in the list does not build (the enumeration refuses
// it); here each name must be a lower-case wire name that finds its own
// command back, and the desktop's constant must be that same name.
TEST(CommandTable, NamesAreUniqueWireNames) {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    auto c = static_cast<Command>(i);
    std::string_view name = command_name(c);
    EXPECT_EQ(command_by_name(name), c) << name;
    EXPECT_TRUE(std::ranges::all_of(name, [](char ch) { return (ch >= 'a' && ch <= 'z') || ch == '_'; })) << name;
  }
  EXPECT_EQ(command_by_name("instagram_dm_forget"), Command::instagram_dm_forget);
  EXPECT_EQ(std::string_view(worker_commands::instagram_dm_forget), command_name(Command::instagram_dm_forget));
}

// Building the table refuses a command given two handlers; every command but
// `close`, which the line loop answers, must have one, even if it only says
// its feature is not built yet.
TEST(CommandTable, EveryCommandButCloseHasOneHandler) {
  const Handlers* table = nullptr;
  ASSERT_NO_THROW(table = &handlers());
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    auto c = static_cast<Command>(i);
    EXPECT_EQ(table->served(c), c != Command::close) << command_name(c);
  }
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
    // Defaults, floats, optional nested records, across the command groups.
    {"defaulted bool left out", R"({"command":"contacts_rows","query":"an","offset":0})",
     R"({"instagram_only":false,"instagram_username":null,"offset":0,"query":"an"})"},
    {"defaulted bool given null", R"({"command":"contacts_rows","query":"an","offset":0,"instagram_only":null})", nullptr},
    {"array form ending before two defaulted fields", R"(["contacts_rows","an",0])",
     R"({"instagram_only":false,"instagram_username":null,"offset":0,"query":"an"})"},
    {"defaulted text given null is left out", R"(["contacts_rows","an",0,true,null])",
     R"({"instagram_only":true,"instagram_username":null,"offset":0,"query":"an"})"},
    {"float given as an integer", R"({"command":"invitation_observe","campaign":"c","person":"p","reply_at":1700000000,"now":1700000001})",
     R"({"campaign":"c","now":1700000001,"person":"p","reply_at":1700000000.0})"},
    {"float given as a string", R"({"command":"invitation_observe","campaign":"c","person":"p","reply_at":"1","now":1})", nullptr},
    {"two floats, one an integer, default left out", R"({"command":"photo_place_name","latitude":45,"longitude":-12.5})",
     R"({"latitude":45.0,"longitude":-12.5,"name":null,"saved_at":0})"},
    {"optional any left out", R"({"command":"peer_link_sync","link_key":"k"})", R"({"link_key":"k","value":null})"},
    {"nested plan in array form", R"({"command":"invitation_create","plan":["e",24,[["p","+1","t","f"]]],"now":5})",
     R"({"now":5,"plan":{"event_id":"e","followup_after_hours":24,"guests":[{"followup_text":"f","peer":"+1","person_id":"p","text":"t"}]}})"},
    {"u32 out of range in a nested plan", R"({"command":"invitation_create","plan":{"event_id":"e","followup_after_hours":4294967296,"guests":[]},"now":5})", nullptr},
    {"signal events: partial left out takes false", R"({"command":"save_signal_events","events":[["a","p","n",1,false]],"observed_at":2})",
     R"({"events":[{"at":1,"id":"a","name":"n","peer":"p","sent":false}],"observed_at":2,"partial":false})"},
    {"turn with optional fields and defaults left out",
     R"({"command":"start_turn","turn":{"runId":"r1","question":"q","runtime":"claude","sections":["mood"],"createdAt":1700000000000,"state":"running"}})",
     R"({"turn":{"answer":null,"auto":null,"createdAt":1700000000000,"images":[],"mode":null,"question":"q","runId":"r1","runtime":"claude","sections":["mood"],"state":"running","steers":[],"usage":null}})"},
    {"negative unsigned in a nested steer", R"({"command":"finish_turn","run":"r1","state":"done","steers":[{"id":"s","text":"t","offset":-1,"at":0}]})", nullptr},
    {"i64 overflow", R"({"command":"start_turn","turn":{"runId":"r","question":"q","runtime":"claude","sections":[],"createdAt":9223372036854775808,"state":"running"}})", nullptr},
    {"archive row takes its defaults", R"({"command":"archive_enqueue","source":"whatsapp","cursor":"c","messages":[{"peer":"p","nativeId":"n","kind":"reaction","reaction":{"actor":"self"}}],"partial":true,"now":1700000000})",
     R"({"cursor":"c","messages":[{"account":"","direction":"","downloads":[],"inherit":false,"kind":"reaction","media":[],"nativeId":"n","peer":"p","personId":null,"provenance":"live","reaction":{"actor":"self","emoji":null},"revision":0,"sentAt":0,"text":null,"title":null,"unavailable":[]}],"now":1700000000,"partial":true,"source":"whatsapp"})"},
    {"u8 at 256", R"({"command":"archive_download_done","source":"instagram","account_key":"a","row_key":"r","position":256,"result":null,"now":1700000000})", nullptr},
    {"any field given null", R"({"command":"archive_download_done","source":"instagram","account_key":"a","row_key":"r","position":255,"result":null,"now":1700000000})",
     R"({"account_key":"a","now":1700000000,"position":255,"result":null,"row_key":"r","source":"instagram"})"},
    {"required any field missing", R"({"command":"public_face","operation":"get","now":1})", nullptr},
    {"record that ignores other keys", R"({"command":"instagram_dm_save_thread","account":"1","peer":"2","thread":{"id":"3"},"page":{"extra":1},"now":4})",
     R"({"account":"1","now":4,"page":{"cursor":"","disappearing":false,"messages":[],"nextCursor":null,"seen":[]},"peer":"2","thread":{"id":"3"}})"},
    {"optional i64 left out", R"({"command":"finish_message","id":"i","state":"submitted"})", R"({"id":"i","now":null,"receipt":null,"state":"submitted"})"},
    {"u32 below its range", R"({"command":"reply_nudge","sources":["imessage"],"now":1,"local_hour":-1})", nullptr},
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
