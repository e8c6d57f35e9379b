// The upload of stored source photos against the real worker and the fake
// account and storage services: what is declared, what is uploaded and
// confirmed, what each refusal leaves behind and when it is tried again,
// the delayed re-run of a background run, and the automatic contact photos.
#include <gtest/gtest.h>

#include <thread>

#include "core/bytes.h"
#include "core/crypto.h"
#include "desktop/app/async_lock.h"
#include "desktop/app/events.h"
#include "testing/contacts_fixture.h"
#include "desktop/sources/source_avatars/avatar_state.h"
#include "desktop/sources/source_avatars/avatar_sync.h"
#include "desktop/sources/source_avatars/tests/avatar_test_support.h"
#include "testing/fake_avatar_service.h"

namespace ostrel::source_avatars {
namespace {

using json::Json;
using ostrel::testing::FakeAvatarService;
using ostrel_contacts::testing::ContactsApp;
using ostrel_contacts::testing::kOwner;

using testing::kAda;
constexpr char kDeclare[] = "/api/v1/desktop/source-avatars";
constexpr char kComplete[] = "/api/v1/desktop/source-avatars/complete";
constexpr char kPersonPhoto[] = "/api/v1/desktop/person-photo";

using testing::picture;

class AvatarSync : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::grant_avatars(c, avatars);
    c.t.app.state<SourceAvatarState>().clock = [this] { return clock.load(); };
  }

