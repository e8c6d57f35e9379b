#include <gtest/gtest.h>

#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr char kAccount[] = "100";
constexpr char kPeer[] = "200";

Json message(const std::string& id, std::int64_t at, Json extra = Json::object()) {
  Json m = extra;
  m["id"] = id;
  m["at"] = at;
  return m;
}

// A page whose `seen` lists every message it carries.
Json page(std::string cursor, Json next, const std::vector<Json>& messages) {
  Json seen = Json::array();
  for (const auto& m : messages) seen.push_back(Json::array({m["id"], m["at"]}));
  return Json{{"cursor", std::move(cursor)}, {"nextCursor", std::move(next)}, {"seen", seen}, {"messages", messages}};
}

Json save_thread(const Json& page, std::string account = kAccount, std::string peer = kPeer, std::int64_t now = 1000) {
  return Json{{"command", "instagram_dm_save_thread"}, {"account", account}, {"peer", peer},
              {"thread", {{"id", "300"}}},             {"page", page},       {"now", now}};
}

Json save_list(const Json& threads, std::string account = kAccount, std::int64_t read_at = 77) {
  return Json{{"command", "instagram_dm_save_list"}, {"account", account}, {"threads", threads}, {"read_at", read_at},
              {"now", 1000}};
}

Json read_thread(std::string account = kAccount, std::string peer = kPeer) {
  return Json{{"command", "instagram_dm_thread"}, {"account", account}, {"peer", peer}};
}

Json read_list(std::string account = kAccount) { return Json{{"command", "instagram_dm_list"}, {"account", account}}; }

Json saved(int n) { return Json{{"saved", n}}; }

std::vector<std::string> ids_of(const Json& thread_answer) {
  std::vector<std::string> ids;
  for (const auto& m : thread_answer["thread"]["messages"]) ids.push_back(m["id"]);
  return ids;
}

std::vector<Json> numbered_messages(int first, int last, const std::string& prefix = "m") {
  std::vector<Json> out;
  for (int i = first; i <= last; ++i) out.push_back(message(numbered(prefix, i), i));
  return out;
}

TEST(InstagramDmCache, OlderPagesContinueOnlyFromTheStoredCursor) {
  auto a = session({
      save_thread(page("c0", "c1", numbered_messages(1, 2))),  // older page before any newest page
      read_thread(),
      save_thread(page("", "c1", numbered_messages(5, 6))),
      save_thread(page("elsewhere", "c2", numbered_messages(3, 4))),
      save_thread(page("c1", "c2", numbered_messages(3, 4))),
      // A newest page overlapping a whole history keeps the cursor older pages reached.
      save_thread(page("", "n1", numbered_messages(6, 7))),
      read_thread(),
      save_thread(page("c2", nullptr, numbered_messages(1, 2))),
      read_thread(),
  });
  EXPECT_EQ(a[0], saved(0));
  EXPECT_EQ(a[1], Json({{"thread", nullptr}}));
  EXPECT_EQ(a[2], saved(2));
  EXPECT_EQ(a[3], saved(0));
  EXPECT_EQ(a[4], saved(2));
  EXPECT_EQ(a[5], saved(2));
  EXPECT_EQ(a[6]["thread"]["cursor"], "c2");
  EXPECT_EQ(ids_of(a[6]), (std::vector<std::string>{"m3", "m4", "m5", "m6", "m7"}));
  EXPECT_EQ(a[6]["thread"]["ownerId"], kAccount);
  EXPECT_EQ(a[6]["thread"]["readAt"], 1000);
  EXPECT_EQ(a[6]["thread"]["olderUnknown"], false);
  EXPECT_EQ(a[7], saved(2));
  EXPECT_EQ(a[8]["thread"]["cursor"], nullptr);
  EXPECT_EQ(ids_of(a[8]).size(), 7u);
}

TEST(InstagramDmCache, ANewestPageSharingNothingWithTheCacheReplacesIt) {
  auto a = session({
      save_thread(page("", "c1", numbered_messages(1, 3))),
      save_thread(page("", "c9", numbered_messages(8, 9))),
      read_thread(),
  });
  EXPECT_EQ(ids_of(a[2]), (std::vector<std::string>{"m8", "m9"}));
  EXPECT_EQ(a[2]["thread"]["cursor"], "c9");
}

TEST(InstagramDmCache, AMessageMissingInsideTheSpanOfTheNewestPageWasUnsent) {
  Json first = page("", nullptr, {message("5", 100), message("6", 200), message("8", 400)});
  Json second = page("", nullptr, {message("5", 100), message("7", 300)});
  auto a = session({save_thread(first), save_thread(second), read_thread()});
  EXPECT_EQ(a[1], saved(2));
  EXPECT_EQ(ids_of(a[2]), (std::vector<std::string>{"5", "7", "8"}));
}

