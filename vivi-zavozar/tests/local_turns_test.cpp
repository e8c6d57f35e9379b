// Agent turns through the real worker: the checks of a new and a finished
// turn, replays and conflicts, recovery of running turns, and the bounds of
// the history, including that no accepted turn can make it unreadable.
#include <gtest/gtest.h>

#include "core/json.h"
#include "worker_session.h"
#include "testing/json_edits.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;
using ::ostrel::testing::with;

constexpr std::size_t kStoredValueLimit = 4'194'304;

Json turn(const std::string& run_id) {
  return {{"runId", run_id},        {"question", "What did I do last week?"},
          {"runtime", "claude"},    {"sections", Json::array({"identity", "calendar"})},
          {"createdAt", 1'700'000'000'000}, {"state", "running"}};
}

Json start(const Json& t) { return {{"command", "start_turn"}, {"turn", t}}; }

Json finish(const std::string& run, const std::string& state, Json answer = nullptr, Json extra = Json::object()) {
  Json action = {{"command", "finish_turn"}, {"run", run}, {"state", state}, {"answer", std::move(answer)}};
  for (auto& [k, v] : extra.items()) action[k] = v;
  return action;
}

Json history(bool recover = false) { return {{"command", "local_history"}, {"recover", recover}}; }

Json image(std::size_t data_bytes, const std::string& mime = "image/png") {
  return {{"name", "photo.png"}, {"mimeType", mime}, {"data", std::string(data_bytes, 'A')}};
}

// An image array whose JSON text is exactly `bytes` long.
Json images_of_size(std::size_t bytes) {
  Json images = Json::array({image(0)});
  std::size_t frame = json::dump(images).size();
  images[0]["data"] = std::string(bytes - frame, 'A');
  return images;
}

Json steer(const std::string& id, const std::string& text = "look at March", std::uint64_t offset = 10, std::int64_t at = 5) {
  return {{"id", id}, {"text", text}, {"offset", offset}, {"at", at}};
}

const Json& turns_of(const Reply& reply) { return reply.result.at("turns"); }

struct Case {
  const char* name;
  Json action;
  const char* error;  // "" when accepted
};

void expect_outcomes(const TempStore& store, const std::vector<Case>& cases) {
  std::vector<Json> actions;
  for (const auto& c : cases) actions.push_back(c.action);
  auto replies = run_actions(store, actions);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(replies[i].error, cases[i].error) << cases[i].name;
    if (std::string(cases[i].error).empty()) {
      EXPECT_EQ(replies[i].result, Json({{"saved", true}})) << cases[i].name;
    }
  }
}

