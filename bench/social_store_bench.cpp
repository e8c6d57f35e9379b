// Figures of the worker's social stores, each a batch of requests through
// one worker run on a fresh store:
//  - media parts of 512 KiB saved to an Instagram save (each part travels
//    as a JSON list of byte values);
//  - puts of the Instagram mirror state once it holds its 2,000 items, so
//    that every put prunes;
//  - newest pages of 50 direct messages into one thread at its 500-message
//    bound, so that every page trims.
//
// Usage: social_store_bench [worker-path] [parts]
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
using ostrel::json::Json;
using ostrel::process::Child;
using ostrel::process::Clock;

std::string line(int id, const Json& action) {
  return ostrel::json::dump({{"id", std::to_string(id)}, {"owner", "bench"}, {"action", action}}) + "\n";
}

std::string handshake() {
  Json key = Json::array();
  for (int i = 0; i < 32; ++i) key.push_back(i);
  return ostrel::json::dump({{"protocol", 1}, {"owner", "bench"}, {"key", key}}) + "\n";
}

// Runs `setup` and then `measured` request lines in one worker and returns
// the milliseconds between the last setup reply and the last reply; a
// negative number when the worker did not answer every line.
double measure(const std::string& worker, const std::string& setup, std::size_t setup_lines, const std::string& measured,
               std::size_t measured_lines) {
  ostrel::bench::PrivateFolder store;
  auto child = Child::spawn({.argv = {worker, store.db()}});
  if (!child) return -1;
  auto deadline = Clock::now() + minutes(10);
  if (!child->write_stdin(handshake() + setup, deadline)) return -1;
  for (std::size_t i = 0; i < setup_lines + 1; ++i) {
    if (child->read_line(1 << 26, deadline).status != ostrel::process::LineStatus::Line) return -1;
  }
  auto start = Clock::now();
  if (!child->write_stdin(measured, deadline)) return -1;
  child->close_stdin();
  for (std::size_t i = 0; i < measured_lines; ++i) {
    auto read = child->read_line(1 << 26, deadline);
    if (read.status != ostrel::process::LineStatus::Line || read.line.find("\"result\"") == std::string::npos) return -1;
  }
  double ms = duration<double, std::milli>(Clock::now() - start).count();
  (void)child->wait(deadline);
  return ms;
}

void report(const char* what, double total_ms, int count) {
  if (total_ms < 0) {
    std::printf("%-48s failed\n", what);
    return;
  }
  std::printf("%-48s %8.2f ms each (%d)\n", what, total_ms / count, count);
}

}  // namespace

int main(int argc, char** argv) {
  std::string worker = argc > 1 ? argv[1] : ostrel::bench::worker_beside(argv[0]);
  int parts = argc > 2 ? std::atoi(argv[2]) : 16;
  if (parts < 1 || parts > 64) parts = 16;

  {
    std::string setup = line(1, {{"command", "contacts_begin"}, {"as_of", "a"}, {"started_at", 1}}) +
                        line(2, {{"command", "contacts_apply"},
                                 {"as_of", "a"},
                                 {"items", {{{"id", "p1"}, {"name", "Ann"}}}},
                                 {"fetched_at", 1}}) +
                        line(3, {{"command", "instagram_save_begin"},
                                 {"id", "s"},
                                 {"person_id", "p1"},
                                 {"body",
                                  {{"kind", "post"},
                                   {"author", ""},
                                   {"caption", ""},
                                   {"publishedAt", ""},
                                   {"sourceUrl", ""},
                                   {"media", {{{"size", 64 * 524'288}, {"mime", "video/mp4"}}}}}}});
    std::vector<int> bytes(524'288);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<int>(i * 31 % 256);
    std::string measured;
    for (int p = 0; p < parts; ++p) {
      measured += line(10 + p, {{"command", "instagram_save_chunk"}, {"id", "s"}, {"asset", 0}, {"part", p}, {"bytes", bytes}});
    }
    report("media part of 512 KiB", measure(worker, setup, 3, measured, parts), parts);
  }

  {
    std::string setup;
    for (int i = 0; i < 2000; ++i) {
      setup += line(i, {{"command", "social_mirror_state"}, {"operation", "put"}, {"key", std::string("item:post:").append(std::to_string(i))},
                        {"value", {{"n", i}}}, {"now", i}});
    }
    std::string measured;
    for (int i = 0; i < 200; ++i) {
      measured += line(5000 + i, {{"command", "social_mirror_state"}, {"operation", "put"},
                                  {"key", std::string("item:story:").append(std::to_string(i))}, {"value", {{"n", i}}}, {"now", 10'000 + i}});
    }
    report("mirror put at 2,000 items", measure(worker, setup, 2000, measured, 200), 200);
  }

  {
    auto page = [](int first) {
      Json messages = Json::array();
      Json seen = Json::array();
      for (int i = first; i < first + 50; ++i) {
        std::string id = std::to_string(100'000 + i);
        messages.push_back({{"id", id}, {"at", i}, {"text", "hello there"}});
        seen.push_back(Json::array({id, i}));
      }
      return Json{{"command", "instagram_dm_save_thread"}, {"account", "1"}, {"peer", "2"}, {"thread", {{"id", "3"}}},
                  {"page", {{"cursor", ""}, {"nextCursor", nullptr}, {"seen", seen}, {"messages", messages}}},
                  {"now", first}};
    };
    std::string setup;
    for (int p = 0; p < 10; ++p) setup += line(p, page(p * 50));
    std::string measured;
    for (int p = 10; p < 60; ++p) measured += line(p, page(p * 50 - 25));
    report("direct-message page of 50 at the thread bound", measure(worker, setup, 10, measured, 50), 50);
  }
  return 0;
}
