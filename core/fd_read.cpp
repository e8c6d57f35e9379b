#include "core/fd_read.h"

#include <unistd.h>

namespace ostrel {

std::size_t read_into(int fd, std::string& into) {
  std::size_t got = 0;
  while (got < into.size()) {
    ssize_t n = ::read(fd, into.data() + got, into.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace ostrel
