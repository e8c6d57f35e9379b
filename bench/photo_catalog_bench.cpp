// Figures of the worker's photo catalogue and photo index on a library of
// 100,000 photos, each beside Debian's sqlite3 doing the same store work on
// a plain copy in the same run:
//  - a whole catalogue scan: 391 batches of 256 records through one worker,
//    against the shell inserting the same rows in 391 transactions;
//  - a search with a 768-value query over 100,000 stored embeddings, against
//    the shell reading the same rows and vectors;
//  - then an append of 256 photos found after the scan, against the shell
//    inserting them in one transaction (a median of 5).
// The goal is at most 3 times the shell for each of the three: the append
// commits one batch as the shell's one transaction does, so it has the
// same floor as a scan batch.
//
// Usage: photo_catalog_bench [worker-path] [photos]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "photo_bench.h"

using namespace ostrel::bench::photo;

constexpr int kAppends = 5;

int main(int argc, char** argv) {
  std::string worker = argc > 1 ? argv[1] : ostrel::bench::worker_beside(argv[0]);
  int photos = argc > 2 ? std::atoi(argv[2]) : 100'000;
  if (photos < kBatch) photos = 100'000;
  const int batches = (photos + kBatch - 1) / kBatch;

  std::vector<std::string> scan_lines;
  for (int b = 0; b < batches; ++b) scan_lines.push_back(scan_line(b * kBatch, photos));

  Run run(worker);
  auto start = steady_clock::now();
  for (const auto& l : scan_lines) run.send(l, 1);
  const double scan_ms = ostrel::bench::ms_since(start);

  ostrel::bench::PrivateFolder plain;
  const std::string script = plain_catalog_script(photos);
  const double shell_scan_ms = shell_script_ms(plain.db(), script);
  std::printf("%-52s %9.1f ms   sqlite3 %9.1f ms   (%.2fx, goal: at most 3x)\n",
              ("catalogue scan, " + std::to_string(photos) + " photos in " + std::to_string(batches) + " batches").c_str(),
              scan_ms, shell_scan_ms, scan_ms / shell_scan_ms);

  // The embeddings, saved as the index run saves them.
  for (int first = 0; first < photos; first += kSaveBatch) run.send(save_line(first, photos), 1);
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
  // The shell's own start, taken off each of its timings, is the median of
  // several: one start alone swings with the machine's load.
  std::vector<double> starts;
  for (int r = 0; r < 5; ++r) starts.push_back(shell_script_ms(plain.db(), "SELECT 1;\n"));
  const double shell_start = ostrel::bench::median(starts);
  for (int r = 0; r < 5; ++r) shell_reads.push_back(shell_script_ms(plain.db(), read_all) - shell_start);
  const double search_ms = ostrel::bench::median(searches);
  const double shell_read_ms = ostrel::bench::median(shell_reads);
  std::printf("%-52s %9.1f ms   sqlite3 %9.1f ms   (%.2fx, goal: at most 3x)\n",
              ("search over " + std::to_string(photos) + " x 768 embeddings").c_str(), search_ms, shell_read_ms,
              search_ms / shell_read_ms);

  // Photos found after the scan, appended a batch at a time.
  std::vector<double> appends;
  std::vector<double> shell_appends;
  for (int r = 0; r < kAppends; ++r) {
    const int first = photos + r * kBatch;
    auto at = steady_clock::now();
    run.send(append_line(first), 1);
    appends.push_back(ostrel::bench::ms_since(at));
    shell_appends.push_back(shell_script_ms(plain.db(), plain_batch_script(first, first + kBatch)) - shell_start);
  }
  const double append_ms = ostrel::bench::median(appends);
  const double shell_append_ms = ostrel::bench::median(shell_appends);
  std::printf("%-52s %9.1f ms   sqlite3 %9.1f ms   (%.2fx, goal: at most 3x)\n",
              ("append of " + std::to_string(kBatch) + " photos to " + std::to_string(photos)).c_str(), append_ms,
              shell_append_ms, append_ms / shell_append_ms);
  return 0;
}
