#include "desktop/app/platform_words.h"

#include <cctype>

namespace ostrel::app {

namespace {

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// "Mac OS X" names a browser's platform in user-agent texts, never this computer.
bool excluded(std::string_view text, std::size_t at, std::string_view mac) {
  return mac == "Mac" && text.substr(at).starts_with("Mac OS");
}

bool matches(std::string_view text, std::size_t at, std::string_view mac) {
  if (!text.substr(at).starts_with(mac)) return false;
  if (std::isalpha(static_cast<unsigned char>(mac.front())) == 0) return true;
  if (at > 0 && word_char(text[at - 1])) return false;
  std::size_t end = at + mac.size();
  if (end < text.size() && word_char(text[end])) return false;
  return !excluded(text, at, mac);
}

bool sentence_start(const std::string& out) {
  std::size_t end = out.find_last_not_of(' ');
  if (end == std::string::npos) return true;
  char last = out[end];
  return last == '.' || last == '!' || last == '?' || last == '\n';
}

}  // namespace

std::string platform_words(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const PlatformWord* hit = nullptr;
    for (const auto& word : kPlatformWords) {
      if (matches(text, at, word.mac)) {
        hit = &word;
        break;
      }
    }
    if (hit == nullptr) {
      out.push_back(text[at++]);
      continue;
    }
    std::string replacement(hit->linux_word);
    bool capital = std::isupper(static_cast<unsigned char>(hit->mac.front())) != 0;
    if (capital && sentence_start(out)) replacement[0] = static_cast<char>(std::toupper(replacement[0]));
    out += replacement;
    at += hit->mac.size();
  }
  return out;
}

}  // namespace ostrel::app
