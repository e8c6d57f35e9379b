#include "desktop/assistant/loopback/loopback_server.h"

namespace ostrel::loopback {

namespace {

constexpr std::string_view kBearer = "Bearer ";

// Tab and the visible ASCII characters, space included: what a header value
// may hold to be read as text at all.
bool header_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

}  // namespace

std::string_view Request::path() const {
  std::string_view whole = target;
  return whole.substr(0, whole.find('?'));
}

bool passes_gate(const Request& request, std::string_view path, std::string_view token) {
  if (request.method != "POST" || request.path() != path) return false;
  if (!request.authorization || !header_text(*request.authorization)) return false;
  std::string_view value = *request.authorization;
  return value.size() == kBearer.size() + token.size() && value.starts_with(kBearer) &&
         value.substr(kBearer.size()) == token;
}

Response error_response(unsigned status, std::string_view text) {
  return {status, json::Json{{"error", std::string(text)}}};
}

boost::asio::awaitable<std::expected<std::string, BodyError>> TextBody::read() {
  if (text_.size() > max_bytes_) co_return std::unexpected(BodyError::TooLarge);
  co_return std::move(text_);
}

}  // namespace ostrel::loopback
