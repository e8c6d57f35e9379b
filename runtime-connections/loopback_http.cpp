#include "runtime-connections/loopback_http.h"
#include "core/ascii.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace ostrel::runtimes::local {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// ---- address parsing ----

// Decodes one UTF-8 code point at `i`; invalid bytes count as themselves.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto byte = static_cast<unsigned char>(s[i]);
  std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
  if (i + length > s.size()) length = 1;
  char32_t cp = length == 1 ? byte : byte & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += length;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

constexpr char kReplacement[] = "\xEF\xBF\xBD";

struct Sequence {
  bool valid;
  std::size_t length;  // of the character, or of the maximal invalid part
};

// The UTF-8 sequence that starts at `i`, judged as Unicode's decoders do.
Sequence sequence_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return {true, 1};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {false, 1};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) return {false, k};
    unsigned char next = byte(i + k);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return {false, k};
  }
  return {true, length};
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  // Find the first and the end of the last code point that is not white space.
  std::size_t first = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t c = next_code_point(s, i);
    if (!is_white_space(c)) {
      if (first == s.size()) first = start;
      end = i;
    }
  }
  return first >= end ? std::string_view() : s.substr(first, end - first);
}

namespace {

template <typename T>
bool parse_decimal(std::string_view text, T& out, int base = 10) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// ---- socket steps with deadlines ----

Clock::duration left(Deadline deadline) {
  auto d = deadline - Clock::now();
  return d < Clock::duration::zero() ? Clock::duration::zero() : d;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Runs of ASCII, most of what a server sends, eight bytes at a time.
    std::uint64_t word;
    while (i + sizeof word <= s.size()) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += sizeof word;
    }
    // and the last few a byte at a time.
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    if (i == s.size()) break;
    auto seq = sequence_at(s, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto seq = sequence_at(s, i);
    if (seq.valid) {
      out.append(s.substr(i, seq.length));
    } else {
      out.append(kReplacement);
    }
    i += seq.length;
  }
  return out;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) { return sequence_at(text, at).length; }

Result<Endpoint> Endpoint::parse(std::string_view input) {
  auto refuse = [] { return std::unexpected(std::string(kLoopbackOnlyText)); };
  std::string_view text = trim_white_space(input);
  if (text.empty() || text.size() > kMaxAddressBytes) return refuse();
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_code_point(text, i);
    if (is_control(c) || is_white_space(c)) return refuse();
  }
  if (!text.starts_with("http://")) return refuse();
  std::string_view rest = text.substr(7);
  std::string_view authority = rest;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    std::string_view path = rest.substr(slash);
    if (path != "/" && path != "/v1" && path != "/v1/") return refuse();
    authority = rest.substr(0, slash);
  }
  if (authority.find('@') != std::string_view::npos) return refuse();
  std::string_view host, port;
  if (authority.starts_with('[')) {
    auto close = authority.find("]:", 1);
    if (close == std::string_view::npos) return refuse();
    host = authority.substr(1, close - 1);
    port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return refuse();
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  std::string lower = ascii_lower(host);
  Endpoint e;
  std::string shown;
  if (lower == "::1") {
    e.ip = asio::ip::make_address("::1");
    shown = "[::1]";
  } else if (lower == "127.0.0.1" || lower == "localhost") {
    e.ip = asio::ip::make_address("127.0.0.1");
    shown = lower;
  } else {
    return refuse();
  }
  if (port.empty() || port.size() > 5) return refuse();
  for (char c : port) {
    if (c < '0' || c > '9') return refuse();
  }
  unsigned value = 0;
  if (!parse_decimal(port, value) || value < 1 || value > 65535) return refuse();
  e.port = static_cast<std::uint16_t>(value);
  e.base = "http://" + shown + ":" + std::to_string(e.port) + "/v1";
  return e;
}

