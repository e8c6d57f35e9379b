#include "archive/action_ledger.h"

#include <algorithm>
#include <array>

#include "store/replica.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::archive {

namespace {

using json::Json;

std::unexpected<Error> fail(Error error) { return std::unexpected(error); }

constexpr std::array<std::string_view, 9> kTools = {"log_event",    "log_moment",   "create_goal",
                                                     "update_goal",  "upload_photo", "update_event",
                                                     "delete_event", "create_person", "update_person"};
constexpr std::string_view kQuickActionPrefix = "qa:";

}  // namespace

bool valid_tool(std::string_view tool) {
  if (std::find(kTools.begin(), kTools.end(), tool) != kTools.end()) return true;
  if (!tool.starts_with(kQuickActionPrefix)) return false;
  auto name = tool.substr(kQuickActionPrefix.size());
  return !name.empty() && name.size() <= kMaxQuickActionChars && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

Result<void> prepare_action(Replica& replica, const std::string& operation, const std::string& tool, const Json& args) {
  if (!token(operation) || !valid_tool(tool) || !args.is_object()) return fail(Error::InvalidPage);
  auto body = encode(Json{{"args", args}, {"tool", tool}});
  if (!body) return fail(Error::InvalidPage);

  auto& db = replica.db();
  {
    auto stmt = prepare(db, "SELECT body FROM canonical_actions WHERE id=?1", operation);
    if (!stmt) return fail(stmt.error());
    auto row = step_row(*stmt);
    if (!row) return fail(row.error());
    if (*row) {
      if (stmt->column_text(0) != *body) return fail(Error::OperationConflict);
      return {};
    }
  }
  auto tx = begin_deferred(db);
  if (!tx) return fail(tx.error());
  if (auto r = execute(db, "INSERT INTO canonical_actions(id,body) VALUES(?1,?2)", operation, *body); !r) return r;
  if (auto r = execute(db, "INSERT OR IGNORE INTO canonical_action_attempts(id,count) VALUES(?1,0)", operation); !r) return r;
  return commit(*tx);
}

Result<Json> attempt_action(Replica& replica, const std::string& operation, std::int64_t now) {
  auto& db = replica.db();
  {
    auto stmt = prepare(db, "SELECT result IS NOT NULL FROM canonical_actions WHERE id=?1", operation);
    if (!stmt) return fail(stmt.error());
    auto row = step_row(*stmt);
    if (!row) return fail(row.error());
    if (!*row || stmt->column_int64(0) != 0) return fail(Error::OperationConflict);
  }
  if (auto r = execute(db,
                       "INSERT INTO canonical_action_attempts(id,first_at,last_at,count) VALUES(?1,?2,?2,1) "
                       "ON CONFLICT(id) DO UPDATE SET first_at=COALESCE(first_at,excluded.first_at),"
                       "last_at=excluded.last_at,count=count+1",
                       operation, now);
      !r) {
    return fail(r.error());
  }
  return attempts(replica, operation);
}

Result<void> finish_action(Replica& replica, const std::string& operation, const Json& result) {
  auto text = encode(result);
  if (!text) return fail(Error::InvalidPage);
  auto& db = replica.db();
  std::optional<std::string> stored;
  {
    auto stmt = prepare(db, "SELECT result FROM canonical_actions WHERE id=?1", operation);
    if (!stmt) return fail(stmt.error());
    auto row = step_row(*stmt);
    if (!row || !*row) return fail(Error::Storage);
    stored = stmt->column_optional_text(0);
  }
  if (stored) {
    if (*stored != *text) return fail(Error::OperationConflict);
    return {};
  }
  return execute(db, "UPDATE canonical_actions SET result=?2 WHERE id=?1", operation, *text);
}

Result<Json> action(Replica& replica, const std::string& operation) {
  Json view = {{"id", operation}};
  {
    auto stmt = prepare(replica.db(), "SELECT body,result FROM canonical_actions WHERE id=?1", operation);
    if (!stmt) return fail(stmt.error());
    auto row = step_row(*stmt);
    if (!row || !*row) return fail(Error::Storage);
    auto request = decode(stmt->column_text(0));
    if (!request) return fail(request.error());
    view["request"] = std::move(*request);
    view["result"] = nullptr;
    if (auto stored = stmt->column_optional_text(1)) {
      auto result = decode(*stored);
      if (!result) return fail(result.error());
      view["result"] = std::move(*result);
    }
  }
  auto receipt = attempts(replica, operation);
  if (!receipt) return fail(receipt.error());
  view["attempts"] = std::move(*receipt);
  return view;
}

Result<Json> actions(Replica& replica) {
  auto stmt = prepare(replica.db(), "SELECT id,body,result IS NOT NULL FROM canonical_actions ORDER BY rowid DESC LIMIT ?1",
                      kListedActions);
  if (!stmt) return fail(stmt.error());
  Json list = Json::array();
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return fail(row.error());
    if (!*row) break;
    auto request = decode(stmt->column_text(1));
    if (!request) return fail(request.error());
    list.push_back({{"id", stmt->column_text(0)}, {"request", std::move(*request)}, {"completed", stmt->column_int64(2) != 0}});
  }
  return Json{{"owner", replica.owner()}, {"actions", std::move(list)}};
}

Result<Json> attempts(Replica& replica, const std::string& operation) {
  auto stmt = prepare(replica.db(), "SELECT first_at,last_at,count FROM canonical_action_attempts WHERE id=?1", operation);
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return fail(row.error());
  if (!*row) return Json{{"tracked", false}, {"count", 0}, {"firstAt", nullptr}, {"lastAt", nullptr}};
  auto time = [&](int column) { return stmt->is_null(column) ? Json(nullptr) : Json(stmt->column_int64(column)); };
  return Json{{"tracked", true}, {"count", stmt->column_int64(2)}, {"firstAt", time(0)}, {"lastAt", time(1)}};
}

}  // namespace ostrel::worker::archive
