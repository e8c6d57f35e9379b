// The archive feed in the program: the scripted helper reports message rows,
// the feed started by `spawn` queues them in the worker's archive queue and
// the helper gets its acknowledgements at each batch's seq; a full queue is
// retried, a failing store stops the run as "archive_unavailable". Then the
// archive's pass fetches a row's media through the helper and uploads the
// sealed file's plain bytes; a tampered file is not opened.
#include "desktop/sources/telegram_helper/tests/live_fixture.h"

#include <set>

#include "core/crypto.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/message_archive/archive_commands.h"
#include "desktop/sources/message_archive/archive_state.h"
#include "desktop/sources/telegram_helper/live_control.h"
#include "desktop/sources/telegram_helper/media.h"
#include "desktop/sources/telegram_helper/telegram_archive.h"
#include "testing/bin_dir.h"

namespace {

using namespace ostrel::telegram_helper;
using namespace ostrel::telegram_helper::testing;
using ostrel::json::Json;
using namespace std::chrono_literals;
namespace ma = ostrel::message_archive;

fs::path bin_dir() { return ::ostrel::testing::bin_dir(); }

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Json message(std::uint64_t seq, Json extra = Json::object()) {
  Json line{{"type", "message"},      {"seq", seq},         {"kind", "upsert"},
            {"peer", "42"},           {"id", std::to_string(seq)}, {"revision", 0},
            {"observedAt", "2026-01-02T03:04:05Z"}, {"provenance", "live"}, {"direction", "in"},
            {"sentAt", "2026-01-02T03:04:05Z"}, {"text", "row " + std::to_string(seq)}};
  for (auto& [key, value] : extra.items()) line[key] = value;
  return write(line);
}

// The live link with a worker of its own among the resources and the feed
// started as the program starts it, every wait of the feed shrunk.
struct FeedApp : LiveApp {
  fs::path worker_dir = root.path() / "res" / "resources" / "vivi-zavozar";

  FeedApp() : LiveApp(true) {
    fs::create_directories(worker_dir);
    use_worker("resources/vivi-zavozar/ostrel-vivi-zavozar");
    auto& feed = state.timings.feed;
    feed.queue_full = 30ms;
    feed.retry_unit = 5ms;
    feed.poll = 2ms;
    sign_in();
    // As `spawn` starts the feed; its automatic start is left out, as it
    // would keep the application until the program ends.
    auto deliveries = take_deliveries(app);
    EXPECT_TRUE(deliveries);
    spawn_feed(app, std::move(*deliveries));
    register_archive_media(app);
    spawn(app);  // the deliveries were taken: nothing more starts
  }
  ~FeedApp() {
    shutdown(app);
    wait_until([&] { return state.slot.idle(); }, 5s);
    // The feed ends once its channel closes; the archive lets go of the
    // link's fetcher and opener.
    state.deliveries.reset();
    auto& archive = app.state<ma::MessageArchiveState>();
    std::lock_guard fetchers(archive.fetchers.lock), openers(archive.openers.lock);
    archive.fetchers.value.reset();
    archive.openers.value.reset();
  }

