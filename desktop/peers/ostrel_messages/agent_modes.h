// How far the owner's agent may act for each contact, and the stored form
// of those settings (named record "agent-modes"). A contact without an
// entry is off; only ask and auto are ever kept in the map.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "msg/proto/codec.h"

namespace ostrel::ostrel_messages {

enum class AgentMode : std::uint8_t { Off = 0, Ask = 1, Auto = 2 };

inline constexpr std::size_t kMaxAgentModes = 100'000;

// Handle text to mode, in handle byte order.
using AgentModes = std::map<std::string, AgentMode>;

// "off", "ask", "auto".
std::string_view mode_name(AgentMode mode);
std::optional<AgentMode> mode_of(std::string_view name);

Bytes encode_modes(const AgentModes& modes);
// A mode byte above 2 reads as off; a handle named twice keeps the later entry.
msg::Decoded<AgentModes> decode_modes(ByteView plaintext);

}  // namespace ostrel::ostrel_messages
