// Automatic replies through the command harness with the real worker: a
// held reply cancelled from its notification, the menu entry that pauses
// (marker, event), and a paused tick that hands the next due reply to the
// owner, with the clock fixed by the harness.
#include <gtest/gtest.h>

#include "desktop/auto_reply/pause.h"
#include "desktop/data/tests/signed_in_harness.h"

namespace ostrel::auto_reply {
namespace {

using namespace ostrel_data::testing;
using ostrel::testing::TempFolder;

constexpr char kPerson[] = "c-0001";
constexpr char kCancelled[] = "00000000-0000-4000-8000-00000000000a";
constexpr char kPausedItem[] = "00000000-0000-4000-8000-00000000000b";
const std::string kThread(64, 'a');
const std::string kOtherThread(64, 'b');

Json command(const std::string& name, Json args) { return {{"command", name}, {"args", std::move(args)}}; }

Json held(const char* id, const std::string& thread, std::int64_t received, std::int64_t due) {
  return {{"command", "auto_reply"},
          {"operation", "enqueue"},
          {"now", ostrel_account::now()},
          {"args",
           {{"id", id}, {"threadId", thread}, {"personId", kPerson}, {"name", "Ana"}, {"peer", "+4915112345678"},
            {"receivedAt", received}, {"ownerOutAt", received - 10}, {"text", "haha nice"}, {"state", "held"},
            {"reason", nullptr}, {"dueAt", due}, {"contextHash", nullptr}}}};
}

TEST(AutoReplyRoad, NotificationCancelMenuPauseAndAPausedTick) {
  TempFolder data{"auto-reply-road"};
  Service service;
  // A first run makes the owner's store.
  auto first = run_signed_in(data.path(), service, {command("auto_reply_status", {{"expectedOwner", kOwner}})});
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].contains("ok")) << first[0];

  const std::int64_t now = static_cast<std::int64_t>(ostrel_account::now());
  worker(data.path(), {{"command", "contacts_begin"}, {"as_of", "c-1"}, {"started_at", now}});
  worker(data.path(), {{"command", "contacts_apply"},
                       {"as_of", "c-1"},
                       {"cursor", nullptr},
                       {"next_cursor", nullptr},
                       {"items", Json::array({{{"id", kPerson}, {"name", "Ana"}}})},
                       {"fetched_at", now}});
  worker(data.path(), {{"command", "auto_reply"},
                       {"operation", "settings"},
                       {"now", now},
                       {"args",
                        {{"enabled", true}, {"delayMinutes", nullptr}, {"dailyCap", nullptr}, {"quietStart", 0},
                         {"quietEnd", 0}, {"signature", nullptr}}}});
  worker(data.path(), {{"command", "auto_reply"},
                       {"operation", "person"},
                       {"now", now},
                       {"args", {{"personId", kPerson}, {"name", "Ana"}, {"allowed", true}}}});
  const std::int64_t due = now + 600;
  EXPECT_EQ(worker(data.path(), held(kCancelled, kThread, now - 4'000, due))["inserted"], true);
  EXPECT_EQ(worker(data.path(), held(kPausedItem, kOtherThread, now - 4'000, due))["inserted"], true);

  const Json status = command("auto_reply_status", {{"expectedOwner", kOwner}});
  const Json tick = command("auto_reply_tick", {{"expectedOwner", kOwner}, {"runtimeId", "codex"}});
  auto out = run_signed_in(data.path(), service,
                           {{{"clock", {{"now", now}, {"minute", 600}}}},
                            tick,
                            {{"notification", {{"item", kCancelled}, {"action", "cancel"}}}},
                            status,
                            status,
                            status,
                            {{"menu", "ostrel-auto-reply-pause"}},
                            {{"clock", {{"now", due}, {"minute", 600}}}},
                            tick,
                            status});
  std::vector<Json> answers, changes;
  for (const Json& line : out) {
    if (line.contains("event")) {
      if (line["event"] == "ostrel-auto-reply-changed") changes.push_back(line["payload"]);
    } else {
      answers.push_back(line);
    }
  }
  ASSERT_EQ(answers.size(), 10u);
  EXPECT_EQ(answers[1]["ok"], (Json{{"owner", kOwner}, {"sent", 0}, {"held", 0}, {"needsYou", 0}, {"resolved", 0},
                                   {"drafted", false}, {"shadowed", 0}}));
  auto state_of = [](const Json& answer, const char* id) {
    for (const Json& item : answer["ok"]["items"]) {
      if (item["id"] == id) return item;
    }
    return Json();
  };
  EXPECT_EQ(state_of(answers[5], kCancelled)["state"], "cancelled");
  EXPECT_EQ(state_of(answers[5], kCancelled)["reason"], "You cancelled it from the notification");
  EXPECT_EQ(answers[6], (Json{{"ok", true}}));
  EXPECT_EQ(answers[9]["ok"]["paused"], true);
  EXPECT_EQ(state_of(answers[9], kPausedItem)["state"], "needs_you");
  EXPECT_EQ(state_of(answers[9], kPausedItem)["reason"], "Auto-replies are paused, so this was not sent");
  EXPECT_EQ(answers[8]["ok"]["resolved"], 1);
  EXPECT_TRUE(std::filesystem::exists(data.path() / kPauseMarker));
  EXPECT_NE(std::find(changes.begin(), changes.end(), Json{{"owner", kOwner}, {"paused", true}}), changes.end());
}

}  // namespace
}  // namespace ostrel::auto_reply
