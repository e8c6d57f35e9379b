#include "core/process.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/bytes.h"

extern char** environ;

namespace ostrel::process {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Appends to `text`, wiping the old buffer whenever it has to grow, so that
// no copy of the output is left behind in freed memory.
void append_wiping(std::string& text, const char* data, std::size_t size) {
  if (text.size() + size > text.capacity()) {
    std::string grown;
    grown.reserve(std::max(text.size() + size, text.capacity() * 2));
    grown.append(text);
    wipe(text);
    text = std::move(grown);
  }
  text.append(data, size);
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

std::expected<Child, std::string> Child::spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return std::unexpected(std::string("no program given"));
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]); ::close(in[1]);
    return std::unexpected(std::string(std::strerror(errno)));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]); ::close(in[1]); ::close(out[0]); ::close(out[1]);
    return std::unexpected(std::string(std::strerror(errno)));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  if (options.discard_stdout) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  }
  if (options.discard_stderr) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  }
  if (options.working_directory) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_directory->c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.new_process_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : options.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]); ::close(out[0]); ::close(err[0]);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  // A child that exits early must not kill us with SIGPIPE on write.
  std::signal(SIGPIPE, SIG_IGN);
  // Our end of the child's input never blocks: a write takes only what the
  // pipe has room for, so a child that stops reading cannot hold a writer
  // past its deadline. The child's end stays blocking.
  if (int flags = ::fcntl(in[1], F_GETFL); flags < 0 || ::fcntl(in[1], F_SETFL, flags | O_NONBLOCK) != 0) {
    int error = errno;
    ::close(in[1]); ::close(out[0]); ::close(err[0]);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::string(std::strerror(error)));
  }

  Child child;
  child.pid_ = pid;
  child.stdin_fd_ = in[1];
  child.stdout_fd_ = out[0];
  child.stderr_fd_ = err[0];
  if (options.discard_stderr) close_fd(child.stderr_fd_);
  if (options.discard_stdout) close_fd(child.stdout_fd_);
  child.stderr_limit_ = options.stderr_limit;
  child.group_ = options.new_process_group ? pid : -1;
  return child;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill();
    close_all();
    pid_ = std::exchange(other.pid_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
    exited_ = other.exited_;
    status_ = other.status_;
    wipe(out_);
    out_ = std::move(other.out_);
    out_scan_ = other.out_scan_;
    stdout_failed_ = std::exchange(other.stdout_failed_, false);
    sink_ = std::exchange(other.sink_, nullptr);
    sink_limit_ = other.sink_limit_;
    wipe(stderr_);
    stderr_ = std::move(other.stderr_);
    stderr_limit_ = other.stderr_limit_;
    group_ = std::exchange(other.group_, -1);
  }
  return *this;
}

Child::~Child() {
  kill();
  close_all();
  wipe(out_);
  wipe(stderr_);
}

void Child::close_all() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

void Child::close_stdin() { close_fd(stdin_fd_); }

// Waits up to `timeout_ms` for output (and for room on stdin when asked),
// reading whatever arrives. Returns true when stdin can take more bytes.
bool Child::pump(int timeout_ms, bool want_stdin) {
  pollfd fds[3];
  int n = 0;
  int out_i = -1, err_i = -1, in_i = -1;
  if (stdout_fd_ >= 0) { out_i = n; fds[n++] = {stdout_fd_, POLLIN, 0}; }
  if (stderr_fd_ >= 0) { err_i = n; fds[n++] = {stderr_fd_, POLLIN, 0}; }
  if (want_stdin && stdin_fd_ >= 0) { in_i = n; fds[n++] = {stdin_fd_, POLLOUT, 0}; }
  if (n == 0) return false;
  int rc = ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
  if (rc <= 0) return false;
  char buffer[kReadChunk];
  if (out_i >= 0 && fds[out_i].revents) {
    std::size_t want = sizeof buffer;
    if (sink_ != nullptr) want = std::min(want, sink_limit_ > sink_->size() ? sink_limit_ - sink_->size() : 0);
    ssize_t got = want == 0 ? -1 : ::read(stdout_fd_, buffer, want);
    if (got > 0) {
      if (sink_ != nullptr) sink_->append(buffer, static_cast<std::size_t>(got));
      else append_wiping(out_, buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      close_fd(stdout_fd_);
    } else if (want > 0 && errno != EINTR && errno != EAGAIN) {
      stdout_failed_ = true;
      close_fd(stdout_fd_);
    }
    wipe(buffer, sizeof buffer);
  }
  if (err_i >= 0 && fds[err_i].revents) {
    ssize_t got = ::read(stderr_fd_, buffer, sizeof buffer);
    if (got > 0) {
      std::size_t room = stderr_limit_ > stderr_.size() ? stderr_limit_ - stderr_.size() : 0;
      append_wiping(stderr_, buffer, std::min(room, static_cast<std::size_t>(got)));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      close_fd(stderr_fd_);
    }
    wipe(buffer, sizeof buffer);
  }
  return in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP));
}

std::expected<void, std::string> Child::write_stdin(std::string_view data, Clock::time_point deadline) {
  if (stdin_fd_ < 0) return std::unexpected(std::string("standard input is closed"));
  auto written = write_all(data, deadline);
  if (written) return {};
  if (written.error() == ETIMEDOUT) return std::unexpected(std::string("timed out writing to the child"));
  return std::unexpected(std::string(std::strerror(written.error())));
}

std::expected<void, int> Child::write_all(std::string_view data, Clock::time_point deadline) {
  auto wrote = write_some(data, deadline);
  if (!wrote) return std::unexpected(wrote.error());
  if (*wrote < data.size()) return std::unexpected(ETIMEDOUT);
  return {};
}

