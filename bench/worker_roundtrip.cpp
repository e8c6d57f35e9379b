// Round trips through a fresh worker, as every store command of the desktop
// makes them: spawn, handshake, open, one request, close. Beside them two
// floors, run in the same rounds: the bare SQLCipher program (sqlcipher_floor,
// built beside this benchmark) opening the same store with only the key, the
// connection settings and one query, which is the least this design can do;
// and Debian's sqlite3 answering one query on a plain database, the least a
// process-per-request design can do at all.
//
// Usage: worker_roundtrip [worker-path] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_worker.h"
#include "core/json.h"
#include "core/process.h"

namespace {

using namespace std::chrono;
using ostrel::process::Child;
using ostrel::process::Clock;

struct Figures {
  double median_ms;
  double p95_ms;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

// Runs one exchange and returns its time in milliseconds, or a negative
// number when the program did not answer as expected.
double exchange(const std::vector<std::string>& argv, const std::string& input, std::size_t lines) {
  auto start = Clock::now();
  auto child = Child::spawn({.argv = argv});
  if (!child) return -1;
  auto deadline = Clock::now() + seconds(15);
  if (!child->write_stdin(input, deadline)) return -1;
  child->close_stdin();
  for (std::size_t i = 0; i < lines; ++i) {
    if (child->read_line(1 << 20, deadline).status != ostrel::process::LineStatus::Line) return -1;
  }
  auto status = child->wait(deadline);
  if (!status || *status != 0) return -1;
  return duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string worker = argc > 1 ? argv[1] : ostrel::bench::worker_beside(argv[0]);
  int rounds = argc > 2 ? std::atoi(argv[2]) : 200;

  ostrel::bench::PrivateFolder folder;
  std::string store = folder.db();
  std::string plain = (folder.path() / "plain.db").string();

  ostrel::json::Json key = ostrel::json::Json::array();
  for (int i = 0; i < 32; ++i) key.push_back(i);
  std::string input = ostrel::json::dump({{"protocol", 1}, {"owner", "bench"}, {"key", key}}) + "\n" +
                      R"({"id":"1","owner":"bench","action":{"command":"archive_status"}})" "\n" +
                      R"({"id":"2","owner":"bench","action":{"command":"close"}})" "\n";
  std::string key_hex;
  for (int i = 0; i < 32; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    key_hex += kHex[i >> 4];
    key_hex += kHex[i & 0xf];
  }
  std::vector<std::string> floor_argv{ostrel::bench::bench_beside(argv[0], "sqlcipher_floor"), store};
  std::vector<std::string> sqlite_argv{"/usr/bin/sqlite3", plain, "SELECT count(*) FROM t;"};
  if (exchange({"/usr/bin/sqlite3", plain, "CREATE TABLE t(x); INSERT INTO t VALUES(1);"}, "", 0) < 0) {
    std::fprintf(stderr, "sqlite3 is not available\n");
    return 1;
  }
  // The first worker run creates the store the SQLCipher floor opens.
  if (exchange({worker, store}, input, 3) < 0) {
    std::fprintf(stderr, "the worker did not answer\n");
    return 1;
  }

  std::vector<double> worker_ms, cipher_ms, sqlite_ms;
  for (int i = 0; i < rounds; ++i) {
    double w = exchange({worker, store}, input, 3);
    double c = exchange(floor_argv, key_hex + "\n", 1);
    double s = exchange(sqlite_argv, "", 1);
    if (w < 0 || c < 0 || s < 0) {
      std::fprintf(stderr, "round %d failed (worker %s, SQLCipher floor %s, sqlite3 %s)\n", i, w < 0 ? "failed" : "ok",
                   c < 0 ? "failed" : "ok", s < 0 ? "failed" : "ok");
      return 1;
    }
    worker_ms.push_back(w);
    cipher_ms.push_back(c);
    sqlite_ms.push_back(s);
  }

  auto w = figures(worker_ms);
  auto c = figures(cipher_ms);
  auto s = figures(sqlite_ms);
  std::printf("rounds: %d\n", rounds);
  std::printf("worker round trip:   median %.2f ms  p95 %.2f ms\n", w.median_ms, w.p95_ms);
  std::printf("SQLCipher floor:     median %.2f ms  p95 %.2f ms\n", c.median_ms, c.p95_ms);
  std::printf("sqlite3 floor:       median %.2f ms  p95 %.2f ms\n", s.median_ms, s.p95_ms);
  std::printf("worker / SQLCipher:  %.2fx (median; goal: at most 1.1x)\n", w.median_ms / c.median_ms);
  std::printf("SQLCipher / sqlite3: %.2fx (median)\n", c.median_ms / s.median_ms);
  std::printf("worker / sqlite3:    %.2fx (median)\n", w.median_ms / s.median_ms);
  return 0;
}
