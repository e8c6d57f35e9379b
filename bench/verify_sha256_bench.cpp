// verify_sha256 of a 120 MiB file (the largest Node.js download the
// installer takes) beside `sha256sum` of the same file; prints both times
// and their ratio. The file is read once first so both read from the cache.
//
//   build/bench/verify_sha256_bench [FOLDER]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bench/sha256sum.h"
#include "runtime-connections/managed/checks.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kSize = 120u * 1024 * 1024;
constexpr int kRounds = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }


}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : "/tmp";
  std::string file = folder + "/ostrel-verify-bench-" + std::to_string(::getpid());
  {
    std::vector<char> block(1 << 20);
    std::mt19937_64 random(7);
    std::ofstream out(file, std::ios::binary);
    for (std::size_t written = 0; written < kSize; written += block.size()) {
      for (auto& c : block) c = static_cast<char>(random());
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  auto expected = ostrel::runtimes::managed::sha256_hex("");  // a mismatch still hashes the whole file
  (void)ostrel::bench::run_sha256sum(file);
  double ours = 1e9, theirs = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    auto result = ostrel::runtimes::managed::verify_sha256(file, expected);
    ours = std::min(ours, seconds_since(start));
    if (result || result.error() != ostrel::runtimes::managed::kChecksumMismatchText) {
      std::fprintf(stderr, "unexpected result\n");
      return 1;
    }
    theirs = std::min(theirs, ostrel::bench::run_sha256sum(file));
  }
  ::unlink(file.c_str());
  std::printf("verify_sha256, 120 MiB: %.3f s (%.0f MB/s)\n", ours, kSize / ours / 1e6);
  std::printf("sha256sum,     120 MiB: %.3f s (%.0f MB/s)\n", theirs, kSize / theirs / 1e6);
  std::printf("ratio (goal <= 1.2): %.2f\n", ours / theirs);
  return 0;
}
