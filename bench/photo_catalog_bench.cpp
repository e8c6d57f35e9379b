// Figures of the worker's photo catalogue and photo index on a library of
// 100,000 photos, each beside Debian's sqlite3 doing the same store work on
// a plain copy in the same run:
//  - a whole catalogue scan: 391 batches of 256 records through one worker,
//    against the shell inserting the same rows in 391 transactions;
//  - a search with a 768-value query over 100,000 stored embeddings, against
//    the shell reading the same rows and vectors.
// The goal is at most 3 times the shell for each.
//
// Usage: photo_catalog_bench [worker-path] [photos]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_worker.h"
#include "core/json.h"
#include "core/process.h"
#include "figures.h"

namespace {

using namespace std::chrono;
using ostrel::json::Json;
using ostrel::process::Child;
using ostrel::process::Clock;

constexpr int kBatch = 256;
constexpr int kDimension = 768;
constexpr int kSaveBatch = 64;

std::string line(long id, const Json& action) {
  return ostrel::json::dump({{"id", std::to_string(id)}, {"owner", "bench"}, {"action", action}}) + "\n";
}

std::string handshake() {
  Json key = Json::array();
  for (int i = 0; i < 32; ++i) key.push_back(i);
  return ostrel::json::dump({{"protocol", 1}, {"owner", "bench"}, {"key", key}}) + "\n";
}

Json record(int i) {
  return {{"id", "photo-" + std::to_string(i)}, {"kind", "photo"}, {"createdAt", 1'600'000'000'000 + i * 1000L},
          {"modifiedAt", 1'600'000'000'000 + i * 1000L}, {"width", 4032}, {"height", 3024}, {"duration", 0},
          {"favorite", i % 17 == 0}, {"isScreenshot", false}, {"filename", "IMG_" + std::to_string(i) + ".HEIC"},
          {"location", {{"latitude", 48.0 + (i % 100) / 10.0}, {"longitude", 2.0 + (i % 50) / 10.0}}}};
}

// A float16 hex embedding whose values vary with the photo.
std::string embedding(int i) {
  static const char* kHalves[] = {"003c", "0038", "00b8", "0034", "00bc", "0030", "00b4", "0000"};
  std::string out;
  out.reserve(kDimension * 4);
  for (int v = 0; v < kDimension; ++v) out += kHalves[(i + v * 7) % 8];
  return out;
}

class Run {
 public:
  explicit Run(const std::string& worker) {
    auto child = Child::spawn({.argv = {worker, store_.db()}});
    if (!child) ostrel::bench::fail("the worker did not start");
    child_.emplace(std::move(*child));
    auto deadline = Clock::now() + minutes(1);
    if (!child_->write_stdin(handshake(), deadline) ||
        child_->read_line(1 << 16, deadline).status != ostrel::process::LineStatus::Line)
      ostrel::bench::fail("the worker refused the handshake");
  }
  // Sends `lines` lines and waits for their `count` replies; every one a result.
  void send(const std::string& lines, std::size_t count) {
    auto deadline = Clock::now() + minutes(10);
    if (!child_->write_stdin(lines, deadline)) ostrel::bench::fail("the worker stopped reading");
    for (std::size_t i = 0; i < count; ++i) {
      auto read = child_->read_line(1 << 26, deadline);
      if (read.status != ostrel::process::LineStatus::Line) ostrel::bench::fail("the worker did not answer");
      if (read.line.find("\"result\"") == std::string::npos)
        ostrel::bench::fail("a request failed: " + read.line.substr(0, 200));
    }
  }
  ~Run() {
    child_->close_stdin();
    (void)child_->wait(Clock::now() + minutes(1));
  }

 private:
  ostrel::bench::PrivateFolder store_;
  std::optional<Child> child_;
};

double shell_script_ms(const std::filesystem::path& db, const std::string& script_text) {
  auto script = db.parent_path() / "script.sql";
  std::ofstream(script) << ".output /dev/null\n" << script_text;
  auto start = steady_clock::now();
  auto child = Child::spawn({.argv = {"/usr/bin/sqlite3", "-bail", db.string(), ".read " + script.string()},
                             .environment = {},
                             .discard_stderr = true});
  if (!child) ostrel::bench::fail("sqlite3 did not start");
  child->close_stdin();
  auto status = child->wait(Clock::now() + minutes(10));
  if (!status || *status != 0) ostrel::bench::fail("sqlite3 failed");
  return ostrel::bench::ms_since(start);
}

std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

constexpr char kPlainTables[] =
    "CREATE TABLE photo_catalog(id TEXT PRIMARY KEY, captured INTEGER NOT NULL, body TEXT NOT NULL, scan TEXT NOT NULL);"
    "CREATE INDEX photo_catalog_order ON photo_catalog(scan,captured DESC,id);"
    "CREATE TABLE photo_embeddings(id TEXT NOT NULL, model TEXT NOT NULL, dim INTEGER NOT NULL, vector BLOB NOT NULL,"
    " modified INTEGER, saved_at INTEGER NOT NULL, PRIMARY KEY(id,model));\n";

}  // namespace

