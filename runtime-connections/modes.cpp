#include "runtime-connections/modes.h"

namespace ostrel::runtimes {

namespace {

struct Named {
  ChatMode::Value value;
  std::string_view text;
};

constexpr Named kModes[] = {
    {ChatMode::Agent, "agent"}, {ChatMode::Ask, "ask"},     {ChatMode::Plan, "plan"},
    {ChatMode::Inbox, "inbox"}, {ChatMode::Build, "build"},
};

}  // namespace

std::expected<ChatMode, std::string> ChatMode::parse(std::optional<std::string_view> text) {
  if (!text) return ChatMode(Agent);
  for (const auto& m : kModes) {
    if (m.text == *text) return ChatMode(m.value);
  }
  return std::unexpected(std::string(kUnsupportedChatModeText));
}

std::string_view ChatMode::text() const {
  for (const auto& m : kModes) {
    if (m.value == value_) return m.text;
  }
  return "agent";
}

}  // namespace ostrel::runtimes