  void use_worker(const std::string& from, const std::string& mode = "") {
    fs::copy_file(bin_dir() / from, worker_dir / "ostrel-vivi-zavozar", fs::copy_options::overwrite_existing);
    std::ofstream(worker_dir / "fake-worker-mode", std::ios::trunc) << mode;
  }
  ostrel::local_store::StoreResult worker(Json action) {
    return account.run(ostrel::local_store::request(app, ostrel::ostrel_account::account_generation(app), kOwner,
                                                    std::move(action)));
  }
  void archive_on() {
    ASSERT_TRUE(worker({{"command", "archive_settings"}, {"source", "telegram"}, {"operation", "enable"},
                        {"now", unix_now()}}));
    auto consented = worker({{"command", "archive_consented"}, {"source", "telegram"}, {"generation", 1},
                             {"now", unix_now()}});
    ASSERT_TRUE(consented && (*consented)["adopted"] == true);
  }
  std::vector<std::uint64_t> acks() const {
    std::vector<std::uint64_t> seqs;
    for (const auto& line : log()) {
      if (!line.starts_with("in ") || line.find("\"type\":\"ack\"") == std::string::npos) continue;
      seqs.push_back((*ostrel::json::parse_strict(line.substr(3)))["seq"].get<std::uint64_t>());
    }
    return seqs;
  }
  // Waits for the helper's latest acknowledgement to be `seq`; a worker on a
  // busy disk can take seconds to queue a batch, so the wait is long, and a
  // failure says what the helper got and how the run stands.
  bool acked(std::uint64_t seq) {
    if (wait_until([&] { auto seen = acks(); return !seen.empty() && seen.back() == seq; }, 60s)) return true;
    std::string seen;
    for (auto ack : acks()) seen += " " + std::to_string(ack);
    ADD_FAILURE() << "no acknowledgement of " << seq << "; acknowledged:" << (seen.empty() ? " none" : seen)
                  << "; label " << label(app) << "; worker starts " << worker_starts();
    return false;
  }
  int worker_starts() const {
    std::ifstream in(worker_dir / "fake-worker-log");
    int starts = 0;
    for (std::string line; std::getline(in, line);) starts += line.starts_with("start ");
    return starts;
  }
};

TEST(TelegramArchiveLive, LiveRowsReachTheArchiveQueueAndAreAckedAtEachBatchSeq) {
  FeedApp t;
  t.archive_on();
  std::vector<Json> steps{hello(), connected()};
  for (std::uint64_t seq = 1; seq <= 450; ++seq) steps.push_back(message(seq));
  t.scenario(steps);
  ASSERT_EQ(t.start(Mode::Start), std::nullopt);
  ASSERT_TRUE(t.acked(450)) << ostrel::json::dump(Json(t.acks()));
  for (auto seq : t.acks()) EXPECT_TRUE(seq == 200 || seq == 400 || seq == 450) << seq;

  auto settings = t.worker({{"command", "archive_settings"}, {"source", "telegram"}, {"operation", "get"},
                            {"now", unix_now()}});
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["sources"][0]["pending"], 450) << ostrel::json::dump(*settings);
  EXPECT_EQ(label(t.app), "running");
  EXPECT_TRUE(t.app.state<ma::MessageArchiveState>().sync_now.load()) << "an accepted batch asks for a pass";
}

TEST(TelegramArchiveLive, AFullQueueIsRetriedAndAFailingStoreStopsTheRun) {
  FeedApp t;
  t.use_worker("ostrel-fake-worker", "queue-full");
  std::ofstream(t.worker_dir / "fake-worker-full") << 2;
  t.scenario({hello(), connected(), message(1), message(2), message(3)});
  ASSERT_EQ(t.start(Mode::Start), std::nullopt);
  ASSERT_TRUE(t.acked(3));
  EXPECT_EQ(t.acks(), std::vector<std::uint64_t>{3});
  EXPECT_EQ(t.worker_starts(), 3) << "two full answers, then the batch was taken";
  std::ifstream in(t.worker_dir / "fake-worker-input");
  std::string handshake, request;
  std::getline(in, handshake);
  std::getline(in, request);
  Json action = (*ostrel::json::parse_strict(request))["action"];
  EXPECT_EQ(action["command"], "archive_enqueue_events");
  EXPECT_EQ(action["source"], "telegram");
  EXPECT_EQ(action["account"], "12345");
  EXPECT_EQ(action["seq"], 3);
  EXPECT_EQ(action["run"].get<std::string>().size(), 36u);
  ASSERT_EQ(action["messages"].size(), 3u);
  EXPECT_EQ(action["messages"][0]["peer"], "telegram:user:42");
  EXPECT_EQ(action["messages"][2]["text"], "row 3");
  EXPECT_EQ(label(t.app), "running");

  // Five failures in a row stop the run; nothing of it is acknowledged.
  shutdown(t.app);
  ASSERT_TRUE(t.wait_until([&] { return t.state.slot.idle(); }, 5s));
  fs::remove(t.folder / "helper.log");
  std::ofstream(t.worker_dir / "fake-worker-log", std::ios::trunc);
  t.use_worker("ostrel-fake-worker", "error-reply");
  t.state.gate->store(true);
  t.scenario({hello(), connected(), message(1), message(2)});
  ASSERT_EQ(t.start(Mode::Start), std::nullopt);
  ASSERT_TRUE(t.label_becomes("archive_unavailable"));
  EXPECT_TRUE(t.wait_until([&] { return t.state.slot.idle(); }, 5s));
  EXPECT_EQ(t.worker_starts(), 5);
  EXPECT_TRUE(t.acks().empty());
  EXPECT_EQ(label(t.app), "archive_unavailable") << "the run's end keeps the feed's reason";
}

