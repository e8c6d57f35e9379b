// The repository listing of the text-embedding model, as its file host
// answers `/api/models/<repository>/tree/<revision>`: a JSON array of
// entries with "type", "path", "size", "oid" (the Git blob id) and, for a
// file kept in large-file storage, "lfs" with "oid" (its SHA-256) and
// "size". Read into what each named file must be: its size and either its
// SHA-256 or its Git blob id. Entries of other kinds, and members that do
// not read as above, give nothing for their file; a listing that is not a
// JSON array gives an error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/assistant/folder_index/embedder.h"

namespace ostrel::folder_index {

inline constexpr std::size_t kMaxListingBytes = 1u << 20;

struct FileDigest {
  std::optional<std::uint64_t> size;
  std::string sha256;    // 64 lower-case hex digits, or empty
  std::string git_blob;  // 40 lower-case hex digits, or empty
};

Result<std::map<std::string, FileDigest>> read_listing(std::string_view text);

// Whether `text` is `digits` lower-case hex digits.
bool lower_hex(std::string_view text, std::size_t digits);

}  // namespace ostrel::folder_index
