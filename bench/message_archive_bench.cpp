// Figures of the message archive queue, each request through a freshly
// started worker as the store bridge runs them, with 19,000 rows queued:
//  - `archive_enqueue_events` of 1,000 live rows (each round a conversation
//    of its own, forgotten again after the round so the queue stays full);
//  - `archive_due` of the next batch;
// each beside its floor: the bare worker round trip plus Debian's sqlite3
// doing the same work on a plain copy of the queue table (the 1,000 upserts
// in one transaction after the unsent count; the due query).
// Then the upload of 1,000 rows to the local account service in batches of
// 100, as the archive's account driver posts them (the program's transport
// under the messages grant, the answers read), beside bare HTTP posts of
// the same bodies to the same service.
//
// Usage: message_archive_bench [worker-path] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <filesystem>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "figures.h"
#include "bench_worker.h"
#include "core/json.h"
#include "core/process.h"
#include "desktop/account/slots.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/message_archive/account_driver.h"
#include "testing/fake_shell.h"
#include "testing/local_account_process.h"
#include "testing/loopback_post.h"
#include "testing/memory_secrets.h"
#include "testing/program_states.h"

namespace {

using ostrel::bench::median;
using ostrel::bench::ms_since;

using namespace std::chrono;
using ostrel::json::Json;
using ostrel::bench::fail;
using ostrel::bench::Worker;

constexpr char kOwner[] = "bench-owner";
constexpr std::int64_t kNow = 1'700'000'000;
constexpr int kQueued = 19'000;
constexpr int kBatch = 1'000;

std::string handshake() {
  return ostrel::json::dump(Json{{"protocol", 1}, {"owner", kOwner}, {"key", std::vector<int>(32, 42)}}) + "\n";
}

std::string request(int id, const Json& action) {
  return ostrel::json::dump(Json{{"id", std::to_string(id)}, {"owner", kOwner}, {"action", action}}) + "\n";
}

const std::string kText(120, 'w');

// Rows sent a day before `kNow` unless told otherwise.
Json rows(const std::string& peer, int count, const std::string& account, std::int64_t first_sent = kNow - 86'400) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    list.push_back({{"peer", peer},
                    {"nativeId", peer + "-" + std::to_string(i)},
                    {"direction", i % 2 ? "in" : "out"},
                    {"sentAt", first_sent + i},
                    {"text", kText},
                    {"account", account}});
  }
  return list;
}

Json live(const std::string& run, int seq, Json messages) {
  return {{"command", "archive_enqueue_events"}, {"source", "whatsapp"}, {"account", "me"}, {"run", run},
          {"seq", seq},  {"messages", std::move(messages)}, {"now", kNow}};
}

// sqlite3 running `script` on `path`: its time in milliseconds.
double sqlite3_runs(const std::string& path, const std::string& script) {
  auto start = ostrel::process::Clock::now();
  auto child = ostrel::process::Child::spawn({.argv = {"/usr/bin/sqlite3", "-bail", path}});
  if (!child) fail("sqlite3 is not available");
  auto deadline = ostrel::process::Clock::now() + minutes(2);
  if (!child->write_stdin(script, deadline)) fail("cannot write to sqlite3");
  child->close_stdin();
  while (child->read_line(1 << 20, deadline).status == ostrel::process::LineStatus::Line) {
  }
  auto status = child->wait(deadline);
  if (!status || *status != 0) fail("sqlite3 failed");
  return ms_since(start);
}

constexpr char kPlainTable[] =
    "CREATE TABLE archive_queue(account_key TEXT NOT NULL,row_key TEXT NOT NULL,source TEXT NOT NULL,"
    "message_key TEXT NOT NULL,thread_key TEXT NOT NULL,kind TEXT NOT NULL,revision INTEGER NOT NULL,"
    "provenance TEXT NOT NULL,actor_key TEXT,emoji TEXT,person_id TEXT,title TEXT,direction TEXT,sent_at INTEGER,"
    "body TEXT,media TEXT NOT NULL,generation INTEGER,observed_at INTEGER NOT NULL,state TEXT NOT NULL,"
    "attempts INTEGER NOT NULL DEFAULT 0,retry_at INTEGER,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,"
    "PRIMARY KEY(account_key,row_key));"
    "CREATE INDEX archive_queue_due ON archive_queue(source,state,generation,retry_at);"
    "CREATE INDEX archive_queue_message ON archive_queue(account_key,message_key);\n";