std::string Endpoint::host_header() const {
  return (ip.is_v6() ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
}

Result<void> expired(Deadline deadline, const std::atomic<bool>& cancel) {
  if (cancel.load()) return std::unexpected(std::string(kCancelledText));
  if (Clock::now() >= deadline) return std::unexpected(std::string(kTimedOutText));
  return {};
}

std::optional<std::size_t> find(std::string_view buffer, std::string_view sequence) {
  auto at = buffer.find(sequence);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

asio::awaitable<Result<bool>> Response::fill(Deadline deadline, const std::atomic<bool>& cancel) {
  scratch_.resize(kReadBytes);
  // Bytes are taken only by the read that does not wait, never by a read
  // raced against the timer: a read that completes as the timer wins the
  // race is dropped with the bytes it took, and the body would go on
  // without them. The wait for bytes takes none.
  boost::system::error_code ec;
  if (socket_.non_blocking(true, ec); ec) co_return std::unexpected(std::string(kClosedText));
  while (true) {
    if (auto e = expired(deadline, cancel); !e) co_return std::unexpected(e.error());
    const std::size_t got = socket_.read_some(asio::buffer(scratch_), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted) {
      asio::steady_timer timer(socket_.get_executor(), std::min<Clock::duration>(kReadWait, left(deadline)));
      // Either way, look at the deadline and the flag again, then read.
      (void)co_await (socket_.async_wait(tcp::socket::wait_read, kTuple) || timer.async_wait(kTuple));
      continue;
    }
    if (ec == asio::error::eof) co_return false;
    if (ec) co_return std::unexpected(std::string(kClosedText));
    if (got == 0) co_return false;
    buffer.append(scratch_.data(), got);
    co_return true;
  }
}

asio::awaitable<Result<std::optional<std::string_view>>> Response::next_view(Deadline deadline,
                                                                             const std::atomic<bool>& cancel) {
  using Piece = Result<std::optional<std::string_view>>;
  // The piece handed out last is dropped only now, so that its view lasts
  // until this call.
  buffer.erase(0, std::exchange(handed_, 0));
  if (done) co_return Piece(std::nullopt);
  if (chunked) {
    std::optional<std::size_t> line_end;
    while (!(line_end = find(buffer, "\r\n"))) {
      if (buffer.size() > kMaxHeadBytes) co_return std::unexpected(std::string(kInvalidResponseText));
      auto more = co_await fill(deadline, cancel);
      if (!more) co_return std::unexpected(more.error());
      if (!*more) co_return std::unexpected(std::string(kEndedEarlyText));
    }
    std::string_view line(buffer.data(), *line_end);
    if (!valid_utf8(line)) co_return std::unexpected(std::string(kInvalidResponseText));
    line = trim_white_space(line.substr(0, line.find(';')));
    std::uint64_t size = 0;
    if (!parse_decimal(line, size, 16)) co_return std::unexpected(std::string(kInvalidResponseText));
    if (size > kMaxBodyBytes) co_return std::unexpected(std::string(kTooLargeText));
    if (size == 0) {
      done = true;
      co_return Piece(std::nullopt);
    }
    std::size_t needed = *line_end + 2 + static_cast<std::size_t>(size) + 2;
    while (buffer.size() < needed) {
      auto more = co_await fill(deadline, cancel);
      if (!more) co_return std::unexpected(more.error());
      if (!*more) co_return std::unexpected(std::string(kEndedEarlyText));
    }
    handed_ = needed;
    co_return Piece(std::string_view(buffer).substr(*line_end + 2, static_cast<std::size_t>(size)));
  }
  if (content_length) {
    if (*content_length == 0) {
      done = true;
      co_return Piece(std::nullopt);
    }
    if (buffer.empty()) {
      auto more = co_await fill(deadline, cancel);
      if (!more) co_return std::unexpected(more.error());
      if (!*more) {
        done = true;
        co_return std::unexpected(std::string(kEndedEarlyText));
      }
    }
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), *content_length));
    handed_ = take;
    *content_length -= take;
    co_return Piece(std::string_view(buffer).substr(0, take));
  }
  if (buffer.empty()) {
    auto more = co_await fill(deadline, cancel);
    if (!more) co_return std::unexpected(more.error());
    if (!*more) {
      done = true;
      co_return Piece(std::nullopt);
    }
  }
  handed_ = buffer.size();
  co_return Piece(std::string_view(buffer));
}

asio::awaitable<Result<std::optional<std::string>>> Response::next(Deadline deadline, const std::atomic<bool>& cancel) {
  auto piece = co_await next_view(deadline, cancel);
  if (!piece) co_return std::unexpected(std::move(piece.error()));
  if (!*piece) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::string(**piece));
}

asio::awaitable<Result<std::string>> Response::body(Deadline deadline, const std::atomic<bool>& cancel) {
  std::string all;
  while (true) {
    auto piece = co_await next_view(deadline, cancel);
    if (!piece) co_return std::unexpected(piece.error());
    if (!*piece) co_return all;
    all += **piece;
    if (all.size() > kMaxBodyBytes) co_return std::unexpected(std::string(kTooLargeText));
  }
}

