#include "desktop/shell/site_windows.h"

#include <algorithm>

#include "core/crypto.h"
#include "core/json.h"

namespace ostrel::site_windows {

namespace {

// Decodes one scalar value of valid UTF-8 at `at` and moves past it.
char32_t next_scalar(std::string_view text, std::size_t& at) {
  auto b = static_cast<unsigned char>(text[at]);
  int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t value = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  ++at;
  for (int i = 0; i < extra && at < text.size(); ++i, ++at) {
    value = (value << 6) | (static_cast<unsigned char>(text[at]) & 0x3F);
  }
  return value;
}

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

DerivedId derived_id(const std::vector<std::string>& parts) {
  json::Json array = json::Json::array();
  for (const auto& part : parts) array.push_back(part);
  std::string text = json::dump(array);
  crypto::Digest digest = crypto::sha256(crypto::as_bytes(text));
  DerivedId id;
  std::copy_n(digest.begin(), id.size(), id.begin());
  return id;
}

std::string hex(const DerivedId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : id) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

bool external(std::string_view url) {
  auto address = web_address::parse(url);
  if (!address || !address->username.empty() || !address->password.empty()) return false;
  const std::string& s = address->scheme;
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

bool secure_address(const web_address::Address& address) {
  return address.scheme == "https" && address.effective_port() == kSecurePort && address.username.empty() &&
         address.password.empty();
}

std::string_view trim_white(std::string_view text) {
  std::size_t begin = 0, end = 0;
  bool seen = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t start = at;
    char32_t c = next_scalar(text, at);
    if (is_white(c)) continue;
    if (!seen) begin = start;
    seen = true;
    end = at;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view();
}

bool has_white(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (is_white(next_scalar(text, at))) return true;
  }
  return false;
}

std::string_view first_scalars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) next_scalar(text, at);
  return text.substr(0, std::min(at, text.size()));
}

std::string fold_white(std::string_view text) {
  std::string out;
  std::size_t piece = std::string_view::npos;
  auto flush = [&](std::size_t end) {
    if (piece == std::string_view::npos) return;
    if (!out.empty()) out += ' ';
    out.append(text.substr(piece, end - piece));
    piece = std::string_view::npos;
  };
  for (std::size_t at = 0; at < text.size();) {
    std::size_t start = at;
    if (is_white(next_scalar(text, at))) {
      flush(start);
    } else if (piece == std::string_view::npos) {
      piece = start;
    }
  }
  flush(text.size());
  return out;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) next_scalar(text, at);
  return count;
}

bool has_control(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = next_scalar(text, at);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

std::expected<void, std::string> close_labelled(app::Shell& shell, std::string_view prefix,
                                                std::string_view hide_failed, std::string_view close_failed) {
  for (const auto& label : shell.window_labels()) {
    if (!label.starts_with(prefix)) continue;
    if (!shell.window_step(label, app::WindowStep::Hide)) return std::unexpected(std::string(hide_failed));
    if (!shell.window_step(label, app::WindowStep::Close)) return std::unexpected(std::string(close_failed));
  }
  return {};
}

void hand_out(const app::AppHandle& app, const std::string& url) {
  if (external(url)) (void)app.open_link(url);
}

}  // namespace ostrel::site_windows