int main(int argc, char** argv) {
  std::string worker = argc > 1 ? argv[1] : ostrel::bench::worker_beside(argv[0]);
  int photos = argc > 2 ? std::atoi(argv[2]) : 100'000;
  if (photos < kBatch) photos = 100'000;
  const int batches = (photos + kBatch - 1) / kBatch;

  std::vector<std::string> scan_lines;
  for (int b = 0; b < batches; ++b) {
    Json items = Json::array();
    for (int i = b * kBatch; i < std::min(photos, (b + 1) * kBatch); ++i) items.push_back(record(i));
    scan_lines.push_back(line(b, {{"command", "apply_photo_catalog"}, {"scan", "bench-scan"}, {"offset", b * kBatch},
                                  {"total", photos}, {"items", items}, {"saved_at", 1'700'000'000}}));
  }

  Run run(worker);
  auto start = steady_clock::now();
  for (const auto& l : scan_lines) run.send(l, 1);
  const double scan_ms = ostrel::bench::ms_since(start);

  ostrel::bench::PrivateFolder plain;
  std::string script = kPlainTables;
  for (int b = 0; b < batches; ++b) {
    script += "BEGIN;\n";
    for (int i = b * kBatch; i < std::min(photos, (b + 1) * kBatch); ++i) {
      script += "INSERT INTO photo_catalog VALUES(" + sql_text("photo-" + std::to_string(i)) + "," +
                std::to_string(1'600'000'000'000 + i * 1000L) + "," + sql_text(ostrel::json::dump(record(i))) +
                ",'bench-scan');\n";
    }
    script += "COMMIT;\n";
  }
  const double shell_scan_ms = shell_script_ms(plain.db(), script);
  std::printf("%-52s %9.1f ms   sqlite3 %9.1f ms   (%.2fx)\n",
              ("catalogue scan, " + std::to_string(photos) + " photos in " + std::to_string(batches) + " batches").c_str(),
              scan_ms, shell_scan_ms, scan_ms / shell_scan_ms);

  // The embeddings, saved as the index run saves them.
  for (int first = 0; first < photos; first += kSaveBatch) {
    Json items = Json::array();
    for (int i = first; i < std::min(photos, first + kSaveBatch); ++i) {
      items.push_back({{"id", "photo-" + std::to_string(i)}, {"status", "ok"}, {"modified", nullptr},
                       {"model", "bench-model"}, {"dimension", kDimension}, {"labels", Json::array()},
                       {"text", ""}, {"embedding", embedding(i)}, {"source", "full"}});
    }
    run.send(line(first, {{"command", "photo_index"}, {"operation", "save"},
                          {"args", {{"model", "bench-model"}, {"dimension", kDimension}, {"items", items}}},
                          {"now", 1'700'000'000}}),
             1);
  }
  std::vector<double> query(kDimension);
  for (int v = 0; v < kDimension; ++v) query[v] = std::sin(v * 0.1);
  const std::string search = line(1, {{"command", "photo_index"}, {"operation", "search"},
                                      {"args", {{"text", "red"}, {"vector", query}, {"model", "bench-model"}}},
                                      {"now", 1'700'000'000}});
  std::vector<double> searches;
  for (int r = 0; r < 5; ++r) {
    auto at = steady_clock::now();
    run.send(search, 1);
    searches.push_back(ostrel::bench::ms_since(at));
  }

  std::string fill = std::string("INSERT INTO photo_embeddings SELECT id,'bench-model',768,randomblob(1536),NULL,1 FROM photo_catalog;\n");
  shell_script_ms(plain.db(), fill);
  const std::string read_all =
      "SELECT c.id,c.captured,json_extract(c.body,'$.favorite'),lower(json_extract(c.body,'$.filename')),length(e.vector) "
      "FROM photo_catalog c LEFT JOIN photo_embeddings e ON e.id=c.id AND e.model='bench-model' WHERE c.scan='bench-scan';\n";
  std::vector<double> shell_reads;
  const double shell_start = shell_script_ms(plain.db(), "SELECT 1;\n");
  for (int r = 0; r < 5; ++r) shell_reads.push_back(shell_script_ms(plain.db(), read_all) - shell_start);
  const double search_ms = ostrel::bench::median(searches);
  const double shell_read_ms = ostrel::bench::median(shell_reads);
  std::printf("%-52s %9.1f ms   sqlite3 %9.1f ms   (%.2fx)\n",
              ("search over " + std::to_string(photos) + " x 768 embeddings").c_str(), search_ms, shell_read_ms,
              search_ms / shell_read_ms);
  return 0;
}
