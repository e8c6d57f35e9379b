// One archive pass against a fake worker that keeps the archive commands'
// state in memory and a scripted Driver: consent, reading from the cursor,
// upload scoped to the batch, retries, revocation, and media confined to
// the attachment folder.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "desktop/account/source_access.h"
#include "desktop/sources/message_archive/archive_commands.h"
#include "desktop/sources/message_archive/engine.h"
#include "testing/contacts_fixture.h"
#include "testing/run_task.h"
#include "testing/temp_folder.h"

namespace {

using namespace ostrel::message_archive;
using ostrel::json::Json;
namespace read = ostrel::message_archive_read;
namespace asio = boost::asio;

constexpr std::int64_t kNow = 1'700'000'000;

// The worker's archive commands over one source's settings and its queue.
struct FakeWorker {
  Json settings = {{"source", "imessage"}, {"enabled", true}, {"generation", nullptr}, {"cursor", nullptr},
                   {"backfillFrom", kNow - 100}, {"purgePending", false}};
  std::map<std::string, Json> queue;  // row key → row (with "state")
  std::vector<Json> actions;
  std::vector<Json> runs;
  std::vector<Json> downloads;  // listed until reported fetched or unavailable
  std::vector<Json> reported;   // the outcomes of archive_download_done

  std::expected<Json, std::string> operator()(const Json& action) {
    actions.push_back(action);
    const std::string command = action["command"];
    if (command == "archive_settings") {
      if (action["operation"] == "purged") settings["purgePending"] = false;
      return Json{{"sources", Json::array({settings})}};
    }
    if (command == "archive_fenced") {
      bool revoked = settings["generation"].is_number() && action["generation"].get<std::int64_t>() > settings["generation"].get<std::int64_t>();
      if (revoked) {
        settings["enabled"] = false;
        settings["generation"] = nullptr;
        queue.clear();
      }
      return Json{{"revoked", revoked}, {"dropped", 0}};
    }
    if (command == "archive_consented") {
      bool adopted = settings["generation"].is_null();
      if (adopted) settings["generation"] = action["generation"];
      return Json{{"adopted", adopted}};
    }
    if (command == "archive_enqueue") {
      for (const auto& row : action["messages"]) {
        queue[row["nativeId"]] = Json{{"rowKey", row["nativeId"]}, {"media", row.value("media", Json::array())},
                                      {"attempts", 0}, {"state", "pending"}};
      }
      settings["cursor"] = action["cursor"];
      return Json{{"queued", action["messages"].size()}};
    }
    if (command == "archive_due") {
      Json rows = Json::array();
      for (const auto& [key, row] : queue) {
        if (row["state"] == "pending") rows.push_back(row);
      }
      if (rows.empty()) return Json{{"accountKey", nullptr}, {"generation", nullptr}, {"rows", rows}};
      return Json{{"accountKey", std::string(64, 'a')}, {"generation", settings["generation"]}, {"rows", rows}};
    }
    if (command == "archive_finish") {
      for (const auto& key : action["keys"]) queue[key]["state"] = action["outcome"];
      return Json{{"changed", action["keys"].size()}};
    }
    if (command == "archive_downloads_due") {
      Json rows = Json::array();
      for (const auto& d : downloads) {
        if (!d.contains("retryAt")) rows.push_back(d);
      }
      return Json{{"rows", rows}};
    }
    if (command == "archive_download_done") {
      reported.push_back(action);
      for (auto it = downloads.begin(); it != downloads.end(); ++it) {
        if ((*it)["rowKey"] != action["row_key"] || (*it)["position"] != action["position"]) continue;
        if (action["result"].contains("retry")) {
          (*it)["retryAt"] = kNow + 60;
        } else {
          downloads.erase(it);
        }
        break;
      }
      return Json{{"resolved", true}, {"changed", 1}};
    }
    if (command == "archive_relinks_due") return Json{{"accountKey", nullptr}, {"rows", Json::array()}};
    if (command == "archive_bind_account") {
      const std::string key(64, action["account"] == "42" ? 'd' : 'e');
      if (settings["accountKey"].is_string() && settings["accountKey"] != key) {
        return Json{{"bound", false}, {"changed", true}, {"accountKey", settings["accountKey"]}, {"moved", 0}};
      }
      settings["accountKey"] = key;
      return Json{{"bound", true}, {"changed", false}, {"accountKey", key}, {"moved", 0}};
    }
    if (command == "archive_record_run") {
      runs.push_back(action.value("error", Json()));
      return settings;
    }
    return std::unexpected(std::string("unknown command"));
  }
};

struct ScriptedDriver : Driver {
  std::optional<ServerStatus> server;
  std::optional<std::string> upload_error;
  std::vector<UploadBatch> uploads;
  std::vector<std::string> consents;  // "source key"
  std::set<std::string> media_missing;  // row keys whose media never arrive
  Outcome<std::int64_t> consent(const std::string&, const std::string& source, const std::string& key) override {
    consents.push_back(source + " " + key);
    if (!server) co_return std::unexpected(std::string(kServerUnavailable));
    server->generations[source] = 7;
    co_return 7;
  }
  Outcome<ServerStatus> server_status(const std::string&) override {
    if (!server) co_return std::unexpected(std::string(kServerUnavailable));
    co_return *server;
  }
  Outcome<UploadResult> upload(const std::string&, const UploadBatch& batch) override {
    uploads.push_back(batch);
    if (upload_error) co_return std::unexpected(*upload_error);
    UploadResult result;
    for (const auto& row : batch.rows) {
      (media_missing.contains(row.row["rowKey"]) ? result.failed : result.synced).push_back(row.row["rowKey"]);
    }
    co_return result;
  }
  Outcome<void> relink(const std::string&, const std::string&, const Json&) override { co_return succeeded(); }
  Outcome<void> purge(const std::string&, const std::string&) override { co_return succeeded(); }
};

struct Engine {
  FakeWorker worker;
  std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
  std::vector<Json> source_rows;  // what the reader has after the cursor
  std::vector<std::optional<std::string>> cursors_read;
  std::vector<std::string> changed;
  std::map<std::string, Fetcher> fetchers;
  Json server;
  std::vector<std::expected<InstagramBatch, std::string>> instagram_reads;  // the next reads, in order

