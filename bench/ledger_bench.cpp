// How the sent-message ledger and the conversation counts hold up on a long
// ledger: 100,000 finished messages, half of them from assisted drafts.
// Prints, in one running worker, a send's three ledger round trips (prepare,
// claim, finish) beside the same three steps as bare durable commits of the
// same rows on a keyed copy of the store (each step commits once and waits
// for its commit to reach the disk, so the commits set the floor), beside
// three bare `message_record` round trips and three appends of a few pages
// made durable with fsync, and a 31-day counts digest beside Debian's
// sqlite3 running the digest's attempts query on a plain copy of the store.
//
// Usage: ledger_bench [path of ostrel-vivi-zavozar] [runs]
// (default: the worker beside this program, 200 runs). Prints its figures.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "figures.h"
#include "bench_worker.h"
#include "core/json.h"
#include "core/sqlite.h"

namespace {

using ostrel::bench::median;
using ostrel::bench::ms_since;

using ostrel::json::Json;
using ostrel::bench::PrivateFolder;
using ostrel::bench::Worker;
using Clock = std::chrono::steady_clock;

constexpr char kOwner[] = "bench-owner";
constexpr int kMessages = 100'000;
constexpr std::int64_t kAt = 1'717'243'200;

std::string handshake() {
  return ostrel::json::dump(Json{{"protocol", 1}, {"owner", kOwner}, {"key", std::vector<int>(32, 42)}}) + "\n";
}

std::string request(const std::string& id, const Json& action) {
  return ostrel::json::dump(Json{{"id", id}, {"owner", kOwner}, {"action", action}}) + "\n";
}

std::string uuid(long n) {
  std::string digits = std::to_string(n);
  return "00000000-0000-4000-9000-" + std::string(12 - digits.size(), '0') + digits;
}

// The attempts query of the digest, as the worker runs it without auto-reply tables.
constexpr char kAttempts[] =
    "SELECT o.id,o.source,o.draft,o.state,c.finished_at,o.created_at,coalesce(w.active,0),m.message_id IS NOT NULL,"
    "a.thread_id FROM local_message_outbox o LEFT JOIN local_message_outcomes c ON c.message_id=o.id "
    "LEFT JOIN wrong_send_reports w ON w.message_id=o.id LEFT JOIN assisted_message_origins m ON m.message_id=o.id "
    "LEFT JOIN assisted_drafts a ON a.id=m.draft_id ORDER BY coalesce(c.finished_at,o.created_at) DESC,o.rowid DESC;";

void fill(const std::string& db_path, const std::string& plain_path, const std::string& bare_path) {
  auto db = ostrel::sqlite::Database::open(db_path, ostrel::sqlite::OpenMode::ReadWriteCreate);
  if (!db) ostrel::bench::fail("store did not open");
  std::vector<std::uint8_t> key(32, 42);
  if (!db->key_raw(ostrel::ByteView(key.data(), key.size()))) ostrel::bench::fail("store key refused");
  const std::string n = std::to_string(kMessages), at = std::to_string(kAt);
  auto ok = db->exec(
      "BEGIN;"
      "INSERT INTO assisted_drafts(id,source,peer,thread_id,kind,created_at) VALUES('bench-draft','imessage','+1555',"
      "'" + std::string(64, 'a') + "','draft'," + at + ");"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + n + ") "
      "INSERT INTO local_message_outbox(id,source,draft,state,created_at,receipt) SELECT 'old-'||i,'messages',"
      "json_object('id','old-'||i,'source','messages','peer','+1555','route','','text','hello','created_at'," + at + "-i),"
      "CASE WHEN i%10=0 THEN 'handed_off' ELSE 'submitted' END," + at + "-i,'r' FROM n;"
      "INSERT INTO local_message_outcomes(message_id,state,finished_at) SELECT id,state,created_at+5 FROM local_message_outbox;"
      "INSERT INTO assisted_message_origins(message_id,draft_id) SELECT id,'bench-draft' FROM local_message_outbox "
      "WHERE rowid%2=0;"
      "COMMIT;");
  if (!ok) ostrel::bench::fail("fixture did not load: " + ok.error().message);
  auto plain = db->exec("ATTACH DATABASE '" + plain_path + "' AS plain KEY '';SELECT sqlcipher_export('plain');DETACH DATABASE plain;");
  if (!plain) ostrel::bench::fail("plain copy failed: " + plain.error().message);
  std::string key_hex;
  for (std::uint8_t byte : key) {
    key_hex += "0123456789abcdef"[byte >> 4];
    key_hex += "0123456789abcdef"[byte & 15];
  }
  auto bare = db->exec("ATTACH DATABASE '" + bare_path + "' AS bare KEY \"x'" + key_hex +
                       "'\";SELECT sqlcipher_export('bare');DETACH DATABASE bare;");
  if (!bare) ostrel::bench::fail("keyed copy failed: " + bare.error().message);
}

// A send's three steps as bare commits on a keyed copy of the store, kept as
// the worker keeps its store (WAL, every commit synced): the row inserted as
// prepared, moved to attempted, then finished with its outcome.
class BareCommits {
 public:
  explicit BareCommits(const std::string& path) : db_(open(path)) {}