// A plain copy of the queue as the worker holds it before a round.
void write_plain_copy(const std::string& path) {
  std::string script = kPlainTable;
  script +=
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(kQueued) +
      ") INSERT INTO archive_queue(account_key,row_key,source,message_key,thread_key,kind,revision,provenance,"
      "direction,sent_at,body,media,generation,observed_at,state,created_at,updated_at) SELECT "
      "printf('%064x',7),printf('%064x',i),'whatsapp',printf('%064x',i),printf('%064x',i/1000),'upsert',0,'live',"
      "'in'," + std::to_string(kNow - 86'400) + "+i,'" + kText + "','[]',1," + std::to_string(kNow) +
      ",'pending'," + std::to_string(kNow) + "," + std::to_string(kNow) + " FROM n;\n";
  sqlite3_runs(path, script);
}

// The statements of one 1,000-row merge on the plain copy: the unsent count,
// then per row the deletion and current-row lookups and the upsert.
std::string plain_merge(int round) {
  std::string script = "BEGIN;SELECT count(*) FROM archive_queue WHERE state IN ('pending','failed');\n";
  for (int i = 0; i < kBatch; ++i) {
    char key[65];
    std::snprintf(key, sizeof key, "%032x%032x", round + 1, i);
    std::string k = std::string("'") + key + "'";
    script += "SELECT 1 FROM archive_queue WHERE account_key='k' AND row_key=" + k + " AND kind='delete';"
              "SELECT kind,revision,direction,sent_at,media FROM archive_queue WHERE account_key='k' AND row_key=" + k +
              ";INSERT INTO archive_queue(account_key,row_key,source,message_key,thread_key,kind,revision,provenance,"
              "direction,sent_at,body,media,generation,observed_at,state,created_at,updated_at) VALUES('k'," + k +
              ",'whatsapp'," + k + ",'t','upsert',0,'live','in'," + std::to_string(kNow + i) + ",'" + kText +
              "','[]',1," + std::to_string(kNow) + ",'pending'," + std::to_string(kNow) + "," +
              std::to_string(kNow) + ") ON CONFLICT(account_key,row_key) DO UPDATE SET body=excluded.body;\n";
  }
  script += "DELETE FROM archive_queue WHERE account_key='k';COMMIT;\n";
  return script;
}

constexpr char kPlainDue[] =
    "SELECT account_key,generation FROM archive_queue WHERE source='whatsapp' AND state IN ('pending','failed') "
    "AND generation=1 ORDER BY coalesce(sent_at,observed_at),row_key LIMIT 1;"
    "SELECT * FROM archive_queue WHERE source='whatsapp' AND state IN ('pending','failed') AND generation=1 "
    "AND account_key=printf('%064x',7) ORDER BY coalesce(sent_at,observed_at),row_key LIMIT 100;\n";


// ---------------------------------------------------------------- upload

constexpr char kAccountOwner[] = "local-owner";
constexpr int kUploadRows = 1'000;
constexpr int kUploadBatch = 100;

std::string hex64(int a, int b) {
  char key[65];
  std::snprintf(key, sizeof key, "%032x%032x", a, b);
  return key;
}

// The queue's batches of one round, with keys of their own.
std::vector<ostrel::message_archive::UploadBatch> upload_batches(int round, const std::string& account) {
  std::vector<ostrel::message_archive::UploadBatch> batches;
  for (int b = 0; b < kUploadRows / kUploadBatch; ++b) {
    ostrel::message_archive::UploadBatch batch{"whatsapp", account, 1, {}};
    for (int i = 0; i < kUploadBatch; ++i) {
      const std::string key = hex64(round + 1, b * kUploadBatch + i);
      Json row = {{"rowKey", key}, {"messageKey", key}, {"threadKey", hex64(0, round)}, {"kind", "upsert"},
                  {"revision", 0}, {"provenance", "history"}, {"observedAt", kNow}, {"personId", nullptr},
                  {"title", "Ada"}, {"direction", i % 2 ? "in" : "out"}, {"sentAt", kNow - 3600 + i},
                  {"text", kText}, {"media", Json::array()}, {"reaction", nullptr}, {"attempts", 0}};
      batch.rows.push_back({std::move(row), {}});
    }
    batches.push_back(std::move(batch));
  }
  return batches;
}

struct UploadFigures {
  std::vector<double> driver_ms, bare_ms;
};

UploadFigures upload_figures(const std::filesystem::path& folder, const std::string& worker, int rounds) {
  namespace testing = ostrel::testing;
  // The service program is built beside the worker.
  ::setenv("OSTREL_BIN_DIR", std::filesystem::path(worker).parent_path().c_str(), 0);
  std::string stderr_text;
  auto service = testing::start_local_account(folder / "account", {}, &stderr_text);
  if (!service) fail(("the local account service did not start: " + stderr_text).c_str());
  const std::string token = testing::local_account_grant(*service, "openid email messages.write offline_access",
                                                         "/api/v1");
  if (token.empty()) fail("no messages grant");
  const std::string account = hex64(7, 7);
  auto consent = testing::local_account_call(
      *service, "POST", "/api/v1/desktop/messages/consent",
      ostrel::json::dump(Json{{"source", "whatsapp"}, {"action", "enable"}, {"accountKey", account}}), token);
  if (consent.status != 200 || consent.body["generation"] != 1) fail("no consent");

  // The program's application, signed in with the messages grant.
  testing::FakeShell shell;
  ostrel::app::AppOptions options;
  options.secrets = std::make_shared<testing::MemorySecrets>();
  options.account_service = service->address;
  options.storage_host = service->storage;
  auto core = std::make_shared<ostrel::app::AppCore>(shell, std::move(options));
  core->context.identifier = "app.ostrel.bench";
  testing::register_program_states(core->states);
  ostrel::app::AppHandle app(core);
  auto session = [&](const std::string& access, std::vector<std::string> scopes) {
    ostrel::ostrel_account::Session s;
    s.client_id = "ostrel_client_bench";
    s.access_token = access;
    s.refresh_token = "unused";
    s.expires_at = ostrel::ostrel_account::now() + 3600;
    s.granted_scopes = std::move(scopes);
    s.resource = service->address + "/api/v1";
    s.user = ostrel::ostrel_account::Identity{kAccountOwner, service->email};
    return s;
  };
  if (!ostrel::ostrel_account::save_slot(app, "ostrel-user", session("user", {"desktop.session"})) ||
      !ostrel::ostrel_account::save_slot(app, "ostrel-messages", session(token, {"messages.write"}))) {
    fail("cannot keep the sessions");
  }
  auto driver = ostrel::message_archive::account_driver(app);

  UploadFigures figures;
  for (int r = 0; r < rounds; ++r) {
    auto batches = upload_batches(2 * r, account);
    auto start = ostrel::process::Clock::now();
    for (const auto& batch : batches) {
      auto task = [&]() -> boost::asio::awaitable<std::size_t> {
        auto result = co_await driver->upload(kAccountOwner, batch);
        co_return result ? result->synced.size() : 0;
      };
      auto done = boost::asio::co_spawn(core->runtime.executor(), task(), boost::asio::use_future);
      if (done.get() != static_cast<std::size_t>(kUploadBatch)) fail("the driver's batch was not kept whole");
    }
    figures.driver_ms.push_back(ms_since(start));

    // The same bodies, with keys of their own, posted bare.
    std::vector<std::string> bodies;
    for (const auto& batch : upload_batches(2 * r + 1, account)) {
      bodies.push_back(ostrel::json::dump(ostrel::message_archive::batch_payload(batch)));
    }
    start = ostrel::process::Clock::now();
    for (const auto& body : bodies) {
      testing::LoopbackCall call;
      call.url = service->address + "/api/v1/desktop/messages";
      call.headers = {"Content-Type: application/json", "Authorization: Bearer " + token};
      call.body = body;
      auto answer = testing::loopback_post(call);
      if (answer.status != 200 || answer.body.find("\"synced\":[\"") == std::string::npos) fail("a bare post was refused");
    }
    figures.bare_ms.push_back(ms_since(start));
  }
  core->shut_down();
  service->child.kill();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::string worker = argc > 1 ? argv[1] : ostrel::bench::worker_beside(argv[0]);
  int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  if (rounds < 1) rounds = 9;

  ostrel::bench::PrivateFolder folder;
  const std::string db = folder.db();
  const std::string plain = (folder.path() / "plain.db").string();
  {
    auto filled = ostrel::process::Clock::now();
    Worker w = Worker::start(worker, db, handshake());
    int id = 0;
    w.expect(request(++id, {{"command", "archive_settings"}, {"source", "whatsapp"}, {"operation", "enable"}, {"now", kNow}}));
    w.expect(request(++id, {{"command", "archive_consented"}, {"source", "whatsapp"}, {"generation", 1}, {"now", kNow}}),
             "\"adopted\":true");
    for (int b = 0; b < kQueued / kBatch; ++b) {
      w.expect(request(++id, {{"command", "archive_enqueue"}, {"source", "whatsapp"}, {"cursor", "c"},
                              {"messages", rows("filler-" + std::to_string(b), kBatch, "me")}, {"partial", false},
                              {"now", kNow}}),
               "\"queued\":1000");
    }
    w.close();
    std::printf("%d rows queued in %.1f s\n", kQueued, ms_since(filled) / 1000);
  }
  write_plain_copy(plain);

  std::vector<double> enqueue_ms, due_ms, bare_ms, plain_merge_ms, plain_due_ms;
  for (int r = 0; r < rounds; ++r) {
    const std::string peer = "round-" + std::to_string(r);
    // Sent after every filler row, so that settling the oldest row below
    // never takes one of the round's own.
    enqueue_ms.push_back(ostrel::bench::one_request(worker, db, handshake(),
                                     request(1, live("bench-run", 2 * r + 1, rows(peer, kBatch, "me", kNow - 3'600))),
                                     "\"queued\":1000"));
    due_ms.push_back(ostrel::bench::one_request(worker, db, handshake(), request(2, {{"command", "archive_due"}, {"source", "whatsapp"}, {"now", kNow}}),
                                 "\"rowKey\""));
    bare_ms.push_back(ostrel::bench::one_request(worker, db, handshake(), request(3, {{"command", "archive_status"}}), "\"result\""));
    plain_merge_ms.push_back(sqlite3_runs(plain, plain_merge(r)));
    plain_due_ms.push_back(sqlite3_runs(plain, kPlainDue));
    // Back to 19,000 unsent rows, untimed: one filler row is settled so the
    // round's conversation can be forgotten (the queue is full), then a new
    // filler row takes its place.
    Worker w = Worker::start(worker, db, handshake());
    auto batch = ostrel::json::parse_strict(
        w.expect(request(4, {{"command", "archive_due"}, {"source", "whatsapp"}, {"now", kNow}}), "\"rowKey\""));
    if (!batch) fail("cannot read the due batch");
    const Json& result = (*batch)["result"];
    w.expect(request(5, {{"command", "archive_finish"}, {"source", "whatsapp"}, {"account_key", result["accountKey"]},
                         {"keys", {result["rows"][0]["rowKey"]}}, {"outcome", "synced"}, {"now", kNow}}),
             "\"changed\":1");
    Json forget = Json::array({{{"peer", peer}, {"nativeId", ""}, {"kind", "forget"}, {"account", "me"}}});
    w.expect(request(6, live("bench-run", 2 * r + 2, forget)), "\"forgotten\":1000");
    w.expect(request(7, {{"command", "archive_enqueue"}, {"source", "whatsapp"}, {"cursor", "c"},
                         {"messages", rows("refill-" + std::to_string(r), 1, "me")}, {"partial", false}, {"now", kNow}}),
             "\"queued\":1");
    w.close();
  }

  const double bare = median(bare_ms);
  const double enqueue_floor = bare + median(plain_merge_ms);
  const double due_floor = bare + median(plain_due_ms);
  std::printf("medians of %d rounds, each a fresh worker:\n", rounds);
  std::printf("bare worker round trip:                       %8.1f ms\n", bare);
  std::printf("archive_enqueue_events, 1,000 rows:           %8.1f ms\n", median(enqueue_ms));
  std::printf("  floor: round trip + sqlite3 merge (%5.1f ms): %8.1f ms  ratio %.2fx (goal: within 3x)\n",
              median(plain_merge_ms), enqueue_floor, median(enqueue_ms) / enqueue_floor);
  std::printf("archive_due, next batch:                      %8.1f ms\n", median(due_ms));
  std::printf("  floor: round trip + sqlite3 query (%5.1f ms): %8.1f ms  ratio %.2fx (goal: within 3x)\n",
              median(plain_due_ms), due_floor, median(due_ms) / due_floor);

  UploadFigures upload = upload_figures(folder.path(), worker, rounds);
  const double posts = median(upload.bare_ms);
  std::printf("upload of %d rows, batches of %d, to the local account service:\n", kUploadRows, kUploadBatch);
  std::printf("bare HTTP posts of the same bodies:           %8.1f ms\n", posts);
  std::printf("account driver:                               %8.1f ms  ratio %.2fx (goal: within 3x)\n",
              median(upload.driver_ms), median(upload.driver_ms) / posts);
  return 0;
}
