#include "desktop/assistant/ostrel_tools/edit_receipts.h"

#include <gtest/gtest.h>

namespace ostrel::ostrel_tools {
namespace {

using json::Json;

Json entry(const std::string& name, Json annotations) {
  Json e = {{"name", name}};
  if (!annotations.is_null()) e["annotations"] = std::move(annotations);
  return e;
}

TEST(NeedsReview, OnlyNamedNonDestructiveTrustedEditsSkipReview) {
  const Json safe = {{"destructiveHint", false}};
  struct Case {
    const char* name;
    bool trusted;
    std::string tool;
    Json entry;
    bool review;
  };
  const Case cases[] = {
      {"trusted create", true, "create_note", entry("create_note", safe), false},
      {"turn without trusted edits", false, "create_note", entry("create_note", safe), true},
      {"destructive hint missing", true, "create_note", entry("create_note", Json::object()), true},
      {"no annotations", true, "create_note", entry("create_note", nullptr), true},
      {"destructive hint not boolean", true, "create_note", entry("create_note", {{"destructiveHint", "false"}}), true},
      {"read-only", true, "create_note", entry("create_note", {{"destructiveHint", false}, {"readOnlyHint", true}}),
       true},
      {"read-only false", true, "create_note",
       entry("create_note", {{"destructiveHint", false}, {"readOnlyHint", false}}), false},
      {"entry of another name", true, "create_note", entry("create_notes", safe), true},
      {"message in the name", true, "update_message_tag", entry("update_message_tag", safe), true},
      {"local tool", true, "local_create_x", entry("local_create_x", safe), true},
      {"81 characters", true, "add_" + std::string(77, 'a'), entry("add_" + std::string(77, 'a'), safe), true},
      {"80 characters", true, "add_" + std::string(76, 'a'), entry("add_" + std::string(76, 'a'), safe), false},
      {"upper case", true, "create_Note", entry("create_Note", safe), true},
      {"hyphen", true, "create-note", entry("create-note", safe), true},
  };
  for (const auto& c : cases) EXPECT_EQ(needs_review(c.trusted, c.tool, c.entry), c.review) << c.name;
}

Json structured(Json value) { return {{"content", Json::array()}, {"structuredContent", std::move(value)}}; }

Json nested(int levels, Json inner) {
  for (int i = 0; i < levels; ++i) inner = Json{{"a", std::move(inner)}};
  return inner;
}

TEST(ResultString, FindsTheFirstShortTextWithinTheSearchBounds) {
  Json twenty_five = Json::array();
  for (int i = 0; i < 25; ++i) twenty_five.push_back(i == 20 ? Json{{"change_id", "late"}} : Json::object());
  Json in_content = {{"content", Json::array({Json{{"type", "text"}, {"text", "not json"}},
                                              Json{{"type", "text"}, {"text", R"({"change_id":"c2"})"}}})}};
  struct Case {
    const char* name;
    Json result;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"object member", structured(Json{{"person", {{"change_id", "c1"}}}}), "c1"},
      {"four levels below", structured(nested(4, Json{{"change_id", "c4"}})), "c4"},
      {"five levels below", structured(nested(5, Json{{"change_id", "c5"}})), std::nullopt},
      {"201 bytes then a good one",
       structured(Json{{"change_id", std::string(201, 'x')}, {"z", {{"change_id", "ok"}}}}), "ok"},
      {"empty text", structured(Json{{"change_id", ""}}), std::nullopt},
      {"200 bytes", structured(Json{{"change_id", std::string(200, 'x')}}), std::string(200, 'x')},
      {"inside a text item", in_content, "c2"},
      {"21st array element", structured(twenty_five), std::nullopt},
      {"not a text", structured(Json{{"change_id", 7}}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(result_string(c.result, "change_id"), c.found) << c.name;
}

TEST(EditReceipt, ListsSixFieldsAndOffersUndoOnlyForASavedChange) {
  Json arguments = {{"a", "x"},         {"b", 2},       {"c", {{"k", true}}}, {"d", std::string(100, 'n')},
                    {"e", "é"},         {"f", nullptr}, {"g", "late"},        {"idempotency_key", "k"},
                    {"request_id", "r"}};
  Json saved = structured(Json{{"change_id", "c1"}});
  Json receipt = edit_receipt("update_person", "op", arguments, saved);
  EXPECT_EQ(receipt["kind"], "edit");
  EXPECT_EQ(receipt["trusted"], true);
  EXPECT_EQ(receipt["tool"], "update_person");
  EXPECT_EQ(receipt["operation"], "op");
  EXPECT_EQ(receipt["status"], "saved");
  EXPECT_EQ(receipt["undo"], "contact_change");
  EXPECT_EQ(receipt["fields"], Json::parse(R"([{"name":"a","value":"x"},{"name":"b","value":"2"},
      {"name":"c","value":"{\"k\":true}"},{"name":"d","value":")" + std::string(79, 'n') + "\u2026" + R"("},
      {"name":"e","value":"é"},{"name":"f","value":"null"}])"));

  Json eighty(Json{{"v", std::string(80, 'v')}});
  EXPECT_EQ(edit_receipt("t", "op", eighty, saved)["fields"][0]["value"], std::string(80, 'v'));
  std::string many;
  for (int i = 0; i < 81; ++i) many += "é";
  Json letters = {{"v", many}};
  std::string cut;
  for (int i = 0; i < 79; ++i) cut += "é";
  EXPECT_EQ(edit_receipt("t", "op", letters, saved)["fields"][0]["value"], cut + "\u2026") << "characters, not bytes";

  Json failed = saved;
  failed["isError"] = true;
  Json receipt_failed = edit_receipt("t", "op", arguments, failed);
  EXPECT_EQ(receipt_failed["status"], "failed");
  EXPECT_EQ(receipt_failed["undo"], nullptr);
  EXPECT_EQ(edit_receipt("t", "op", arguments, structured(Json::object()))["undo"], nullptr);
  EXPECT_EQ(edit_receipt("t", "op", "not an object", saved)["fields"], Json::array());
}

}  // namespace
}  // namespace ostrel::ostrel_tools