  void send(const std::string& id, const std::string& draft, std::int64_t now) {
    commit("INSERT INTO local_message_outbox(id,source,draft,state,created_at) VALUES(?1,'messages',?2,'prepared',?3)",
           id, draft, now);
    commit("UPDATE local_message_outbox SET state='attempted' WHERE id=?1 AND state='prepared'", id, draft, now);
    auto tx = ostrel::sqlite::Transaction::begin(db_);
    if (!tx) ostrel::bench::fail("bare commit did not begin");
    run("UPDATE local_message_outbox SET state='submitted' WHERE id=?1 AND state='attempted'", id, draft, now);
    run("INSERT INTO local_message_outcomes(message_id,state,finished_at) VALUES(?1,'submitted',?3)", id, draft, now);
    if (!tx->commit()) ostrel::bench::fail("bare commit failed");
  }

 private:
  static ostrel::sqlite::Database open(const std::string& path) {
    auto db = ostrel::sqlite::Database::open(path, ostrel::sqlite::OpenMode::ReadWrite);
    if (!db) ostrel::bench::fail("keyed copy did not open");
    std::vector<std::uint8_t> key(32, 42);
    if (!db->key_raw(ostrel::ByteView(key.data(), key.size())) ||
        !db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;")) {
      ostrel::bench::fail("keyed copy refused its settings");
    }
    return std::move(*db);
  }

  void commit(const char* sql, const std::string& id, const std::string& draft, std::int64_t now) {
    auto tx = ostrel::sqlite::Transaction::begin(db_);
    if (!tx) ostrel::bench::fail("bare commit did not begin");
    run(sql, id, draft, now);
    if (!tx->commit()) ostrel::bench::fail("bare commit failed");
  }

  void run(const char* sql, const std::string& id, const std::string& draft, std::int64_t now) {
    auto stmt = db_.prepare(sql);
    if (!stmt) ostrel::bench::fail("bare statement refused");
    const int count = stmt->parameter_count();
    bool bound = stmt->bind(1, std::string_view(id)).has_value();
    if (count >= 2) bound = bound && stmt->bind(2, std::string_view(draft)).has_value();
    if (count >= 3) bound = bound && stmt->bind(3, now).has_value();
    if (!bound || !stmt->run() || db_.changes() != 1) ostrel::bench::fail("bare statement failed");
  }

  ostrel::sqlite::Database db_;
};

// The least a durable commit costs here: a few pages appended to a file in
// the store's folder and made durable with fsync, as one WAL commit does.
class DurableAppends {
 public:
  explicit DurableAppends(const std::filesystem::path& folder) : path_((folder / "fsync-floor").string()) {
    fd_ = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd_ < 0) ostrel::bench::fail("cannot make the fsync file");
  }
  ~DurableAppends() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  DurableAppends(const DurableAppends&) = delete;
  DurableAppends& operator=(const DurableAppends&) = delete;

  // Appends three pages and waits for them to reach the disk.
  void append() {
    if (::pwrite(fd_, block_.data(), block_.size(), offset_) != static_cast<ssize_t>(block_.size()) || ::fsync(fd_) != 0) {
      ostrel::bench::fail("the fsync file could not be written");
    }
    offset_ += static_cast<off_t>(block_.size());
  }