TEST(InstagramDmCache, AnUndatedMessageOnTheNewestPageKeepsTheOlderHistory) {
  // Older pages reached the whole history; then a newest page lists an
  // undated message (seen at 0) beside dated ones.
  auto a = session({
      save_thread(page("", "c1", numbered_messages(5, 6))),
      save_thread(page("c1", nullptr, numbered_messages(1, 4))),
      save_thread(page("", nullptr, {message("m6", 6), message("m7", 7), message("u", 0)})),
      read_thread(),
      save_thread(page("", nullptr, {message("u", 0)})),
      read_thread(),
  });
  EXPECT_EQ(ids_of(a[3]), (std::vector<std::string>{"u", "m1", "m2", "m3", "m4", "m5", "m6", "m7"}));
  EXPECT_EQ(a[3]["thread"]["olderUnknown"], false);
  EXPECT_EQ(ids_of(a[5]).size(), 8u) << "a page of undated messages alone removes nothing";
}

TEST(InstagramDmCache, The501stMessageTrimsTheOldestAndCutsTheHistory) {
  auto a = session({
      save_thread(page("", "c1", numbered_messages(1, 500))),
      save_thread(page("", "c-new", numbered_messages(500, 501))),
      read_thread(),
      save_thread(page("c1", nullptr, numbered_messages(0, 0, "old"))),  // the cursor was cleared
      save_thread(page("", "c-again", numbered_messages(500, 501))),
      read_thread(),
  });
  EXPECT_EQ(a[1], saved(2));
  EXPECT_EQ(a[2]["thread"]["cursor"], nullptr);
  EXPECT_EQ(a[2]["thread"]["olderUnknown"], true);
  auto ids = ids_of(a[2]);
  ASSERT_EQ(ids.size(), 500u);
  EXPECT_EQ(ids.front(), "m2");
  EXPECT_EQ(ids.back(), "m501");
  EXPECT_EQ(a[3], saved(0));
  // A newest page after a cut stores its own next cursor and mends the history.
  EXPECT_EQ(a[5]["thread"]["cursor"], "c-again");
  EXPECT_EQ(a[5]["thread"]["olderUnknown"], false);
}

