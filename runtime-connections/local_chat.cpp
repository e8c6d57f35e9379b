#include "runtime-connections/local_chat.h"

#include <utility>

#include "runtime-connections/local_servers.h"

namespace ostrel::runtimes::local {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kDataPrefix = "data:";
constexpr std::string_view kDoneMarker = "[DONE]";

bool ascii_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Text without ASCII white space at either end; built into its callers,
// which trim each line twice.
[[gnu::always_inline]] inline std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && ascii_white(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_white(text.back())) text.remove_suffix(1);
  return text;
}

// Empty, or beginning and ending in ASCII bytes (each a whole character).
bool ascii_ends(std::string_view text) {
  return text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80);
}

// Valid UTF-8 text without white space at either end. Most lines begin and
// end in ASCII, so ASCII white space is taken off directly; any other end
// goes the Unicode way.
std::string_view trim_text(std::string_view text) {
  text = trim_ascii(text);
  return ascii_ends(text) ? text : trim_white_space(text);
}

template <typename T>
Result<T> fail(const char* text) {
  return std::unexpected(std::string(text));
}

}  // namespace

Result<void> ChatReader::feed(std::string_view piece) {
  bytes_ += piece.size();
  if (bytes_ > kMaxReplyBytes) return fail<void>(kTooLargeText);
  // A line begun in an earlier piece is finished first; the lines after it
  // are read where they lie in the piece, and only an unfinished last line
  // is kept for the next.
  std::size_t start = 0;
  if (!pending_.empty()) {
    const std::size_t end = piece.find('\n');
    if (end == std::string_view::npos) {
      pending_.append(piece);
      return {};
    }
    pending_.append(piece.substr(0, end + 1));
    auto read = line(pending_);
    pending_.clear();
    if (!read) return read;
    start = end + 1;
  }
  // Every event ends in an empty line, which says nothing: a line feed at
  // once is stepped over without a search.
  while (start < piece.size()) {
    if (piece[start] == '\n') {
      ++start;
      continue;
    }
    const std::size_t end = piece.find('\n', start);
    if (end == std::string_view::npos) break;
    auto read = line(piece.substr(start, end + 1 - start));
    start = end + 1;
    if (!read) return read;
  }
  pending_.append(piece.substr(start));
  return {};
}

Result<void> ChatReader::line(std::string_view bytes) {
  // The empty line after each event says nothing.
  if (bytes == "\n" || bytes == "\r\n") return {};
  // An event's JSON that the strict reader takes is valid UTF-8; with only
  // ASCII around it, so is its line, which then needs no check of its own.
  // Any other line is checked, and decoded when it is not UTF-8, before
  // it is read.
  if (std::string_view text = trim_ascii(bytes); ascii_ends(text) && text.starts_with(kDataPrefix)) {
    std::string_view payload = trim_ascii(text.substr(kDataPrefix.size()));
    if (payload == kDoneMarker) {
      stream_ = true;
      return {};
    }
    if (ascii_ends(payload)) {
      if (auto e = events_.read(payload)) {
        stream_ = true;
        return take(*e);
      }
    }
  }
  std::string decoded;
  if (!valid_utf8(bytes)) {
    decoded = lossy_utf8(bytes);
    bytes = decoded;
  }
  std::string_view text = trim_text(bytes);
  if (text.starts_with(kDataPrefix)) {
    stream_ = true;
    std::string_view payload = trim_text(text.substr(kDataPrefix.size()));
    if (payload == kDoneMarker) return {};
    return event(payload);
  }
  // Event names, ids and comments of a stream mean nothing here.
  if (!text.empty() && !stream_) plain_.append(text);
  return {};
}

Result<void> ChatReader::finish() {
  if (stream_) return {};
  plain_.append(pending_);
  pending_.clear();
  return event(plain_);
}

Result<void> ChatReader::event(std::string_view text) {
  auto e = events_.read(text);
  if (!e) return fail<void>(kInvalidModelResponseText);
  return take(*e);
}

