// Reading a Telegram Desktop export into recent activity: what counts, what
// makes the result partial, the limits, and exports that are not exports.
#include "desktop/sources/telegram/export_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/telegram_export.h"

namespace {

using namespace ostrel::telegram;
using ostrel::json::Json;
using ostrel::testing::ExportShape;
using ostrel::testing::export_document;
using ostrel::testing::export_file;

class ExportReader : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

Json projected(const std::string& bytes, std::int64_t now) {
  auto result = project(bytes, now);
  EXPECT_TRUE(result) << result.error();
  return result.value_or(Json());
}

TEST_F(ExportReader, CountsPersonalChatsOnlyEachWayByDay) {
  ExportShape shape;
  shape.persons = 2;
  shape.messages_per_person = 5;  // person, owner, person, owner, person
  Json out = projected(export_file(shape), shape.now);
  EXPECT_EQ(out["schemaVersion"], 2);
  EXPECT_EQ(out["source"], "telegram");
  EXPECT_EQ(out["windowDays"], 30);
  EXPECT_EQ(out["partial"], false);
  EXPECT_EQ(out["checkedAt"], shape.now);
  ASSERT_EQ(out["rows"].size(), 2u);  // no group, channel, saved messages or left chat
  const Json& row = out["rows"][0];
  EXPECT_EQ(row["peer"], "telegram:user:2000001");  // equal lastAt: ascending chat id
  EXPECT_EQ(row["name"], "Person 1");
  EXPECT_EQ(row["received"], 3);
  EXPECT_EQ(row["sent"], 2);
  EXPECT_EQ(row["lastAt"], shape.now);
  EXPECT_EQ(row["lastInboundAt"], shape.now);
  EXPECT_EQ(row["lastOutboundAt"], shape.now - 3'600);
  ASSERT_GE(row["days"].size(), 1u);
  EXPECT_FALSE(row.contains("text"));
}

TEST_F(ExportReader, SkipsAndPartialsAsTheRulesSay) {
  const std::int64_t now = 1'760'000'000;
  auto chat = [&](std::uint64_t id, Json messages, const char* type = "personal_chat") {
    return Json{{"id", id}, {"type", type}, {"name", "P"}, {"messages", std::move(messages)}};
  };
  auto message = [&](Json id, Json at, Json from, const char* type = "message") {
    Json m{{"id", id}, {"type", type}};
    if (!at.is_null()) m["date_unixtime"] = at;
    if (!from.is_null()) m["from_id"] = from;
    return m;
  };
  auto run = [&](Json messages) {
    Json doc{{"personal_information", {{"user_id", 1}}}, {"chats", {{"list", Json::array({chat(7, messages)})}}}};
    return projected(doc.dump(), now);
  };
  const std::string at = std::to_string(now - 100);
  struct Case {
    const char* what;
    Json message;
    bool partial;
    int counted;
  } cases[] = {
      {"a service message", message(1, at, "user7", "service"), false, 0},
      {"31 days old", message(1, std::to_string(now - 31 * 86'400), "user7"), false, 0},
      {"in the future", message(1, std::to_string(now + 1), "user7"), false, 0},
      {"no time", message(1, nullptr, "user7"), true, 0},
      {"a time that is no number", message(1, "12x", "user7"), true, 0},
      {"no sender", message(1, at, nullptr), true, 0},
      {"another sender", message(1, at, "channel7"), true, 0},
      {"id zero", message(0, at, "user7"), true, 0},
      {"from the person", message(1, at, "user7"), false, 1},
      {"from the owner", message(1, at, "user1"), false, 1},
      {"at the window's start", message(1, std::to_string(now - 2'592'000), "user7"), false, 1},
  };
  for (const auto& c : cases) {
    Json out = run(Json::array({c.message}));
    EXPECT_EQ(out["partial"], c.partial) << c.what;
    EXPECT_EQ(out["rows"].size(), std::size_t(c.counted)) << c.what;
  }

  // The same id twice counts once; a day of the owner alone has no inbound.
  Json out = run(Json::array({message(5, at, "user1"), message(5, at, "user1")}));
  ASSERT_EQ(out["rows"].size(), 1u);
  EXPECT_EQ(out["rows"][0]["sent"], 1);
  EXPECT_FALSE(out["rows"][0].contains("lastInboundAt"));
  const Json& day = out["rows"][0]["days"][0];
  EXPECT_EQ(day["in"], false);
  EXPECT_EQ(day["firstInAt"], nullptr);
  EXPECT_EQ(day["out"], true);
  EXPECT_EQ(day["firstOutAt"], now - 100);

  // The owner's own chat and other chat types give no row.
  Json doc{{"personal_information", {{"user_id", 1}}},
           {"chats", {{"list", Json::array({chat(1, Json::array({message(1, at, "user1")})),
                                           chat(8, Json::array({message(1, at, "user8")}), "bot_chat")})}}}};
  EXPECT_EQ(projected(doc.dump(), now)["rows"].size(), 0u);
}

TEST_F(ExportReader, KeepsTwoHundredPersonsAndSaysSoPastThem) {
  for (int persons : {200, 201}) {
    ExportShape shape;
    shape.persons = persons;
    shape.messages_per_person = 1;
    shape.group_messages = 0;
    Json out = projected(export_file(shape), shape.now);
    EXPECT_EQ(out["rows"].size(), 200u) << persons;
    EXPECT_EQ(out["partial"], persons > 200);
  }
}

TEST_F(ExportReader, CountsEveryMessageAgainstTheLimit) {
  // 100,000 messages in all, most in a group: accepted; one more refused.
  for (int extra : {0, 1}) {
    ExportShape shape;
    shape.persons = 1;
    shape.messages_per_person = 2;
    shape.group_messages = 0;
    Json doc = export_document(shape);
    std::size_t have = 0;
    for (const auto& chat : doc["chats"]["list"]) have += chat["messages"].size();
    Json many = Json::array();
    for (std::size_t i = 0; i < 100'000 - have + extra; ++i) many.push_back({{"id", i + 1}, {"type", "message"}});
    doc["chats"]["list"].push_back({{"id", 9}, {"type", "private_group"}, {"messages", std::move(many)}});
    auto result = project(doc.dump(), shape.now);
    if (extra == 0) {
      EXPECT_TRUE(result) << result.error();
    } else {
      EXPECT_EQ(result.error(), kTooManyText);
    }
  }
}

TEST_F(ExportReader, ReadsExactlyOneHundredMebibytes) {
  Json doc{{"personal_information", {{"user_id", 1}}}, {"chats", {{"list", Json::array()}}}};
  std::string bytes = doc.dump();
  bytes.resize(kMaxExportBytes, ' ');  // white space after the document is allowed
  EXPECT_TRUE(project(bytes, 0));
  bytes.push_back(' ');
  EXPECT_EQ(project(bytes, 0).error(), kTooLargeText);
}

TEST_F(ExportReader, RefusesWhatIsNotAFullExport) {
  const char* not_exports[] = {
      "",
      "[]",
      "{}",
      R"({"chats":{"list":[]}})",
      R"({"personal_information":{"user_id":1}})",
      R"({"personal_information":{},"chats":{"list":[]}})",
      R"({"personal_information":{"user_id":-1},"chats":{"list":[]}})",
      R"({"personal_information":{"user_id":1.5},"chats":{"list":[]}})",
      R"({"personal_information":{"user_id":"1"},"chats":{"list":[]}})",
      R"({"personal_information":{"user_id":1},"chats":{"list":{}}})",
      R"({"personal_information":{"user_id":1},"chats":{"list":[1]}})",
      R"({"personal_information":{"user_id":1},"chats":{"list":[{"id":2,"type":"personal_chat"}]}})",
      R"({"personal_information":{"user_id":1},"chats":{"list":[{"id":2,"messages":[]}]}})",
      R"({"personal_information":{"user_id":1},"chats":{"list":[{"id":2,"type":1,"messages":[]}]}})",
      R"({"personal_information":{"user_id":1},"chats":{"list":[{"id":2,"type":"x","name":{},"messages":[]}]}})",
      R"({"personal_information":{"user_id":1},"chats":{"list":[{"id":2,"type":"x","messages":[{"type":"message"}]}]}})",
      R"({"personal_information":{"user_id":1},"chats":{"list":[{"id":2,"type":"x","messages":[{"id":1}]}]}})",
      R"({"personal_information":{"user_id":1},"chats":{"list":[{"id":2,"type":"x","messages":[{"id":1,"type":"message","from_id":5}]}]}})",
      R"({"personal_information":{"user_id":1},"chats":{"list":[{"id":2,"type":"x","messages":[{"id":1,"type":"message","date_unixtime":5}]}]}})",
      R"({"personal_information":{"user_id":1},"chats":{"list":[]}} x)",
      "<html><body>Telegram export</body></html>",
  };
  for (const char* text : not_exports) EXPECT_EQ(project(text, 0).error(), kNotExportText) << text;

  // A file that ends before its JSON does is damaged, wherever it was cut.
  const std::string whole = R"({"personal_information":{"user_id":1},"chats":{"list":[{"id":2,"type":"personal_chat",)"
                            R"("messages":[{"id":1,"type":"message","date_unixtime":"5","text":"hi"}]}]}})";
  ASSERT_TRUE(project(whole, 0));
  for (std::size_t cut : {whole.size() - 1, whole.size() - 20, whole.size() / 2, std::size_t(1)}) {
    EXPECT_EQ(project(whole.substr(0, cut), 0).error(), kDamagedText) << cut;
  }

  // What is not strict JSON anywhere in the file, also where nothing is
  // counted, is refused.
  const std::string head = R"({"personal_information":{"user_id":1},"chats":{"list":[]},"about":)";
  const char* not_json[] = {
      "\"\x01\"",           "\"\xC3\"",           "\"\xC0\x80\"",       "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"", "\"\\ud800\"",      "\"\\udc00\\ud800\"", "\"\\x\"",
      "\"\\u12g4\"",        "01",                "1.",                "1e",
      "-",                    "+1",                "1e400",             "tru",
      "nul",                  "[1,]",              "{\"a\":1,}",         "{\"a\" 1}",
  };
  for (const char* value : not_json) {
    EXPECT_EQ(project(head + value + "}", 0).error(), kNotExportText) << value;
  }
  const char* json_values[] = {"\"\\ud83d\\ude00 \xF0\x9F\x98\x80 \\u00e9\\/\\n\"", "-0.5e-3", "18446744073709551616",
                               "[true,false,null,{},[]]", " \t\r\n 1 "};
  for (const char* value : json_values) EXPECT_TRUE(project(head + value + "}", 0)) << value;

  EXPECT_EQ(project(R"({"personal_information":{"user_id":0},"chats":{"list":[]}})", 0).error(), kUnsupportedText);
  Json chats = Json::array();
  for (int i = 0; i < 10'001; ++i) chats.push_back({{"id", i}, {"type", "x"}, {"messages", Json::array()}});
  Json doc{{"personal_information", {{"user_id", 1}}}, {"chats", {{"list", chats}}}};
  EXPECT_EQ(project(doc.dump(), 0).error(), kUnsupportedText);
  chats.erase(chats.begin());
  doc["chats"]["list"] = chats;
  EXPECT_TRUE(project(doc.dump(), 0));
}

TEST_F(ExportReader, NamesAreCutAndMissingNamesNamed) {
  const std::int64_t now = 1'760'000'000;
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "\xC3\xA9";  // é
  Json m{{"id", 1}, {"type", "message"}, {"date_unixtime", std::to_string(now)}, {"from_id", "user7"}};
  Json n{{"id", 1}, {"type", "message"}, {"date_unixtime", std::to_string(now - 5)}, {"from_id", "user8"}};
  Json doc{{"personal_information", {{"user_id", 1}}},
           {"chats",
            {{"list", Json::array({{{"id", 7}, {"type", "personal_chat"}, {"name", long_name}, {"messages", {m}}},
                                   {{"id", 8}, {"type", "personal_chat"}, {"name", nullptr}, {"messages", {n}}}})}}}};
  Json out = projected(doc.dump(), now);
  ASSERT_EQ(out["rows"].size(), 2u);
  EXPECT_EQ(out["rows"][0]["name"], long_name.substr(0, 320));
  EXPECT_EQ(out["rows"][1]["name"], "Telegram contact");

  // Escapes in a name are read as the characters they stand for.
  const std::string escaped =
      R"({"personal_information":{"user_id":1},"chats":{"list":[{"id":7,"type":"personal_chat",)"
      R"("name":"Ren\u00e9e \ud83d\ude00 \"R\"","messages":[{"id":1,"type":"message",)"
      R"("date_unixtime":"1760000000","from_id":"user7"}]}]}})";
  EXPECT_EQ(projected(escaped, now)["rows"][0]["name"], std::string("Ren\xC3\xA9" "e \xF0\x9F\x98\x80 \"R\""));
}

}  // namespace
