#include "desktop/peers/ostrel_messages/agent_modes.h"

#include "msg/proto/ids.h"

namespace ostrel::ostrel_messages {

std::string_view mode_name(AgentMode mode) {
  switch (mode) {
    case AgentMode::Ask: return "ask";
    case AgentMode::Auto: return "auto";
    case AgentMode::Off: break;
  }
  return "off";
}

std::optional<AgentMode> mode_of(std::string_view name) {
  if (name == "off") return AgentMode::Off;
  if (name == "ask") return AgentMode::Ask;
  if (name == "auto") return AgentMode::Auto;
  return std::nullopt;
}

Bytes encode_modes(const AgentModes& modes) {
  msg::Writer writer;
  writer.u8(1);
  writer.u32(static_cast<std::uint32_t>(modes.size()));
  for (const auto& [handle, mode] : modes) {
    writer.str(handle);
    writer.u8(static_cast<std::uint8_t>(mode));
  }
  return writer.take();
}

msg::Decoded<AgentModes> decode_modes(ByteView plaintext) {
  msg::Reader reader(plaintext);
  auto version = reader.u8();
  if (!version) return std::unexpected(version.error());
  if (*version != 1) return std::unexpected(msg::DecodeError::version(*version));
  auto count = reader.u32();
  if (!count) return std::unexpected(count.error());
  if (*count > kMaxAgentModes) return std::unexpected(msg::DecodeError::too_long("modes"));
  AgentModes modes;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto handle = msg::Handle::get(reader);
    if (!handle) return std::unexpected(handle.error());
    auto mode = reader.u8();
    if (!mode) return std::unexpected(mode.error());
    modes[handle->text()] = *mode > 2 ? AgentMode::Off : static_cast<AgentMode>(*mode);
  }
  if (reader.remaining() != 0) return std::unexpected(msg::DecodeError::trailing());
  return modes;
}

}  // namespace ostrel::ostrel_messages