Result<void> ChatReader::take(const ChatEvent& e) {
  if (e.error) return fail<void>(kModelErrorText);
  if (e.usage) {
    // The usage object comes once, at the end of a stream.
    auto parsed = json::parse_strict(*e.usage);
    if (!parsed) return fail<void>(kInvalidModelResponseText);
    if (auto read = usage::TurnUsage::from_openai(*parsed)) usage_ = read;
  }
  tool_calls_ = tool_calls_ || e.tool_calls;
  if (e.content.empty()) return {};
  // A piece that joins the visible text as it is, when all before it was
  // given, goes out as it stands: an event's text is whole UTF-8
  // characters, so it starts on a character boundary.
  if (given_ == visible_.size() && visible_.append_plain(e.content)) {
    given_ += e.content.size();
    if (on_text_) on_text_(e.content);
    return {};
  }
  visible_.append(e.content);
  // The visible text may stay or shrink while reasoning or a partial tag
  // arrives; only what lies beyond what was given goes out.
  std::size_t size = visible_.size();
  if (size > given_ && visible_.boundary(given_)) {
    visible_.from(given_, piece_);
    given_ = size;
    if (on_text_) on_text_(piece_);
  }
  return {};
}

LocalReply ChatReader::reply() const {
  std::string text = visible_.text();
  return {usage_, std::string(trim_text(text)), tool_calls_};
}

asio::awaitable<Result<LocalReply>> chat(Endpoint endpoint, std::string model, std::vector<ChatMessage> messages,
                                         Clock::duration budget, const std::atomic<bool>& cancel,
                                         TextCallback on_text) {
  if (!valid_model(model)) co_return fail<LocalReply>(kChooseModelText);
  for (const auto& m : messages) {
    if (m.role != "user" && m.role != "assistant" && m.role != "system") {
      co_return fail<LocalReply>(kInvalidRequestText);
    }
  }
  Deadline deadline = Clock::now() + budget;

  // Text that is not UTF-8 cannot be written as JSON.
  json::Json list = json::Json::array();
  for (const auto& m : messages) {
    if (!valid_utf8(m.content)) co_return fail<LocalReply>(kCannotPrepareText);
    list.push_back({{"content", m.content}, {"role", m.role}});
  }
  // Canonical JSON writes the members in byte order: messages, model, stream.
  const std::string body = json::dump({{"messages", std::move(list)}, {"model", model}, {"stream", true}});

  const std::string_view method = "POST", path = "/v1/chat/completions";
  auto response = co_await request(endpoint, deadline, method, path, cancel, std::string_view(body));
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (response->status != 200) {
    auto refused = co_await response->body(deadline, cancel);
    co_return std::unexpected(server_error(response->status, refused ? *refused : std::string()));
  }

  ChatReader reader(std::move(on_text));
  while (true) {
    auto piece = co_await response->next_view(deadline, cancel);
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    if (!*piece) break;
    if (auto read = reader.feed(**piece); !read) co_return std::unexpected(std::move(read.error()));
  }
  if (auto read = reader.finish(); !read) co_return std::unexpected(std::move(read.error()));
  // A cancellation or time-out that came meanwhile wins over the answer.
  if (auto late = expired(deadline, cancel); !late) co_return std::unexpected(std::move(late.error()));
  LocalReply reply = reader.reply();
  if (reply.text.empty() && !reply.tool_calls) co_return fail<LocalReply>(kNoAnswerFromModelText);
  co_return reply;
}

std::string server_error(std::uint16_t status, std::string_view body) {
  std::string message;
  if (auto parsed = json::parse_strict(body); parsed && parsed->is_object()) {
    const json::Json* found = nullptr;
    if (auto error = parsed->find("error"); error != parsed->end()) {
      if (error->is_object()) {
        if (auto m = error->find("message"); m != error->end() && m->is_string()) found = &*m;
      } else if (error->is_string()) {
        found = &*error;
      }
    }
    if (found) {
      // Control characters out, then the first characters that remain.
      const auto& text = found->get_ref<const std::string&>();
      std::size_t kept = 0;
      for (std::size_t i = 0; i < text.size() && kept < kMaxServerMessageChars;) {
        std::size_t length = utf8_sequence_length(text, i);
        auto lead = static_cast<unsigned char>(text[i]);
        bool control = lead <= 0x1F || lead == 0x7F ||
                       (lead == 0xC2 && length == 2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F);
        if (!control) {
          message.append(text, i, length);
          ++kept;
        }
        i += length;
      }
    }
  }
  if (status == 404) return kModelMissingText;
  std::string opening = "The local model server could not answer (HTTP " + std::to_string(status);
  if (!message.empty()) return opening + "): " + message;
  return opening + ")";
}

}  // namespace ostrel::runtimes::local
