// What the photo benches share: the worker driven line by line, library
// records and embeddings made from a number, and Debian's sqlite3 running a
// script over a plain copy of the tables.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench_worker.h"
#include "core/json.h"
#include "core/process.h"
#include "figures.h"

namespace ostrel::bench::photo {

using namespace std::chrono;
using ostrel::json::Json;
using ostrel::process::Child;
using ostrel::process::Clock;

constexpr int kBatch = 256;
constexpr int kDimension = 768;
constexpr int kSaveBatch = 64;

inline std::string line(long id, const Json& action) {
  return ostrel::json::dump({{"id", std::to_string(id)}, {"owner", "bench"}, {"action", action}}) + "\n";
}

inline std::string handshake() {
  Json key = Json::array();
  for (int i = 0; i < 32; ++i) key.push_back(i);
  return ostrel::json::dump({{"protocol", 1}, {"owner", "bench"}, {"key", key}}) + "\n";
}

inline Json record(int i) {
  return {{"id", "photo-" + std::to_string(i)}, {"kind", "photo"}, {"createdAt", 1'600'000'000'000 + i * 1000L},
          {"modifiedAt", 1'600'000'000'000 + i * 1000L}, {"width", 4032}, {"height", 3024}, {"duration", 0},
          {"favorite", i % 17 == 0}, {"isScreenshot", false}, {"filename", "IMG_" + std::to_string(i) + ".HEIC"},
          {"location", {{"latitude", 48.0 + (i % 100) / 10.0}, {"longitude", 2.0 + (i % 50) / 10.0}}}};
}

// A float16 hex embedding whose values vary with the photo.
inline std::string embedding(int i) {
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

inline double shell_script_ms(const std::filesystem::path& db, const std::string& script_text) {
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

inline std::string sql_text(const std::string& text) {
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

// The shell's transaction that adds the records `first` to `end` to the plain catalogue.
inline std::string plain_batch_script(int first, int end) {
  std::string script = "BEGIN;\n";
  for (int i = first; i < end; ++i) {
    script += "INSERT INTO photo_catalog VALUES(" + sql_text("photo-" + std::to_string(i)) + "," +
              std::to_string(1'600'000'000'000 + i * 1000L) + "," + sql_text(ostrel::json::dump(record(i))) +
              ",'bench-scan');\n";
  }
  return script + "COMMIT;\n";
}

// The shell's script that fills the plain catalogue with `photos` records,
// `kBatch` to a transaction.
inline std::string plain_catalog_script(int photos) {
  std::string script = kPlainTables;
  for (int first = 0; first < photos; first += kBatch) script += plain_batch_script(first, std::min(photos, first + kBatch));
  return script;
}

// The catalogue batch at `first` of a scan of `photos` records.
inline std::string scan_line(int first, int photos) {
  Json items = Json::array();
  for (int i = first; i < std::min(photos, first + kBatch); ++i) items.push_back(record(i));
  return line(first / kBatch, {{"command", "apply_photo_catalog"}, {"scan", "bench-scan"}, {"offset", first},
                               {"total", photos}, {"items", items}, {"saved_at", 1'700'000'000}});
}

// The append of the `kBatch` photos from `first` to a complete catalogue.
inline std::string append_line(int first) {
  Json items = Json::array();
  for (int i = first; i < first + kBatch; ++i) items.push_back(record(i));
  return line(first, {{"command", "photo_index"}, {"operation", "append_catalog"}, {"args", {{"items", items}}},
                      {"now", 1'700'000'000}});
}

// The save of the analysed photos `first` to `first` + `kSaveBatch`.
inline std::string save_line(int first, int photos) {
  Json items = Json::array();
  for (int i = first; i < std::min(photos, first + kSaveBatch); ++i) {
    items.push_back({{"id", "photo-" + std::to_string(i)}, {"status", "ok"}, {"modified", nullptr},
                     {"model", "bench-model"}, {"dimension", kDimension}, {"labels", Json::array()},
                     {"text", ""}, {"embedding", embedding(i)}, {"source", "full"}});
  }
  return line(first, {{"command", "photo_index"}, {"operation", "save"},
                      {"args", {{"model", "bench-model"}, {"dimension", kDimension}, {"items", items}}},
                      {"now", 1'700'000'000}});
}

}  // namespace ostrel::bench::photo
