// How the persona faces' activity digest holds up on a full window: 200,000
// face events over 31 days (4 faces × 2,000 conversations, drafts, wrap-ups
// and message outcomes, half of the messages bound to their drafts). Prints
// the worker's digest of the whole window beside Debian's sqlite3 running
// the digest's window scan on a plain copy of the store.
//
// Usage: face_digest [path of ostrel-vivi-zavozar] [runs]
// (default: the worker beside this program, 10 runs). Prints its figures.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_worker.h"
#include "core/json.h"
#include "core/sqlite.h"
#include "figures.h"

namespace {

using ostrel::bench::median;
using ostrel::bench::ms_since;
using ostrel::bench::PrivateFolder;
using ostrel::bench::Worker;
using ostrel::json::Json;
using Clock = std::chrono::steady_clock;

constexpr char kOwner[] = "bench-owner";
constexpr int kEvents = 200'000;
constexpr std::int64_t kWindow = 2'678'400;
constexpr std::int64_t kTo = 1'717'243'200;
constexpr std::int64_t kFrom = kTo - kWindow;

// The digest's scan of the window, as the worker runs it.
constexpr char kScan[] =
    "SELECT event_id,face,thread_id,peer,kind,topics,at FROM face_events WHERE at>=1714564800 AND at<1717243200 "
    "ORDER BY seq;";

std::string handshake() {
  return ostrel::json::dump(Json{{"protocol", 1}, {"owner", kOwner}, {"key", std::vector<int>(32, 42)}}) + "\n";
}

std::string request(const std::string& id, const Json& action) {
  return ostrel::json::dump(Json{{"id", id}, {"owner", kOwner}, {"action", action}}) + "\n";
}

// Event i of face i % 4 in conversation (i / 4) % 2000, 13 seconds apart:
// a review, a needs_you, an attempt and a submission of a message bound to
// the review before, and now and then a wrap-up.
void fill(const std::string& db_path, const std::string& plain_path) {
  auto db = ostrel::sqlite::Database::open(db_path, ostrel::sqlite::OpenMode::ReadWriteCreate);
  if (!db) ostrel::bench::fail("store did not open");
  std::vector<std::uint8_t> key(32, 42);
  if (!db->key_raw(ostrel::ByteView(key.data(), key.size()))) ostrel::bench::fail("store key refused");
  const std::string n = std::to_string(kEvents), from = std::to_string(kFrom);
  auto ok = db->exec(
      "BEGIN;"
      "UPDATE public_face_profile SET enabled=1;UPDATE clone_face_profiles SET enabled=1;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + n + "), "
      "e(i,face,thread,kind) AS (SELECT i,CASE i%4 WHEN 0 THEN 'public' WHEN 1 THEN 'work' WHEN 2 THEN 'friends' "
      "ELSE 'family' END,printf('%064d',(i/4)%2000),CASE (i/8000)%5 WHEN 0 THEN 'review' WHEN 1 THEN 'needs_you' "
      "WHEN 2 THEN 'attempted' WHEN 3 THEN 'submitted' ELSE 'wrapped' END FROM n) "
      "INSERT INTO face_events(event_id,face,thread_id,peer,kind,topics,at) SELECT "
      "CASE WHEN kind IN('attempted','submitted') THEN 'message:m'||i||':'||kind ELSE 'e'||i END,face,thread,'+1555'||((i/4)%2000),kind,"
      "CASE WHEN i%3=0 THEN '[\"Where?\",\"Approved link\"]' ELSE '[]' END," + from + "+i*13 FROM e;"
      "INSERT INTO face_draft_authority(activity_id,revision,turn_hash) SELECT event_id,0,printf('%064d',seq) "
      "FROM face_events WHERE kind='review';"
      "INSERT INTO face_message_origins(message_id,activity_id) SELECT 'm'||seq,'e'||(seq%8000+1) "
      "FROM face_events WHERE kind IN('attempted','submitted') AND seq%2=0;"
      "COMMIT;");
  if (!ok) ostrel::bench::fail("fixture did not load: " + ok.error().message);
  auto plain = db->exec("ATTACH DATABASE '" + plain_path + "' AS plain KEY '';SELECT sqlcipher_export('plain');DETACH DATABASE plain;");
  if (!plain) ostrel::bench::fail("plain copy failed: " + plain.error().message);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : ostrel::bench::worker_beside(argv[0]);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  PrivateFolder folder;
  const std::string plain = (folder.path() / "plain.db").string();
  {
    Worker first = Worker::start(program, folder.db(), handshake());
    first.close();
  }
  fill(folder.db(), plain);
  Worker worker = Worker::start(program, folder.db(), handshake());
  std::vector<double> digest, floor;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    worker.expect(request("d", {{"command", "face_activity"}, {"operation", "digest"},
                                {"args", {{"from", kFrom}, {"to", kTo}}}, {"now", kTo}}),
                  "\"counting\"");
    digest.push_back(ms_since(start));
    start = Clock::now();
    // The folder path and the query are this program's own; the rows go to /dev/null.
    const std::string command = "/usr/bin/sqlite3 '" + plain + "' \"" + kScan + "\" > /dev/null";
    if (std::system(command.c_str()) != 0) ostrel::bench::fail("sqlite3 did not run the window scan");
    floor.push_back(ms_since(start));
  }
  worker.close();
  std::printf("face activity digest of %d events over 31 days (4 faces x 2,000 conversations), medians\n", kEvents);
  std::printf("  face_activity digest          %8.3f ms (%d runs)\n", median(digest), runs);
  std::printf("  sqlite3 window scan, plain    %8.3f ms  ratio %.2f (goal <= 3)\n", median(floor),
              median(digest) / median(floor));
  return 0;
}
