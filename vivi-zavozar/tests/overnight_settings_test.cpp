// The overnight settings through the real worker: the default record, the
// checks and merge of an update, the stored form, and reads of a stored
// record that no longer passes.
#include <gtest/gtest.h>

#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr std::int64_t kNow = 1'700'000'000;

constexpr char kDefaults[] =
    R"({"capMinutes":45,"catchUpHours":6,"enabled":false,"endpoint":"","frontier":null,"hour":3,"minBattery":30,)"
    R"("minute":0,"model":"","requirePower":true,"sources":{"calendar":true,"gmail":true,"instagram":true,)"
    R"("messages":true,"photos":true,"whatsapp":true},"syncDigest":true,"wake":false})";

Json read_settings(std::int64_t now = kNow) { return {{"command", "overnight_settings"}, {"now", now}}; }

Json save(Json update, std::int64_t now = kNow) {
  return {{"command", "overnight_settings"}, {"update", std::move(update)}, {"now", now}};
}

std::optional<std::string> stored_body(StoreSession& session) {
  auto db = open_store_directly(session.store());
  auto body = sqlite::query_text(db, "SELECT body FROM overnight_settings WHERE id=1");
  EXPECT_TRUE(body.has_value());
  return body ? *body : std::nullopt;
}

std::string letters(const char* letter, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += letter;
  return out;
}

TEST(OvernightSettings, ANewStoreReadsTheDefaultsAndAnEmptySaveStoresThem) {
  StoreSession session;
  auto read = session.result(read_settings(1));  // a read does not check `now`
  EXPECT_EQ(read["owner"], kOwner);
  EXPECT_EQ(json::dump(read["settings"]), kDefaults);
  EXPECT_EQ(stored_body(session), std::nullopt);

  EXPECT_EQ(json::dump(session.result(save(Json::object()))["settings"]), kDefaults);
  EXPECT_EQ(stored_body(session), kDefaults);
}

TEST(OvernightSettings, EachKeyTakesOnlyTheValuesItAccepts) {
  struct Case {
    const char* name;
    Json update;
    bool saved;
  };
  const Case cases[] = {
      {"hour 24", {{"hour", 24}}, false},
      {"hour -1", {{"hour", -1}}, false},
      {"hour 3.0", {{"hour", 3.0}}, false},
      {"hour as text", {{"hour", "3"}}, false},
      {"minute 60", {{"minute", 60}}, false},
      {"hour 23, minute 59", {{"hour", 23}, {"minute", 59}}, true},
      {"capMinutes 4", {{"capMinutes", 4}}, false},
      {"capMinutes 181", {{"capMinutes", 181}}, false},
      {"capMinutes 5", {{"capMinutes", 5}}, true},
      {"capMinutes 180", {{"capMinutes", 180}}, true},
      {"catchUpHours 0", {{"catchUpHours", 0}}, false},
      {"catchUpHours 13", {{"catchUpHours", 13}}, false},
      {"catchUpHours 1", {{"catchUpHours", 1}}, true},
      {"catchUpHours 12", {{"catchUpHours", 12}}, true},
      {"minBattery 101", {{"minBattery", 101}}, false},
      {"minBattery 0", {{"minBattery", 0}}, true},
      {"minBattery 100", {{"minBattery", 100}}, true},
      {"enabled as number", {{"enabled", 1}}, false},
      {"wake true", {{"wake", true}}, true},
      {"unknown key", {{"colour", "red"}}, false},
      {"model null", {{"model", nullptr}}, false},
      {"model of 200 ASCII letters", {{"model", std::string(200, 'm')}}, true},
      {"model of 201 ASCII letters", {{"model", std::string(201, 'm')}}, false},
      {"model with a line feed", {{"model", "gemma\n"}}, false},
      {"model of 100 two-byte letters", {{"model", letters("é", 100)}}, true},
      {"model of 101 two-byte letters", {{"model", letters("é", 101)}}, false},
      {"endpoint with a tab", {{"endpoint", "http://x\t"}}, false},
      {"source outside the six", {{"sources", {{"telegram", true}}}}, false},
      {"source given a number", {{"sources", {{"gmail", 0}}}}, false},
      {"sources not an object", {{"sources", Json::array()}}, false},
      {"frontier codex", {{"frontier", {{"runtime", "codex"}}}}, true},
      {"frontier claude, model null", {{"frontier", {{"runtime", "claude"}, {"model", nullptr}}}}, true},
      {"frontier model of 101 two-byte letters",
       {{"frontier", {{"runtime", "claude"}, {"model", letters("é", 101)}}}}, true},
      {"frontier model of 201 letters", {{"frontier", {{"runtime", "claude"}, {"model", std::string(201, 'm')}}}}, false},
      {"empty frontier", {{"frontier", Json::object()}}, false},
      {"frontier with only model", {{"frontier", {{"model", "x"}}}}, false},
      {"frontier of another runtime", {{"frontier", {{"runtime", "gemini"}}}}, false},
      {"frontier with a third key", {{"frontier", {{"runtime", "codex"}, {"model", "x"}, {"x", 1}}}}, false},
      {"frontier null", {{"frontier", nullptr}}, true},
      {"update an array", Json::array({1}), false},
      {"update a text", "hour", false},
  };
  std::vector<Json> actions;
  for (const auto& c : cases) actions.push_back(save(c.update));
  auto replies = session(actions);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    if (!c.saved) {
      EXPECT_EQ(replies[i], error("InvalidPage")) << c.name;
      continue;
    }
    ASSERT_TRUE(replies[i].contains("settings")) << c.name << ": " << replies[i].dump();
    for (const auto& [key, value] : c.update.items()) EXPECT_EQ(replies[i]["settings"][key], value) << c.name;
    EXPECT_EQ(replies[i]["settings"].size(), 13u) << c.name;
  }
}