  void pass() {
    Seams seams;
    seams.worker = [this](Json action) -> asio::awaitable<std::expected<Json, std::string>> { co_return worker(action); };
    seams.driver = driver;
    seams.now = [] { return kNow; };
    seams.read = [this](const std::string& source, const std::optional<std::string>& cursor, std::int64_t,
                        std::int64_t) -> std::expected<read::Batch, std::string> {
      EXPECT_EQ(source, "messages");
      cursors_read.push_back(cursor);
      read::Batch batch{source_rows, "c" + std::to_string(source_rows.size()), false};
      source_rows.clear();
      return batch;
    };
    seams.attachment_root = [](const std::string&) { return std::nullopt; };
    seams.changed = [this](const std::string& source) { changed.push_back(source); };
    seams.fetchers = fetchers;
    seams.instagram = [this](const std::optional<std::string>& cursor, std::int64_t,
                             std::int64_t) -> asio::awaitable<std::expected<InstagramBatch, std::string>> {
      cursors_read.push_back(cursor);
      auto next = instagram_reads.front();
      instagram_reads.erase(instagram_reads.begin());
      co_return next;
    };
    ostrel::testing::run(ostrel::message_archive::pass(seams, "owner-1", server));
  }
};

Json message(const std::string& id) { return Json{{"peer", "+15550001"}, {"nativeId", id}, {"text", "hi"}}; }

TEST(ArchivePass, ConsentThenQueueFromTheCursorThenUploadScopedToTheBatch) {
  Engine e;
  e.source_rows = {message("m1"), message("m2")};
  e.pass();
  EXPECT_EQ(e.worker.runs, std::vector<Json>{Json("server_unavailable")}) << "nothing without the server";
  EXPECT_EQ(e.server["reachable"], false);
  EXPECT_TRUE(e.worker.queue.empty());

  e.driver->server = ServerStatus{{{"imessage", 4}}};
  e.pass();
  EXPECT_EQ(e.worker.settings["generation"], 4);
  ASSERT_EQ(e.driver->uploads.size(), 1u);
  EXPECT_EQ(e.driver->uploads[0].rows.size(), 2u);
  EXPECT_EQ(e.driver->uploads[0].generation, 4);
  EXPECT_EQ(e.worker.queue["m1"]["state"], "synced");
  for (const auto& action : e.worker.actions) {
    if (action["command"] != "archive_finish") continue;
    EXPECT_EQ(action["account_key"], std::string(64, 'a'));
    EXPECT_EQ(action["generation"], 4);
  }
  EXPECT_EQ(e.worker.runs.back(), Json());
  EXPECT_EQ(e.changed.back(), "imessage");

  // A second pass reads after the stored cursor and uploads only the new row.
  e.source_rows = {message("m3")};
  e.pass();
  EXPECT_EQ(e.cursors_read.back(), "c2");
  ASSERT_EQ(e.driver->uploads.size(), 2u);
  EXPECT_EQ(e.driver->uploads[1].rows.size(), 1u);
}

TEST(ArchivePass, AFailedUploadIsRetriedLaterAndANewerGenerationRevokes) {
  Engine e;
  e.driver->server = ServerStatus{{{"imessage", 1}}};
  e.driver->upload_error = "rate_limited";
  e.source_rows = {message("m1")};
  e.pass();
  EXPECT_EQ(e.worker.queue["m1"]["state"], "failed");
  EXPECT_EQ(e.worker.runs.back(), "rate_limited");
  auto finish = std::find_if(e.worker.actions.begin(), e.worker.actions.end(),
                             [](const Json& a) { return a["command"] == "archive_finish"; });
  ASSERT_NE(finish, e.worker.actions.end());
  EXPECT_EQ((*finish)["retry_at"], kNow + 60);

  e.driver->server = ServerStatus{{{"imessage", 2}}};
  e.pass();
  EXPECT_EQ(e.worker.settings["enabled"], false);
  EXPECT_TRUE(e.worker.queue.empty());
  EXPECT_EQ(e.driver->uploads.size(), 1u) << "nothing of the revoked grant goes out";
}

TEST(ArchivePass, DownloadsGoToTheFetcherOfTheirKindAndOtherKindsAreUnavailable) {
  Engine e;
  e.driver->server = ServerStatus{{{"imessage", 1}}};
  auto download = [](const char* row, int position, const char* kind) {
    return Json{{"accountKey", std::string(64, 'a')}, {"rowKey", row}, {"position", position},
                {"kind", kind}, {"url", "tg-media:1:2"}, {"attempts", 0}};
  };
  e.worker.downloads = {download("r1", 0, "telegram"), download("r1", 1, "photo"), download("r2", 0, "telegram")};
  std::vector<Json> asked;
  e.fetchers["telegram"] = [&asked](const std::string& source, const Json& d) -> asio::awaitable<Json> {
    EXPECT_EQ(source, "imessage");
    asked.push_back(d);
    if (d["rowKey"] == "r2") co_return Json{{"retry", true}};
    co_return Json{{"mime", "image/jpeg"}, {"bytes", 10}, {"sha256", std::string(64, 'b')}, {"locator", "/m/1.jpg"}};
  };
  e.pass();
  EXPECT_EQ(asked.size(), 2u) << "a download waiting for its retry is not fetched again in the pass";
  ASSERT_EQ(e.worker.reported.size(), 3u);
  std::map<std::string, Json> outcome;
  for (const auto& r : e.worker.reported) {
    EXPECT_EQ(r["account_key"], std::string(64, 'a'));
    EXPECT_EQ(r["source"], "imessage");
    EXPECT_EQ(r["now"], kNow);
    outcome[r["row_key"].get<std::string>() + "/" + std::to_string(r["position"].get<int>())] = r["result"];
  }
  EXPECT_EQ(outcome["r1/0"]["locator"], "/m/1.jpg");
  EXPECT_EQ(outcome["r1/1"], Json({{"unavailable", "unsupported_type"}}));
  EXPECT_EQ(outcome["r2/0"], Json({{"retry", true}}));
  EXPECT_EQ(e.worker.downloads.size(), 1u);
}

TEST(ArchivePass, RetryTimesDoubleUpToAWeek) {
  EXPECT_EQ(retry_at(kNow, 0), kNow + 60);
  EXPECT_EQ(retry_at(kNow, 3), kNow + 480);
  EXPECT_EQ(retry_at(kNow, 40), kNow + 604'800);
}

TEST(ArchiveMedia, OnlyFilesInsideTheAttachmentFolderAreRead) {
  ostrel::testing::TempFolder folder("archive-media");
  auto root = folder.path() / "Attachments";
  std::filesystem::create_directories(root);
  std::ofstream(root / "photo.jpg") << "jpeg bytes";
  std::ofstream(folder.path() / "secret.txt") << "not for upload";
  std::filesystem::create_symlink(folder.path() / "secret.txt", root / "link.jpg");
  auto entry = [](const std::filesystem::path& path) { return Json{{"position", 0}, {"locator", path.string()}}; };
  EXPECT_EQ(open_media(entry(root / "photo.jpg"), root).content, "jpeg bytes");
  EXPECT_EQ(open_media(entry(folder.path() / "secret.txt"), root).content, std::nullopt);
  EXPECT_EQ(open_media(entry(root / "link.jpg"), root).content, std::nullopt);
  EXPECT_EQ(open_media(entry(root / ".." / "secret.txt"), root).content, std::nullopt);
  EXPECT_EQ(open_media(entry(root / "photo.jpg"), std::nullopt).content, std::nullopt);
}

// The archive's task, once it knows the signed-in owner, has the owner's
// Instagram entry restored: by the program's restorer from the account
// folder, by any restorer given, and an empty slot changes nothing.
TEST(ArchiveTask, APassRestoresTheOwnersInstagramEntry) {
  ostrel::ostrel_contacts::testing::ContactsApp c;
  auto& access = c.t.app.state<ostrel::source_access::SourceAccess>();
  c.t.run(run_pass(c.t.app));
  ASSERT_TRUE(access.instagram_entry());
  EXPECT_EQ(access.instagram_entry()->owner, ostrel::ostrel_contacts::testing::kOwner);
  EXPECT_FALSE(access.instagram_entry()->inbox) << "the folder has no inbox switched on";

  std::vector<std::string> asked;
  access.on_restore_instagram(
      [&asked](const ostrel::app::AppHandle&, const std::string& owner) { asked.push_back(owner); });
  c.t.run(run_pass(c.t.app));
  EXPECT_EQ(asked, std::vector<std::string>{ostrel::ostrel_contacts::testing::kOwner});

  access.on_restore_instagram(nullptr);
  access.restore_instagram("someone-else", true, true);
  c.t.run(run_pass(c.t.app));
  EXPECT_EQ(access.instagram_entry()->owner, "someone-else");
}


// Instagram is read before consent: its rows name the account, which is
// bound first; consent is then recorded under that account's key, adopted,
// and the rows are queued with the read's cursor state. Another account
// later stops the source, and a row whose media never arrive waits.
TEST(ArchivePass, InstagramBindsItsAccountBeforeConsentAndQueuesWithItsCursor) {
  Engine e;
  e.worker.settings["source"] = "instagram";
  e.worker.settings["accountKey"] = nullptr;
  e.driver->server = ServerStatus{};
  Json row = {{"peer", "77"}, {"nativeId", "5001"}, {"account", "42"}, {"text", "hi"}};
  e.instagram_reads = {InstagramBatch{true, "fresh", "", {}, "", false}};
  e.pass();
  EXPECT_TRUE(e.driver->consents.empty()) << "no account known, so no consent";
  EXPECT_EQ(e.worker.runs.back(), "needs_consent");

  e.instagram_reads = {InstagramBatch{false, "", "42", {row}, R"({"v":2})", true}};
  e.pass();
  EXPECT_EQ(e.driver->consents, std::vector<std::string>{"instagram " + std::string(64, 'd')});
  EXPECT_EQ(e.worker.settings["generation"], 7);
  EXPECT_EQ(e.worker.settings["cursor"], R"({"v":2})");
  auto enqueue = std::find_if(e.worker.actions.begin(), e.worker.actions.end(),
                              [](const Json& a) { return a["command"] == "archive_enqueue"; });
  ASSERT_NE(enqueue, e.worker.actions.end());
  EXPECT_EQ((*enqueue)["partial"], true);
  EXPECT_EQ(e.worker.queue["5001"]["state"], "synced");
  EXPECT_EQ(e.worker.runs.back(), Json());

  // A consent the account no longer holds is not given again from here.
  e.driver->server->generations.clear();
  e.instagram_reads = {InstagramBatch{false, "", "42", {}, R"({"v":2})", false}};
  e.pass();
  EXPECT_EQ(e.driver->consents.size(), 1u);
  EXPECT_EQ(e.worker.runs.back(), "needs_consent");
  e.driver->server->generations["instagram"] = 7;

  e.instagram_reads = {InstagramBatch{false, "", "43", {row}, R"({"v":3})", false}};
  e.pass();
  EXPECT_EQ(e.worker.runs.back(), "account_changed");
  EXPECT_EQ(e.worker.settings["cursor"], R"({"v":2})") << "nothing of the other account is queued";

  e.worker.settings["accountKey"] = std::string(64, 'd');
  e.driver->media_missing = {"5002"};
  Json photo = row;
  photo["nativeId"] = "5002";
  e.instagram_reads = {InstagramBatch{false, "", "42", {photo}, R"({"v":4})", false}};
  e.pass();
  EXPECT_EQ(e.worker.queue["5002"]["state"], "failed");
  EXPECT_EQ(e.driver->uploads.size(), 2u) << "the row is not posted again within the pass";
}

}  // namespace
