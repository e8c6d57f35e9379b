// The agent-turn and artifact commands as test actions: turns that start
// and finish through the worker (so a finished answer is filed through the
// real call site), answers holding artifact blocks, and the operations of
// the `artifacts` command.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"
#include "core/sqlite.h"
#include "overnight_actions.h"

namespace ostrel::worker::testing::artifacts {

using json::Json;

// 2024-06-01T00:00:00Z in milliseconds: a known time, after 2024-01-01.
inline constexpr std::int64_t kTurnTime = 1'717'200'000'000;
inline constexpr std::int64_t kNow = kTurnTime + 1'000;
inline constexpr std::int64_t kMinute = 60'000;

inline Json start_turn(const std::string& run, std::int64_t created_at = kTurnTime) {
  return {{"command", "start_turn"},
          {"turn",
           {{"runId", run},
            {"question", "Build me something"},
            {"runtime", "claude"},
            {"sections", Json::array({"identity"})},
            {"createdAt", created_at},
            {"state", "running"}}}};
}

inline Json finish_turn(const std::string& run, Json answer, const std::string& state = "done") {
  return {{"command", "finish_turn"}, {"run", run}, {"state", state}, {"answer", std::move(answer)}};
}

inline std::string html_block(const std::string& body) { return "```ostrel-html\n" + body + "\n```\n"; }
inline std::string react_block(const std::string& body) { return "```ostrel-canvas\n" + body + "\n```\n"; }

inline Json op(const std::string& operation, Json args = Json::object(), std::int64_t now = kNow) {
  return {{"command", "artifacts"}, {"operation", operation}, {"args", std::move(args)}, {"now", now}};
}

inline Json list(std::int64_t now = kNow) { return op("list", Json::object(), now); }
inline Json get(const std::string& id, Json version = nullptr) { return op("get", {{"id", id}, {"version", version}}); }
inline Json for_turn(const std::string& run) { return op("for_turn", {{"run", run}}); }

inline Json save_block(const std::string& run, std::int64_t index, const std::string& kind, const std::string& source,
                       Json at = nullptr, std::int64_t now = kNow) {
  return op("save_block", {{"run", run}, {"index", index}, {"kind", kind}, {"source", source}, {"at", at}}, now);
}

// An HTML page titled `title` whose body holds `body`.
inline std::string page(const std::string& title, const std::string& body = "") {
  return "<title>" + title + "</title><p>" + body + "</p>";
}

// Direct reads and writes of the store share the overnight tests' helpers.
using overnight::count;
using overnight::exec;

}  // namespace ostrel::worker::testing::artifacts
