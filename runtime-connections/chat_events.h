// One event of a streamed chat answer read for the few things the chat
// uses: whether it carries an error, its usage object and the text and tool
// calls of its choices. The event's JSON is scanned once, never built into a
// document; it is taken or refused exactly as `json::parse_strict` would
// (duplicate keys and nesting past `json::kMaxDepth` included), and what it
// says is what the chat would read from that document.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::runtimes::local {

struct ChatEvent {
  bool error = false;                     // an "error" member that is not null
  std::optional<std::string_view> usage;  // the JSON text of a "usage" object
  std::string_view content;               // the text of every choice, in order
  bool tool_calls = false;                // a choice asks for a tool
};

// Reads events one after another into buffers it keeps; an event points
// into its text and those buffers, which stay valid until the next `read`.
class ChatEvents {
 public:
  ChatEvents();
  ~ChatEvents();
  ChatEvents(ChatEvents&&) noexcept;
  ChatEvents& operator=(ChatEvents&&) noexcept;

  // The event in `text`, or nothing when `text` is not strict JSON.
  std::optional<ChatEvent> read(std::string_view text);

 private:
  class Sax;
  std::unique_ptr<Sax> sax_;
};

}  // namespace ostrel::runtimes::local
