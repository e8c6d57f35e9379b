#include "bench_worker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <errno.h>

#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxReply = 64 << 20;
constexpr auto kReplyWait = 300s;
constexpr auto kEndWait = 60s;
constexpr std::size_t kShownReplyBytes = 300;

fs::path own_folder(const char* self) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = self;
  return exe.parent_path();
}

}  // namespace

std::string worker_beside(const char* self) {
  return (own_folder(self).parent_path() / "bin" / "ostrel-vivi-zavozar").string();
}

std::string bench_beside(const char* self, const std::string& name) { return (own_folder(self) / name).string(); }

void fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

PrivateFolder::PrivateFolder() {
  char tmpl[] = "/tmp/ostrel-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) fail("cannot make a private folder");
  dir_ = tmpl;
  ::chmod(dir_.c_str(), 0700);
}

PrivateFolder::~PrivateFolder() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

Worker Worker::start(const std::string& program, const std::string& db, const std::string& handshake_line) {
  auto child = process::Child::spawn({.argv = {program, db}});
  if (!child) fail("cannot start the worker: " + child.error());
  Worker w{std::move(*child)};
  w.expect(handshake_line, "\"ready\":true");
  return w;
}

std::string Worker::expect(const std::string& line, const std::string& expected) {
  auto deadline = process::Clock::now() + kReplyWait;
  if (!child.write_stdin(line, deadline)) fail("cannot write to the worker");
  auto reply = child.read_line(kMaxReply, deadline);
  if (reply.status != process::LineStatus::Line || reply.line.find(expected) == std::string::npos) {
    fail("unexpected reply: " + reply.line.substr(0, kShownReplyBytes) + child.stderr_text());
  }
  return reply.line;
}

void Worker::close() {
  child.close_stdin();
  auto status = child.wait(process::Clock::now() + kEndWait);
  if (!status || *status != 0) fail("the worker did not end cleanly");
}

double one_request(const std::string& program, const std::string& db, const std::string& handshake_line,
                   const std::string& line, const std::string& expected) {
  auto start = std::chrono::steady_clock::now();
  Worker w = Worker::start(program, db, handshake_line);
  w.expect(line, expected);
  w.close();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace ostrel::bench
