// The life-graph records as the replica keeps them, and the byte forms the
// worker writes for them itself.
//
// A copy of the owner's life graph arrives as pages of one collection each;
// a page is recognised again by the SHA-256 of its page encoding, so that
// encoding is fixed: compact JSON, the page's fields in declaration order,
// absent optional values as null, record values written from their parsed
// form (object keys in ascending byte order). A queued mutation is stored as
// its mutation body, built the same way, and a repeat is recognised by byte
// equality of that body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker::life_graph {

inline constexpr std::size_t kMaxPageRecords = 500;
inline constexpr std::uint32_t kPageSchema = 1;

// One record of a collection; a null value and no value are the same.
struct Record {
  std::string id;
  std::string version;
  std::optional<json::Json> value;
};

struct Page {
  std::uint32_t schema = 0;
  std::string owner;
  std::string snapshot;
  std::string collection;  // one of the twelve names, as decoded
  std::optional<std::string> cursor;
  std::optional<std::string> next_cursor;
  std::vector<Record> records;
};

struct Mutation {
  std::string operation;
  std::string collection;
  std::string record;
  std::optional<std::string> base_version;
  std::optional<json::Json> value;
};

// The outcome of a write that may be repeated.
enum class Applied { New, Replay };
std::string_view applied_name(Applied applied);

// From the normalised fields of a decoded request (every field present,
// absent optional ones as null, collections as their names).
Page page_from_json(const json::Json& page);
Mutation mutation_from_json(const json::Json& mutation);

// The page encoding (InvalidPage above 4 MiB) and, made on the way, the
// stored text of each record's value (none for a record without one).
struct EncodedPage {
  std::string text;
  std::vector<std::optional<std::string>> values;
};
Result<EncodedPage> encode_page(const Page& page);

// The cursor as JSON: `null` for a first page, else the quoted string.
std::string cursor_key(const std::optional<std::string>& cursor);

// The mutation body, InvalidPage above 4 MiB.
Result<std::string> mutation_body(const Mutation& mutation);

// A stored body read back with the mutation's reading rules; Storage when it
// is not one.
Result<Mutation> mutation_from_body(std::string_view body);

}  // namespace ostrel::worker::life_graph
