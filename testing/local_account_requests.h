// The local account service's reader of requests: the checks every request
// passes before any route sees it. A JSON body is one object within the
// body limit; a tool call is a JSON-RPC 2.0 `tools/call` (or `tools/list`)
// with a tool name and an arguments object; paging and window fields are
// the forms the service answers (a cursor of at most 128 bytes, days as
// YYYY-MM-DD). Each refusal is an HTTP status with a short code and a
// sentence, and nothing behind it runs.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "core/json.h"
#include "testing/fake_account_service.h"

namespace ostrel::testing {

inline constexpr std::size_t kMaxJsonBodyBytes = 1024 * 1024;
inline constexpr std::size_t kMaxCursorBytes = 128;
inline constexpr unsigned kMaxTimelineDays = 31;

struct RequestError {
  unsigned status = 400;
  std::string code;     // "invalid_request", "payload_too_large", ...
  std::string message;  // one sentence
};

template <typename T>
using Read = std::expected<T, RequestError>;

struct ToolCall {
  json::Json id;          // a string or a number, as sent
  std::string method;     // "tools/call" or "tools/list"
  std::string name;       // the tool, for "tools/call"
  json::Json arguments;   // an object
};

struct PageQuery {
  std::string cursor;                // "" for the first page
  std::optional<std::string> as_of;
  bool all = false;                  // scope=all
  std::optional<std::string> from, to;
};

struct TimelineQuery {
  std::optional<std::string> end;
  unsigned days = 7;
};

// The bearer token of the Authorization header; nothing when there is none.
std::optional<std::string> bearer_of(const FakeAccountService::Request& request);

Read<json::Json> json_object_body(const FakeAccountService::Request& request,
                                  std::size_t limit = kMaxJsonBodyBytes);
Read<ToolCall> tool_call(const FakeAccountService::Request& request);
// `windowed`: from and to are both required (and to is not before from)
// unless scope=all.
Read<PageQuery> page_query(const FakeAccountService::Request& request, bool windowed);
Read<TimelineQuery> timeline_query(const FakeAccountService::Request& request);
// A query field that must be present and one of a few names.
Read<std::string> named_field(const FakeAccountService::Request& request, const std::string& field,
                              std::initializer_list<const char*> names);

json::Json error_body(const RequestError& error);

}  // namespace ostrel::testing
