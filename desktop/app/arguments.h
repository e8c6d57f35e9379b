// Argument kinds of the interface's commands and their extraction from a
// call's JSON argument object.
//
// Every command declares its parameters as a signature text, one
// `key:kind` per parameter in declared order, separated by spaces; a kind
// ending in `?` is optional. Kinds: text, flag, uint32, int32, uint64, int64,
// number, json, uuid, word(a|b|c), [K] (array of K), [[K,K]] (array of
// pairs), {a:K,b:K} (object with named fields; a field whose kind ends in
// `?` may be null or absent, and is then left out) and [{a:K}] (array of
// such objects).
//
// Extraction stops at the first parameter that fails and reports it with the
// fixed texts of the command bridge, so the interface sees the same wording
// for every command. Keys that a command does not declare are ignored.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace ostrel::app {

using json::Json;

struct Kind {
  enum class Tag { Text, Flag, UInt32, Int32, UInt64, Int64, Number, Any, Uuid, Word, Array, Tuple, Object };
  Tag tag = Tag::Text;
  std::vector<Kind> items;                          // Array: one element kind; Tuple: each slot
  std::vector<std::pair<std::string, Kind>> fields; // Object
  std::vector<std::string> optional_fields;         // Object: fields that may be null or absent
  std::vector<std::string> words;                   // Word
};

struct Param {
  std::string key;
  Kind kind;
  bool optional = false;
};

// Parses a signature text; a malformed one is a programming error reported
// with the reason.
std::expected<std::vector<Param>, std::string> parse_signature(std::string_view signature);

// The payload of a call: normally a JSON object, possibly raw bytes, which no
// keyed argument accepts.
struct RawPayload {
  std::string bytes;
};

// The extracted arguments of one call: an object holding exactly the
// declared keys that have a value, each converted to its kind (integers as
// JSON integers). Optional parameters without a value are absent.
class Args {
 public:
  Args() = default;
  explicit Args(Json values) : values_(std::move(values)) {}

  bool has(std::string_view key) const;
  const Json& at(std::string_view key) const;  // null when absent
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> optional_flag(std::string_view key) const;
  std::int64_t int64(std::string_view key) const;
  std::uint64_t uint64(std::string_view key) const;
  const Json& values() const { return values_; }

 private:
  Json values_ = Json::object();
};

// Extracts `params` from `payload` for `command`. The failure is the whole
// user-facing text ("invalid args `key` for command `command`: ...").
std::expected<Args, std::string> extract_args(std::string_view command, const std::vector<Param>& params,
                                              const Json& payload);
std::expected<Args, std::string> extract_args(std::string_view command, const std::vector<Param>& params,
                                              const RawPayload& payload);

}  // namespace ostrel::app
