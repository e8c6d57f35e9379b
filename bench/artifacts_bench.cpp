// Figures of the artifact library, each one fresh worker per request as the
// store bridge runs them:
//  - `list` with a backlog of 200 finished turns, each with four blocks of
//    100 KB that revise a library of 400 artifacts with 20 versions each,
//    beside Debian's sqlite3 inserting the same 800 sources into a plain
//    database (one transaction per turn, as the scans commit);
//  - `list` of the library once it is up to date, beside the bare worker
//    round trip.
//
// The library is built through `save_block`; the backlog turns are written
// straight into the store, as turns whose scan never ran.
//
// Usage: artifacts_bench [worker-path] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "figures.h"
#include "bench_worker.h"
#include "core/bytes.h"
#include "core/json.h"
#include "core/process.h"
#include "core/sqlite.h"

namespace {

using ostrel::bench::median;
using ostrel::bench::ms_since;

using namespace std::chrono;
using ostrel::json::Json;
using ostrel::bench::fail;
using ostrel::bench::Worker;

constexpr char kOwner[] = "bench-owner";
constexpr int kArtifacts = 400;
constexpr int kVersions = 20;
constexpr int kTurns = 200;
constexpr int kBlocksPerTurn = 4;
constexpr std::size_t kBlockBytes = 100'000;
constexpr std::size_t kLibrarySourceBytes = 2'000;
constexpr double kBridgeLimitMs = 15'000;

std::vector<int> key_bytes() {
  std::vector<int> key(32);
  for (int i = 0; i < 32; ++i) key[i] = i;
  return key;
}

std::string handshake() { return ostrel::json::dump(Json{{"protocol", 1}, {"owner", kOwner}, {"key", key_bytes()}}) + "\n"; }

std::string request(int id, const Json& action) {
  return ostrel::json::dump(Json{{"id", std::to_string(id)}, {"owner", kOwner}, {"action", action}}) + "\n";
}

std::int64_t now_ms() { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); }

// An HTML page that revises library artifact `artifact` by its explicit
// id, padded with rows to `bytes`.
std::string page(int artifact, const std::string& stamp, std::size_t bytes) {
  std::string source = "<!-- ostrel-artifact-id: lib-" + std::to_string(artifact) + " -->\n<title>Library " +
                       std::to_string(artifact) + "</title>\n<table>\n";
  for (int row = 0; source.size() + 80 < bytes; ++row) {
    source += "<tr><td>" + stamp + "</td><td>row " + std::to_string(row) + "</td><td>figures &amp; notes</td></tr>\n";
  }
  source += "</table>\n";
  return source;
}

void build_library(const std::string& worker, const std::string& db) {
  Worker w = Worker::start(worker, db, handshake());
  const std::int64_t at = now_ms() - 86'400'000;
  int id = 0;
  for (int v = 0; v < kVersions; ++v) {
    for (int a = 0; a < kArtifacts; ++a) {
      Json args = {{"run", "lib-" + std::to_string(a) + "-" + std::to_string(v)},
                   {"index", 0},
                   {"kind", "html"},
                   {"source", page(a, std::string("v").append(std::to_string(v)), kLibrarySourceBytes)},
                   {"at", at + v}};
      w.expect(request(++id, {{"command", "artifacts"}, {"operation", "save_block"}, {"args", args}, {"now", at + v}}),
               "\"version\":" + std::to_string(v + 1));
    }
  }
  w.close();
}

