// The recent-photos cache through the real worker: saves and their limits,
// the larger-preview rule, pages, previews of catalogued photos, and the
// eviction of the oldest photos when the cache is full.
#include <gtest/gtest.h>

#include "photo_actions.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using namespace photo_actions;

Json with_preview(const std::string& id, Json pixels, const std::string& status, char fill = 'A',
                  std::int64_t created = 1'000) {
  return photo(id, created, {{"thumbnail", thumbnail(8, fill)}, {"previewPixels", pixels}, {"previewStatus", status}});
}

TEST(PhotoCache, AFreshStoreHasAnEmptyCacheAndNoConnection) {
  EXPECT_EQ(session({cached(0), {{"command", "photo_connection"}}, {{"command", "photo_connection"}, {"enabled", nullptr}},
                     {{"command", "photo_connection"}, {"enabled", true}}, {{"command", "photo_connection"}}}),
            (std::vector<Json>{{{"items", Json::array()},
                                {"total", 0},
                                {"cachedCount", 0},
                                {"limited", false},
                                {"savedAt", 0},
                                {"nextOffset", nullptr}},
                               {{"connected", false}},
                               {{"connected", false}},
                               {{"connected", true}},
                               {{"connected", true}}}));
}

TEST(PhotoCache, SavesKeepTheirLimits) {
  Json full = Json::array();
  for (int i = 0; i < 24; ++i) full.push_back(photo(numbered("p", i)));
  Json over = full;
  over.push_back(photo("p24"));
  struct Case {
    const char* name;
    Json action;
    bool accepted;
  };
  const Case cases[] = {
      {"no items", save_photos(Json::array()), true},
      {"24 items and a total of ten million",
       {{"command", "save_photos"}, {"items", full}, {"total", 10'000'000}, {"saved_at", kSavedAt}}, true},
      {"25 items", save_photos(over), false},
      {"saved_at 0", save_photos(Json::array(), 0), false},
      {"a total past ten million",
       {{"command", "save_photos"}, {"items", Json::array()}, {"total", 10'000'001}, {"saved_at", kSavedAt}}, false},
      {"a thumbnail that is no JPEG data URL", save_photos({photo("p", 1, {{"thumbnail", "data:image/png;base64,AA"}})}),
       false},
      {"a thumbnail with a blank", save_photos({photo("p", 1, {{"thumbnail", thumbnail(3) + " "}})}), false},
      {"an empty thumbnail payload", save_photos({photo("p", 1, {{"thumbnail", thumbnail(0)}})}), false},
      {"a thumbnail of 1,048,576 characters", save_photos({photo("p", 1, {{"thumbnail", thumbnail(1'048'576)}})}), true},
      {"a thumbnail of 1,048,577 characters", save_photos({photo("p", 1, {{"thumbnail", thumbnail(1'048'577)}})}), false},
      {"one bad record among good ones", save_photos({photo("a"), photo("b", 1, {{"kind", "live"}})}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = session({c.action, cached(0)});
    if (c.accepted) {
      EXPECT_EQ(reply[0], (Json{{"saved", true}, {"savedAt", kSavedAt}}));
      EXPECT_EQ(reply[1]["savedAt"], kSavedAt);
    } else {
      EXPECT_EQ(reply[0], error("InvalidPage"));
      EXPECT_EQ(reply[1]["cachedCount"], 0);
      EXPECT_EQ(reply[1]["savedAt"], 0);
    }
  }
}

TEST(PhotoCache, ASaveKeepsTheLargerPreview) {
  struct Case {
    const char* name;
    Json cached;
    Json incoming;
    bool keeps_cached;
  };
  const Case cases[] = {
      {"320 over 640 keeps 640", with_preview("p", 640, "ready", 'C'), with_preview("p", 320, "low", 'N'), true},
      {"640 over 320 replaces", with_preview("p", 320, "low", 'C'), with_preview("p", 640, "ready", 'N'), false},
      {"equal sizes replace", with_preview("p", 320, "low", 'C'), with_preview("p", 320, "ready", 'N'), false},
      {"no thumbnail keeps the cached one", with_preview("p", 320, "low", 'C'), photo("p"), true},
      {"a cached record without thumbnail keeps nothing", photo("p", 1'000, {{"previewPixels", 900}}),
       with_preview("p", 10, "ready", 'N'), false},
      {"cached pixels that are no integer count as 0", with_preview("p", 2.5, "low", 'C'),
       with_preview("p", 0, "ready", 'N'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json incoming = c.incoming;
    incoming["width"] = 99;
    auto reply = session({save_photos({c.cached}), save_photos({incoming}), cached(0)});
    const Json& item = reply[2]["items"][0];
    EXPECT_EQ(item["width"], 99);
    const Json& source = c.keeps_cached ? c.cached : incoming;
    for (const char* key : {"thumbnail", "previewPixels", "previewStatus"}) {
      EXPECT_EQ(item.contains(key), source.contains(key)) << key;
      if (source.contains(key)) {
        EXPECT_EQ(item[key], source[key]) << key;
      }
    }
  }
}

TEST(PhotoCache, PagesComeNewestFirst) {
  StoreSession store;
  std::vector<Json> saves;
  for (int page = 0; page < 2; ++page) {
    Json items = Json::array();
    for (int i = page * 15; i < page * 15 + 15; ++i) items.push_back(photo(numbered("p", i), i < 2 ? 0 : 100 + i));
    saves.push_back(save_photos(items));
  }
  saves.push_back(save_photos({Json{{"id", "nodate"}, {"kind", "photo"}}}));
  answers(store, saves);
  auto pages = answers(store, {cached(0), cached(24), cached(31), cached(40), cached(10'000'001)});
  EXPECT_EQ(pages[0]["items"].size(), 24u);
  EXPECT_EQ(pages[0]["items"][0]["id"], "p29");
  EXPECT_EQ(pages[0]["nextOffset"], 24);
  EXPECT_EQ(pages[0]["cachedCount"], 31);
  std::vector<std::string> tail;
  for (const auto& item : pages[1]["items"]) tail.push_back(item["id"]);
  // Without a capture time a photo comes after every dated one; ties go by id.
  EXPECT_EQ(tail, (std::vector<std::string>{"p5", "p4", "p3", "p2", "nodate", "p0", "p1"}));
  EXPECT_EQ(pages[1]["nextOffset"], nullptr);
  EXPECT_EQ(pages[2]["items"], Json::array());
  EXPECT_EQ(pages[3]["nextOffset"], nullptr);
  EXPECT_EQ(pages[4], error("InvalidPage"));
}

TEST(PhotoCache, APageStaysWithinSixMebibytes) {
  StoreSession store;
  std::vector<Json> saves;
  for (int i = 0; i < 8; ++i) saves.push_back(save_photos({photo(numbered("p", i), 100 - i, {{"thumbnail", thumbnail(1'000'000)}})}));
  answers(store, saves);
  auto page = answers(store, {cached(0)})[0];
  EXPECT_EQ(page["items"].size(), 6u);
  EXPECT_EQ(page["nextOffset"], 6);
}

TEST(PhotoCache, APreviewOfACataloguedPhotoGivesItACacheRow) {
  StoreSession store;
  auto reply = answers(
      store, {apply("s", 0, 3, {photo("cat", 5'000, {{"filename", "a.jpg"}}), photo("b"), photo("c")}),
              preview({{"id", "cat"}, {"thumbnail", thumbnail(8)}, {"previewPixels", 320}, {"previewStatus", "ready"}}),
              preview({{"id", "cat"}}), preview({{"id", "nowhere"}}), preview({{"id", "cat"}, {"createdAt", 1}}),
              preview({{"thumbnail", thumbnail(8)}}), preview(Json::array()), cached(0),
              {{"command", "photo_catalog_rows"}, {"offset", 0}}});
  EXPECT_EQ(reply[1], (Json{{"saved", true}, {"savedAt", kSavedAt}}));
  EXPECT_EQ(reply[2]["saved"], true);
  for (int i = 3; i <= 6; ++i) EXPECT_EQ(reply[i], error("InvalidPage")) << i;
  EXPECT_EQ(reply[7]["total"], 3);
  EXPECT_EQ(reply[7]["limited"], false);
  ASSERT_EQ(reply[7]["items"].size(), 1u);
  EXPECT_EQ(reply[7]["items"][0], photo("cat", 5'000, {{"filename", "a.jpg"}, {"thumbnail", thumbnail(8)},
                                                   {"previewPixels", 320}, {"previewStatus", "ready"}}));
  EXPECT_EQ(reply[8]["items"][0]["previewStatus"], "ready");
  // The catalogue row itself never carries the preview.
  auto db = open_store_directly(store.store());
  auto stmt = db.prepare("SELECT body FROM photo_catalog WHERE id='cat'");
  ASSERT_EQ(*stmt->step(), sqlite::Step::Row);
  EXPECT_EQ(stmt->column_text(0).find("thumbnail"), std::string::npos);
}

// A full cache evicts its oldest photos for a new save instead of refusing
// every save from then on; only a save too big by itself is refused.
TEST(PhotoCache, AFullCacheEvictsTheOldestPhotos) {
  StoreSession store;
  answers(store, {save_photos(Json::array())});
  {
    // 128 records of about 4,194,000 characters: less than 50,000 under the cap.
    auto db = open_store_directly(store.store());
    ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<128) "
                        "INSERT INTO local_photos(id,captured,body) SELECT 'big'||i, i, "
                        "'{\"filename\":\"'||substr(replace(hex(zeroblob(2097000)),'0','x'),1,4194000-48-length(i))"
                        "||'\",\"id\":\"big'||i||'\",\"kind\":\"photo\"}' FROM n"));
    auto sum = db.prepare("SELECT sum(length(body)) FROM local_photos");
    ASSERT_EQ(*sum->step(), sqlite::Step::Row);
    ASSERT_GT(sum->column_int64(0), 536'870'912 - 50'000);
    ASSERT_LE(sum->column_int64(0), 536'870'912);
  }
  auto reply = answers(store, {save_photos({photo("new", 500, {{"thumbnail", thumbnail(50'000)}})}), cached(0)});
  EXPECT_EQ(reply[0]["saved"], true);
  EXPECT_EQ(reply[1]["cachedCount"], 128);
  auto db = open_store_directly(store.store());
  auto gone = db.prepare("SELECT count(*) FROM local_photos WHERE id IN ('big1','big2')");
  ASSERT_EQ(*gone->step(), sqlite::Step::Row);
  EXPECT_EQ(gone->column_int64(0), 1);  // big1 went, big2 stayed
  auto oldest = db.prepare("SELECT min(captured) FROM local_photos");
  ASSERT_EQ(*oldest->step(), sqlite::Step::Row);
  EXPECT_EQ(oldest->column_int64(0), 2);
}

}  // namespace
}  // namespace ostrel::worker::testing
