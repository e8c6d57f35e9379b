#include "desktop/replies/computer_input/shortcuts.h"

namespace ostrel::computer_input {

std::optional<Shortcut> Shortcut::parse(std::string_view text) {
  for (const Shortcut& s : kShortcuts) {
    if (s.text == text) return s;
  }
  return std::nullopt;
}

std::optional<int> parse_trigger_key(std::string_view text) {
  for (int i = 0; i < static_cast<int>(std::size(kTriggerKeys)); ++i) {
    if (kTriggerKeys[i].text == text) return i;
  }
  return std::nullopt;
}

}  // namespace ostrel::computer_input
