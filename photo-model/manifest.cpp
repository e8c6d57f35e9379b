#include "photo-model/manifest.h"

#include <cctype>
#include <cstdint>
#include <set>

#include <nlohmann/json.hpp>

namespace ostrel::photo_model {

namespace {

using nlohmann::json;

bool hex_of(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

bool valid_model_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdChars || id == "." || id == "..") return false;
  for (char c : id)
    if (!word_char(c)) return false;
  return true;
}

bool valid_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part)
      if (!word_char(c)) return false;
    start = end + 1;
  }
  return true;
}

std::expected<Manifest, std::string> Manifest::parse(std::string_view text) {
  // A repeated key of the four is an error; nlohmann keeps only the last.
  std::set<std::string> seen;
  bool repeated = false;
  json::parser_callback_t note = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key) {
      const std::string key = parsed.get<std::string>();
      if ((key == "id" || key == "revision" || key == "files" || key == "sizes") && !seen.insert(key).second) {
        repeated = true;
      }
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), note, false);
  if (value.is_discarded() || !value.is_object()) return std::unexpected(std::string("not a JSON object"));
  if (repeated) return std::unexpected(std::string("a repeated key"));
  for (const char* key : {"id", "revision", "files", "sizes"}) {
    if (!value.contains(key)) return std::unexpected(std::string("no ") + key);
  }
  Manifest m;
  if (!value["id"].is_string() || !valid_model_id(value["id"].get<std::string>())) {
    return std::unexpected(std::string("a bad id"));
  }
  m.id = value["id"].get<std::string>();
  if (!value["revision"].is_string() || !hex_of(value["revision"].get<std::string>(), 40)) {
    return std::unexpected(std::string("a bad revision"));
  }
  m.revision = value["revision"].get<std::string>();
  if (!value["files"].is_object() || !value["sizes"].is_object() || value["files"].empty()) {
    return std::unexpected(std::string("bad files or sizes"));
  }
  for (const auto& [path, digest] : value["files"].items()) {
    if (!valid_relative_path(path)) return std::unexpected("a bad path: " + path);
    if (!digest.is_string() || !hex_of(digest.get<std::string>(), 64)) return std::unexpected("a bad digest: " + path);
    m.files[path] = digest.get<std::string>();
  }
  for (const auto& [path, size] : value["sizes"].items()) {
    if (!size.is_number_unsigned() || !m.files.contains(path)) return std::unexpected("a bad size: " + path);
    m.sizes[path] = size.get<std::uint64_t>();
  }
  if (m.sizes.size() != m.files.size()) return std::unexpected(std::string("files without sizes"));
  std::uint64_t total = 0;
  for (const auto& [path, size] : m.sizes) {
    if (size > UINT64_MAX - total) return std::unexpected(std::string("sizes too large"));
    total += size;
  }
  m.text = std::string(text);
  return m;
}

std::uint64_t Manifest::total_bytes() const {
  std::uint64_t total = 0;
  for (const auto& [path, size] : sizes) total += size;
  return total;
}

}  // namespace ostrel::photo_model
