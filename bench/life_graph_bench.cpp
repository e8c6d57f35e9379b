// How fast the worker mirrors the life graph: pages of 500 records applied
// per second into a store that already holds 100,000 records, beside Debian's
// sqlite3 upserting the same rows, one transaction a page, into a plain copy
// of the same size with WAL and synchronous FULL (goal: within 3x); and one
// `read` round trip through a freshly started worker (start, open, read,
// reply).
//
// Usage: life_graph_bench [path of ostrel-vivi-zavozar]
// (default: the worker beside this program). Prints its figures.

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

using ostrel::json::Json;
using ostrel::bench::PrivateFolder;
using ostrel::bench::Worker;
using ostrel::bench::worker_beside;
using ostrel::process::Clock;

constexpr char kOwner[] = "bench-owner";
constexpr std::size_t kRecordsPerPage = 500;
constexpr std::size_t kPrefillPages = 200;  // 100,000 records
constexpr std::size_t kMeasuredPages = 40;
constexpr int kFreshWorkerRuns = 5;

std::string handshake() {
  return ostrel::json::dump(Json{{"protocol", 1}, {"owner", kOwner}, {"key", std::vector<int>(32, 42)}}) + "\n";
}

std::string request(const std::string& id, const Json& action) {
  return ostrel::json::dump(Json{{"id", id}, {"owner", kOwner}, {"action", action}}) + "\n";
}

Json cursor_json(std::size_t page) {
  if (page == 0) return nullptr;
  std::string cursor = "c";
  cursor += std::to_string(page);
  return cursor;
}

