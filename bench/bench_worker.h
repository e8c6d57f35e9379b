// What the worker benchmarks share: the worker program beside them, a
// private folder for a fresh store, and a worker driven line by line that
// ends the benchmark with a message when it does not answer as expected.
#pragma once

#include <filesystem>
#include <string>

#include "core/process.h"

namespace ostrel::bench {

// The worker in build/bin, beside build/bench where the benchmarks live.
std::string worker_beside(const char* self);

// Another benchmark program in build/bench, beside this one.
std::string bench_beside(const char* self, const std::string& name);

// Prints "<benchmark>: <what>" and ends the benchmark with status 1.
[[noreturn]] void fail(const std::string& what);

// A private folder (mode 0700) for one store, removed with everything in it.
class PrivateFolder {
 public:
  PrivateFolder();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::filesystem::path& path() const { return dir_; }
  std::string db() const { return (dir_ / "life.db").string(); }

 private:
  std::filesystem::path dir_;
};

// A running worker on one store that has answered `handshake_line` as ready.
struct Worker {
  process::Child child;

  static Worker start(const std::string& program, const std::string& db, const std::string& handshake_line);

  // Sends one line and waits for its reply, which must contain `expected`.
  std::string expect(const std::string& line, const std::string& expected = "\"result\"");

  // Closes the worker's input; it must end with status 0.
  void close();
};

// One fresh worker on `db` that serves `line`, whose reply must contain
// `expected`, and ends: its time in milliseconds.
double one_request(const std::string& program, const std::string& db, const std::string& handshake_line,
                   const std::string& line, const std::string& expected);

}  // namespace ostrel::bench