TEST(InstagramDmCache, TheAccountKeepsAtMost20000Messages) {
  std::vector<Json> actions;
  for (int t = 0; t < 40; ++t) {
    std::vector<Json> messages;
    for (int i = 0; i < 500; ++i) messages.push_back(message(numbered("m", i), 10 + t * 500 + i));
    actions.push_back(save_thread(page("", "c", messages), kAccount, std::to_string(1000 + t)));
  }
  actions.push_back(save_thread(page("", nullptr, {message("late", 999'999)}), kAccount, "5000"));
  actions.push_back(read_thread(kAccount, "1000"));
  actions.push_back(read_thread(kAccount, "1001"));
  auto a = session(actions);
  auto first = ids_of(a[41]);
  ASSERT_EQ(first.size(), 499u);
  EXPECT_EQ(first.front(), "m1");
  EXPECT_EQ(a[41]["thread"]["olderUnknown"], true);
  EXPECT_EQ(a[41]["thread"]["cursor"], nullptr);
  EXPECT_EQ(a[42]["thread"]["olderUnknown"], false);
  EXPECT_EQ(a[42]["thread"]["cursor"], "c");
}

TEST(InstagramDmCache, ASaveForAnotherAccountWipesTheFormerOne) {
  auto a = session({
      save_list(Json::array({{{"peer", kPeer}, {"id", "300"}, {"lastAt", 5}}})),
      save_thread(page("", nullptr, numbered_messages(1, 2))),
      save_thread(page("c1", nullptr, numbered_messages(1, 2)), "999"),  // dropped, still wipes
      read_list(),
      read_thread(),
  });
  EXPECT_EQ(a[2], saved(0));
  EXPECT_EQ(a[3], Json({{"listReadAt", 0}, {"threads", Json::array()}}));
  EXPECT_EQ(a[4], Json({{"thread", nullptr}}));
}

TEST(InstagramDmCache, IdsOutsideTheirRulesAreRefused) {
  const std::string digits80(80, '7');
  struct Case {
    const char* name;
    Json action;
    Json expected;
  };
  Json ok_page = page("", nullptr, {});
  Json bad_thread_id = save_thread(ok_page);
  bad_thread_id["thread"]["id"] = "30a";
  Json numeric_thread_id = save_thread(ok_page);
  numeric_thread_id["thread"]["id"] = 300;
  Json long_thread_id = save_thread(ok_page);
  long_thread_id["thread"]["id"] = std::string(101, '3');
  const Case cases[] = {
      {"80-digit account", save_thread(ok_page, digits80), saved(0)},
      {"81-digit account", save_thread(ok_page, digits80 + "7"), error("InvalidPage")},
      {"empty account", read_list(""), error("InvalidPage")},
      {"plus sign", read_thread("+100"), error("InvalidPage")},
      {"space in peer", read_thread(kAccount, "2 0"), error("InvalidPage")},
      {"letter in thread id", bad_thread_id, error("InvalidPage")},
      {"numeric thread id", numeric_thread_id, error("InvalidPage")},
      {"101-digit thread id", long_thread_id, error("InvalidPage")},
      {"list account", save_list(Json::array(), "1e3"), error("InvalidPage")},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.action), c.expected) << c.name;
}

TEST(InstagramDmCache, ListsHoldAtMost500ThreadsAndSkipBadElements) {
  Json threads = Json::array();
  for (int i = 0; i < 501; ++i) threads.push_back({{"peer", std::to_string(1000 + i)}, {"id", "1"}, {"lastAt", i}});
  Json five_hundred = threads;
  five_hundred.erase(five_hundred.size() - 1);

  Json mixed = Json::array({
      {{"peer", "1"}, {"id", "11"}, {"lastAt", -4}},
      {{"peer", "x"}, {"id", "12"}},
      {{"peer", "3"}, {"id", 13}},
      "not a thread",
      {{"peer", "4"}, {"id", "14"}, {"pad", std::string(16'384, 'p')}},
      {{"peer", "5"}, {"id", "15"}, {"disappearing", true}},
      {{"peer", "6"}, {"id", "16"}, {"lastAt", 9}},
  });
  auto a = session({
      save_list(threads),
      read_list(),
      save_list(five_hundred),
      save_thread(page("", nullptr, {message("m", 1)}), kAccount, "5"),
      save_list(mixed),
      read_list(),
  });
  EXPECT_EQ(a[0], error("InvalidPage"));
  EXPECT_EQ(a[1]["threads"].size(), 0u);
  EXPECT_EQ(a[2], saved(500));
  EXPECT_EQ(a[4], saved(2));
  // The mixed list pushed the oldest of the 500 listed threads out of the newest 500.
  const Json& listed = a[5]["threads"];
  ASSERT_EQ(listed.size(), 500u);
  EXPECT_EQ(listed[0]["peer"], "1499");
  EXPECT_EQ(a[5]["listReadAt"], 77);
  bool has_five = false;
  for (const auto& t : listed) has_five = has_five || t["peer"] == "5";
  EXPECT_FALSE(has_five);
}

TEST(InstagramDmCache, UnusableCursorsAndMessagesAreSkipped) {
  struct Case {
    const char* name;
    Json next;
    Json cursor;
  };
  const Case cases[] = {
      {"2048 bytes", std::string(2048, 'c'), std::string(2048, 'c')},
      {"2049 bytes", std::string(2049, 'c'), nullptr},
      {"tab", "c\t1", nullptr},
      {"C1 control", "c\xC2\x85" "1", nullptr},
      {"empty", "", nullptr},
  };
  for (const auto& c : cases) {
    auto a = session({save_thread(page("", c.next, {message("m", 1)})), read_thread()});
    EXPECT_EQ(a[1]["thread"]["cursor"], c.cursor) << c.name;
  }

  Json messages = Json::array({
      message("keep", -5, {{"expiring", false}, {"text", "hi"}}),
      message("", 2),
      message(std::string(101, 'i'), 3),
      message("tab\tid", 4),
      message("gone", 5, {{"expiring", true}}),
      message("story", 6, {{"media", {{"kind", "disappearing"}}}}),
      message("huge", 7, {{"text", std::string(65'536, 'x')}}),
      message("late", 8),
      Json(42),
  });
  Json mixed = Json{{"messages", messages}};
  auto a = session({save_thread(mixed), read_thread()});
  EXPECT_EQ(a[0], saved(2));
  EXPECT_EQ(a[1]["thread"]["messages"], Json::array({{{"id", "keep"}, {"text", "hi"}}, {{"id", "late"}}}));
}

TEST(InstagramDmCache, DisappearingThreadsAreNotKept) {
  Json gone = page("", nullptr, numbered_messages(1, 1));
  gone["disappearing"] = true;
  auto a = session({
      save_thread(page("", nullptr, numbered_messages(1, 2))),
      save_thread(gone),
      read_thread(),
      save_list(Json::array({{{"peer", "9"}, {"id", "1"}}})),
      save_list(Json::array({{{"peer", "9"}, {"id", "1"}, {"disappearing", true}}})),
      read_list(),
  });
  EXPECT_EQ(a[1], saved(0));
  EXPECT_EQ(a[2], Json({{"thread", nullptr}}));
  EXPECT_EQ(a[4], saved(0));
  EXPECT_EQ(a[5]["threads"], Json::array());
}

TEST(InstagramDmCache, ANewThreadBodyOver16KiBIsRefusedAndChangesNothing) {
  Json big = save_thread(page("", nullptr, numbered_messages(1, 1)), "555");
  big["thread"]["pad"] = std::string(16'384, 'p');
  auto a = session({save_thread(page("", nullptr, numbered_messages(1, 1))), big, read_thread()});
  EXPECT_EQ(a[1], error("InvalidPage"));
  EXPECT_EQ(ids_of(a[2]), std::vector<std::string>{"m1"});
}

TEST(InstagramDmCache, AThreadReadStaysWithinFourMebibytes) {
  std::vector<Json> messages;
  for (int i = 0; i < 70; ++i) messages.push_back(message(numbered("m", 100 + i), i, {{"text", std::string(64'000, 'x')}}));
  auto a = session({save_thread(page("", "c1", messages)), read_thread()});
  auto ids = ids_of(a[1]);
  ASSERT_EQ(ids.size(), 65u);
  EXPECT_EQ(ids.front(), "m105");
  EXPECT_EQ(a[1]["thread"]["cursor"], nullptr);
  EXPECT_EQ(a[1]["thread"]["olderUnknown"], true);
}

TEST(InstagramDmCache, TheListPreviewsEachThreadsNewestMessage) {
  Json threads = Json::array({
      {{"peer", "1"}, {"id", "1"}, {"lastAt", 5}, {"title", "a"}},
      {{"peer", "2"}, {"id", "2"}, {"lastAt", 9}},
      {{"peer", "3"}, {"id", "3"}, {"lastAt", 5}},
  });
  std::string long_text;
  for (int i = 0; i < 201; ++i) long_text += "\xC3\xA9";  // é, two bytes each
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += "\xC3\xA9";
  auto a = session({
      save_list(threads),
      save_thread(page("", nullptr, {message("a", 1, {{"text", "old"}}),
                                     message("b", 2, {{"text", long_text}, {"senderId", "7"}, {"media", {{"kind", "photo"}}}})}),
                  kAccount, "1"),
      save_thread(page("", nullptr, {message("c", 1, {{"text", 5}})}), kAccount, "3"),
      read_list(),
  });
  const Json& threads_out = a[3]["threads"];
  ASSERT_EQ(threads_out.size(), 3u);
  EXPECT_EQ(threads_out[0], Json({{"peer", "2"}, {"preview", nullptr}, {"thread", threads[1]}}));
  EXPECT_EQ(threads_out[1]["peer"], "1");
  EXPECT_EQ(threads_out[1]["preview"], Json({{"mediaKind", "photo"}, {"senderId", "7"}, {"text", cut}}));
  EXPECT_EQ(threads_out[1]["thread"], threads[0]);
  EXPECT_EQ(threads_out[2]["preview"], Json({{"mediaKind", nullptr}, {"senderId", nullptr}, {"text", ""}}));
}

TEST(InstagramDmCache, ForgetEmptiesTheWholeCache) {
  Json forget = {{"command", "instagram_dm_forget"}, {"anything", Json::array({1, 2})}};
  auto a = session({
      Json{{"command", "instagram_dm_forget"}},
      save_list(Json::array({{{"peer", kPeer}, {"id", "300"}}})),
      save_thread(page("", nullptr, numbered_messages(1, 3))),
      forget,
      read_list(),
      read_thread(),
  });
  EXPECT_EQ(a[0], Json({{"removed", 0}}));
  EXPECT_EQ(a[3], Json({{"removed", 3}}));
  EXPECT_EQ(a[4], Json({{"listReadAt", 0}, {"threads", Json::array()}}));
  EXPECT_EQ(a[5], Json({{"thread", nullptr}}));
}

TEST(InstagramDmCache, PagesDecodeAsObjectsOrShortArrays) {
  Json bad_pair = page("", nullptr, numbered_messages(1, 1));
  bad_pair["seen"] = Json::array({Json::array({"m1", "late"})});
  Json numeric_cursor = page("", 5, {});
  auto a = session({
      save_thread(bad_pair),
      save_thread(numeric_cursor),
      save_thread(Json::array({"", "c9", false, Json::array({Json::array({"m1", 1})}), {message("m1", 1)}})),
      read_thread(),
      save_thread(Json::array({""})),
      save_thread(Json::array({"", nullptr, false, Json::array(), Json::array(), 6})),
  });
  EXPECT_EQ(a[0], error("invalid_request"));
  EXPECT_EQ(a[1], error("invalid_request"));
  EXPECT_EQ(a[2], saved(1));
  EXPECT_EQ(a[3]["thread"]["cursor"], "c9");
  EXPECT_EQ(a[4], saved(0));
  EXPECT_EQ(a[5], error("invalid_request"));
}

}  // namespace
}  // namespace ostrel::worker::testing