// Page `page` of the people collection: 500 records of a few hundred bytes.
std::string page_line(std::size_t page, bool last) {
  Json records = Json::array();
  for (std::size_t i = 0; i < kRecordsPerPage; ++i) {
    std::size_t n = page * kRecordsPerPage + i;
    records.push_back({{"id", "person-" + std::to_string(n)},
                       {"version", "2024-06-01T12:00:00Z#" + std::to_string(n % 97)},
                       {"value",
                        {{"name", "Person " + std::to_string(n)},
                         {"relationship", "friend"},
                         {"notes", std::string(160, static_cast<char>('a' + n % 26))},
                         {"tags", {"family", "weekly-call", "berlin"}},
                         {"score", static_cast<double>(n % 1000) / 7.0}}}});
  }
  Json p = {{"schema", 1},
            {"owner", kOwner},
            {"snapshot", "bench"},
            {"collection", "people"},
            {"cursor", cursor_json(page)},
            {"next_cursor", last ? Json(nullptr) : cursor_json(page + 1)},
            {"records", records}};
  return request("page-" + std::to_string(page), {{"command", "apply"}, {"page", p}});
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// The rows of page `page` as upserts in one transaction.
std::string page_sql(std::size_t page) {
  Json line = ostrel::json::parse_strict(page_line(page, false)).value();
  std::string sql = "BEGIN;\n";
  for (const auto& r : line["action"]["page"]["records"]) {
    sql += "INSERT INTO records(collection,id,version,value) VALUES('people'," + sql_text(r["id"].get<std::string>()) +
           "," + sql_text(r["version"].get<std::string>()) + "," + sql_text(ostrel::json::dump(r["value"])) +
           ") ON CONFLICT(collection,id) DO UPDATE SET version=excluded.version,value=excluded.value;\n";
  }
  return sql + "COMMIT;\n";
}

// Debian's sqlite3 running a script on a plain database, in seconds.
double sqlite3_seconds(const std::string& db, const std::string& script) {
  auto start = Clock::now();
  auto child = ostrel::process::Child::spawn(
      {.argv = {"/usr/bin/sqlite3", "-bail", db}, .environment = {}, .discard_stderr = true, .discard_stdout = true});
  if (!child) {
    std::fprintf(stderr, "sqlite3 did not start\n");
    std::exit(1);
  }
  auto deadline = Clock::now() + std::chrono::minutes(10);
  if (!child->write_stdin(script, deadline)) std::exit(1);
  child->close_stdin();
  auto status = child->wait(deadline);
  if (!status || *status != 0) {
    std::fprintf(stderr, "sqlite3 failed\n");
    std::exit(1);
  }
  return seconds(Clock::now() - start);
}

// The same pages upserted by sqlite3 into a plain store prefilled alike.
double bare_apply_seconds(const std::string& db) {
  const std::string settings = "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\n";
  std::string prefill = settings +
                        "CREATE TABLE records(collection TEXT NOT NULL, id TEXT NOT NULL, version TEXT NOT NULL, "
                        "value TEXT NOT NULL, PRIMARY KEY(collection,id));\n";
  for (std::size_t p = 0; p < kPrefillPages; ++p) prefill += page_sql(p);
  sqlite3_seconds(db, prefill);
  std::string measured = settings;
  for (std::size_t p = kPrefillPages; p < kPrefillPages + kMeasuredPages; ++p) measured += page_sql(p);
  const double start_only = sqlite3_seconds(db, settings + "SELECT 1;\n");
  return std::max(1e-6, sqlite3_seconds(db, measured) - start_only);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : worker_beside(argv[0]);
  PrivateFolder folder;
  const std::string db = folder.db();

  // Lines are built before the clock starts: only the worker is measured.
  std::vector<std::string> pages;
  for (std::size_t p = 0; p < kPrefillPages + kMeasuredPages; ++p) pages.push_back(page_line(p, false));
  const std::string last_page = page_line(kPrefillPages + kMeasuredPages, true);

  Worker worker = Worker::start(program, db, handshake());
  worker.expect(request("b", {{"command", "begin"}, {"snapshot", "bench"}, {"collections", {"people"}}}), "staged");
  auto prefill_start = Clock::now();
  for (std::size_t p = 0; p < kPrefillPages; ++p) worker.expect(pages[p], "\"New\"");
  auto prefill = Clock::now() - prefill_start;

  auto measured_start = Clock::now();
  for (std::size_t p = kPrefillPages; p < kPrefillPages + kMeasuredPages; ++p) worker.expect(pages[p], "\"New\"");
  auto measured = Clock::now() - measured_start;

  worker.expect(last_page, "\"New\"");
  worker.expect(request("a", {{"command", "activate"}, {"snapshot", "bench"}}), "\"active\":true");
  worker.close();

  const std::string read_line =
      request("r", {{"command", "read"}, {"collection", "people"}, {"record", "person-12345"}});
  std::vector<double> open_times, read_times, totals;
  for (int i = 0; i < kFreshWorkerRuns; ++i) {
    auto start = Clock::now();
    Worker fresh = Worker::start(program, db, handshake());
    auto ready = Clock::now();
    fresh.expect(read_line, "\"id\":\"person-12345\"");
    auto replied = Clock::now();
    fresh.close();
    open_times.push_back(seconds(ready - start));
    read_times.push_back(seconds(replied - ready));
    totals.push_back(seconds(replied - start));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };

  const double measured_s = seconds(measured);
  const double bare_s = bare_apply_seconds((folder.path() / "plain.db").string());
  std::printf("life-graph mirror, pages of %zu records (SQLCipher store, WAL, synchronous FULL)\n", kRecordsPerPage);
  std::printf("  prefill: %zu records in %.2f s (%.1f pages/s)\n", kPrefillPages * kRecordsPerPage, seconds(prefill),
              static_cast<double>(kPrefillPages) / seconds(prefill));
  std::printf("  apply into a store of %zu records: %.1f pages/s (%.0f records/s, %.1f ms per page)\n",
              kPrefillPages * kRecordsPerPage, static_cast<double>(kMeasuredPages) / measured_s,
              static_cast<double>(kMeasuredPages * kRecordsPerPage) / measured_s,
              1000.0 * measured_s / static_cast<double>(kMeasuredPages));
  std::printf("  sqlite3 upserting the same rows into a plain copy: %.1f ms per page\n",
              1000.0 * bare_s / static_cast<double>(kMeasuredPages));
  std::printf("  ratio %.2fx (goal: within 3x)\n", measured_s / bare_s);
  std::printf("fresh worker, one read (median of %d runs)\n", kFreshWorkerRuns);
  std::printf("  start, handshake and store open: %.1f ms\n", 1000.0 * median(open_times));
  std::printf("  read round trip:                 %.2f ms\n", 1000.0 * median(read_times));
  std::printf("  start to reply:                  %.1f ms\n", 1000.0 * median(totals));

  return 0;
}
