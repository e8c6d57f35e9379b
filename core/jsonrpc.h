// JSON-RPC 2.0 requests the program sends and the check of their replies.
// A reply is taken only when it answers exactly the request sent: its `id`
// is a text equal to the request's, and it carries no `error` member at all.
// The caller gives the texts of its refusals, so each service keeps its own
// wording.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::jsonrpc {

// {"jsonrpc": "2.0", "id": id, "method": method, "params": params}
json::Json request(std::string_view id, std::string_view method, const json::Json& params);

struct ReplyTexts {
  std::string_view not_confirmed;  // not an object, another or no id, or an `error` member
  std::string_view no_result;      // the answer to the request, without `result`
};

// The reply's `result` (null included) when the reply answers `id`.
std::expected<json::Json, std::string> result(const json::Json& reply, std::string_view id, ReplyTexts texts);

}  // namespace ostrel::jsonrpc