// The 200 finished turns that no scan has seen yet, written straight into
// the store; the answers' 800 sources are also returned for sqlite3.
std::vector<std::string> write_backlog(const std::string& db_path) {
  auto db = ostrel::sqlite::Database::open(db_path, ostrel::sqlite::OpenMode::ReadWrite);
  if (!db) fail("cannot open the store");
  std::vector<std::uint8_t> key;
  for (int b : key_bytes()) key.push_back(static_cast<std::uint8_t>(b));
  if (!db->key_raw(ostrel::ByteView(key.data(), key.size())) || !db->exec("BEGIN")) fail("cannot key the store");
  auto insert = db->prepare(
      "INSERT INTO local_turns(run_id,question,runtime,sections,created_at,state,answer) "
      "VALUES(?1,'Build pages','claude','[\"identity\"]',?2,'done',?3)");
  if (!insert) fail("cannot prepare the turns");
  std::vector<std::string> sources;
  const std::int64_t created = now_ms() - 60'000;
  for (int t = 0; t < kTurns; ++t) {
    std::string answer = "Here are the updated pages.\n";
    for (int b = 0; b < kBlocksPerTurn; ++b) {
      int artifact = (t * kBlocksPerTurn + b) % kArtifacts;
      std::string stamp = "turn ";
      stamp += std::to_string(t);
      sources.push_back(page(artifact, stamp, kBlockBytes));
      answer += "```ostrel-html\n" + sources.back() + "```\n\n";
    }
    const std::string run = "turn-" + std::to_string(t);
    if (!insert->reset() || !insert->bind(1, std::string_view(run)) || !insert->bind(2, created + t) ||
        !insert->bind(3, std::string_view(answer)) || !insert->run()) {
      fail("cannot write a turn");
    }
  }
  if (!db->exec("COMMIT")) fail("cannot commit the turns");
  return sources;
}

// sqlite3 inserting `sources` into a plain database, four to a transaction.
double sqlite3_inserts(const std::string& path, const std::vector<std::string>& sources) {
  std::string script = "CREATE TABLE sources(id INTEGER PRIMARY KEY,source TEXT NOT NULL);\n";
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i % kBlocksPerTurn == 0) script += "BEGIN;\n";
    script += "INSERT INTO sources(source) VALUES('" + sources[i] + "');\n";
    if (i % kBlocksPerTurn == kBlocksPerTurn - 1) script += "COMMIT;\n";
  }
  auto start = ostrel::process::Clock::now();
  auto child = ostrel::process::Child::spawn({.argv = {"/usr/bin/sqlite3", path}});
  if (!child) fail("sqlite3 is not available");
  auto deadline = ostrel::process::Clock::now() + minutes(5);
  if (!child->write_stdin(script, deadline)) fail("cannot write to sqlite3");
  child->close_stdin();
  auto status = child->wait(deadline);
  if (!status || *status != 0) fail("sqlite3 failed");
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::string worker = argc > 1 ? argv[1] : ostrel::bench::worker_beside(argv[0]);
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  if (rounds < 1) rounds = 20;

  ostrel::bench::PrivateFolder folder;
  const std::string db = folder.db();
  auto built = ostrel::process::Clock::now();
  build_library(worker, db);
  std::printf("library of %d artifacts x %d versions built in %.1f s\n", kArtifacts, kVersions, ms_since(built) / 1000);
  auto sources = write_backlog(db);

  auto list = [&](int id) {
    return request(id, {{"command", "artifacts"}, {"operation", "list"}, {"args", Json::object()}, {"now", now_ms()}});
  };
  double backlog_ms = ostrel::bench::one_request(worker, db, handshake(), list(1), "\"hasMore\":true");
  double plain_ms = sqlite3_inserts((folder.path() / "plain.db").string(), sources);
  std::printf("list with %d turns x %d blocks of %zu KB:  %9.1f ms\n", kTurns, kBlocksPerTurn, kBlockBytes / 1000,
              backlog_ms);
  std::printf("sqlite3 inserting the same %zu sources:    %9.1f ms\n", sources.size(), plain_ms);
  std::printf("ratio:                                     %9.2fx (goal: within 4x; under the bridge's %.0f s: %s)\n",
              backlog_ms / plain_ms, kBridgeLimitMs / 1000, backlog_ms < kBridgeLimitMs ? "yes" : "no");

  std::vector<double> listed, bare;
  for (int i = 0; i < rounds; ++i) {
    listed.push_back(ostrel::bench::one_request(worker, db, handshake(), list(2), "\"hasMore\":true"));
    bare.push_back(ostrel::bench::one_request(worker, db, handshake(), request(3, {{"command", "archive_status"}}), "\"result\""));
  }
  std::printf("list of the up-to-date library (median of %d): %7.2f ms\n", rounds, median(listed));
  std::printf("bare worker round trip (median of %d):         %7.2f ms\n", rounds, median(bare));
  std::printf("ratio:                                         %7.2fx (goal: within 3x)\n", median(listed) / median(bare));
  return 0;
}
