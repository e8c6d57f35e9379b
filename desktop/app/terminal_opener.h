// The terminal opener: runs a launcher script in a new window of the
// desktop's terminal, for sign-ins that the owner finishes there. The
// program uses the desktop's terminal emulator; tests use an opener that
// records the launcher. A program without an opener opens nothing and says
// so.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace ostrel::app {

class TerminalOpener {
 public:
  virtual ~TerminalOpener() = default;
  // Hands the launcher to the terminal and returns without waiting for the
  // window to close; a failure text when it could not be handed over.
  virtual std::expected<void, std::string> open(const std::filesystem::path& launcher) = 0;
};

}  // namespace ostrel::app
