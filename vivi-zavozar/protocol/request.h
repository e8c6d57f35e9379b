// The handshake (`Open`) and request (`Request`) records of the line
// protocol, and the reply lines the worker writes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/json.h"
#include "protocol/commands.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker {

inline constexpr std::size_t kMaxIdBytes = 128;

struct Open {
  std::string owner;
  SecretBytes key;  // the 32 key bytes
};

// protocol 1, owner text, key of exactly 32 integers 0..255; an object with
// exactly these keys or a three-element array in this order. The key's
// digits are read from `line` straight into `key`: the JSON reader only
// ever sees the line with the key array emptied, so neither its parsed
// values nor its buffers hold a copy of the key. The caller wipes `line`.
std::expected<Open, std::string> decode_open(std::string_view line);

struct Request {
  std::string id;
  std::string owner;
  DecodedAction action;
};

// The whole line, its action included; the id and owner checks come later.
std::expected<Request, std::string> decode_request(std::string_view line);

// Reply lines, each the canonical JSON text without its newline.
std::string ready_line(const std::string& owner);
std::string success_line(const std::string& id, const std::string& owner, json::Json result);
std::string failure_line(const std::string& id, const std::string& owner, Error error);
std::string closed_line(const std::string& id, const std::string& owner);
std::string invalid_request_line();
std::string invalid_owner_or_id_line();

}  // namespace ostrel::worker
