// The photo catalogue's scans through the real worker: which batches a scan
// admits, the records it refuses, appends after a complete scan, the prune
// of the photo index that completes a scan, and the rows of earlier scans
// that a complete scan drops.
#include <gtest/gtest.h>

#include "photo_actions.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using namespace photo_actions;

Json status(const std::string& scan, std::int64_t processed, std::int64_t total, std::int64_t saved_at = kSavedAt) {
  return {{"scan", scan}, {"processed", processed}, {"total", total}, {"complete", processed == total},
          {"savedAt", saved_at}};
}

std::int64_t count(StoreSession& session, const std::string& sql) {
  auto db = open_store_directly(session.store());
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  auto step = stmt->step();
  EXPECT_TRUE(step && *step == sqlite::Step::Row) << sql;
  return stmt->column_int64(0);
}

// A record whose compact JSON text is exactly `bytes` long.
Json record_of_size(const std::string& id, std::size_t bytes) {
  Json record = photo(id, 1, {{"filename", ""}});
  const auto base = json::dump(record).size();
  record["filename"] = std::string(bytes - base, 'f');
  EXPECT_EQ(json::dump(record).size(), bytes);
  return record;
}

TEST(PhotoCatalog, BeforeAnyScanThereIsNoStatus) { EXPECT_EQ(answer(catalog_status()), nullptr); }

