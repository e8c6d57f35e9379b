#include "desktop/shell/page_downloads.h"

#include <system_error>

namespace ostrel::page_downloads {

namespace {

bool refused(unsigned char c) {
  return c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
         c == '>' || c == '|';
}

// Cuts `text` to at most `bytes` without splitting a UTF-8 sequence.
std::string cut_utf8(std::string text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::string trimmed(std::string text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string clean_name(std::string_view suggested) {
  std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  name.reserve(suggested.size());
  for (char c : suggested) name.push_back(refused(static_cast<unsigned char>(c)) ? '-' : c);
  name = trimmed(std::move(name));
  std::size_t start = name.find_first_not_of(". ");
  name = start == std::string::npos ? "" : name.substr(start);
  name = trimmed(cut_utf8(std::move(name), kMaxNameBytes));
  return name.empty() ? std::string(kFallbackName) : name;
}

std::optional<std::filesystem::path> free_path(const std::filesystem::path& folder, std::string_view name) {
  const std::filesystem::path file(name);
  const std::string stem = file.stem().string();
  const std::string extension = file.extension().string();
  for (int n = 0; n < 1000; ++n) {
    std::filesystem::path candidate =
        folder / (n == 0 ? std::string(name) : stem + " (" + std::to_string(n) + ")" + extension);
    std::error_code error;
    // A dangling link counts as taken; a name that cannot be checked is skipped.
    if (std::filesystem::symlink_status(candidate, error).type() == std::filesystem::file_type::not_found) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace ostrel::page_downloads
