// Runs the real worker binary with given input and collects what it wrote.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel::worker::testing {

struct WorkerRun {
  int exit_status = -1;
  std::string output;
  std::string error;
  std::vector<std::string> lines() const;  // output split at newlines, without them
};

std::string worker_path();

// Runs the worker with `args` (after the program name) and `input`.
WorkerRun run_worker(const std::vector<std::string>& args, std::string_view input);

// A private folder (mode 0700) holding the store path for one test.
class TempStore {
 public:
  TempStore();
  ~TempStore();
  std::string db() const { return (dir_ / "life.db").string(); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

inline constexpr char kOwner[] = "owner-1";

std::string handshake(std::string_view owner = kOwner, unsigned char key_byte = 7);
std::string request(std::string_view id, std::string_view owner, const json::Json& action);
std::string request(std::string_view id, const json::Json& action);

// Handshake + the given request lines against a fresh store; the replies
// after the ready line.
std::vector<std::string> replies_to(const std::vector<std::string>& request_lines);

}  // namespace ostrel::worker::testing
