#include <gtest/gtest.h>

#include "desktop/assistant/overnight_pipeline/run.h"
#include "desktop/assistant/overnight_pipeline/tests/scripted_host.h"

namespace ostrel::overnight::pipeline::testing {
namespace {

TEST(PipelineRun, AllSourcesOffComposesFromNothing) {
  ScriptedHost host;
  auto outcome = run_on(host, only({}));
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<Completed>(*outcome));
  EXPECT_EQ(std::get<Completed>(*outcome).day, "2025-03-01");
  EXPECT_TRUE(host.sent_of("overnight_checkpoint").empty());
  auto finish = host.sent_of("overnight_finish").at(0);
  EXPECT_EQ(finish["state"], "completed");
  EXPECT_EQ(finish["stats"], (Json{{"cards", 0}, {"junk", 0}, {"kept", 0}, {"sensitive", 0}}));
  EXPECT_EQ(finish["digest"]["markdown"], "# Overnight digest \u00B7 2025-03-01\n");
  EXPECT_EQ(finish["digest"]["model"], "gemma4:12b");
  EXPECT_EQ(finish["sync"], true);
  EXPECT_EQ(host.sent.front(),
            (Json{{"command", "overnight_begin"}, {"run", "run-1"}, {"trigger", "manual"}, {"now", kNow}}));
}

TEST(PipelineRun, MissingEntryCountsAsOnAndDeniedSourceGetsANote) {
  ScriptedHost host;
  host.denied = {"whatsapp"};
  auto settings = only({"whatsapp", "gmail"});
  settings.sources.erase("photos");
  settings.sync_digest = false;
  ASSERT_TRUE(run_on(host, settings));
  auto notes = host.checkpoints_of("whatsapp");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["note"], "access_off");
  EXPECT_TRUE(notes[0]["cursor"].is_null());
  EXPECT_EQ(notes[0]["items"], Json::array());
  EXPECT_EQ(host.checkpoints_of("gmail").size(), 1u);
  EXPECT_EQ(host.checkpoints_of("photos").size(), 1u);
  EXPECT_TRUE(host.checkpoints_of("calendar").empty());
  EXPECT_EQ(host.sent_of("overnight_finish").at(0)["sync"], false);
}

TEST(PipelineRun, BeginFailuresEndTheRun) {
  ScriptedHost failing;
  failing.answers["overnight_begin"] = [](const Json&) { return StoreAnswer(std::unexpected("Local worker unavailable")); };
  EXPECT_EQ(run_on(failing, only({})).error(), "Local worker unavailable");
  EXPECT_EQ(failing.sent.size(), 1u);

  ScriptedHost numeric;
  numeric.answers["overnight_begin"] = [](const Json&) { return StoreAnswer(Json{{"run", {{"id", 7}}}}); };
  EXPECT_EQ(run_on(numeric, only({"calendar"})).error(), "Invalid run");
  EXPECT_EQ(numeric.sent.size(), 1u);
}

TEST(PipelineRun, CancelDuringCalendarStopsBeforeMessages) {
  ScriptedHost host;
  host.answers["overnight_checkpoint"] = [&](const Json&) {
    host.cancel = true;
    return StoreAnswer(Json::object());
  };
  auto outcome = run_on(host, RunSettings{});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<Cancelled>(*outcome));
  EXPECT_TRUE(host.reads.empty());
  auto finish = host.sent_of("overnight_finish").at(0);
  EXPECT_EQ(finish["state"], "cancelled");
  EXPECT_EQ(finish["reason"], "cancelled");
  EXPECT_TRUE(finish["digest"].is_null());
  EXPECT_EQ(finish["sync"], false);
  EXPECT_TRUE(host.sent_of("overnight_items").empty());
}

TEST(PipelineRun, ModelFailuresInARow) {
  struct Case {
    const char* name;
    std::vector<bool> ok;  // one per model call
    bool completed;
  };
  const Case cases[] = {{"fail, ok, fail goes on", {false, true, false}, true},
                        {"two failures in a row stop", {false, false}, false}};
  for (const auto& c : cases) {
    ScriptedHost host;
    Json rows = Json::array();
    std::vector<Json> page;
    for (std::size_t i = 0; i < c.ok.size(); ++i) page.push_back(row("p" + std::to_string(i), "hi", kNow - 60));
    host.pages["messages"].push_back(MessageBatch{page, 10, false});
    for (bool ok : c.ok) {
      if (ok) host.replies.push_back(ModelReply{model_json("keep", "Lunch"), false});
      else host.replies.push_back(std::unexpected("The local model returned no answer"));
    }
    auto outcome = run_on(host, only({"messages"}));
    ASSERT_TRUE(outcome) << c.name;
    if (c.completed) {
      EXPECT_TRUE(std::holds_alternative<Completed>(*outcome)) << c.name;
      const auto items = host.checkpoints_of("messages").at(0)["items"];
      ASSERT_EQ(items.size(), 3u) << c.name;
      EXPECT_EQ(items[0]["summary"], "1 new messages") << c.name;
      EXPECT_EQ(items[1]["summary"], "Lunch") << c.name;
      EXPECT_EQ(host.sent_of("overnight_finish").at(0)["stats"]["modelCalls"], 3) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<Failed>(*outcome)) << c.name;
      EXPECT_EQ(std::get<Failed>(*outcome).reason, "local_model_unavailable") << c.name;
      EXPECT_TRUE(host.checkpoints_of("messages").empty()) << c.name;
      EXPECT_EQ(host.sent_of("overnight_finish").at(0)["state"], "failed") << c.name;
    }
  }
}

