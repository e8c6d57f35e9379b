// The photo index command through the real worker: its dispatch and model
// names, pending photos, switching the search model, saving analysed
// batches, and the catalogue operations it carries.
#include <gtest/gtest.h>

#include "photo_actions.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using namespace photo_actions;

constexpr std::int64_t kNow = kSavedAt;
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kWeek = 604'800;

// A float16 hex embedding of `dimension` values, every value `half` (four hex digits).
std::string embedding(int dimension = 16, const std::string& half = "003c") {
  std::string out;
  for (int i = 0; i < dimension; ++i) out += half;
  return out;
}

Json ok_item(const std::string& id, Json extra = Json::object()) {
  Json item = {{"id", id},       {"status", "ok"},        {"model", "m"}, {"dimension", 16},
               {"labels", Json::array({Json::array({"dog", 0.9})})}, {"text", "hi"},
               {"embedding", embedding()}, {"source", "full"}};
  for (auto& [key, value] : extra.items()) item[key] = value;
  return item;
}

Json save(Json items, std::int64_t now = kNow, int dimension = 16) {
  return photo_index("save", {{"model", "m"}, {"dimension", dimension}, {"items", items}}, now);
}

Json pending(Json limit = nullptr, std::int64_t now = kNow) {
  Json args = {{"model", "m"}};
  if (!limit.is_null()) args["limit"] = limit;
  return photo_index("pending", args, now);
}

std::vector<std::string> pending_ids(const Json& answer) {
  std::vector<std::string> out;
  for (const auto& item : answer["items"]) out.push_back(item["id"]);
  return out;
}

Json analysis_row(StoreSession& store, const std::string& id) {
  auto db = open_store_directly(store.store());
  auto stmt = db.prepare("SELECT status,modified,labels,ocr,retry_at,source FROM photo_analysis WHERE id=?1");
  EXPECT_TRUE(stmt && stmt->bind(1, std::string_view(id)));
  if (*stmt->step() != sqlite::Step::Row) return nullptr;
  return {{"status", stmt->column_text(0)},
          {"modified", stmt->is_null(1) ? Json(nullptr) : Json(stmt->column_int64(1))},
          {"labels", stmt->column_text(2)},
          {"ocr", stmt->column_text(3)},
          {"retry_at", stmt->column_int64(4)},
          {"source", stmt->column_text(5)}};
}

std::int64_t embeddings(StoreSession& store) {
  auto db = open_store_directly(store.store());
  auto stmt = db.prepare("SELECT count(*) FROM photo_embeddings");
  EXPECT_EQ(*stmt->step(), sqlite::Step::Row);
  return stmt->column_int64(0);
}

TEST(PhotoIndex, DispatchRefusesBadTimesOperationsAndModelNames) {
  struct Case {
    const char* name;
    Json action;
  };
  const Case cases[] = {
      {"now 0", photo_index("active_model", Json::object(), 0)},
      {"now negative", photo_index("active_model", Json::object(), -1)},
      {"an operation in another case", photo_index("Status", {{"model", "m"}})},
      {"an unknown operation", photo_index("rebuild", {{"model", "m"}})},
      {"a model of 65 bytes", photo_index("status", {{"model", std::string(65, 'm')}})},
      {"an empty model", photo_index("status", {{"model", ""}})},
      {"a model with a blank", photo_index("status", {{"model", "a b"}})},
      {"a model with a non-ASCII letter", photo_index("status", {{"model", "modèle"}})},
      {"no model", photo_index("status", Json::object())},
      {"args that are no object", photo_index("status", "m")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(c.action), error("InvalidPage"));
  }
  EXPECT_EQ(answer(photo_index("status", {{"model", std::string(64, 'm')}, {"target", 7}})),
            (Json{{"photos", 0}, {"analyzed", 0}, {"fromThumbnail", 0}, {"notLocal", 0}, {"failed", 0},
                  {"remaining", 0}, {"catalog", false}, {"userPaused", false}}));
}

