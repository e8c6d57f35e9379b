// Figures of saving analysed photos into the photo index, for two library
// sizes in the same run: the time of one save of 64 embeddings through the
// worker, beside Debian's sqlite3 inserting the same 64 rows in one
// transaction on a plain copy of the same size. A save whose cost followed
// the size of the library would show here as the worker's time growing with
// the library while the shell's stays flat. Goals: each save within 3x the
// shell's, as the catalogue's other figures, and the worker's growth within
// 1.5x the shell's.
//
// Usage: photo_index_save_bench [worker-path] [small-photos] [large-photos]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "photo_bench.h"

using namespace ostrel::bench::photo;

namespace {

struct Figures {
  double worker_ms = 0;
  double shell_ms = 0;
};

Figures save_figures(const std::string& worker, int photos) {
  Run run(worker);
  for (int first = 0; first < photos; first += kBatch) run.send(scan_line(first, photos), 1);
  std::vector<double> saves;
  for (int first = 0; first < photos; first += kSaveBatch) {
    const std::string save = save_line(first, photos);
    auto at = steady_clock::now();
    run.send(save, 1);
    saves.push_back(ostrel::bench::ms_since(at));
  }

  ostrel::bench::PrivateFolder plain;
  shell_script_ms(plain.db(), plain_catalog_script(photos));
  std::string inserts;
  for (int first = 0; first < photos; first += kSaveBatch) {
    inserts += "BEGIN;\n";
    for (int i = first; i < std::min(photos, first + kSaveBatch); ++i)
      inserts += "INSERT INTO photo_embeddings VALUES(" + sql_text("photo-" + std::to_string(i)) +
                 ",'bench-model',768,randomblob(1536),NULL,1);\n";
    inserts += "COMMIT;\n";
  }
  const double shell_start = shell_script_ms(plain.db(), "SELECT 1;\n");
  const double shell_ms = shell_script_ms(plain.db(), inserts) - shell_start;
  return {ostrel::bench::median(saves), shell_ms / static_cast<double>(saves.size())};
}

}  // namespace

int main(int argc, char** argv) {
  std::string worker = argc > 1 ? argv[1] : ostrel::bench::worker_beside(argv[0]);
  const int small = argc > 2 ? std::max(kBatch, std::atoi(argv[2])) : 2'000;
  const int large = argc > 3 ? std::max(kBatch, std::atoi(argv[3])) : 20'000;
  const Figures a = save_figures(worker, small);
  const Figures b = save_figures(worker, large);
  for (const auto& [photos, f] : {std::pair{small, a}, std::pair{large, b}}) {
    std::printf("%-52s %9.3f ms   sqlite3 %9.3f ms   (%.2fx, goal: within 3x)\n",
                ("one save of 64 embeddings, " + std::to_string(photos) + " photos").c_str(), f.worker_ms, f.shell_ms,
                f.worker_ms / f.shell_ms);
  }
  std::printf("%-52s %9.2fx   sqlite3 %9.2fx   (%.2fx, goal: within 1.5x)\n",
              ("growth from " + std::to_string(small) + " to " + std::to_string(large) + " photos").c_str(),
              b.worker_ms / a.worker_ms, b.shell_ms / a.shell_ms,
              (b.worker_ms / a.worker_ms) / (b.shell_ms / a.shell_ms));
  return 0;
}
