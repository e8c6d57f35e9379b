// The Messages nickname store: the small key/value databases in which
// Messages keeps the names and photos that people shared with the owner,
// read strictly read-only. Each record's value is a keyed archive, read in
// its binary, XML or older text property-list form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/sqlite.h"

namespace ostrel::source_avatars {

namespace fs = std::filesystem;

inline constexpr char kNicknameFolder[] = "Library/Messages/NickNameCache";
// In the order they are read: a person's record in an earlier database wins.
inline constexpr const char* kNicknameDatabases[] = {"handledNicknamesKeyStore.db", "nickNameKeyStore.db",
                                                     "pendingNicknamesKeyStore.db", "archivedNicknamesKeyStore.db"};
inline constexpr int kRecordsPerDatabase = 5000;
inline constexpr std::size_t kMaxArchiveBytes = 1'048'576;
inline constexpr std::size_t kDisplayNameChars = 80;

// One value of a property list, as far as the readers care.
struct PlistValue {
  enum class Kind { Text, Boolean, Number, Dictionary, Array, Reference, Other };
  Kind kind = Kind::Other;
  std::string text;  // a text, or a whole number in decimal
  bool boolean = false;
  std::uint64_t reference = 0;
  std::vector<std::pair<std::string, PlistValue>> members;  // dictionary, in stored order
  std::vector<PlistValue> items;                            // array

  const PlistValue* member(std::string_view name) const;
};

// A property list in any of its three forms; nothing when it is none, or
// nests deeper than the readers follow.
std::optional<PlistValue> read_plist(ByteView bytes);

struct Archive {
  std::vector<PlistValue> objects;
  PlistValue root;

  // A value of at most 1 MiB whose top level holds "$objects" and "$top"/"root".
  static std::optional<Archive> parse(ByteView bytes);
  // The member `name` of `value` (a reference is followed), plain or archived
  // ("NS.keys"/"NS.objects") dictionary alike.
  std::optional<PlistValue> get(const PlistValue& value, std::string_view name) const;
  std::optional<std::string> text(const PlistValue& value, std::string_view name) const;
  std::optional<bool> boolean(const PlistValue& value, std::string_view name) const;
};

// A database of the store, opened read-only and query-only; nothing when
// there is no regular file there.
std::optional<sqlite::Database> open_ro(const fs::path& database);

// The records of the store, database by database in order and newest first,
// at most 5000 per database. `visit` sees the key text and value bytes.
void scan_store(const fs::path& folder, const std::function<void(const std::string& key, const Bytes& value)>& visit);

// White space runs made one space, trimmed, cut to 80 characters.
std::string display_name(std::string_view text);

using NameMap = std::unordered_map<std::string, std::string>;
// Communication key to the name that the person's newest record shares.
NameMap imessage_names(const fs::path& folder);

}  // namespace ostrel::source_avatars
