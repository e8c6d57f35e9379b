#include "desktop/app/page_scripts.h"

#include <algorithm>
#include <cctype>

#include <openssl/evp.h>


namespace ostrel::app {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

// The next "<script" start tag at or after `from`, skipping comments.
std::size_t find_script_tag(std::string_view html, std::size_t from) {
  while (from < html.size()) {
    std::size_t open = html.find('<', from);
    if (open == std::string_view::npos) return open;
    if (html.compare(open, 4, "<!--") == 0) {
      std::size_t close = html.find("-->", open + 4);
      if (close == std::string_view::npos) return std::string_view::npos;
      from = close + 3;
      continue;
    }
    if (starts_with_nocase(html, open, "<script")) {
      std::size_t after = open + 7;
      if (after == html.size()) return std::string_view::npos;
      char c = html[after];
      if (c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c))) return open;
    }
    from = open + 1;
  }
  return std::string_view::npos;
}

// Reads the attributes of a start tag from `at` to its closing ">". Gives the
// position after the ">" and whether an attribute named `src` is present.
struct StartTag {
  std::size_t end = std::string_view::npos;
  bool has_src = false;
};

StartTag read_start_tag(std::string_view html, std::size_t at) {
  StartTag tag;
  std::size_t i = at;
  while (i < html.size()) {
    char c = html[i];
    if (c == '>') {
      tag.end = i + 1;
      return tag;
    }
    if (std::isspace(static_cast<unsigned char>(c)) || c == '/') {
      ++i;
      continue;
    }
    std::size_t name_start = i;
    while (i < html.size() && html[i] != '=' && html[i] != '>' && html[i] != '/' &&
           !std::isspace(static_cast<unsigned char>(html[i]))) {
      ++i;
    }
    std::string name;
    for (std::size_t k = name_start; k < i; ++k) name += lower(html[k]);
    if (name == "src") tag.has_src = true;
    while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i]))) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i]))) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        std::size_t close = html.find(html[i], i + 1);
        if (close == std::string_view::npos) return tag;
        i = close + 1;
      } else {
        while (i < html.size() && html[i] != '>' && !std::isspace(static_cast<unsigned char>(html[i]))) ++i;
      }
    }
  }
  return tag;
}

std::size_t find_end_tag(std::string_view html, std::size_t from) {
  while (from < html.size()) {
    std::size_t open = html.find("</", from);
    if (open == std::string_view::npos) return html.size();
    if (starts_with_nocase(html, open + 2, "script")) return open;
    from = open + 2;
  }
  return html.size();
}

std::string base64(const unsigned char* digest, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(std::max(written, 0)));
  return out;
}

}  // namespace

std::vector<ScriptBody> inline_script_bodies(std::string_view html) {
  std::vector<ScriptBody> bodies;
  std::size_t from = 0;
  while (true) {
    std::size_t open = find_script_tag(html, from);
    if (open == std::string_view::npos) break;
    StartTag tag = read_start_tag(html, open + 7);
    if (tag.end == std::string_view::npos) break;
    std::size_t close = find_end_tag(html, tag.end);
    if (!tag.has_src) bodies.push_back({tag.end, close - tag.end});
    from = close;
  }
  return bodies;
}

std::string script_hash_source(std::string_view script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(script.data(), script.size(), digest, &size, EVP_sha256(), nullptr);
  return "'sha256-" + base64(digest, size) + "'";
}

}  // namespace ostrel::app