TEST(PhotoIndex, WithoutAScanNothingIsPendingAndActivateSwitches) {
  EXPECT_EQ(session({pending(), photo_index("activate", {{"model", "a"}, {"to", "b"}}),
                     photo_index("active_model", Json::object()), save(Json::array())}),
            (std::vector<Json>{{{"items", Json::array()}},
                               {{"switched", true}, {"current", 0}, {"next", 0}},
                               {{"model", "b"}},
                               error("InvalidPage")}));
}

TEST(PhotoIndex, PendingOffersTheNewestUnanalysedPhotosUpToItsLimit) {
  StoreSession store;
  Json items = Json::array();
  for (int i = 0; i < 70; ++i) items.push_back(photo(numbered("p", 100 + i), 1'000 + i));
  items.push_back(photo("video", 5'000, {{"kind", "video"}}));
  items.push_back(photo("shot", 4'000, {{"isScreenshot", true}, {"modifiedAt", 77}}));
  answers(store, {apply("s", 0, items.size(), items)});
  struct Case {
    const char* name;
    Json limit;
    std::size_t count;
  };
  const Case cases[] = {
      {"absent", nullptr, 32}, {"0", 0, 0}, {"1", 1, 1}, {"1000", 1000, 64}, {"-5", -5, 32}, {"2.5", 2.5, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answers(store, {pending(c.limit)})[0]["items"].size(), c.count);
  }
  auto first = answers(store, {pending(2)})[0];
  EXPECT_EQ(first, (Json{{"items", {{{"id", "shot"}, {"isScreenshot", true}, {"modified", 77}},
                                    {{"id", "p169"}, {"isScreenshot", false}, {"modified", nullptr}}}}}));
}

TEST(PhotoIndex, PendingOffersAChangedPhotoAgainAndRetriesThumbnailsAndFailures) {
  StoreSession store;
  answers(store, {apply("s", 0, 4,
                        {photo("changed", 4, {{"modifiedAt", 200}}), photo("thumb", 3), photo("failed", 2),
                         photo("plain", 1)}),
                  save({ok_item("changed", {{"modified", 100}}), ok_item("thumb", {{"source", "thumb"}}),
                        Json{{"id", "failed"}, {"status", "failed"}}, ok_item("plain")})});
  EXPECT_EQ(pending_ids(answers(store, {pending()})[0]), (std::vector<std::string>{"changed"}));
  EXPECT_EQ(pending_ids(answers(store, {pending(nullptr, kNow + kDay)})[0]),
            (std::vector<std::string>{"changed", "failed"}));
  EXPECT_EQ(pending_ids(answers(store, {pending(nullptr, kNow + kWeek)})[0]),
            (std::vector<std::string>{"changed", "thumb", "failed"}));
}

TEST(PhotoIndex, ActivateSwitchesWhenTheNewModelCoversNinetyFivePercent) {
  struct Case {
    const char* name;
    int next;
    bool switched;
  };
  const Case cases[] = {{"95 of 100", 95, true}, {"94 of 100", 94, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreSession store;
    std::vector<Json> records;
    for (int i = 0; i < 100; ++i) records.push_back(photo(numbered("p", i), i));
    scan_all(store, "s", records);
    {
      auto db = open_store_directly(store.store());
      ASSERT_TRUE(db.exec("INSERT INTO photo_embeddings(id,model,dim,vector,modified,saved_at) "
                          "SELECT id,'old',16,zeroblob(32),NULL,1 FROM photo_catalog;"
                          "INSERT INTO photo_embeddings(id,model,dim,vector,modified,saved_at) "
                          "SELECT id,'new',16,zeroblob(32),NULL,1 FROM photo_catalog ORDER BY id LIMIT " +
                          std::to_string(c.next) + ";"
                          "UPDATE photo_index_state SET active_model='old'"));
    }
    auto reply = answers(store, {photo_index("activate", {{"model", "old"}, {"to", "new"}}),
                                 photo_index("active_model", Json::object())});
    EXPECT_EQ(reply[0], (Json{{"switched", c.switched}, {"current", 100}, {"next", c.next}}));
    EXPECT_EQ(reply[1]["model"], c.switched ? "new" : "old");
  }
}

TEST(PhotoIndex, SaveRefusesAWholeBatchForOneBadItem) {
  Json many = Json::array();
  for (int i = 0; i < 65; ++i) many.push_back(Json{{"id", numbered("p", i)}, {"status", "missing"}});
  Json nine = Json::array();
  for (int i = 0; i < 9; ++i) nine.push_back(Json::array({numbered("l", i), 0.5}));
  struct Case {
    const char* name;
    Json action;
    bool accepted;
  };
  const Case cases[] = {
      {"a good item", save({ok_item("a")}), true},
      {"dimension 15", save({ok_item("a", {{"dimension", 15}, {"embedding", embedding(15)}})}, kNow, 15), false},
      {"dimension 4097", save(Json::array(), kNow, 4097), false},
      {"65 items", save(many), false},
      {"status deferred", save({Json{{"id", "a"}, {"status", "deferred"}}}), false},
      {"status OK", save({Json{{"id", "a"}, {"status", "OK"}}}), false},
      {"an embedding one digit short", save({ok_item("a", {{"embedding", embedding().substr(1)}})}), false},
      {"an upper-case digit", save({ok_item("a", {{"embedding", embedding(15) + "003C"}})}), false},
      {"an infinite value 007c", save({ok_item("a", {{"embedding", embedding(15) + "007c"}})}), false},
      {"a not-a-number value", save({ok_item("a", {{"embedding", embedding(15) + "01fe"}})}), false},
      {"zeros", save({ok_item("a", {{"embedding", embedding(16, "0000")}})}), true},
      {"another model", save({ok_item("a", {{"model", "n"}})}), false},
      {"no source", save({ok_item("a", {{"source", nullptr}})}), false},
      {"no text", save({ok_item("a", {{"text", nullptr}})}), false},
      {"empty text", save({ok_item("a", {{"text", ""}})}), true},
      {"text of 513 characters", save({ok_item("a", {{"text", std::string(513, 't')}})}), false},
      {"confidence 1", save({ok_item("a", {{"labels", Json::array({Json::array({"dog", 1})})}})}), true},
      {"confidence -0.01", save({ok_item("a", {{"labels", Json::array({Json::array({"dog", -0.01})})}})}), false},
      {"confidence 1.01", save({ok_item("a", {{"labels", Json::array({Json::array({"dog", 1.01})})}})}), false},
      {"a label of 65 bytes", save({ok_item("a", {{"labels", Json::array({Json::array({std::string(65, 'l'), 0.5})})}})}), false},
      {"a label as a plain string", save({ok_item("a", {{"labels", Json::array({"dog"})}})}), false},
      {"nine labels", save({ok_item("a", {{"labels", nine}})}), false},
      {"modified 1.5", save({Json{{"id", "a"}, {"status", "failed"}, {"modified", 1.5}}}), false},
      {"modified as text", save({Json{{"id", "a"}, {"status", "failed"}, {"modified", "12"}}}), false},
      {"a failure ignores what it does not read", save({Json{{"id", "a"}, {"status", "failed"}, {"labels", 3}}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreSession store;
    auto reply = answers(store, {apply("s", 0, 2, {photo("a"), photo("b")}), c.action});
    EXPECT_EQ(!reply[1].contains("error"), c.accepted) << reply[1].dump();
    if (!c.accepted) {
      EXPECT_EQ(reply[1], error("InvalidPage"));
      EXPECT_EQ(analysis_row(store, "a"), nullptr);
      EXPECT_EQ(embeddings(store), 0);
    }
  }
}

TEST(PhotoIndex, SaveWritesRowsWithTheirRetryTimes) {
  StoreSession store;
  auto reply = answers(store, {apply("s", 0, 5, {photo("full"), photo("thumb"), photo("remote"), photo("gone"), photo("dog")}),
                               save({ok_item("full", {{"labels", Json::array({Json::array({"pet_dog", 1})})}}), ok_item("thumb", {{"source", "thumb"}}),
                                     Json{{"id", "remote"}, {"status", "not_local"}, {"modified", nullptr}},
                                     Json{{"id", "gone"}, {"status", "missing"}}, ok_item("dog"),
                                     ok_item("elsewhere")}),
                               save({Json{{"id", "dog"}, {"status", "failed"}, {"modified", 5}}}, kNow + 10)});
  EXPECT_EQ(reply[1]["analyzed"], 3);
  EXPECT_EQ(reply[1]["fromThumbnail"], 1);
  EXPECT_EQ(reply[1]["notLocal"], 1);
  EXPECT_EQ(reply[1]["failed"], 1);
  EXPECT_EQ(reply[1]["remaining"], 0);
  EXPECT_EQ(analysis_row(store, "full"), (Json{{"status", "ok"}, {"modified", nullptr}, {"labels", R"([["pet_dog",1.0]])"},
                                               {"ocr", "hi"}, {"retry_at", 0}, {"source", "full"}}));
  EXPECT_EQ(analysis_row(store, "thumb")["retry_at"], kNow + kWeek);
  EXPECT_EQ(analysis_row(store, "remote")["retry_at"], kNow + kWeek);
  EXPECT_EQ(analysis_row(store, "gone")["retry_at"], kNow + kDay);
  // A later failure keeps what the last success learned, and its embedding.
  EXPECT_EQ(analysis_row(store, "dog"), (Json{{"status", "failed"}, {"modified", 5}, {"labels", R"([["dog",0.9]])"},
                                              {"ocr", "hi"}, {"retry_at", kNow + 10 + kDay}, {"source", "full"}}));
  EXPECT_EQ(reply[2]["analyzed"], 3);
  EXPECT_EQ(analysis_row(store, "elsewhere"), nullptr);
}

// A save answers the counts it kept moved by its own photos; a worker that
// counts the whole catalogue afresh must find the same after every save,
// whatever else was written between saves.
TEST(PhotoIndex, SaveAnswersTheStatusAFreshCountGives) {
  const Json scan = apply("s", 0, 4, {photo("a"), photo("b"), photo("c"), photo("v", 1, {{"kind", "video"}})});
  const Json other_model = photo_index("save", {{"model", "n"}, {"dimension", 16},
                                                {"items", {ok_item("a", {{"model", "n"}})}}});
  struct Case {
    const char* name;
    std::vector<Json> actions;
  };
  const Case cases[] = {
      {"saves over the same photos", {scan, save({ok_item("a"), ok_item("b", {{"source", "thumb"}})}),
                                      save({Json{{"id", "a"}, {"status", "failed"}}, ok_item("b"),
                                            Json{{"id", "c"}, {"status", "not_local"}}}),
                                      save({Json{{"id", "c"}, {"status", "missing"}}, ok_item("c")})}},
      {"one photo twice, a video and a stranger in a batch",
       {scan, save({Json{{"id", "a"}, {"status", "skipped"}}, ok_item("a", {{"source", "thumb"}}), ok_item("v"),
                    ok_item("elsewhere")}),
        save({ok_item("a"), Json{{"id", "a"}, {"status", "not_local"}}, ok_item("b")})}},
      {"photos appended between saves",
       {scan, save({ok_item("a")}), photo_index("append_catalog", {{"items", {photo("d", 5)}}}),
        save({ok_item("d"), ok_item("b")})}},
      {"a new scan between saves",
       {scan, save({ok_item("a"), ok_item("b")}), apply("t", 0, 2, {photo("b"), photo("e")}),
        save({ok_item("e"), Json{{"id", "b"}, {"status", "failed"}}})}},
      {"another model and a forgotten one between saves",
       {scan, save({ok_item("a")}), other_model, photo_index("status", {{"model", "m"}, {"target", "n"}}),
        save({ok_item("b")}), photo_index("forget_model", {{"model", "m"}}), save({ok_item("c")})}},
      {"a refused batch between saves",
       {scan, save({ok_item("a")}), save({ok_item("b"), Json{{"id", "c"}, {"status", "OK"}}}),
        photo_index("set_paused", {{"paused", true}, {"model", "m"}}), save({ok_item("c")})}},
  };
  for (const auto& c : cases) {
    for (std::size_t last = 0; last < c.actions.size(); ++last) {
      if (c.actions[last]["operation"] != "save" || c.actions[last]["args"]["model"] != "m") continue;
      SCOPED_TRACE(std::string(c.name) + ", action " + std::to_string(last));
      StoreSession store;
      auto reply = answers(store, std::vector<Json>(c.actions.begin(), c.actions.begin() + last + 1));
      auto fresh = answers(store, {photo_index("status", {{"model", "m"}})});
      if (reply[last].contains("error")) continue;
      EXPECT_EQ(reply[last], fresh[0]);
    }
  }
}

TEST(PhotoIndex, PauseForgetAndVideos) {
  StoreSession store;
  auto reply = answers(
      store, {apply("s", 0, 3, {photo("a"), photo("b"), photo("v", 1, {{"kind", "video"}})}), save({ok_item("a")}),
              photo_index("activate", {{"model", "x"}, {"to", "m"}}),
              photo_index("set_paused", {{"paused", "yes"}, {"model", "m"}}),
              photo_index("status", {{"model", "m"}}), photo_index("set_paused", {{"paused", true}}),
              photo_index("status", {{"model", "m"}, {"target", "n"}}), photo_index("forget_model", {{"model", "m"}}),
              photo_index("active_model", Json::object()), photo_index("forget_model", {{"model", "m"}})});
  EXPECT_EQ(reply[3], error("InvalidPage"));
  EXPECT_EQ(reply[4]["userPaused"], false);
  EXPECT_EQ(reply[4]["photos"], 2);
  EXPECT_EQ(reply[5], error("InvalidPage"));
  EXPECT_EQ(reply[6]["userPaused"], true);
  EXPECT_EQ(reply[6]["analyzed"], 1);
  EXPECT_EQ(reply[6]["target"]["analyzed"], 0);
  EXPECT_EQ(reply[7], (Json{{"removed", 1}}));
  EXPECT_EQ(reply[8], (Json{{"model", nullptr}}));
  EXPECT_EQ(reply[9], (Json{{"removed", 0}}));
  EXPECT_EQ(analysis_row(store, "a")["status"], "ok");
}

TEST(PhotoIndexCatalog, BeforeAnyScanThereIsNothing) {
  EXPECT_EQ(session({catalog_status(),
                     photo_index("append_catalog", {{"items", {photo("a")}}}),
                     photo_index("catalog_newest", Json::object())}),
            (std::vector<Json>{nullptr, {{"added", 0}, {"complete", false}}, {{"newest", nullptr}}}));
}

TEST(PhotoIndexCatalog, AppendsOnlyToACompleteScan) {
  StoreSession store;
  auto running = answers(store, {apply("s", 0, 2, {photo("a", 10)}),
                                 photo_index("append_catalog", {{"items", {photo("z", 99)}}}, kSavedAt + 1)});
  EXPECT_EQ(running[1], (Json{{"added", 0}, {"complete", false}}));
  auto done = answers(store, {apply("s", 1, 2, {photo("b", 20)}),
                              photo_index("append_catalog", {{"items", {photo("a"), photo("c", 30)}}}, kSavedAt + 5),
                              photo_index("append_catalog", {{"items", {photo("c", 30)}}}, kSavedAt + 9),
                              photo_index("append_catalog", {{"items", {photo("d", 1, {{"thumbnail", thumbnail(4)}})}}}),
                              catalog_status(), photo_index("catalog_newest", Json::object())});
  EXPECT_EQ(done[1], (Json{{"added", 1}, {"complete", true}}));
  EXPECT_EQ(done[2], (Json{{"added", 0}, {"complete", true}}));
  EXPECT_EQ(done[3], error("InvalidPage"));
  EXPECT_EQ(done[4], (Json{{"scan", "s"}, {"processed", 3}, {"total", 3}, {"complete", true}, {"savedAt", kSavedAt + 5}}));
  EXPECT_EQ(done[5], (Json{{"newest", 30}}));
}

}  // namespace
}  // namespace ostrel::worker::testing
