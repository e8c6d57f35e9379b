#include "desktop/assistant/local_assistant/ollama_chat.h"

#include <algorithm>
#include <atomic>
#include <spdlog/spdlog.h>

namespace ostrel::local_assistant {

namespace local = runtimes::local;
using json::Json;

Result<ChatLine> parse_chat_line(std::string_view line) {
  auto value = json::parse_strict(line);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return std::unexpected(std::string("invalid type: expected struct OllamaChatResponse"));
  auto done = value->find("done");
  if (done == value->end()) return std::unexpected(std::string("missing field `done`"));
  if (!done->is_boolean()) return std::unexpected(std::string("invalid type: `done` is not a boolean"));
  ChatLine out;
  out.done = done->get<bool>();
  auto message = value->find("message");
  if (message != value->end() && !message->is_null()) {
    if (!message->is_object()) return std::unexpected(std::string("invalid type: expected struct OllamaChatMessage"));
    auto role = message->find("role");
    auto content = message->find("content");
    if (role == message->end()) return std::unexpected(std::string("missing field `role`"));
    if (content == message->end()) return std::unexpected(std::string("missing field `content`"));
    if (!role->is_string() || !content->is_string()) {
      return std::unexpected(std::string("invalid type: expected a string"));
    }
    out.content = content->get<std::string>();
  }
  return out;
}

std::optional<std::string> LineSplitter::next_line() {
  auto feed = buffer_.find('\n');
  if (feed == std::string::npos) return std::nullopt;
  std::string line = local::lossy_utf8(std::string_view(buffer_).substr(0, feed));
  buffer_.erase(0, feed + 1);
  return std::string(local::trim_white_space(line));
}

std::string chat_request_body(const std::string& model, const std::vector<ChatMessage>& messages) {
  std::string out;
  json::OrderedWriter w(out);
  w.begin_object().key("model").string(model).key("messages").begin_array();
  for (const auto& m : messages) w.begin_object().key("role").string(m.role).key("content").string(m.content).end_object();
  w.end_array().key("stream").value(Json(true)).end_object();
  return out;
}

std::string status_text(std::uint16_t status) {
  static const std::pair<std::uint16_t, const char*> kReasons[] = {
      {200, "OK"}, {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {408, "Request Timeout"}, {413, "Payload Too Large"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
  };
  std::string out = std::to_string(status);
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return out + " " + reason;
  }
  return out;
}

boost::asio::awaitable<Result<std::string>> query_ollama_chat_stream(
    const local::Endpoint& endpoint, const local::LocalWaits& waits, const std::string& model,
    const std::vector<ChatMessage>& messages, const std::function<void(const std::string&)>& on_piece) {
  static const std::atomic<bool> kNeverCancelled{false};
  const auto whole = local::Clock::now() + waits.ollama_chat_whole;
  auto soon = [&](std::chrono::milliseconds wait) { return std::min(whole, local::Clock::now() + wait); };

  spdlog::info("Asking Ollama Chat ({}) with streaming...", model);
  const std::string body = chat_request_body(model, messages);
  const std::string_view method = "POST", path = "/api/chat";
  auto response = co_await local::request(endpoint, soon(waits.ollama_chat_idle), method, path, kNeverCancelled, body);
  if (!response) {
    spdlog::info("Ollama connection error: {}", response.error());
    // Connected and asked, but no head within the limit: a slow start.
    if (response.error() == local::kTimedOutText) co_return std::unexpected(std::string(kSlowStartText));
    co_return std::unexpected(kConnectFailedText + response.error());
  }
  if (response->status < 200 || response->status > 299) {
    auto text = co_await response->body(soon(waits.ollama_chat_idle), kNeverCancelled);
    std::string shown = text ? *text : std::string(kUnknownErrorText);
    spdlog::info("Ollama API error: {} - {}", status_text(response->status), shown);
    co_return std::unexpected(kApiErrorText + status_text(response->status) + " - " + shown);
  }

  std::string answer;
  LineSplitter lines;
  for (;;) {
    auto piece = co_await response->next(soon(waits.ollama_chat_idle), kNeverCancelled);
    if (!piece) co_return std::unexpected(kStreamErrorText + piece.error());
    if (!*piece) co_return answer;  // ended without a finished line
    lines.append(**piece);
    while (auto line = lines.next_line()) {
      if (line->empty()) continue;
      auto read = parse_chat_line(*line);
      if (!read) {
        spdlog::info("Failed to parse chunk: {} - Line: {}", read.error(), *line);
        continue;
      }
      if (read->content) {
        answer += *read->content;
        on_piece(*read->content);
      }
      if (read->done) {
        spdlog::info("Stream complete.");
        co_return answer;
      }
    }
    if (answer.size() + lines.pending() > kMaxAnswerBytes) {
      co_return std::unexpected(kStreamErrorText + std::string(local::kTooLargeText));
    }
  }
}

}  // namespace ostrel::local_assistant