TEST(LocalTurns, StartChecksEveryPartOfTheTurn) {
  TempStore store;
  Json five = Json::array();
  for (int i = 0; i < 5; ++i) five.push_back(image(4));
  Json ten_sections = Json::array();
  for (int i = 0; i < 10; ++i) ten_sections.push_back("goals");
  std::vector<Case> cases = {
      {"state done", start(with(turn("a"), "state", "done")), "InvalidPage"},
      {"answer given", start(with(turn("b"), "answer", "hi")), "InvalidPage"},
      {"usage given", start(with(turn("c"), "usage", {{"input", 1}})), "InvalidPage"},
      {"steers given", start(with(turn("d"), "steers", Json::array({steer("s1")}))), "InvalidPage"},
      {"auto without mode", start(with(turn("e"), "auto", true)), "InvalidPage"},
      {"unknown mode", start(with(turn("f"), "mode", "chat")), "InvalidPage"},
      {"unknown runtime", start(with(turn("g"), "runtime", "gpt")), "InvalidPage"},
      {"negative time", start(with(turn("h"), "createdAt", -1)), "InvalidPage"},
      {"blank question", start(with(turn("i"), "question", " \t\u3000")), "InvalidPage"},
      {"question of 330,001 bytes", start(with(turn("j"), "question", std::string(330'001, 'q'))), "InvalidPage"},
      {"empty run id", start(turn("")), "InvalidPage"},
      {"run id of 513 bytes", start(turn(std::string(513, 'r'))), "InvalidPage"},
      {"ten sections", start(with(turn("k"), "sections", ten_sections)), "InvalidPage"},
      {"unknown section", start(with(turn("l"), "sections", Json::array({"weather"}))), "InvalidPage"},
      {"five images", start(with(turn("m"), "images", five)), "InvalidPage"},
      {"image with a fourth key", start(with(turn("n"), "images", Json::array({with(image(4), "size", 4)}))), "InvalidPage"},
      {"shortened JPEG type", start(with(turn("o"), "images", Json::array({image(4, "image/jpg")}))), "InvalidPage"},
      {"data with a space", start(with(turn("p"), "images", Json::array({with(image(4), "data", "AA AA")}))), "InvalidPage"},
      {"empty data", start(with(turn("q"), "images", Json::array({image(0)}))), "InvalidPage"},
      {"name of 801 bytes", start(with(turn("r"), "images", Json::array({with(image(4), "name", std::string(801, 'n'))}))),
       "InvalidPage"},
      {"image array over 2,800,000 bytes", start(with(turn("s"), "images", images_of_size(2'800'001))), "InvalidPage"},
      {"image array of 2,800,000 bytes", start(with(turn("ok-images"), "images", images_of_size(2'800'000))), ""},
      {"question of 330,000 bytes", start(with(turn("ok-question"), "question", std::string(330'000, 'q'))), ""},
      {"four images, a mode, every section",
       start(with(with(turn("ok-full"), "images", Json::array({image(4), image(8, "image/jpeg"), image(4, "image/webp"),
                                                                image(4, "image/gif")})),
                  "mode", "agent")),
       ""},
      {"run id of 512 bytes", start(turn(std::string(512, 'r'))), ""},
  };
  expect_outcomes(store, cases);
  auto turns = turns_of(run_action(store, history()));
  ASSERT_EQ(turns.size(), 4u);
  EXPECT_EQ(turns[0].at("runId"), "ok-images");
  EXPECT_EQ(turns[2].at("images").size(), 4u);
  EXPECT_EQ(turns[2].at("mode"), "agent");
  EXPECT_FALSE(turns[2].contains("auto"));
}

TEST(LocalTurns, RepeatedStartReplaysAndDifferentContentConflicts) {
  TempStore store;
  Json other_mode = with(with(turn("t1"), "mode", "plan"), "auto", true);
  std::vector<Case> cases = {
      {"first start", start(turn("t1")), ""},
      {"same start again", start(turn("t1")), ""},
      {"mode is not compared", start(other_mode), ""},
      {"other question", start(with(turn("t1"), "question", "Something else?")), "OperationConflict"},
      {"other sections order", start(with(turn("t1"), "sections", Json::array({"calendar", "identity"}))),
       "OperationConflict"},
      {"other time", start(with(turn("t1"), "createdAt", 5)), "OperationConflict"},
      {"an image added", start(with(turn("t1"), "images", Json::array({image(4)}))), "OperationConflict"},
      {"mode with auto", start(with(with(turn("t2"), "mode", "ask"), "auto", false)), ""},
  };
  expect_outcomes(store, cases);
  auto turns = turns_of(run_action(store, history()));
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0],
            Json({{"runId", "t1"}, {"question", "What did I do last week?"}, {"runtime", "claude"},
                  {"sections", Json::array({"identity", "calendar"})}, {"createdAt", 1'700'000'000'000},
                  {"state", "running"}, {"answer", nullptr}}));
  EXPECT_EQ(turns[1].at("mode"), "ask");
  EXPECT_EQ(turns[1].at("auto"), false);
}

TEST(LocalTurns, FinishChecksStateAnswerUsageAndSteers) {
  TempStore store;
  Json eleven = Json::array();
  for (int i = 0; i < 11; ++i) eleven.push_back(steer(numbered("s", i)));
  Json members25 = Json::object();
  for (int i = 0; i < 25; ++i) members25[numbered("k", i)] = i;
  Json wide = Json::object();  // 2,049 bytes of compact JSON
  std::string last;
  for (int i = 10; json::dump(wide).size() < 2'049; ++i) wide[last = numbered("k", i)] = std::string(120, 'x');
  wide[last] = std::string(120 - (json::dump(wide).size() - 2'049), 'x');
  std::vector<Case> cases = {
      {"start", start(turn("run")), ""},
      {"done without an answer", finish("run", "done"), "InvalidPage"},
      {"done with a blank answer", finish("run", "done", "  \n"), "InvalidPage"},
      {"done with 2,000,001 bytes", finish("run", "done", std::string(2'000'001, 'a')), "InvalidPage"},
      {"error with an answer", finish("run", "error", "oops"), "InvalidPage"},
      {"finished as interrupted", finish("run", "interrupted"), "InvalidPage"},
      {"finished as running", finish("run", "running"), "InvalidPage"},
      {"empty run", finish("", "error"), "InvalidPage"},
      {"unknown run", finish("nobody", "error"), "Storage"},
      {"usage with an array", finish("run", "error", nullptr, {{"usage", {{"a", Json::array()}}}}), "InvalidPage"},
      {"usage with -1", finish("run", "error", nullptr, {{"usage", {{"a", -1}}}}), "InvalidPage"},
      {"usage with 1.5", finish("run", "error", nullptr, {{"usage", {{"a", 1.5}}}}), "InvalidPage"},
      {"usage with 2^40", finish("run", "error", nullptr, {{"usage", {{"a", 1'099'511'627'776}}}}), "InvalidPage"},
      {"usage text of 121 bytes", finish("run", "error", nullptr, {{"usage", {{"a", std::string(121, 't')}}}}),
       "InvalidPage"},
      {"usage text with a line feed", finish("run", "error", nullptr, {{"usage", {{"a", "x\ny"}}}}), "InvalidPage"},
      {"usage text with U+0085", finish("run", "error", nullptr, {{"usage", {{"a", "x\u0085"}}}}), "InvalidPage"},
      {"usage of 25 members", finish("run", "error", nullptr, {{"usage", members25}}), "InvalidPage"},
      {"usage nested two deep", finish("run", "error", nullptr, {{"usage", {{"a", {{"b", {{"c", 1}}}}}}}}), "InvalidPage"},
      {"usage of 2,049 bytes", finish("run", "error", nullptr, {{"usage", wide}}), "InvalidPage"},
      {"usage not an object", finish("run", "error", nullptr, {{"usage", 5}}), "InvalidPage"},
      {"eleven steers", finish("run", "error", nullptr, {{"steers", eleven}}), "InvalidPage"},
      {"steers with one id twice", finish("run", "error", nullptr, {{"steers", {steer("s"), steer("s")}}}), "InvalidPage"},
      {"steer id with _", finish("run", "error", nullptr, {{"steers", {steer("s_1")}}}), "InvalidPage"},
      {"steer id of 65 bytes", finish("run", "error", nullptr, {{"steers", {steer(std::string(65, 's'))}}}), "InvalidPage"},
      {"blank steer text", finish("run", "error", nullptr, {{"steers", {steer("s", "   ")}}}), "InvalidPage"},
      {"steer text of 8,001 bytes", finish("run", "error", nullptr, {{"steers", {steer("s", std::string(8'001, 't'))}}}),
       "InvalidPage"},
      {"steer offset 2,000,001", finish("run", "error", nullptr, {{"steers", {steer("s", "t", 2'000'001)}}}), "InvalidPage"},
      {"steer at -1", finish("run", "error", nullptr, {{"steers", {steer("s", "t", 1, -1)}}}), "InvalidPage"},
  };
  expect_outcomes(store, cases);
  auto turns = turns_of(run_action(store, history()));
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].at("state"), "running");
}

TEST(LocalTurns, FinishStoresTheOutcomeOnceAndReplays) {
  TempStore store;
  Json usage = {{"input", 1200}, {"output", 300}, {"model", "sonnet"}, {"cache", {{"read", 10}, {"hit", true}}}};
  Json steers = Json::array({steer("a-1", "focus on March", 0, 0), steer("B2", "and April", 2'000'000, 9)});
  Json full = {{"usage", usage}, {"steers", steers}};
  std::vector<Case> cases = {
      {"start with a mode", start(with(with(turn("run"), "mode", "inbox"), "auto", true)), ""},
      {"finish done", finish("run", "done", "You went hiking.", full), ""},
      {"same finish again", finish("run", "done", "You went hiking.", full), ""},
      {"usage is not compared on a replay", finish("run", "done", "You went hiking."), ""},
      {"another answer", finish("run", "done", "You stayed home."), "OperationConflict"},
      {"another state", finish("run", "cancelled"), "OperationConflict"},
      {"second turn", start(turn("run2")), ""},
      {"usage null is no usage", finish("run2", "cancelled", nullptr, {{"usage", nullptr}}), ""},
      {"cancelled again", finish("run2", "cancelled"), ""},
  };
  expect_outcomes(store, cases);
  auto turns = turns_of(run_action(store, history()));
  ASSERT_EQ(turns.size(), 2u);
  Json expected = {{"runId", "run"}, {"question", "What did I do last week?"}, {"runtime", "claude"},
                   {"sections", Json::array({"identity", "calendar"})}, {"createdAt", 1'700'000'000'000},
                   {"state", "done"}, {"answer", "You went hiking."}, {"mode", "inbox"}, {"auto", true},
                   {"usage", usage}, {"steers", steers}};
  EXPECT_EQ(turns[0], expected);
  EXPECT_EQ(turns[1].at("state"), "cancelled");
  EXPECT_FALSE(turns[1].contains("usage"));
  EXPECT_FALSE(turns[1].contains("steers"));
}

TEST(LocalTurns, RecoveryInterruptsTurnsLeftRunning) {
  TempStore store;
  auto replies = run_actions(store, {start(turn("left")), start(turn("ended")), finish("ended", "error"), history(false),
                                     history(true), finish("left", "done", "late"), history(false)});
  EXPECT_EQ(turns_of(replies[3])[0].at("state"), "running");
  EXPECT_EQ(turns_of(replies[4])[0].at("state"), "interrupted");
  EXPECT_EQ(turns_of(replies[4])[1].at("state"), "error");
  EXPECT_EQ(replies[5].error, "OperationConflict");
  EXPECT_EQ(turns_of(replies[6])[0].at("state"), "interrupted");
}

TEST(LocalTurns, HistoryListsTheNewestHundredOldestFirst) {
  for (int stored : {100, 150}) {
    TempStore store;
    std::vector<Json> actions;
    for (int i = 0; i < stored; ++i) actions.push_back(start(turn(numbered("t", i))));
    actions.push_back(history());
    auto replies = run_actions(store, actions);
    const auto& list = replies.back().result;
    ASSERT_EQ(list.at("turns").size(), 100u) << stored;
    EXPECT_EQ(list.at("hasMore"), stored > 100);
    EXPECT_EQ(list.at("turns")[0].at("runId"), numbered("t", stored - 100));
    EXPECT_EQ(list.at("turns")[99].at("runId"), numbered("t", stored - 1));
  }
}

TEST(LocalTurns, HistoryStopsAtSixMillionBytes) {
  TempStore store;
  std::vector<Json> actions;
  for (int i = 0; i < 3; ++i) actions.push_back(start(with(turn(numbered("big", i)), "images", images_of_size(2'700'000))));
  actions.push_back(history());
  auto replies = run_actions(store, actions);
  const auto& list = replies.back().result;
  ASSERT_EQ(list.at("turns").size(), 2u);
  EXPECT_EQ(list.at("hasMore"), true);
  EXPECT_EQ(list.at("turns")[0].at("runId"), "big1");
}

// A turn is refused when written if its listed form would pass the limit of
// one stored value, so the history never becomes unreadable.
TEST(LocalTurns, ATurnTooLargeToListIsRefusedWhenWritten) {
  TempStore store;
  std::string escaped_question(330'000, '\x01');  // each byte lists as six
  Json large_images = images_of_size(2'800'000);
  std::string full_answer(2'000'000, 'a');
  std::vector<Case> cases = {
      {"question and images over 4 MiB listed", start(with(with(turn("huge"), "question", escaped_question), "images",
                                                           large_images)),
       "InvalidPage"},
      {"images near the limit", start(with(turn("wide"), "images", large_images)), ""},
      {"an answer that would pass the limit", finish("wide", "done", full_answer), "InvalidPage"},
      {"a shorter answer", finish("wide", "done", "short"), ""},
  };
  expect_outcomes(store, cases);
  auto list = run_action(store, history());
  ASSERT_TRUE(list.error.empty()) << list.error;
  ASSERT_EQ(turns_of(list).size(), 1u);
  EXPECT_EQ(turns_of(list)[0].at("answer"), "short");
  EXPECT_LE(json::dump(turns_of(list)[0]).size(), kStoredValueLimit);
}

}  // namespace
}  // namespace ostrel::worker::testing