std::expected<std::size_t, int> Child::write_some(std::string_view data, Clock::time_point deadline) {
  if (stdin_fd_ < 0) return std::unexpected(EBADF);
  std::size_t done = 0;
  while (done < data.size()) {
    int left = remaining_ms(deadline);
    if (left == 0) break;
    if (!pump(left, true)) continue;
    ssize_t wrote = ::write(stdin_fd_, data.data() + done, std::min<std::size_t>(data.size() - done, 65536));
    if (wrote < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(errno);
    }
    if (wrote == 0) return std::unexpected(EIO);
    done += static_cast<std::size_t>(wrote);
  }
  return done;
}

LineRead Child::read_line(std::size_t max_bytes, Clock::time_point deadline) {
  for (;;) {
    if (auto kept = kept_line(max_bytes)) return std::move(*kept);
    int left = remaining_ms(deadline);
    if (left == 0) return {LineStatus::TimedOut, {}};
    pump(left, false);
  }
}

LineRead Child::read_ready_line(std::size_t max_bytes) {
  for (;;) {
    if (auto kept = kept_line(max_bytes)) return std::move(*kept);
    pollfd ready{stdout_fd_, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return {LineStatus::TimedOut, {}};
    pump(0, false);
  }
}

std::optional<LineRead> Child::kept_line(std::size_t max_bytes) {
  auto nl = out_.find('\n', out_scan_);
  if (nl != std::string::npos) {
    if (nl + 1 > max_bytes) return LineRead{LineStatus::TooLong, {}};
    std::string line = out_.substr(0, nl + 1);
    // Shift the rest down, then wipe the bytes the shift left past the end.
    const std::size_t had = out_.size();
    out_.erase(0, nl + 1);
    wipe(out_.data() + out_.size(), had - out_.size());
    out_scan_ = 0;
    return LineRead{LineStatus::Line, std::move(line)};
  }
  out_scan_ = out_.size();
  if (out_.size() >= max_bytes) return LineRead{LineStatus::TooLong, {}};
  if (stdout_fd_ < 0) {
    std::string rest = std::move(out_);
    out_.clear();
    out_scan_ = 0;
    return LineRead{LineStatus::EndOfOutput, std::move(rest)};
  }
  return std::nullopt;
}

OutputRead Child::read_to_end(std::size_t max_bytes, Clock::time_point deadline) {
  OutputRead read{OutputStatus::Complete, {}};
  read.output.append(out_.data(), out_.size());
  wipe(out_);
  out_scan_ = 0;
  // One byte beyond the limit is enough to tell that the output is too large.
  std::size_t limit = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
  sink_ = &read.output;
  sink_limit_ = limit;
  for (;;) {
    if (read.output.size() > max_bytes) {
      read.status = OutputStatus::TooLarge;
      break;
    }
    if (stdout_fd_ < 0) {
      read.status = stdout_failed_ ? OutputStatus::Failed : OutputStatus::Complete;
      break;
    }
    int left = remaining_ms(deadline);
    if (left == 0) {
      read.status = OutputStatus::TimedOut;
      break;
    }
    pump(left, false);
  }
  sink_ = nullptr;
  if (read.status != OutputStatus::Complete) read.output.clear();
  return read;
}

void Child::exchange(Exchange& e, std::chrono::milliseconds wait) {
  if (e.input.empty()) close_stdin();
  int timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 60'000));
  sink_ = &e.output;
  sink_limit_ = e.output_limit;
  bool writable = stdout_fd_ >= 0 || stdin_fd_ >= 0 ? pump(timeout, stdin_fd_ >= 0) : false;
  sink_ = nullptr;
  if (writable) {
    ssize_t wrote = ::write(stdin_fd_, e.input.data(), std::min<std::size_t>(e.input.size(), 65536));
    if (wrote > 0) {
      e.input.remove_prefix(static_cast<std::size_t>(wrote));
    } else if (wrote < 0 && errno != EINTR && errno != EAGAIN) {
      e.input = {};  // the child stopped reading its input
      e.input_failed = true;
    }
    if (e.input.empty()) close_stdin();
  }
  if (stdout_fd_ >= 0 && e.output.size() >= e.output_limit) close_fd(stdout_fd_);
  if (stdout_failed_) e.output_failed = true;
}

std::expected<std::optional<int>, std::string> Child::try_wait() {
  if (pid_ < 0) {
    if (exited_) return std::optional<int>(status_);
    return std::unexpected(std::string("no child"));
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (r == 0) return std::optional<int>();
  pid_ = -1;
  exited_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return std::optional<int>(status_);
}

std::expected<std::optional<int>, std::string> Child::wait_until(Clock::time_point deadline) {
  if (pid_ < 0) {
    if (exited_) return std::optional<int>(status_);
    return std::unexpected(std::string("no child"));
  }
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Collect what the child wrote just before it ended.
      for (int i = 0; i < 20 && (stdout_fd_ >= 0 || stderr_fd_ >= 0); ++i) pump(10, false);
      return std::optional<int>(status_);
    }
    if (r < 0 && errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
    if (remaining_ms(deadline) == 0) return std::optional<int>();
    // Keep draining so a child blocked on a full pipe can finish.
    if (!pump(10, false)) ::usleep(2000);
  }
}

std::expected<int, std::string> Child::wait(Clock::time_point deadline) {
  auto ended = wait_until(deadline);
  if (!ended) return std::unexpected(ended.error());
  if (ended->has_value()) return **ended;
  kill();
  return std::unexpected(std::string("timed out waiting for the child"));
}

void Child::kill_group() {
  if (group_ > 0) ::kill(-group_, SIGKILL);
  kill();
}

void Child::kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exited_ = true;
  status_ = 128 + SIGKILL;
  pid_ = -1;
}

}  // namespace ostrel::process
