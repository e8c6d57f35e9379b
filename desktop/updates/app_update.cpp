#include "desktop/updates/app_update.h"

#include <cstdlib>
#include <cstring>

#include "core/crypto.h"

#ifndef OSTREL_RELEASE_IDENTIFIER
#error "the build names the release application identifier"
#endif

namespace ostrel::app_update {

namespace {

constexpr char kReleaseIdentifier[] = OSTREL_RELEASE_IDENTIFIER;

// One character of UTF-8 text: its scalar value and its length in bytes. A
// byte that starts no valid sequence counts as one character of its own.
struct Decoded {
  char32_t value;
  std::size_t size;
  bool valid;
};

Decoded decode_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t size = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (size == 0 || at + size > text.size()) return {lead, 1, false};
  char32_t value = lead & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {lead, 1, false};
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  bool overlong = (size == 3 && value < 0x800) || (size == 4 && value < 0x10000);
  if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {lead, 1, false};
  return {value, size, true};
}

bool is_text(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    Decoded d = decode_at(text, at);
    if (!d.valid) return false;
    at += d.size;
  }
  return true;
}

// The White_Space property of Unicode.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    Decoded d = decode_at(text, at);
    at += d.size;
    if (!is_white_space(d.value)) end = at;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    Decoded d = decode_at(text, start);
    if (!is_white_space(d.value)) break;
    start += d.size;
  }
  return trim_end(text.substr(start));
}

}  // namespace

bool enabled_for(std::string_view identifier, const char* disable) {
  if (identifier != kReleaseIdentifier) return false;
  if (disable == nullptr) return true;
  std::string_view value(disable);
  // A value that is not text reads as unset.
  return !is_text(value) || value.empty() || value == "0";
}

bool enabled_for(const app::AppHandle& app) {
  return enabled_for(app.context().identifier, std::getenv(kDisableVariable));
}

std::expected<std::filesystem::path, std::string> updates_dir(const app::AppHandle& app) {
  if (!app.options().cache_dir) return std::unexpected(std::string(kNoCacheFolderText));
  return *app.options().cache_dir / kUpdatesFolder;
}

void clear_dir(const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

std::string archive_name(std::string_view version) {
  std::string name = "Ostrel_";
  for (std::size_t at = 0; at < version.size();) {
    Decoded d = decode_at(version, at);
    at += d.size;
    char32_t c = d.value;
    bool kept = d.size == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '+' || c == '-' || c == '.');
    name += kept ? static_cast<char>(c) : '_';
  }
  return name + ".app.tar.gz";
}

std::optional<std::string> clean_notes(const std::optional<std::string>& notes, std::string_view version) {
  if (!notes) return std::nullopt;
  std::string_view text = trim(*notes);
  if (text.empty()) return std::nullopt;
  if (text == "Ostrel " + std::string(version)) return std::nullopt;
  std::size_t chars = 0;
  std::size_t at = 0;
  while (at < text.size() && chars < kMaxNotesChars) {
    at += decode_at(text, at).size;
    ++chars;
  }
  if (at == text.size()) return std::string(text);
  return std::string(trim_end(text.substr(0, at))) + "\u2026";
}

Digest sha256(ByteView bytes) { return crypto::sha256(bytes); }

}  // namespace ostrel::app_update
