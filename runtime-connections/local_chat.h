// One chat completion with a local model server in the OpenAI style:
// "/v1/chat/completions", streamed, over the loopback client. The answer is
// read as server-sent events or, from a server that does not stream, as one
// plain JSON answer. Each new piece of visible text goes to the caller's
// callback as it arrives, with the model's reasoning between think tags
// left out. Every failure is one short sentence for the owner; nothing is
// retried.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "runtime-connections/chat_events.h"
#include "runtime-connections/loopback_http.h"
#include "runtime-connections/turn_usage.h"
#include "runtime-connections/visible_text.h"

namespace ostrel::runtimes::local {

inline constexpr char kChooseModelText[] = "Choose a local model from the list";
inline constexpr char kInvalidRequestText[] = "Invalid local model request";
inline constexpr char kCannotPrepareText[] = "Could not prepare the turn";
inline constexpr char kInvalidModelResponseText[] = "Invalid local model response";
inline constexpr char kModelErrorText[] = "The local model stopped with an error. Check the server window.";
inline constexpr char kNoAnswerFromModelText[] = "The local model returned no answer";
inline constexpr char kModelMissingText[] =
    "That local model is not available. Load or pull it in your server, then pick it again.";

// Bytes of a streamed answer a chat reads at most.
inline constexpr std::uint64_t kMaxReplyBytes = 2'000'000;
// Characters of a server's own error message shown at most.
inline constexpr std::size_t kMaxServerMessageChars = 160;

struct ChatMessage {
  std::string role;  // "user", "assistant" or "system"
  std::string content;
};

struct LocalReply {
  std::optional<usage::TurnUsage> usage;  // the last usage object the server sent
  std::string text;                      // the visible answer, trimmed; empty only with tool calls
  bool tool_calls = false;               // the model tried to call a tool
};

// Called with each new piece of visible text, in order, on the chat's task.
using TextCallback = std::function<void(std::string_view piece)>;

// The reader of a chat answer's body: pieces of bytes go in as they arrive,
// then the end. It keeps no more than the line being received, the visible
// text and, for an answer that is not an event stream, that answer.
class ChatReader {
 public:
  explicit ChatReader(TextCallback on_text) : on_text_(std::move(on_text)) {}

  Result<void> feed(std::string_view piece);
  // The end of the body: reads a plain answer; drops an unfinished last
  // line of an event stream.
  Result<void> finish();
  // What was read so far; `text` is the visible text trimmed at both ends.
  LocalReply reply() const;

 private:
  // One line with its line feed.
  Result<void> line(std::string_view bytes);
  Result<void> event(std::string_view text);
  // What a read event says.
  Result<void> take(const ChatEvent& event);

  TextCallback on_text_;
  ChatEvents events_;
  std::uint64_t bytes_ = 0;
  std::string pending_;  // bytes of a line still missing its line feed
  std::string plain_;
  bool stream_ = false;
  std::optional<usage::TurnUsage> usage_;
  bool tool_calls_ = false;
  VisibleText visible_;
  std::size_t given_ = 0;  // visible bytes already passed to the callback
  std::string piece_;      // the piece being passed, its buffer kept
};

// Arguments are copied into the chat, except `cancel`, which the caller
// keeps alive until the chat has finished and only ever sets.
boost::asio::awaitable<Result<LocalReply>> chat(Endpoint endpoint, std::string model, std::vector<ChatMessage> messages,
                                                Clock::duration budget, const std::atomic<bool>& cancel,
                                                TextCallback on_text);

// The sentence for a refused chat, from its status and body.
std::string server_error(std::uint16_t status, std::string_view body);

}  // namespace ostrel::runtimes::local
