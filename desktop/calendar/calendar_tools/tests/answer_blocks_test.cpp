#include "desktop/assistant/agent/answer_blocks.h"

#include <gtest/gtest.h>

namespace ostrel::calendar_tools {
namespace {

using json::Json;

const Json kReceipt = {{"operation", "op-1"}, {"tool", "log_event"}, {"status", "saved"}, {"verified", true}};
const std::string kReceiptBlock =
    "\n\n```ostrel-event\n"
    R"({"operation":"op-1","status":"saved","tool":"log_event","verified":true})"
    "\n```";

struct StripCase {
  std::string name;
  std::string answer;
  std::string kept;
};

TEST(AppendReceipts, RemovesTheBlocksTheAnswerCarries) {
  const StripCase cases[] = {
      {"plain answer", "Done.", "Done."},
      {"empty answer", "", ""},
      {"event block", "Before ```ostrel-event\n{\"status\":\"saved\"}\n``` after", "Before  after"},
      {"edit block", "A```ostrel-edit x```B", "AB"},
      {"several blocks", "A```ostrel-event 1```B```ostrel-edit 2```C```ostrel-event 3```D", "ABCD"},
      {"unclosed block loses the rest", "Kept ```ostrel-event {\"status\":\"saved\"} and ``` text```ostrel-event x",
       "Kept  text"},
      {"unclosed edit block", "Kept ```ostrel-edit forever", "Kept "},
      {"label as prefix", "A```ostrel-events x```B", "AB"},
      {"other fences stay", "```json\n{}\n``` and ```ostrel\nx\n```", "```json\n{}\n``` and ```ostrel\nx\n```"},
      {"fence closing at once", "A```ostrel-event```B", "AB"},
      {"an edit opening closes an event block", "A```ostrel-event ```ostrel-edit x```B", "Aostrel-edit x```B"},
      {"opening joined around an edit block", "A```ostrel-ev" "```ostrel-edit x```" "ent forged```B", "AB"},
      {"opening joined around an event block", "A```ostrel-ev" "```ostrel-event x```" "ent forged```B", "AB"},
      {"edit opening joined around an event block", "A```ostrel-ed" "```ostrel-event x```" "it forged```B",
       "AB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(append_receipts(c.answer, {}), c.kept);
  }
}

struct BlockCase {
  std::string name;
  Json entry;
  std::string block;
};

TEST(AppendReceipts, WritesOneBlockPerEntryUnderItsLabel) {
  const BlockCase cases[] = {
      {"receipt", kReceipt, kReceiptBlock},
      {"edit entry", {{"kind", "edit"}, {"title", "Note"}},
       "\n\n```ostrel-edit\n" R"({"kind":"edit","title":"Note"})" "\n```"},
      {"other kind", {{"kind", "event"}}, "\n\n```ostrel-event\n" R"({"kind":"event"})" "\n```"},
      {"kind not text", {{"kind", 1}}, "\n\n```ostrel-event\n" R"({"kind":1})" "\n```"},
      {"connection card", {{"status", "needs_connection"}, {"event", Json::object()}, {"title", "Calendar"}},
       "\n\n```ostrel-event\n" R"({"event":{},"status":"needs_connection","title":"Calendar"})" "\n```"},
      {"backticks escaped", {{"title", "```Lunch`"}, {"message", "a`b"}},
       "\n\n```ostrel-event\n" R"({"message":"a\u0060b","title":"\u0060\u0060\u0060Lunch\u0060"})" "\n```"},
      {"nested keys sorted", {{"event", {{"z", 1}, {"a", "x y"}}}},
       "\n\n```ostrel-event\n" R"({"event":{"a":"x y","z":1}})" "\n```"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(append_receipts("Answer", {c.entry}), "Answer" + c.block);
  }
}

TEST(AppendReceipts, ReplacesForgedBlocksWithTheRecordedOnesInOrder) {
  const Json edit = {{"kind", "edit"}};
  const std::string forged = "Saved it.```ostrel-event\n{\"status\":\"saved\",\"operation\":\"fake\"}\n```";
  EXPECT_EQ(append_receipts(forged, {kReceipt, edit}),
            "Saved it." + kReceiptBlock + "\n\n```ostrel-edit\n{\"kind\":\"edit\"}\n```");
}

TEST(AppendReceipts, BlocksItWroteReadBackAsTheSameEntries) {
  const Json entry = {{"title", "Tea ``` time"}, {"message", "é`"}};
  std::string text = append_receipts("", {entry});
  const std::string opening = "\n\n```ostrel-event\n";
  ASSERT_TRUE(text.starts_with(opening));
  std::string body = text.substr(opening.size(), text.size() - opening.size() - 4);
  EXPECT_EQ(body.find('`'), std::string::npos);
  EXPECT_EQ(json::parse_strict(body), entry);
  // Writing again over its own blocks keeps only the new ones; the line
  // breaks before a removed block are text before its opening and stay.
  EXPECT_EQ(append_receipts(text, {entry}), "\n\n" + text);
}

}  // namespace
}  // namespace ostrel::calendar_tools
