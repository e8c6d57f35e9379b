// One streamed request to the Ollama server's own chat interface: POST
// /api/chat with {"model", "messages", "stream": true}, answered with one
// JSON object per line ({"message": {"role", "content"}, "done": bool}).
// Each line that carries a message is handed to `on_piece` as it arrives;
// the answer is all pieces joined, up to the line whose `done` is true (or
// the end of the body). Lines that do not read are skipped. The connection
// is bounded by the loopback client's connect limit; the wait for the
// answer to begin, like each later wait for more bytes, by the chat's idle
// limit, because a model loaded cold on a computer without a graphics card
// can take minutes before its first byte; the whole request by the chat's
// whole limit of `LocalWaits`. A server that refuses the connection fails
// at once as a connection failure; one that accepted the question but has
// not begun its answer in time fails with `kSlowStartText`. The answer is
// bounded by `kMaxAnswerBytes` (8 MiB), far beyond any chat answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "runtime-connections/local_waits.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::local_assistant {

template <typename T>
using Result = std::expected<T, std::string>;

inline constexpr char kConnectFailedText[] = "Failed to connect to Ollama: ";
inline constexpr char kApiErrorText[] = "Ollama API Error: ";
inline constexpr char kStreamErrorText[] = "Stream error: ";
inline constexpr char kUnknownErrorText[] = "Unknown error";
inline constexpr char kSlowStartText[] =
    "Ollama took the question but did not begin its answer in time. The model may still be loading: try again in a "
    "moment.";
inline constexpr std::size_t kMaxAnswerBytes = 8'388'608;

struct ChatMessage {
  std::string role;
  std::string content;
};

// One line of the reply, read.
struct ChatLine {
  std::optional<std::string> content;  // the message's content, when the line carries one
  bool done = false;
};

// Reads one trimmed reply line; the failure is the reader's reason.
Result<ChatLine> parse_chat_line(std::string_view line);

// Cuts a byte stream into lines at line feeds; each line is decoded as
// UTF-8 (invalid parts replaced) and trimmed. Bytes after the last line
// feed wait for more.
class LineSplitter {
 public:
  void append(std::string_view bytes) { buffer_.append(bytes); }
  std::optional<std::string> next_line();
  std::size_t pending() const { return buffer_.size(); }

 private:
  std::string buffer_;
};

// The request body, with its members in the wire order.
std::string chat_request_body(const std::string& model, const std::vector<ChatMessage>& messages);

// "404 Not Found".
std::string status_text(std::uint16_t status);

boost::asio::awaitable<Result<std::string>> query_ollama_chat_stream(
    const runtimes::local::Endpoint& endpoint, const runtimes::local::LocalWaits& waits, const std::string& model,
    const std::vector<ChatMessage>& messages, const std::function<void(const std::string&)>& on_piece);

}  // namespace ostrel::local_assistant