TEST(PhotoCatalog, AScanIsAdmittedOnlyAtTheOffsetItHasReached) {
  struct Case {
    const char* name;
    std::vector<Json> before;
    Json batch;
    Json answer;
  };
  const Json first = apply("s1", 0, 3, {photo("a"), photo("b")});
  const Case cases[] = {
      {"a library of no photos is complete at once", {}, apply("s1", 0, 0, Json::array()), status("s1", 0, 0)},
      {"the next batch continues", {first}, apply("s1", 2, 3, {photo("c")}), status("s1", 3, 3)},
      {"an offset behind the scan", {first}, apply("s1", 1, 3, {photo("c")}), error("InvalidPage")},
      {"an offset ahead of the scan", {first}, apply("s1", 3, 3, Json::array()), error("InvalidPage")},
      {"another total", {first}, apply("s1", 2, 4, {photo("c")}), error("InvalidPage")},
      {"another token past offset 0", {first}, apply("s2", 2, 3, {photo("c")}), error("InvalidPage")},
      {"the first batch again", {first}, first, error("InvalidPage")},
      {"a new token mid-scan starts over", {first}, apply("s2", 0, 5, {photo("x")}), status("s2", 1, 5)},
      {"an id already in the scan", {first}, apply("s1", 2, 3, {photo("a")}), error("InvalidPage")},
      {"an id twice in one batch", {}, apply("s1", 0, 3, {photo("a"), photo("a")}), error("InvalidPage")},
      {"no items before the end", {}, apply("s1", 0, 3, Json::array()), error("InvalidPage")},
      {"more items than the total", {}, apply("s1", 0, 1, {photo("a"), photo("b")}), error("InvalidPage")},
      {"a total over ten million", {}, apply("s1", 0, 10'000'001, {photo("a")}), error("InvalidPage")},
      {"an empty token", {}, apply("", 0, 1, {photo("a")}), error("InvalidPage")},
      {"a token of 129 bytes", {}, apply(std::string(129, 't'), 0, 1, {photo("a")}), error("InvalidPage")},
      {"a token of 128 bytes", {}, apply(std::string(128, 't'), 0, 1, {photo("a")}),
       status(std::string(128, 't'), 1, 1)},
      {"saved_at 0", {}, apply("s1", 0, 1, {photo("a")}, 0), error("InvalidPage")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreSession store;
    auto before = answers(store, c.before);
    auto after = answers(store, {c.batch, catalog_status()});
    EXPECT_EQ(after[0], c.answer);
    // A refused batch leaves the scan where it was.
    if (c.answer.contains("error")) {
      EXPECT_EQ(after[1], before.empty() ? Json(nullptr) : before.back());
    }
  }
}

// A worker keeps the catalogue's counts between batches and moves them by
// each batch's own photos; one that starts afresh for every action counts
// the whole catalogue, and both must answer alike.
TEST(PhotoCatalog, BatchesAnswerWhatAFreshCountGives) {
  const std::vector<Json> first_scan = {apply("s1", 0, 3, {photo("a"), photo("b")}), apply("s1", 2, 3, {photo("c")})};
  struct Case {
    const char* name;
    std::vector<Json> actions;
  };
  const Case cases[] = {
      {"a token used again after another scan",
       {first_scan[0], first_scan[1], apply("s2", 0, 3, {photo("x")}), apply("s1", 0, 4, {photo("d")}),
        apply("s1", 0, 1, {photo("a")}), apply("s2", 1, 3, {photo("a"), photo("b")}), apply("s2", 3, 3, Json::array())}},
      {"refused batches between accepted ones",
       {apply("s", 0, 5, {photo("a"), photo("b")}), apply("s", 2, 5, {photo("c"), photo("a")}),
        apply("s", 2, 5, {photo("c"), photo("c")}), apply("s", 2, 5, {photo("c"), photo("d")}),
        apply("s", 4, 5, {photo("e")})}},
      {"rows a complete scan dropped",
       {first_scan[0], first_scan[1], apply("s2", 0, 1, {photo("a")}), apply("s3", 0, 3, {photo("a"), photo("b")}),
        apply("s3", 2, 3, {photo("c")})}},
      {"appends and a new scan after them",
       {first_scan[0], first_scan[1], photo_index("append_catalog", {{"items", {photo("d"), photo("d"), photo("a")}}}),
        photo_index("append_catalog", {{"items", {photo("e", 5, {{"filename", "IMG_1.HEIC"}})}}}),
        apply("t", 0, 2, {photo("e"), photo("a")}), apply("t", 2, 2, Json::array()),
        photo_index("append_catalog", {{"items", {photo("b")}}})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Json> actions = c.actions;
    actions.push_back(catalog_status());
    StoreSession kept;
    const auto replies = answers(kept, actions);
    StoreSession fresh;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      SCOPED_TRACE("action " + std::to_string(i));
      EXPECT_EQ(replies[i], answers(fresh, {actions[i]}).front());
    }
  }
}

TEST(PhotoCatalog, RefusesRecordsOutsideTheCatalogueRules) {
  struct Case {
    const char* name;
    Json record;
    bool accepted;
  };
  const Case cases[] = {
      {"16,384 bytes of JSON", record_of_size("p", 16'384), true},
      {"16,385 bytes of JSON", record_of_size("p", 16'385), false},
      {"a thumbnail", photo("p", 1, {{"thumbnail", thumbnail(8)}}), false},
      {"preview pixels", photo("p", 1, {{"previewPixels", 320}}), false},
      {"a preview status", photo("p", 1, {{"previewStatus", "ready"}}), false},
      {"an unknown key", photo("p", 1, {{"album", "x"}}), false},
      {"a kind of Photo", photo("p", 1, {{"kind", "Photo"}}), false},
      {"no kind", Json{{"id", "p"}}, false},
      {"an id of 4,096 bytes", photo(std::string(4'096, 'i')), true},
      {"an id of 4,097 bytes", photo(std::string(4'097, 'i')), false},
      {"an empty id", photo(""), false},
      {"an id that is a number", Json{{"id", 7}, {"kind", "photo"}}, false},
      {"a text instead of a record", Json("p"), false},
      {"a video", photo("v", 1, {{"kind", "video"}, {"duration", 2.5}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = session({apply("s", 0, 2, {photo("ok"), c.record}), catalog_status()});
    if (c.accepted) {
      EXPECT_EQ(reply[0], status("s", 2, 2));
    } else {
      EXPECT_EQ(reply[0], error("InvalidPage"));
      EXPECT_EQ(reply[1], nullptr);
    }
  }
}

TEST(PhotoCatalog, CaptureTimesComeFromCreatedAt) {
  StoreSession store;
  answers(store, {apply("s", 0, 5,
                        {photo("int", 42), photo("neg", -7), photo("frac", 1, {{"createdAt", 1.5}}),
                         photo("text", 1, {{"createdAt", "5"}}), Json{{"id", "none"}, {"kind", "photo"}}})});
  auto db = open_store_directly(store.store());
  auto stmt = db.prepare("SELECT id,captured FROM photo_catalog ORDER BY id");
  std::vector<std::pair<std::string, std::int64_t>> got;
  while (*stmt->step() == sqlite::Step::Row) got.emplace_back(stmt->column_text(0), stmt->column_int64(1));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{
                     {"frac", 0}, {"int", 42}, {"neg", -7}, {"none", 0}, {"text", 0}}));
}

// Analysis rows for the photos `ids`, written directly: the photo index's
// own saves are not what these tests are about.
void analyse(StoreSession& store, const std::vector<std::string>& ids) {
  auto db = open_store_directly(store.store());
  for (const auto& id : ids) {
    ASSERT_TRUE(db.exec("INSERT INTO photo_analysis(id,status,modified,labels,ocr,analyzed_at,retry_at) VALUES('" + id +
                        "','ok',NULL,'[]','',1,0);"
                        "INSERT INTO photo_embeddings(id,model,dim,vector,modified,saved_at) VALUES('" +
                        id + "','m',16,zeroblob(32),NULL,1)"));
  }
}

std::vector<Json> photos_named(const std::string& prefix, int from, int to) {
  std::vector<Json> out;
  for (int i = from; i < to; ++i) out.push_back(photo(numbered(prefix, i)));
  return out;
}

TEST(PhotoCatalog, ACompleteScanPrunesTheIndexOrHoldsALargePruneBackOnce) {
  struct Case {
    const char* name;
    int kept;                  // photos p0..p9 the next scan still has
    std::int64_t analysis;     // analysis rows after that scan
    std::int64_t held;         // prune_held after it
    std::int64_t old_rows;     // catalogue rows outside that scan after it
    std::int64_t after_again;  // analysis rows after one more scan with the same photos
  };
  const Case cases[] = {
      {"nothing stale", 10, 10, 0, 0, 10},
      {"two stale of ten go at once", 8, 8, 0, 0, 8},
      {"six stale of ten wait for the next scan", 4, 10, 1, 6, 4},
      {"an empty library waits for the next scan", 0, 10, 1, 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreSession store;
    scan_all(store, "s1", photos_named("p", 0, 10));
    analyse(store, [] {
      std::vector<std::string> ids;
      for (int i = 0; i < 10; ++i) ids.push_back(numbered("p", i));
      return ids;
    }());
    EXPECT_EQ(scan_all(store, "s2", photos_named("p", 0, c.kept))["complete"], true);
    EXPECT_EQ(count(store, "SELECT count(*) FROM photo_analysis"), c.analysis);
    EXPECT_EQ(count(store, "SELECT count(*) FROM photo_embeddings"), c.analysis);
    EXPECT_EQ(count(store, "SELECT prune_held FROM photo_index_state"), c.held);
    EXPECT_EQ(count(store, "SELECT count(*) FROM photo_catalog WHERE scan<>'s2'"), c.old_rows);
    scan_all(store, "s3", photos_named("p", 0, c.kept));
    EXPECT_EQ(count(store, "SELECT count(*) FROM photo_analysis"), c.after_again);
    EXPECT_EQ(count(store, "SELECT prune_held FROM photo_index_state"), 0);
    EXPECT_EQ(count(store, "SELECT count(*) FROM photo_catalog WHERE scan<>'s3'"), 0);
  }
}

TEST(PhotoCatalog, NoAnalysisRowsClearsTheHoldAndEmbeddingsAloneAreNotStale) {
  StoreSession store;
  scan_all(store, "s1", photos_named("p", 0, 3));
  {
    auto db = open_store_directly(store.store());
    ASSERT_TRUE(db.exec("INSERT INTO photo_analysis(id,status,modified,labels,ocr,analyzed_at,retry_at) "
                        "VALUES('p0','ok',NULL,'[]','',1,0);"
                        "INSERT INTO photo_embeddings(id,model,dim,vector,modified,saved_at) "
                        "VALUES('gone','m',16,zeroblob(32),NULL,1)"));
  }
  scan_all(store, "s2", photos_named("p", 0, 3));
  EXPECT_EQ(count(store, "SELECT count(*) FROM photo_embeddings WHERE id='gone'"), 1);
  EXPECT_EQ(count(store, "SELECT prune_held FROM photo_index_state"), 0);
}

TEST(PhotoCatalog, TheBatchThatCompletesAScanFailsWholeWhenThePruneFails) {
  StoreSession store;
  answers(store, {apply("s", 0, 2, {photo("a")})});
  {
    auto db = open_store_directly(store.store());
    ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_index_state BEFORE INSERT ON photo_index_state "
                        "BEGIN SELECT RAISE(ABORT,'refused'); END"));
  }
  auto reply = answers(store, {apply("s", 1, 2, {photo("b")}), catalog_status()});
  EXPECT_EQ(reply[0], error("Storage"));
  EXPECT_EQ(reply[1], status("s", 1, 2));
  EXPECT_EQ(count(store, "SELECT count(*) FROM photo_catalog"), 1);
}

}  // namespace
}  // namespace ostrel::worker::testing
