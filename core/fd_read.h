// Reading a whole buffer from a file descriptor that is already open.
#pragma once

#include <cstddef>
#include <string>

namespace ostrel {

// Reads into `into` until it is full, the file ends or a read fails, and
// returns how many bytes it holds now (the rest of `into` is left as it was).
std::size_t read_into(int fd, std::string& into);

}  // namespace ostrel
