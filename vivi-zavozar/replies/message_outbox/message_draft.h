// `MessageDraft`: an outgoing message as the sent-message ledger keeps it,
// with its validation and its stored form (compact JSON with the keys in
// field order), which two preparations of the same message must share byte
// for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace ostrel::worker {

struct MessageDraft {
  std::string id;
  std::string source;
  std::string peer;
  std::string route;
  std::string text;
  std::int64_t created_at = 0;

  // Exactly the six keys with their JSON types, or an array of the six
  // values in field order; nothing otherwise.
  static std::optional<MessageDraft> from_json(const json::Json& value);

  // 36 hexadecimal digits or "-"; a known source; a peer of 1 to 320 bytes;
  // a route of at most 512 bytes; a text of at most 8,000 bytes without NUL
  // that is not blank; `created_at` above 0.
  bool valid() const;

  // Compact JSON, keys in field order: id, source, peer, route, text, created_at.
  std::string stored_form() const;

  json::Json to_json() const;
};

}  // namespace ostrel::worker
