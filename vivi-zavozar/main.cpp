// ostrel-vivi-zavozar: the local worker that alone opens the owner's
// encrypted store. It takes the database path as its only argument, reads a
// handshake line and then request lines on standard input, and answers each
// request with one line on standard output, until `close` or the end of
// input. Standard error only ever gets one fixed line, on failure.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <expected>
#include <string>
#include <unistd.h>

#include "core/bytes.h"
#include "core/openssl_start.h"
#include "core/sqlite.h"
#include "dispatch.h"
#include "protocol/line_reader.h"
#include "protocol/request.h"
#include "store/replica.h"
#include "text/sql_functions.h"

namespace ostrel::worker {
namespace {

using Failure = std::string;

constexpr char kClosedLine[] = "Ostrel replica worker closed without exposing account details.\n";

std::expected<void, Failure> send(std::string line) {
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t wrote = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Failure("write failed"));
    }
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

std::expected<void, Failure> line_failure(LineStatus status) {
  return std::unexpected(Failure(status == LineStatus::ReadFailed ? "read failed" : "Invalid message"));
}

std::expected<Replica, Failure> handshake(const std::string& path, LineReader& reader, std::string& owner) {
  SecretBytes line;
  LineStatus status = reader.next(line);
  if (status == LineStatus::EndOfInput) return std::unexpected(Failure("Missing handshake"));
  if (status != LineStatus::Line) return std::unexpected(line_failure(status).error());
  auto open = decode_open(line.text());
  line.clear();
  if (!open) return std::unexpected(Failure("Invalid handshake"));
  owner = open->owner;
  StoreKey key{};
  std::memcpy(key.data(), open->key.data(), key.size());
  open->key.clear();
  auto replica = Replica::open(path, owner, key);  // wipes `key` on every outcome
  if (!replica) return std::unexpected(Failure("Replica locked or unavailable"));
  if (!text::register_sql_functions(replica->db())) return std::unexpected(Failure("Replica locked or unavailable"));
  return std::move(*replica);
}

// Handles one request line; gives true when the run should end (after close).
std::expected<bool, Failure> serve(std::string_view line, const std::string& owner, Replica& replica) {
  auto request = decode_request(line);
  if (!request) {
    if (auto r = send(invalid_request_line()); !r) return std::unexpected(r.error());
    return false;
  }
  if (request->id.empty() || request->id.size() > kMaxIdBytes || request->owner != owner) {
    if (auto r = send(invalid_owner_or_id_line()); !r) return std::unexpected(r.error());
    return false;
  }
  if (request->action.command == Command::close) {
    if (auto r = send(closed_line(request->id, owner)); !r) return std::unexpected(r.error());
    return true;
  }
  auto result = handlers().run(request->action.command, replica, request->action.fields);
  auto reply = result ? success_line(request->id, owner, std::move(*result))
                      : failure_line(request->id, owner, result.error());
  if (auto r = send(std::move(reply)); !r) return std::unexpected(r.error());
  return false;
}

std::expected<void, Failure> run(int argc, char** argv) {
  if (argc < 2) return std::unexpected(Failure("Missing native database path"));
  if (argc > 2) return std::unexpected(Failure("Unexpected argument"));
  const std::string path = argv[1];

  LineReader reader(STDIN_FILENO);
  std::string owner;
  auto replica = handshake(path, reader, owner);
  if (!replica) return std::unexpected(replica.error());
  if (auto r = send(ready_line(owner)); !r) return r;
  sqlite::release_idle_locked_pages();

  for (;;) {
    SecretBytes line;
    LineStatus status = reader.next(line);
    if (status == LineStatus::EndOfInput) return {};
    if (status != LineStatus::Line) return line_failure(status);
    auto done = serve(line.text(), owner, *replica);
    // Memory the request freed is unlocked once, after its answer went out.
    sqlite::release_idle_locked_pages();
    if (!done) return std::unexpected(done.error());
    if (*done) return {};
  }
}

}  // namespace
}  // namespace ostrel::worker

int main(int argc, char** argv) {
  // A closed standard output must show as a write failure, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  // The worker needs OpenSSL's built-in algorithms only; starting it with
  // nothing else keeps each short-lived start cheaper.
  ostrel::crypto::start_for_short_run();
  auto result = ostrel::worker::run(argc, argv);
  if (!result) {
    (void)!::write(STDERR_FILENO, ostrel::worker::kClosedLine, sizeof ostrel::worker::kClosedLine - 1);
    return 1;
  }
  return 0;
}
