// Birthday drafts and birthday channels against the real worker: drafts
// passed through and judged by the worker (size, form, number, age), and the
// channel of each wanted person picked from the saved snapshots and the
// contact mirror.
#include <gtest/gtest.h>

#include <chrono>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/source_access.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/calendar/birthdays/birthday_commands.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/sources/recent_interactions/snapshot_cache.h"
#include "testing/fake_account_service.h"
#include "testing/temp_folder.h"

namespace ostrel::birthdays {
namespace {

using json::Json;

constexpr char kOwner[] = "owner-1";
constexpr std::int64_t kDay = 86'400;

std::string key(int n, const char* date = "1990-07-04") {
  char id[37];
  std::snprintf(id, sizeof id, "%08x-aaaa-4bbb-8ccc-DDDDdddd%04x", n, n);
  return std::string("person:") + id + ":" + date;
}

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct StoreApp {
  ostrel::testing::FakeAccountService service;
  ostrel::testing::TempFolder data{"birthdays"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), local_store::testing::bin_dir()};

  StoreApp() {
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                                 {"desktop.session"}, ostrel_account::now() + 3600));
  }
  Json worker(Json action) {
    auto reply = t.run(local_store::request(t.app, 0, kOwner, std::move(action)));
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : Json();
  }
  void put_at(const std::string& draft_key, std::int64_t at) {
    worker({{"command", "birthday_drafts"}, {"operation", "put"}, {"key", draft_key},
            {"value", {{"text", "Happy birthday"}, {"at", 1}}}, {"now", at}});
  }
  Result save(std::string draft_key, std::optional<Json> draft, std::string owner = kOwner) {
    return t.run(birthday_draft_save(t.app, std::move(owner), std::move(draft_key), std::move(draft)));
  }
  Json drafts() {
    auto listed = t.run(birthday_drafts(t.app, kOwner));
    EXPECT_TRUE(listed) << listed.error();
    return listed ? (*listed)["drafts"] : Json();
  }
};

TEST(BirthdayDrafts, SavedListedAndDeletedThroughTheWorker) {
  StoreApp s;
  const Json draft = {{"text", "Happy birthday, Ann!"}, {"at", 17}, {"channel", true}, {"origin", nullptr}};
  auto saved = s.save(key(1), draft);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, Json({{"owner", kOwner}, {"saved", true}}));
  EXPECT_EQ(s.drafts(), Json({{key(1), draft}}));

  EXPECT_EQ(*s.save(key(1), std::nullopt), Json({{"owner", kOwner}, {"saved", true}}));
  EXPECT_EQ(*s.save(key(2), Json()), Json({{"owner", kOwner}, {"saved", true}})) << "deleting nothing succeeds";
  EXPECT_EQ(s.drafts(), Json::object());
  auto listed = s.t.run(birthday_drafts(s.t.app, kOwner));
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["owner"], kOwner);

  EXPECT_EQ(s.save(key(1), draft, "owner-2").error(), ostrel_account::kAccountChangedText);
  EXPECT_EQ(s.drafts(), Json::object());
}

