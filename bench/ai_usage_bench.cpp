// AI usage: one refresh pass over 200 MiB of generated Codex and Claude Code
// session logs beside `grep -c -F` of the same needles over the same files,
// and the usage summary over 400 days x 4 runtimes x 20 models x 10
// projects beside Debian's sqlite3 running the summary's day query on the
// same file. Both baselines are measured in the same run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/sqlite_shell.h"
#include "core/process.h"
#include "desktop/assistant/ai_usage/refresh.h"
#include "desktop/assistant/ai_usage/tests/zone_guard.h"

namespace fs = std::filesystem;
using namespace ostrel;
using namespace ostrel::ostrel_ai_usage;

namespace {

constexpr std::size_t kLogBytes = 100ull * 1024 * 1024;  // per runtime
constexpr int kFiles = 20;
constexpr int kRuns = 3;

// A session log of about `bytes`: mostly lines no reader parses, one in ten
// a counted line, as a long coding session writes them.
void write_log(const fs::path& path, std::size_t bytes, bool codex, int file) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  // Text like a message's: words of varied letters, no quotes.
  std::string filler;
  const char* words[] = {"the ", "session ", "reads ", "files, ", "tokens ", "model: ", "usage ", "limit ", "type ",
                         "assistant ", "context ", "42 ", "{x} "};
  for (unsigned k = 0; filler.size() < 600; ++k) filler += words[(k * 7 + static_cast<unsigned>(file)) % 13];
  std::size_t written = 0;
  long total = 0;
  for (long i = 0; written < bytes; ++i) {
    std::string line;
    if (i % 10 != 0) {
      line = codex ? R"({"timestamp":"2026-04-10T10:00:00Z","type":"response_item","payload":{"type":"message","text":")" +
                         filler + "\"}}\n"
                   : R"({"type":"user","timestamp":"2026-04-10T10:00:00Z","message":{"content":")" + filler + "\"}}\n";
    } else if (codex) {
      total += 1000;
      line = R"({"timestamp":"2026-04-10T10:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
             std::to_string(total) + R"(,"cached_input_tokens":10,"output_tokens":)" + std::to_string(total / 10) +
             R"(}},"rate_limits":{"primary":{"window_minutes":300,"used_percent":12.5,"resets_at":1776000000}}}})" "\n";
    } else {
      line = R"({"type":"assistant","timestamp":"2026-04-10T10:00:00Z","cwd":"/w/p)" + std::to_string(file) +
             R"(","message":{"id":"m)" + std::to_string(i) +
             R"(","model":"claude-sonnet-4-5","usage":{"input_tokens":10,"cache_read_input_tokens":1000,"output_tokens":50}}})" "\n";
    }
    out << line;
    written += line.size();
  }
}

double grep_ms(const std::vector<std::string>& needles, const fs::path& root) {
  std::vector<std::string> argv = {"/usr/bin/grep", "-c", "-F", "-r", "--include=*.jsonl"};
  for (const auto& n : needles) {
    argv.push_back("-e");
    argv.push_back(n);
  }
  argv.push_back(root.string());
  const auto start = std::chrono::steady_clock::now();
  // Its counts are read through a pipe: with its output on the null device
  // grep stops at the first match.
  auto child = process::Child::spawn({.argv = argv, .environment = {"LC_ALL=C"}, .discard_stderr = true});
  if (!child) {
    std::fprintf(stderr, "grep did not start\n");
    std::exit(1);
  }
  child->close_stdin();
  const auto counts = child->read_to_end(1 << 20, std::chrono::steady_clock::now() + std::chrono::minutes(5));
  if (counts.status != process::OutputStatus::Complete) std::exit(1);
  auto status = child->wait(std::chrono::steady_clock::now() + std::chrono::minutes(5));
  if (!status || *status != 0) {
    std::fprintf(stderr, "grep failed (%s)\n", status ? std::to_string(*status).c_str() : status.error().c_str());
    std::exit(1);
  }
  return bench::ms_since(start);
}

void refresh_bench(const fs::path& root) {
  for (int f = 0; f < kFiles; ++f) {
    write_log(root / "home/.codex/sessions" / ("s" + std::to_string(f) + ".jsonl"), kLogBytes / kFiles, true, f);
    write_log(root / "home/.claude/projects/p" / ("s" + std::to_string(f) + ".jsonl"), kLogBytes / kFiles, false, f);
  }
  std::vector<double> ours;
  for (int run = 0; run < kRuns; ++run) {
    fs::remove(root / "refresh.sqlite");
    fs::remove(root / "refresh.sqlite-wal");
    fs::remove(root / "refresh.sqlite-shm");
    auto store = Store::open(root / "refresh.sqlite");
    if (!store) std::exit(1);
    const auto start = std::chrono::steady_clock::now();
    auto more = refresh(Paths::from_home(root / "home"), *store, std::vector<std::string>{});
    ours.push_back(bench::ms_since(start));
    if (!more || *more) std::exit(1);
  }
  std::vector<double> greps;
  for (int run = 0; run < kRuns; ++run)
    greps.push_back(grep_ms({R"("type":"token_count")", R"("type":"turn_context")", R"("type":"session_meta")",
                             "usage_limit_exceeded"},
                            root / "home/.codex") +
                    grep_ms({R"("type":"assistant")"}, root / "home/.claude"));
  const double a = bench::median(ours), b = bench::median(greps);
  std::printf("refresh over 200 MiB of logs: %8.1f ms   grep -c -F of the same needles: %8.1f ms   ratio %.2f (goal <= 4)\n",
              a, b, a / b);
}

void summary_bench(const fs::path& root) {
  const fs::path file = root / "summary.sqlite";
  auto store = Store::open(file);
  if (!store) std::exit(1);
  const Instant now = now_utc();
  Batch batch;
  const char* runtimes[] = {"codex", "claude_code", "cursor", "local"};
  for (int d = 0; d < 400; ++d) {
    const std::string day = local_day(now - std::chrono::hours(24 * d));
    for (const char* runtime : runtimes)
      for (int m = 0; m < 20; ++m)
        for (int p = 0; p < 10; ++p)
          batch.days.push_back(AiUsageDay{day, runtime, "model-" + std::to_string(m), 3, 1000, 200, 300, 0.25,
                                          "project-" + std::to_string(p)});
  }
  if (!store->apply(std::move(batch))) std::exit(1);
  std::size_t rows = 0;
  const double ours = bench::our_ms(kRuns, [&] {
    const json::Json s = summary(*store, 400);
    rows = s["days"].size();
    return rows > 0;
  });
  const fs::path script = root / "summary.sql";
  bench::write_script(script,
                      "SELECT day, runtime, model, project, turns, input_tokens, cached_input_tokens, output_tokens, "
                      "est_cost_usd FROM ai_usage_day WHERE day >= '" + from_day(400) +
                          "' ORDER BY day, runtime, model;\n");
  const fs::path empty = root / "empty.sql";
  bench::write_script(empty, "SELECT 1;\n");
  std::vector<double> starts;
  for (int i = 0; i < kRuns; ++i) starts.push_back(bench::shell_ms(file, empty));
  const double shell = bench::shell_median(kRuns, file, script, bench::median(starts));
  std::printf("summary of %zu day rows: %8.1f ms   sqlite3 on the same query: %8.1f ms   ratio %.2f (goal <= 2)\n", rows,
              ours, shell, ours / shell);
}

}  // namespace

int main() {
  ZoneGuard zone("UTC");
  const fs::path root = fs::temp_directory_path() / ("ai-usage-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  refresh_bench(root);
  summary_bench(root);
  fs::remove_all(root);
  return 0;
}
