// The desktop's terminal as the program's terminal opener: the launcher
// runs as `x-terminal-emulator -e <launcher>` in a session of its own, so
// that the window outlives neither the command nor depends on the program.
// The command returns once the terminal has been handed the launcher.
#pragma once

#include <filesystem>

#include "desktop/app/terminal_opener.h"

namespace ostrel::runtime_install {

inline constexpr char kTerminalEmulator[] = "/usr/bin/x-terminal-emulator";

class TerminalEmulator : public app::TerminalOpener {
 public:
  explicit TerminalEmulator(std::filesystem::path program = kTerminalEmulator) : program_(std::move(program)) {}

  std::expected<void, std::string> open(const std::filesystem::path& launcher) override;

 private:
  std::filesystem::path program_;
};

}  // namespace ostrel::runtime_install
