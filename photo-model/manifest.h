// The manifest of a downloadable photo model (its model.json): the model's
// id, the revision of its files on the model host, and each file's relative
// path, SHA-256 digest and size. The reader refuses anything that could
// make a path leave the model's folder: ids and path components "." and
// "..", absolute or empty paths, and characters outside a small set.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace ostrel::photo_model {

inline constexpr std::size_t kMaxIdChars = 64;

struct Manifest {
  std::string id;
  std::string revision;                         // 40 hexadecimal digits
  std::map<std::string, std::string> files;     // relative path → SHA-256 (64 hex digits)
  std::map<std::string, std::uint64_t> sizes;   // the same paths → bytes
  std::string text;                             // the exact text read, written as the installed model.json

  // Reads and confirms a manifest text; the error names the broken rule.
  static std::expected<Manifest, std::string> parse(std::string_view text);
  std::uint64_t total_bytes() const;
};

bool valid_model_id(std::string_view id);
bool valid_relative_path(std::string_view path);

}  // namespace ostrel::photo_model