 private:
  std::string path_;
  int fd_ = -1;
  off_t offset_ = 0;
  std::vector<char> block_ = std::vector<char>(3 * 4096, 'x');
};

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : ostrel::bench::worker_beside(argv[0]);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  PrivateFolder folder;
  const std::string plain = (folder.path() / "plain.db").string();
  const std::string bare_copy = (folder.path() / "bare.db").string();
  {
    Worker first = Worker::start(program, folder.db(), handshake());
    first.close();
  }
  fill(folder.db(), plain, bare_copy);

  Worker worker = Worker::start(program, folder.db(), handshake());
  DurableAppends appends(folder.path());
  BareCommits commits(bare_copy);
  std::vector<double> send, commits_ms, bare, durable, digest, floor, steps[3];
  for (int i = 0; i < runs; ++i) {
    const std::int64_t now = kAt + 100 + i;
    Json draft{{"id", uuid(i)}, {"source", "messages"}, {"peer", "+1555"}, {"route", ""}, {"text", "hello"}, {"created_at", now}};
    auto start = Clock::now();
    worker.expect(request("p", {{"command", "prepare_message"}, {"draft", draft}}), "\"prepared\"");
    steps[0].push_back(ms_since(start));
    auto step = Clock::now();
    worker.expect(request("c", {{"command", "claim_message"}, {"id", uuid(i)}, {"now", now}}), "\"claimed\":true");
    steps[1].push_back(ms_since(step));
    step = Clock::now();
    worker.expect(request("f", {{"command", "finish_message"}, {"id", uuid(i)}, {"state", "submitted"}, {"now", now}}),
                  "\"submitted\"");
    steps[2].push_back(ms_since(step));
    send.push_back(ms_since(start));
    start = Clock::now();
    commits.send(uuid(i), ostrel::json::dump(draft), now);
    commits_ms.push_back(ms_since(start));
    start = Clock::now();
    for (int k = 0; k < 3; ++k) worker.expect(request("r", {{"command", "message_record"}, {"id", uuid(i)}}));
    bare.push_back(ms_since(start));
    start = Clock::now();
    for (int k = 0; k < 3; ++k) appends.append();
    durable.push_back(ms_since(start));
  }
  const int digest_runs = std::max(5, runs / 20);
  for (int i = 0; i < digest_runs; ++i) {
    auto start = Clock::now();
    worker.expect(request("d", {{"command", "conversation_counts"}, {"operation", "digest"},
                                {"args", {{"from", kAt - 2'678'400}, {"to", kAt}}}, {"now", kAt}}),
                  "\"helped\"");
    digest.push_back(ms_since(start));
    start = Clock::now();
    // The folder path and the query are this program's own; the rows go to /dev/null.
    const std::string command = "/usr/bin/sqlite3 '" + plain + "' \"" + kAttempts + "\" > /dev/null";
    if (std::system(command.c_str()) != 0) ostrel::bench::fail("sqlite3 did not run the attempts query");
    floor.push_back(ms_since(start));
  }
  worker.close();
  std::printf("ledger of %d finished messages, one running worker, medians\n", kMessages);
  std::printf("  prepare + claim + finish      %8.3f ms (%d runs)\n", median(send), runs);
  std::printf("    prepare %.3f, claim %.3f, finish %.3f ms\n", median(steps[0]), median(steps[1]), median(steps[2]));
  std::printf("  3 bare durable commits        %8.3f ms  ratio %.2f (goal <= 1.5)\n", median(commits_ms),
              median(send) / median(commits_ms));
  std::printf("  3 x message_record            %8.3f ms  ratio %.2f\n", median(bare), median(send) / median(bare));
  std::printf("  3 x 3 pages appended + fsync  %8.3f ms  (the durable commits alone: ratio %.2f to the reads)\n",
              median(durable), median(durable) / median(bare));
  std::printf("  conversation_counts digest    %8.3f ms (%d runs)\n", median(digest), digest_runs);
  std::printf("  sqlite3 attempts, plain copy  %8.3f ms  ratio %.2f (goal <= 2)\n", median(floor), median(digest) / median(floor));
  return 0;
}