  Json worker(const std::string& operation, Json args, std::int64_t now) {
    auto got = c.store({{"command", "source_avatars"}, {"operation", operation}, {"args", std::move(args)},
                        {"now", now}});
    EXPECT_TRUE(got) << operation << ": " << got.error();
    return got ? *got : Json();
  }
  void put(const std::string& source, const std::string& key, const std::string& jpeg, std::int64_t observed = 100) {
    testing::put_photo(c, source, key, jpeg, "o-" + crypto::sha256_hex(jpeg).substr(0, 16), observed, clock);
  }
  void switches(Json sync, Json linked) { worker("settings", {{"sync", sync}, {"linkedInstagram", linked}}, clock); }
  Json settings() { return worker("settings", Json::object(), clock); }
  std::size_t due_at(std::int64_t now) { return worker("due", {{"scope", "all"}}, now)["items"].size(); }
  std::string sync_now() {
    return std::string(outcome_text(c.t.run(sync_run(c.t.app, kOwner, ostrel_account::account_generation(c.t.app)))));
  }
  std::size_t count(const char* method, const char* path) { return c.service.requests_to(method, path).size(); }
  std::size_t puts() { return count("PUT", FakeAvatarService::kUploadPath); }
  // Waits up to 10 s for `ready`.
  bool eventually(const std::function<bool()>& ready) {
    for (int i = 0; i < 1000 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ready();
  }

  ContactsApp c;
  FakeAvatarService avatars{c.service};
  std::atomic<std::int64_t> clock{1'800'000'000};
};

TEST_F(AvatarSync, SwitchesDecideWhetherAndWhatRuns) {
  // A fresh store syncs only linked Instagram photos; none are due.
  put("imessage", "phone:+15550001", picture("a"));
  EXPECT_EQ(sync_now(), "done");
  EXPECT_EQ(count("POST", kDeclare), 0u);
  EXPECT_EQ(settings()["lastError"], nullptr);
  EXPECT_NE(settings()["lastRunAt"], nullptr);

  switches(false, false);
  Json before = settings();
  EXPECT_EQ(sync_now(), "off");
  EXPECT_EQ(settings()["lastRunAt"], before["lastRunAt"]);  // nothing recorded

  switches(true, nullptr);
  app::AsyncLock& permit = c.t.app.state<SourceAvatarState>().sync_permit;
  ASSERT_TRUE(permit.try_lock());
  EXPECT_EQ(sync_now(), "busy");
  { app::AsyncLock::Guard held(&permit); }
  EXPECT_EQ(count("POST", kDeclare), 0u);
  EXPECT_EQ(sync_now(), "done");
  EXPECT_EQ(count("POST", kDeclare), 1u);
}

TEST_F(AvatarSync, PhotosAreDeclaredUploadedConfirmedAndMarked) {
  switches(true, nullptr);
  const std::string held = picture("held"), fresh = picture("fresh");
  put("imessage", "phone:+15550001", fresh, 1'700'000'000);
  put("contacts", "email:ada@example.com", held, 1'700'000'001);
  avatars.hold(crypto::sha256_hex(held));
  EXPECT_EQ(sync_now(), "done");

  auto declared = c.service.requests_to("POST", kDeclare);
  ASSERT_EQ(declared.size(), 1u);
  Json items = Json::parse(declared[0].body)["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(declared[0].body.find("ada@example.com"), std::string::npos);  // only hashes of handles leave
  EXPECT_EQ(declared[0].body.find("15550001"), std::string::npos);
  for (const Json& item : items) {
    EXPECT_EQ(item["mime"], "image/jpeg");
    EXPECT_EQ(item["handleHash"].get<std::string>().size(), 64u);
    EXPECT_EQ(item["personId"], nullptr);
  }
  Json first = items[0]["source"] == "imessage" ? items[0] : items[1];
  EXPECT_EQ(first["sha256"], crypto::sha256_hex(fresh));
  EXPECT_EQ(first["bytes"], fresh.size());
  EXPECT_EQ(first["observedAt"], "2023-11-14T22:13:20+00:00");

  // Only the photo the service lacks is uploaded; the held one needs no PUT.
  auto uploads = c.service.requests_to("PUT", FakeAvatarService::kUploadPath);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].body, fresh);
  auto completed = c.service.requests_to("POST", kComplete);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(Json::parse(completed[0].body),
            Json({{"source", "imessage"}, {"sha256", crypto::sha256_hex(fresh)}, {"handleHash", first["handleHash"]}}));
  Json after = settings();
  EXPECT_EQ(after["uploaded"], 2);
  EXPECT_EQ(after["pending"], 0);
  EXPECT_EQ(after["lastError"], nullptr);
  EXPECT_EQ(due_at(clock + 100'000), 0u);
}

TEST_F(AvatarSync, RefusalsLeaveThePhotosPendingUntilTheirRetryTime) {
  struct Case {
    const char* name;
    unsigned declare, failing_put, complete;
    std::string outcome;
    std::int64_t retry;  // 0: retry time unchanged
    std::size_t puts;
  } cases[] = {
      {"declare 503", 503, 0, 200, "unavailable", 14'400, 0},
      {"declare 500", 500, 0, 200, "offline", 900, 0},
      {"declare 403", 403, 0, 200, "grant_required", 0, 0},
      {"third of five uploads fails", 0, 3, 200, "offline", 900, 3},
      {"completion 501", 0, 0, 501, "unavailable", 14'400, 1},
      {"completion 401", 0, 0, 401, "grant_required", 0, 1},
  };
  switches(true, nullptr);
  int round = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    clock += 1'000'000;  // every earlier photo is due again, and none of this round's yet
    ++round;
    for (int i = 0; i < 5; ++i) {
      put("whatsapp", "phone:+1555000" + std::to_string(i), picture(std::to_string(round) + "-" + std::to_string(i)));
    }
    std::size_t puts_before = puts();
    avatars.source_declare_status = k.declare;
    avatars.failing_put = k.failing_put == 0 ? 0 : static_cast<unsigned>(puts_before + k.failing_put);
    avatars.source_complete_status = k.complete;
    std::size_t pending = settings()["pending"];
    EXPECT_EQ(sync_now(), k.outcome);
    EXPECT_EQ(puts() - puts_before, k.puts);
    EXPECT_EQ(settings()["lastError"], k.outcome);
    EXPECT_EQ(settings()["pending"], pending);  // nothing confirmed counts
    if (k.retry != 0) {
      EXPECT_EQ(due_at(clock + k.retry - 1), 0u);
      EXPECT_GT(due_at(clock + k.retry), 0u);
    } else {
      EXPECT_GT(due_at(clock), 0u);
    }
    // Clear this round so the next starts with its own photos.
    avatars.source_declare_status = 0;
    avatars.failing_put = 0;
    avatars.source_complete_status = 200;
    clock += 100'000;
    EXPECT_EQ(sync_now(), "done");
    EXPECT_EQ(settings()["pending"], 0);
  }
}

TEST_F(AvatarSync, WithoutTheGrantNothingIsDeclared) {
  testing::grant_avatars(c, avatars, {"contacts.read"});
  switches(true, nullptr);
  put("imessage", "phone:+15550001", picture("a"));
  EXPECT_EQ(sync_now(), "grant_required");
  EXPECT_EQ(settings()["lastError"], "grant_required");
  EXPECT_EQ(count("POST", kDeclare), 0u);
}

TEST_F(AvatarSync, ABackgroundRunThatFailsRunsOnceMoreAfterItsWait) {
  auto& state = c.t.app.state<SourceAvatarState>();
  state.offline_wait = std::chrono::milliseconds(1500);
  switches(true, nullptr);
  put("imessage", "phone:+15550001", picture("a"));
  avatars.source_declare_status = 500;
  // Two failing background runs: only one re-run waits.
  spawn_sync(c.t.app, kOwner);
  ASSERT_TRUE(eventually([&] { return state.retry_scheduled.load(); }));
  clock += 1'000;  // the photo is due again
  spawn_sync(c.t.app, kOwner);
  // The run writes the photo's retry time after its declare failed; the clock
  // moves on only once the run has recorded itself, or that time would count
  // from the later second and the re-run find nothing due.
  ASSERT_TRUE(eventually([&] { return settings()["lastRunAt"] == clock.load(); }));
  EXPECT_EQ(count("POST", kDeclare), 2u);
  EXPECT_TRUE(state.retry_scheduled.load());
  avatars.source_declare_status = 0;
  clock += 1'000;
  ASSERT_TRUE(eventually([&] { return count("POST", kDeclare) == 3 && !state.retry_scheduled.load(); }));
  ASSERT_TRUE(eventually([&] { return settings()["pending"] == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_EQ(count("POST", kDeclare), 3u);

  // The account changes while the re-run waits: it does not happen.
  put("imessage", "phone:+15550002", picture("b"));
  avatars.source_declare_status = 503;
  state.unavailable_wait = std::chrono::milliseconds(300);
  spawn_sync(c.t.app, kOwner);
  ASSERT_TRUE(eventually([&] { return state.retry_scheduled.load(); }));
  c.t.account().generation.fetch_add(1);
  ASSERT_TRUE(eventually([&] { return !state.retry_scheduled.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count("POST", kDeclare), 4u);
}

TEST_F(AvatarSync, LinkedContactsGetTheirInstagramAvatarWhileTheyShowNoOtherPhoto) {
  ASSERT_TRUE(c.store({{"command", "contacts_begin"}, {"as_of", "a"}, {"started_at", 1}}));
  Json items = {{{"id", kAda}, {"name", "Ada"}, {"instagram_usernames", {"ada.l"}}}};
  ASSERT_TRUE(c.store({{"command", "contacts_apply"}, {"as_of", "a"}, {"cursor", nullptr}, {"next_cursor", nullptr},
                       {"items", items}, {"fetched_at", 5}}));
  ASSERT_TRUE(c.store({{"command", "instagram_contact_link"}, {"instagram_id", "4242"}, {"operation", "save"},
                       {"person_id", kAda}}));
  const std::string avatar = picture("instagram");
  put("instagram", "instagram:4242", avatar);
  EXPECT_EQ(sync_now(), "done");  // the fresh store's scope: linked Instagram photos
  EXPECT_EQ(count("POST", kDeclare), 1u);
  auto set = c.service.requests_to("POST", kPersonPhoto);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(Json::parse(set[0].body)["personId"], kAda);
  EXPECT_EQ(Json::parse(set[0].body)["sha256"], crypto::sha256_hex(avatar));
  int changed = 0;
  for (const auto& e : c.t.shell.events()) changed += e.event == app::events::kContactsChanged;
  EXPECT_EQ(changed, 1);

  // Offered again only for a newer avatar; none is stored, so nothing more.
  EXPECT_EQ(sync_now(), "done");
  EXPECT_EQ(c.service.requests_to("POST", kPersonPhoto).size(), 1u);

  // The photo write refused for want of the grant ends the walk.
  put("instagram", "instagram:4242", picture("newer"));
  avatars.declare_status = 403;
  EXPECT_EQ(sync_now(), "grant_required");
}

TEST(AutoPhotoRule, OnlyAnEmptyPhotoOrTheOneSetBeforeIsReplaced) {
  const std::string sha(64, 'a');
  const std::string own = "https://cdn.example.com/people/p1/" + sha + ".jpg";
  struct Case {
    std::optional<std::string> current, auto_sha;
    bool allowed;
  } cases[] = {
      {std::nullopt, std::nullopt, true},
      {std::string("  \t"), std::nullopt, true},
      {own, sha, true},
      {"  " + own + "?v=2 ", sha, true},
      {own, std::string(64, 'b'), false},
      {own, std::nullopt, false},
      {"https://cdn.example.com/people/p2/" + sha + ".jpg", sha, false},
      {"https://cdn.example.com/x?/people/p1/" + sha + ".", sha, false},  // in the query, not the path
      {"not a url", sha, false},
  };
  for (const auto& k : cases) {
    std::optional<std::string_view> current = k.current, auto_sha = k.auto_sha;
    EXPECT_EQ(auto_photo_allowed("p1", current, auto_sha), k.allowed) << k.current.value_or("(none)");
  }
}

TEST(DeclareBody, ObservedTimesAreUtcTextsOrTheEpoch) {
  struct Case {
    Json observed;
    Json text;
  } cases[] = {
      {1'700'000'000, "2023-11-14T22:13:20+00:00"},
      {Json(), "1970-01-01T00:00:00+00:00"},
      {"1700000000", "1970-01-01T00:00:00+00:00"},
      {1.5, "1970-01-01T00:00:00+00:00"},
      {Json(std::uint64_t{1} << 63), "1970-01-01T00:00:00+00:00"},
      {-86'400, "1969-12-31T00:00:00+00:00"},
      {INT64_MIN, Json()},
  };
  for (const auto& k : cases) {
    Json item = {{"source", "imessage"}, {"sha256", "s"}, {"handleHash", "h"}, {"bytes", 3}, {"jpeg", "ffd8ff"}};
    if (!k.observed.is_null()) item["observedAt"] = k.observed;
    Json body = declare_body({item});
    EXPECT_EQ(body["items"][0]["observedAt"], k.text) << k.observed.dump();
    EXPECT_EQ(body["items"][0]["personId"], nullptr);
    EXPECT_FALSE(body["items"][0].contains("jpeg"));
  }
}

}  // namespace
}  // namespace ostrel::source_avatars
