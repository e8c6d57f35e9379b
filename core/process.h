// Child processes, the one way the system starts another program.
//
// A child is started with posix_spawn from an argv (never through a shell)
// and an explicit environment (empty unless the caller lists variables). Its
// standard input, output and error are pipes. Output is read as bounded
// lines against a deadline; standard error is kept only up to a small bound.
// Dropping a `Child` that is still running kills it and reaps it.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "core/bytes.h"

namespace ostrel::process {

using Clock = std::chrono::steady_clock;

struct SpawnOptions {
  std::vector<std::string> argv;          // argv[0] is the program path
  std::vector<std::string> environment;   // "NAME=value" entries; nothing else is passed
  std::optional<std::string> working_directory;
  std::size_t stderr_limit = 64 * 1024;   // bytes of standard error kept
  // Makes the child the leader of a new process group (group id = its pid),
  // so that everything it starts can be ended together.
  bool new_process_group = false;
  // Sends standard error to the null device instead of keeping it.
  bool discard_stderr = false;
  // Sends standard output to the null device; nothing is read from the child.
  bool discard_stdout = false;
};

enum class LineStatus { Line, EndOfOutput, TooLong, TimedOut, Failed };

struct LineRead {
  LineStatus status;
  std::string line;  // with its newline when status is Line
};

enum class OutputStatus { Complete, TooLarge, TimedOut, Failed };

struct OutputRead {
  OutputStatus status;
  SecretBytes output;  // the whole output when status is Complete
};

// Input going in and output coming out at the same time, step by step, for
// callers that check their own clock and flags between steps.
struct Exchange {
  std::string_view input;        // what is still to be written
  SecretBytes output;            // what was read so far
  std::size_t output_limit = 0;  // reading stops once the output holds this many bytes
  bool output_failed = false;    // reading stopped on an error
  bool input_failed = false;     // writing stopped on an error (the child closed its input)
};

// The program's own environment as "NAME=value" entries, for the children
// that are to inherit it.
std::vector<std::string> current_environment();

class Child {
 public:
  static std::expected<Child, std::string> spawn(const SpawnOptions& options);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // Writes everything before the deadline, reading output meanwhile so that
  // a child writing a lot cannot block us.
  std::expected<void, std::string> write_stdin(std::string_view data, Clock::time_point deadline);
  // The same, with the reason as an errno value: ETIMEDOUT when the deadline
  // passed first, EPIPE when the child no longer reads its input.
  std::expected<void, int> write_all(std::string_view data, Clock::time_point deadline);
  // Writes what the child takes of `data` before the deadline, reading
  // output meanwhile: how many bytes it took (fewer than all once the
  // deadline passed), or the reason as write_all gives it.
  std::expected<std::size_t, int> write_some(std::string_view data, Clock::time_point deadline);
  void close_stdin();

  // One line of at most `max_bytes` bytes including its newline. A line
  // without a newline at the end of output counts as EndOfOutput with the
  // partial text in `line`.
  LineRead read_line(std::size_t max_bytes, Clock::time_point deadline);

  // The next line already kept or readable now, without waiting for more:
  // TimedOut when no whole line is there yet.
  LineRead read_ready_line(std::size_t max_bytes);
  // Whether output was read that no line handed out yet: after a read that
  // gave no line, a line the child has begun and not ended.
  bool holds_output() const { return !out_.empty(); }

  // The rest of the output up to its end, into a buffer that is wiped when
  // released. More than `max_bytes` bytes give TooLarge; at most one byte
  // beyond the limit is ever read.
  OutputRead read_to_end(std::size_t max_bytes, Clock::time_point deadline);

  // One step of an exchange, waiting at most `wait` for the pipes: writes
  // what the input pipe takes and reads what output is there. The input is
  // closed once it is all written or the child stops reading it; the output
  // is closed at its end, on an error or once the limit is reached.
  void exchange(Exchange& exchange, std::chrono::milliseconds wait);
  // Whether an exchange still has input to write or output to read.
  bool exchanging() const { return stdin_fd_ >= 0 || stdout_fd_ >= 0; }

  // Whether the child has ended, without waiting and without killing it:
  // its exit status (128 + signal number when killed), or nothing while it
  // runs.
  std::expected<std::optional<int>, std::string> try_wait();

  // Waits for the exit; kills the child when the deadline passes first.
  // Gives the exit status, or 128 + signal number for a killed child.
  std::expected<int, std::string> wait(Clock::time_point deadline);

  // Waits for the exit until the deadline, reading the child's output
  // meanwhile; a child still running then is left running (nothing).
  std::expected<std::optional<int>, std::string> wait_until(Clock::time_point deadline);

  void kill();

  // Kills every process of the child's group (see `new_process_group`),
  // then the child itself.
  void kill_group();

  // What the child wrote to standard error, up to the limit.
  const std::string& stderr_text() const { return stderr_; }

 private:
  Child() = default;
  bool pump(int timeout_ms, bool want_stdin);
  // A whole line kept from earlier reads, or the end of output; nothing
  // when more must be read.
  std::optional<LineRead> kept_line(std::size_t max_bytes);
  void close_all();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string out_;       // output read but not yet handed out as lines
  std::size_t out_scan_ = 0;
  bool stdout_failed_ = false;
  SecretBytes* sink_ = nullptr;  // where output goes while read_to_end runs
  std::size_t sink_limit_ = 0;
  std::string stderr_;
  std::size_t stderr_limit_ = 0;
  pid_t group_ = -1;
};

}  // namespace ostrel::process
