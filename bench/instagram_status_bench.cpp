// The Instagram worker's `status` on a full cache (10,000 profiles, 20,000
// edges, 300 updates, 500 relationship changes), beside two bare baselines
// measured in the same run: Debian's sqlite3 running the snapshot's queries
// on the same file, and a Python start that does nothing. The worker runs as
// the desktop runs it: its launcher and module copied into a private folder,
// started once before the timed runs so that its compiled module is kept, as
// after the first run on the owner's computer. Prints the median of each,
// the reply's size and the ratio of `status` to their sum.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "core/process.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

constexpr int kRuns = 7;

const char kFill[] = R"py(
import json, sys, time, types
w = types.ModuleType("w"); w.__file__ = sys.argv[1]; sys.modules["w"] = w
exec(compile(open(sys.argv[1], encoding="utf-8").read(), sys.argv[1], "exec"), w.__dict__)
db = w.connect(sys.argv[2]); now = time.time()
with db:
    w.meta_set(db, "ownerId", "42"); w.meta_set(db, "username", "owner.one")
    for i in range(10000):
        db.execute("INSERT INTO profiles VALUES (?, ?)", (str(i), json.dumps({"id": str(i), "username": "u%d" % i,
            "name": "Person %d" % i, "avatar": "https://a.cdninstagram.com/%d.jpg" % i, "followers": i,
            "following": i, "private": False, "verified": False, "checkedAt": now, "addedAt": now})))
    for kind in ("followers", "following"):
        db.execute("INSERT INTO scans VALUES (?, '', 2, 1, ?)", (kind, now))
        db.execute("INSERT INTO scan_history VALUES (?, 1, ?, 10000)", (kind, now - 86400))
        db.execute("INSERT INTO scan_history VALUES (?, 2, ?, 10000)", (kind, now))
        db.execute("INSERT INTO relationship_comparisons VALUES (?, 1, 2, ?, 250, 250, 'ok')", (kind, now))
        for i in range(10000):
            db.execute("INSERT INTO edges VALUES (?, ?, 2)", (kind, str(i)))
    for i in range(300):
        db.execute("INSERT INTO updates VALUES (?, '1', 'post', NULL, ?)", ("post:%d" % i,
            json.dumps({"id": "post:%d" % i, "kind": "post", "publishedAt": "2026-01-%02d" % (i % 28 + 1)})))
    for i in range(500):
        kind = ("follower_lost", "follower_gained", "following_lost", "following_gained")[i % 4]
        db.execute("INSERT INTO relationship_changes VALUES (?, ?, 1, 2, ?)", (kind, str(i), now - i))
db.close()
)py";

// The snapshot's reads, as one sqlite3 script.
const char kQueries[] = R"sql(
SELECT key, value FROM metadata WHERE key LIKE 'read:%' ORDER BY key;
SELECT person, COUNT(*) FROM observed_engagement GROUP BY person;
SELECT person, data FROM relationship_state;
SELECT id, data FROM profiles ORDER BY id LIMIT 10000;
SELECT kind, cursor, generation, complete, fetched FROM scans;
SELECT COUNT(*) FROM edges WHERE kind = 'followers' AND generation = 2;
SELECT person FROM edges WHERE kind = 'followers' AND generation = 2 ORDER BY person LIMIT 10000;
SELECT COUNT(*) FROM edges WHERE kind = 'following' AND generation = 2;
SELECT person FROM edges WHERE kind = 'following' AND generation = 2 ORDER BY person LIMIT 10000;
SELECT data FROM updates WHERE expires IS NULL OR expires > 0;
SELECT kind, person, from_generation, to_generation, detected FROM relationship_changes
  ORDER BY detected DESC, kind, person LIMIT 500;
)sql";

std::size_t reply_bytes = 0;

double run_once(const std::vector<std::string>& argv, const std::string& input = "") {
  const auto start = std::chrono::steady_clock::now();
  auto child = process::Child::spawn({.argv = argv, .environment = {"PATH=/usr/bin:/bin"}, .discard_stderr = true});
  if (!child) {
    std::fprintf(stderr, "could not start %s\n", argv[0].c_str());
    std::exit(1);
  }
  const auto deadline = process::Clock::now() + std::chrono::seconds(120);
  if (!input.empty()) (void)child->write_stdin(input, deadline);
  child->close_stdin();
  auto out = child->read_to_end(64 * 1024 * 1024, deadline);
  auto status = child->wait(deadline);
  if (out.status != process::OutputStatus::Complete || !status || *status != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  reply_bytes = out.output.size();
  return bench::ms_since(start);
}

double median_of(const std::vector<std::string>& argv, const std::string& input = "") {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) times.push_back(run_once(argv, input));
  return bench::median(times);
}

}  // namespace

int main() {
  testing::TempFolder folder{"instagram-bench"};
  const fs::path carried = fs::path(OSTREL_SOURCE_DIR) / "resources/instagram";
  const fs::path base = folder.path() / "instagram";
  fs::create_directories(base);
  ::chmod(base.c_str(), 0700);
  for (const char* name : {"worker.py", "instagram_worker.py"}) fs::copy_file(carried / name, base / name);
  const std::string script = (base / "worker.py").string();
  const fs::path root = folder.path() / "root";
  run_once({"/usr/bin/python3", "-c", kFill, (base / "instagram_worker.py").string(), root.string()});
  const std::vector<std::string> status_argv = {"/usr/bin/python3", script, "--root", root.string(), "--action",
                                                "status"};
  run_once(status_argv);
  const double status = median_of(status_argv);
  const std::size_t status_bytes = reply_bytes;
  const double sqlite = median_of({"/usr/bin/sqlite3", (root / "cache.sqlite").string()}, kQueries);
  const double bare = median_of({"/usr/bin/python3", "-c", "pass"});
  std::printf("instagram status, median of %d runs on 10,000 profiles, 20,000 edges, 300 updates, 500 changes\n", kRuns);
  std::printf("  worker status             %8.1f ms (reply %zu bytes)\n", status, status_bytes);
  std::printf("  sqlite3, snapshot queries %8.1f ms\n", sqlite);
  std::printf("  python3 -c pass           %8.1f ms\n", bare);
  std::printf("  status / (sqlite3 + bare python) = %.2fx (goal: at most 2.4x)\n", status / (sqlite + bare));
  return 0;
}