TEST(PipelineRun, ToolCallsAndCancelDuringACall) {
  ScriptedHost tools;
  tools.pages["messages"].push_back(MessageBatch{{row("a", "x", kNow), row("b", "y", kNow)}, 3, false});
  tools.replies = {ModelReply{model_json("keep", "x"), true}, ModelReply{model_json("keep", "y"), true}};
  auto failed = run_on(tools, only({"messages"}));
  EXPECT_EQ(std::get<Failed>(*failed).reason, "local_model_unavailable");

  ScriptedHost cancelled;
  cancelled.pages["messages"].push_back(MessageBatch{{row("a", "x", kNow)}, 3, false});
  cancelled.replies = {std::unexpected("cancelled")};
  cancelled.on_local = [&] { cancelled.cancel = true; };
  auto outcome = run_on(cancelled, only({"messages"}));
  EXPECT_TRUE(std::holds_alternative<Cancelled>(*outcome));
}

TEST(PipelineRun, CounterNamesComeOutInOrder) {
  ScriptedHost host;
  auto outcome = run_on(host, only({"photos", "instagram", "calendar"}));
  ASSERT_TRUE(outcome);
  const auto stats = host.sent_of("overnight_finish").at(0)["stats"];
  EXPECT_EQ(json::dump(stats), R"({"cards":0,"events":0,"instagram":0,"junk":0,"kept":0,"photos":0,"sensitive":0})");
}

TEST(Checkpoint, BatchesOf150) {
  for (std::size_t count : {0u, 150u, 151u}) {
    ScriptedHost host;
    pipeline::Run stage(host, "r", "2025-03-01");
    std::vector<Json> items(count, Json{{"key", "k"}});
    boost::asio::io_context context;
    auto done = boost::asio::co_spawn(context, stage.checkpoint("gmail", items, "c", "n"), boost::asio::use_future);
    context.run();
    ASSERT_TRUE(done.get());
    const auto sent = host.sent_of("overnight_checkpoint");
    ASSERT_EQ(sent.size(), count == 151 ? 2u : 1u) << count;
    EXPECT_EQ(sent[0]["items"].size(), std::min<std::size_t>(count, 150)) << count;
    for (const auto& batch : sent) {
      EXPECT_EQ(batch["cursor"], "c");
      EXPECT_EQ(batch["note"], "n");
      EXPECT_TRUE(batch["now"].is_number_integer());
    }
  }
}

TEST(Checkpoint, StopsAtTheFirstFailedBatch) {
  ScriptedHost host;
  int calls = 0;
  host.answers["overnight_checkpoint"] = [&](const Json&) {
    return ++calls == 2 ? StoreAnswer(std::unexpected("Ostrel account changed")) : StoreAnswer(Json::object());
  };
  pipeline::Run stage(host, "r", "d");
  boost::asio::io_context context;
  auto done = boost::asio::co_spawn(context, stage.checkpoint("gmail", std::vector<Json>(301), std::nullopt, std::nullopt),
                                    boost::asio::use_future);
  context.run();
  EXPECT_EQ(done.get().error(), "Ostrel account changed");
  EXPECT_EQ(calls, 2);
}

TEST(Cursors, RowNumbersAndMailDates) {
  EXPECT_EQ(row_cursor("+42"), 42);
  EXPECT_EQ(row_cursor("-5"), -5);
  EXPECT_EQ(row_cursor("12a"), 0);
  EXPECT_EQ(row_cursor(""), 0);
  EXPECT_EQ(row_cursor("99999999999999999999"), 0);
  EXPECT_EQ(row_cursor("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(row_cursor(std::nullopt), 0);
  EXPECT_EQ(parse_rfc3339("2024-05-01T06:30:00Z"), 1'714'545'000);
  EXPECT_EQ(parse_rfc3339("2024-05-01T08:30:00.25+02:00"), 1'714'545'000);
  EXPECT_FALSE(parse_rfc3339("2024-05-01"));
  EXPECT_FALSE(parse_rfc3339("Wed, 1 May 2024 06:30:00 +0000"));
  EXPECT_FALSE(parse_rfc3339("2024-02-30T06:30:00Z"));
  EXPECT_EQ(rfc3339(1'714'545'000), "2024-05-01T06:30:00Z");
  EXPECT_EQ(rfc3339(946'684'799), "1999-12-31T23:59:59Z");
}

}  // namespace
}  // namespace ostrel::overnight::pipeline::testing