TEST(TelegramArchiveLive, RowsOfAMatchedPeerCarryItsFirstContact) {
  FeedApp t;
  t.use_worker("ostrel-fake-worker", "telegram-matches");
  t.scenario({hello(), connected(),
              write({{"type", "peers"}, {"reset", true},
                     {"peers", {{{"id", "42"}, {"name", "Ada"}, {"phone", "+15550000042"}},
                                {{"id", "43"}, {"name", "Bea"}}}}}),
              message(1), message(2, {{"peer", "43"}}), message(3, {{"peer", "44"}})});
  ASSERT_EQ(t.start(Mode::Start), std::nullopt);
  ASSERT_TRUE(t.acked(3));
  std::ifstream in(t.worker_dir / "fake-worker-input");
  std::string handshake, request;
  std::getline(in, handshake);
  std::getline(in, request);
  Json rows = (*ostrel::json::parse_strict(request))["action"]["messages"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["personId"], "p1");
  EXPECT_FALSE(rows[1].contains("personId")) << "an ambiguous match links nobody";
  EXPECT_FALSE(rows[2].contains("personId")) << "a peer the directory does not hold is not asked about";
  EXPECT_EQ(t.worker_starts(), 2) << "one match request, one batch";
}

// The cloud archive: Telegram's consent at generation 1, every row taken.
struct RecordingDriver : ma::Driver {
  std::mutex lock;
  std::vector<ma::UploadBatch> uploads;
  ma::Outcome<ma::ServerStatus> server_status(const std::string&) override {
    co_return ma::ServerStatus{{{"telegram", 1}}};
  }
  ma::Outcome<ma::UploadResult> upload(const std::string&, const ma::UploadBatch& batch) override {
    std::lock_guard guard(lock);
    uploads.push_back(batch);
    ma::UploadResult result;
    for (const auto& row : batch.rows) result.synced.push_back(row.row["rowKey"]);
    co_return result;
  }
  ma::Outcome<void> relink(const std::string&, const std::string&, const Json&) override {
    co_return ma::succeeded();
  }
  ma::Outcome<void> purge(const std::string&, const std::string&) override { co_return ma::succeeded(); }
};

TEST(TelegramArchiveLive, TheArchiveUploadsTheSealedFilesPlainBytesAndRefusesATamperedOne) {
  FeedApp t;
  t.archive_on();
  const std::string plain = "the photo's bytes";
  const std::string sha = ostrel::crypto::sha256_hex(plain);
  const std::string key = *store_key(t.app, kOwner);
  Json photo{{"position", 0}, {"state", "remote"}, {"kind", "photo"}, {"mime", "image/jpeg"}, {"bytes", plain.size()}};
  t.scenario({hello(), connected(), {{"seal", plain}, {"key", key}, {"ext", "jpg"}},
              message(1, {{"media", Json::array({photo})}}), wait_for("\"type\":\"download\""),
              write({{"type", "download_result"}, {"id", "$id"}, {"state", "ready"}, {"mime", "image/jpeg"},
                     {"bytes", plain.size()}, {"sha256", sha}, {"file", "media/" + sha + ".jpg"}})});
  ASSERT_EQ(t.start(Mode::Start), std::nullopt);
  ASSERT_TRUE(t.acked(1));

  auto driver = std::make_shared<RecordingDriver>();
  {
    auto& slot = t.app.state<ma::MessageArchiveState>().driver;
    std::lock_guard guard(slot.lock);
    slot.value = driver;
  }
  t.account.run(ma::run_pass(t.app));
  std::lock_guard guard(driver->lock);
  if (driver->uploads.empty()) {
    std::string lines;
    for (const auto& line : t.log()) {
      if (line.size() < 400) lines += line + "\n";
    }
    ADD_FAILURE() << "nothing uploaded; label " << label(t.app) << ", connection "
                  << t.live().connection.value_or("none") << "; the helper's log:\n" << lines;
  }
  ASSERT_EQ(driver->uploads.size(), 1u);
  ASSERT_EQ(driver->uploads[0].rows.size(), 1u);
  const auto& media = driver->uploads[0].rows[0].media;
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0].content, plain);
  const fs::path sealed = t.folder / "media" / (sha + ".jpg");
  EXPECT_EQ(media[0].entry["locator"], sealed.string());
  EXPECT_EQ(media[0].entry["sha256"], sha);

  // One changed byte, or the file under another name, and it is not opened.
  EXPECT_EQ(archive_open(t.app, kOwner, {{"locator", sealed.string()}}), plain);
  fs::copy_file(sealed, t.folder / "media" / (sha + ".png"));
  EXPECT_EQ(archive_open(t.app, kOwner, {{"locator", (t.folder / "media" / (sha + ".png")).string()}}), std::nullopt);
  {
    // Flipped, not overwritten: the sealed bytes are random, and a fixed
    // byte is already there one time in 256.
    std::fstream file(sealed, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(20);
    const char was = static_cast<char>(file.get());
    file.seekp(20);
    file.put(static_cast<char>(~was));
  }
  EXPECT_EQ(archive_open(t.app, kOwner, {{"locator", sealed.string()}}), std::nullopt);
  EXPECT_EQ(archive_open(t.app, kOwner, Json::object()), std::nullopt);
}

}  // namespace
