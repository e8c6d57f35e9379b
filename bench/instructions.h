// The instructions the calling thread retires in user space between
// start() and stop(), from the processor's own counter (perf_event_open),
// so that a benchmark's figure says what its code did and not only how busy
// the machine was. Where the kernel or the machine offers no such counter
// (no PMU in a virtual machine, perf_event_paranoid above 2), count() says
// why instead.
#pragma once

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>

namespace ostrel::bench {

class InstructionCounter {
 public:
  InstructionCounter() {
    perf_event_attr attributes;
    std::memset(&attributes, 0, sizeof attributes);
    attributes.type = PERF_TYPE_HARDWARE;
    attributes.size = sizeof attributes;
    attributes.config = PERF_COUNT_HW_INSTRUCTIONS;
    attributes.disabled = 1;
    attributes.exclude_kernel = 1;
    attributes.exclude_hv = 1;
    // This thread alone, on any processor: the servers a benchmark talks to
    // run on threads of their own and are not counted.
    fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attributes, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
    if (fd_ < 0) why_not_ = std::string("perf_event_open: ") + std::strerror(errno);
  }
  ~InstructionCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  InstructionCounter(const InstructionCounter&) = delete;
  InstructionCounter& operator=(const InstructionCounter&) = delete;

  void start() {
    if (fd_ < 0) return;
    ::ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
    ::ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
  }
  void stop() {
    if (fd_ >= 0) ::ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
  }
  // The instructions between the last start() and stop(), or why none
  // were counted.
  std::expected<std::uint64_t, std::string> count() const {
    if (fd_ < 0) return std::unexpected(why_not_);
    std::uint64_t value = 0;
    if (::read(fd_, &value, sizeof value) != static_cast<ssize_t>(sizeof value))
      return std::unexpected(std::string("reading the counter: ") + std::strerror(errno));
    return value;
  }

 private:
  int fd_ = -1;
  std::string why_not_;
};

}  // namespace ostrel::bench