TEST(BirthdayDrafts, TheWorkerJudgesEachRecord) {
  StoreApp s;
  // {"at":1,"text":"…"} is 18 bytes around its text.
  const std::string fits(4'096 - 18, 'x');
  const std::string mixed_case = "person:0A1b2C3d-aaaa-4bbb-8ccc-dddddddddddd:2024-13-45";
  struct Case {
    const char* name;
    std::string key;
    Json draft;
    bool saved;
  };
  const Case kCases[] = {
      {"4,096 bytes", key(1), {{"text", fits}, {"at", 1}}, true},
      {"4,097 bytes", key(2), {{"text", fits + "x"}, {"at", 1}}, false},
      {"another key", key(3), {{"text", "hi"}, {"at", 1}, {"extra", 1}}, false},
      {"only spaces", key(4), {{"text", "   "}, {"at", 1}}, false},
      {"time zero", key(5), {{"text", "hi"}, {"at", 0}}, false},
      {"time a fraction", key(6), {{"text", "hi"}, {"at", 1.5}}, false},
      {"not an object", key(7), Json::array({"hi"}), false},
      {"date shape only, mixed hex", mixed_case, {{"text", "hi"}, {"at", 1}}, true},
      {"fourth part", key(8) + ":x", {{"text", "hi"}, {"at", 1}}, false},
      {"other word", "people" + key(9).substr(6), {{"text", "hi"}, {"at", 1}}, false},
  };
  Json expected = Json::object();
  for (const auto& c : kCases) {
    auto saved = s.save(c.key, c.draft);
    EXPECT_EQ(saved.has_value(), c.saved) << c.name;
    if (c.saved) expected[c.key] = c.draft;
    else EXPECT_EQ(saved.error(), local_store::kOperationFailedText) << c.name;
  }
  EXPECT_EQ(s.drafts(), expected);
}

TEST(BirthdayDrafts, KeepsTheNewest200ForFourteenDays) {
  StoreApp s;
  const std::int64_t start = now() - 1'000;
  for (int i = 0; i < 200; ++i) s.put_at(key(i), start + i);
  ASSERT_TRUE(s.save(key(500), Json{{"text", "newest"}, {"at", 9}}));
  Json kept = s.drafts();
  EXPECT_EQ(kept.size(), 200u);
  EXPECT_FALSE(kept.contains(key(0))) << "the oldest went";
  EXPECT_TRUE(kept.contains(key(1)));
  EXPECT_TRUE(kept.contains(key(500)));

  StoreApp aged;
  aged.put_at(key(1), now() - 15 * kDay);
  aged.put_at(key(2), now() - 13 * kDay);
  EXPECT_EQ(aged.drafts().size(), 1u);
  EXPECT_TRUE(aged.drafts().contains(key(2)));
}

// Messages and WhatsApp snapshots with the mirror's contacts; Instagram is
// not readable for this owner.
struct ChannelApp : StoreApp {
  ChannelApp() {
    for (Json person : {Json{{"id", "ada"}, {"name", "Ada"}, {"communication_handles", {"phone:+15550001"}}},
                        Json{{"id", "bo"}, {"name", "Bo"}, {"communication_handles", {"phone:+15550002"}}},
                        Json{{"id", "cy"}, {"name", "Cy"}, {"communication_handles", {"phone:+15550003"}}},
                        Json{{"id", "dee"}, {"name", "Dee"}, {"communication_handles", {"phone:+15550004"}}},
                        Json{{"id", "eve"}, {"name", "Eve"}, {"communication_handles", {"phone:+15550005"}}},
                        Json{{"id", "eve-twin"}, {"name", "Eve"}, {"communication_handles", {"phone:+15550005"}}}}) {
      worker({{"command", "contact_upsert"}, {"person", person}});
    }
    auto& access = t.app.state<source_access::SourceAccess>();
    access.set_mode("messages", "read_only");
    access.set_mode("whatsapp", "interact");

    Json messages = Json::array({{{"peer", "+15550001"}, {"lastAt", 1'000}},
                                 {{"peer", "+15550002"}, {"lastAt", 500}},
                                 {{"peer", "+15550003"}, {"lastAt", 2.5}},
                                 {{"peer", "+15550005"}, {"lastAt", 3'000}}});
    for (int i = 0; i < 200; ++i) messages.push_back({{"peer", "+1666000" + std::to_string(1000 + i)}, {"lastAt", 400}});
    messages.push_back({{"peer", "+15550004"}, {"lastAt", 399}});  // past the 200 newest
    remember("messages", messages);
    remember("whatsapp", Json::array({{{"peer", "15550001@s.whatsapp.net"}, {"lastAt", 1'000}},
                                      {{"peer", "15550002@s.whatsapp.net"}, {"lastAt", 900}},
                                      {{"peer", "15550003@s.whatsapp.net"}, {"lastAt", 1}}}));
    remember("instagram", Json::array({{{"peer", "ada_lovelace"}, {"lastAt", 99'999}}}));
  }
  void remember(const std::string& source, Json rows) {
    auto kept = recent_interactions::remember_snapshot(t.app, kOwner, 0, source,
                                                       Json{{"checkedAt", now()}, {"rows", std::move(rows)}});
    ASSERT_TRUE(kept) << kept.error();
  }
  Result channels(std::vector<std::string> ids, std::string owner = kOwner) {
    return t.run(birthday_channels(t.app, std::move(owner), std::move(ids)));
  }
};

TEST(BirthdayChannels, EachPersonGetsTheNewestExactChannel) {
  ChannelApp c;
  auto answer = c.channels({"dee", "cy", "bo", "ada", "eve", "nobody", "ada"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"owner":"owner-1","channels":{
      "ada":{"source":"messages","peer":"+15550001","lastAt":1000},
      "bo":{"source":"whatsapp","peer":"15550002@s.whatsapp.net","lastAt":900},
      "cy":{"source":"whatsapp","peer":"15550003@s.whatsapp.net","lastAt":1}}})"))
      << "a tie goes to Messages, a fraction counts as 0, Dee is past the 200 newest, Eve is ambiguous";
}

TEST(BirthdayChannels, PersonIdsAreCappedAndEmptyAsksNothing) {
  ChannelApp c;
  std::vector<std::string> ids(100, "");
  ids.push_back(std::string(81, 'x'));
  for (int i = 0; i < 99; ++i) ids.push_back("filler-" + std::to_string(i % 50));
  ids.push_back("ada");
  auto answer = c.channels(ids);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE((*answer)["channels"].contains("ada")) << "skipped ids take no place; duplicates take one each";
  ids.insert(ids.begin(), "bo");
  EXPECT_FALSE((*c.channels(ids))["channels"].contains("ada")) << "the 101st accepted id is never looked up";

  ChannelApp quiet;
  quiet.t.app.state<source_access::SourceAccess>().set_mode("messages", "off");
  quiet.t.app.state<source_access::SourceAccess>().set_mode("whatsapp", "off");
  EXPECT_EQ(*quiet.channels({"", std::string(81, 'a')}), Json({{"owner", kOwner}, {"channels", Json::object()}}));
  EXPECT_EQ(*quiet.channels({"ada"}), Json({{"owner", kOwner}, {"channels", Json::object()}}));
  EXPECT_EQ(quiet.channels({"ada"}, "owner-2").error(), ostrel_account::kAccountChangedText);
}

}  // namespace
}  // namespace ostrel::birthdays
