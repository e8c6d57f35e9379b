// The mode of one agent turn, as the turn request names it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::runtimes {

class ChatMode {
 public:
  enum Value { Agent, Ask, Plan, Inbox, Build };

  constexpr ChatMode(Value value = Agent) : value_(value) {}

  // No text is Agent; "agent", "ask", "plan", "inbox" and "build" (exact)
  // their mode; anything else is refused.
  static std::expected<ChatMode, std::string> parse(std::optional<std::string_view> text);

  constexpr Value value() const { return value_; }
  std::string_view text() const;
  friend constexpr bool operator==(ChatMode, ChatMode) = default;

 private:
  Value value_;
};

inline constexpr char kUnsupportedChatModeText[] = "Choose a supported chat mode";

}  // namespace ostrel::runtimes