TEST(OvernightSettings, AnExponentIsNotAnInteger) {
  auto lines = replies_to({R"({"id":"1","owner":"owner-1","action":{"command":"overnight_settings",)"
                           R"("update":{"hour":3e0},"now":1700000000}})"
                           "\n"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], R"({"error":"InvalidPage","id":"1","owner":"owner-1"})");
}

TEST(OvernightSettings, UpdatesMergeOverWhatIsStored) {
  StoreSession session;
  session.result(save({{"hour", 5}, {"frontier", {{"runtime", "codex"}}}}));
  auto merged = session.result(save({{"sources", {{"gmail", false}}}}))["settings"];
  EXPECT_EQ(merged["hour"], 5);
  EXPECT_EQ(merged["frontier"], (Json{{"runtime", "codex"}}));
  EXPECT_EQ(merged["sources"], (Json{{"calendar", true}, {"gmail", false}, {"instagram", true},
                                     {"messages", true}, {"photos", true}, {"whatsapp", true}}));
  // An empty sources object changes nothing; null clears the frontier.
  auto cleared = session.result(save({{"sources", Json::object()}, {"frontier", nullptr}}))["settings"];
  EXPECT_EQ(cleared["sources"]["gmail"], false);
  EXPECT_EQ(cleared["frontier"], nullptr);
  EXPECT_EQ(session.result(read_settings())["settings"], cleared);
}

TEST(OvernightSettings, ARefusedUpdateWritesNothing) {
  StoreSession session;
  session.result(save({{"hour", 4}}, kNow));
  const auto before = stored_body(session);
  EXPECT_EQ(session.error(save({{"minute", 30}, {"hour", 24}})), "InvalidPage");
  EXPECT_EQ(session.error(save({{"minute", 30}}, 946'684'799)), "InvalidPage");
  EXPECT_EQ(stored_body(session), before);
  EXPECT_EQ(session.result(read_settings(946'684'799))["settings"]["hour"], 4);

  // The empty update rewrites the row with its own time.
  session.result(save(Json::object(), kNow + 60));
  auto db = open_store_directly(session.store());
  EXPECT_EQ(sqlite::query_int64(db, "SELECT updated_at FROM overnight_settings")->value_or(0), kNow + 60);
  EXPECT_EQ(stored_body(session), before);
}

TEST(OvernightSettings, AStoredRecordThatNoLongerPassesReadsAsTheDefaults) {
  StoreSession session;
  session.result(save({{"hour", 4}}));
  {
    auto db = open_store_directly(session.store());
    ASSERT_TRUE(db.exec(R"(UPDATE overnight_settings SET body='{"hour":99,"wake":true}')"));
  }
  EXPECT_EQ(json::dump(session.result(read_settings())["settings"]), kDefaults);
  EXPECT_EQ(session.result(save({{"minute", 5}}))["settings"]["hour"], 3);
  {
    auto db = open_store_directly(session.store());
    ASSERT_TRUE(db.exec("UPDATE overnight_settings SET body='not json'"));
  }
  EXPECT_EQ(session.error(read_settings()), "Storage");
  EXPECT_EQ(session.error(save({{"minute", 5}})), "Storage");
}

}  // namespace
}  // namespace ostrel::worker::testing