asio::awaitable<Result<Response>> request(const Endpoint& endpoint, Deadline deadline, std::string_view method,
                                          std::string_view path, const std::atomic<bool>& cancel,
                                          std::optional<std::string_view> body) {
  if (auto e = expired(deadline, cancel); !e) co_return std::unexpected(e.error());
  auto executor = co_await asio::this_coro::executor;

  // Connect, within the time left but at most the connect limit.
  tcp::socket socket(executor);
  {
    asio::steady_timer timer(executor, std::min<Clock::duration>(kConnectLimit, left(deadline)));
    auto outcome =
        co_await (socket.async_connect(tcp::endpoint(endpoint.ip, endpoint.port), kTuple) || timer.async_wait(kTuple));
    if (outcome.index() == 1) co_return std::unexpected(std::string(kNoAnswerText));
    if (auto [ec] = std::get<0>(outcome); ec) co_return std::unexpected(std::string(kNotRunningText));
  }

  std::string text = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: " + endpoint.host_header() +
                     "\r\nUser-Agent: Ostrel\r\nAccept: application/json, text/event-stream\r\nConnection: close\r\n";
  if (method == "POST") text += "Content-Type: application/json\r\n";
  text += "Content-Length: " + std::to_string(body ? body->size() : 0) + "\r\n\r\n";
  if (body) text += *body;
  {
    asio::steady_timer timer(executor, left(deadline));
    auto outcome = co_await (asio::async_write(socket, asio::buffer(text), kTuple) || timer.async_wait(kTuple));
    if (outcome.index() == 1) co_return std::unexpected(std::string(kNotAcceptedText));
    if (auto [ec, n] = std::get<0>(outcome); ec) co_return std::unexpected(std::string(kClosedText));
  }

  Response response(std::move(socket));
  if (auto head = co_await read_head(response, deadline, cancel); !head) co_return std::unexpected(head.error());
  co_return std::move(response);
}

asio::awaitable<Result<void>> read_head(Response& response, Deadline deadline, const std::atomic<bool>& cancel) {
  std::optional<std::size_t> head_end;
  while (!(head_end = find(response.buffer, "\r\n\r\n"))) {
    if (response.buffer.size() > kMaxHeadBytes) co_return std::unexpected(std::string(kNotCompatibleText));
    auto more = co_await response.fill(deadline, cancel);
    if (!more) co_return std::unexpected(more.error());
    if (!*more) co_return std::unexpected(std::string(kNotCompatibleText));
  }
  std::string head = response.buffer.substr(0, *head_end);
  response.buffer.erase(0, *head_end + 4);

  std::vector<std::string_view> lines;
  for (std::string_view rest = head;;) {
    auto at = rest.find("\r\n");
    lines.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 2);
  }
  std::string_view status_line = lines.front();
  if (status_line.size() < 7 || !status_line.starts_with("HTTP/1.")) {
    co_return std::unexpected(std::string(kNotCompatibleText));
  }
  auto space = status_line.find(' ');
  if (space == std::string_view::npos) co_return std::unexpected(std::string(kNotCompatibleText));
  std::string_view code = status_line.substr(space + 1);
  code = code.substr(0, code.find(' '));
  unsigned status = 0;
  if (!parse_decimal(code, status) || status > 65535) co_return std::unexpected(std::string(kNotCompatibleText));
  response.status = static_cast<std::uint16_t>(status);

  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = ascii_lower(trim(lines[i].substr(0, colon)));
    std::string value = ascii_lower(trim(lines[i].substr(colon + 1)));
    if (name == "content-length") {
      std::uint64_t length = 0;
      if (!parse_decimal(std::string_view(value), length)) co_return std::unexpected(std::string(kInvalidResponseText));
      if (length > kMaxBodyBytes) co_return std::unexpected(std::string(kTooLargeText));
      response.content_length = length;
    } else if (name == "transfer-encoding" && value.find("chunked") != std::string::npos) {
      response.chunked = true;
    }
  }
  if (response.chunked) response.content_length.reset();
  co_return Result<void>();
}

asio::awaitable<Result<json::Json>> get_json(const Endpoint& endpoint, Deadline deadline, std::string_view path) {
  static const std::atomic<bool> kNeverCancelled{false};
  const std::string_view method = "GET";
  auto response = co_await request(endpoint, deadline, method, path, kNeverCancelled);
  if (!response) co_return std::unexpected(response.error());
  if (response->status != 200) {
    co_return std::unexpected("The local server answered HTTP " + std::to_string(response->status));
  }
  auto body = co_await response->body(deadline, kNeverCancelled);
  if (!body) co_return std::unexpected(body.error());
  auto value = json::parse_strict(*body);
  if (!value) co_return std::unexpected(std::string(kNotCompatibleText));
  co_return std::move(*value);
}

}  // namespace ostrel::runtimes::local
