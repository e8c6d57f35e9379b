#include "archive/calendar_lookups.h"

#include <algorithm>

#include "archive/action_ledger.h"
#include "store/replica.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker::archive {

namespace {

using json::Json;

std::unexpected<Error> fail(Error error) { return std::unexpected(error); }

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A title compared without surrounding white space and letter case.
std::string title_form(const Json* value) {
  if (value == nullptr || !value->is_string()) return {};
  auto trimmed = text::trim_unicode_space(value->get_ref<const std::string&>());
  return trimmed ? text::unicode_lower(*trimmed).value_or(std::string()) : std::string();
}

// A date compared by its first ten characters, so a date with a time matches it.
std::string date_form(const Json* value) {
  if (value == nullptr || !value->is_string()) return {};
  return text::first_chars(value->get_ref<const std::string&>(), kDateFormChars).value_or(std::string());
}

// Equal as JSON values, where an integer never equals a number with a
// fraction: the canonical texts are compared.
bool same_value(const Json& a, const Json& b) { return json::dump(a) == json::dump(b); }

std::string_view without_quick_prefix(std::string_view tool) {
  while (tool.starts_with("qa:")) tool.remove_prefix(3);
  return tool;
}

}  // namespace

Result<Json> calendar_request_matches(Replica& replica, const Json& tools, const Json& args) {
  if (tools.empty() || tools.size() > kMaxMatchTools || !args.is_object()) return fail(Error::InvalidPage);
  const std::string title = title_form(member(args, "title"));
  const std::string date = date_form(member(args, "event_date"));
  auto named = [&](const std::string& tool) {
    return std::any_of(tools.begin(), tools.end(), [&](const Json& t) { return t.get_ref<const std::string&>() == tool; });
  };

  auto stmt = prepare(replica.db(), "SELECT id,body,result IS NOT NULL FROM canonical_actions ORDER BY rowid DESC LIMIT ?1",
                      kMatchWindowActions);
  if (!stmt) return fail(stmt.error());
  Json exact = nullptr;
  Json similar = Json::array();
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return fail(row.error());
    if (!*row) break;
    auto body = decode(stmt->column_text(1));
    if (!body) return fail(body.error());
    const Json* tool_value = member(*body, "tool");
    if (tool_value == nullptr || !tool_value->is_string() || !named(tool_value->get_ref<const std::string&>())) continue;
    const std::string tool = tool_value->get<std::string>();
    const std::string id = stmt->column_text(0);
    const bool finished = stmt->column_int64(2) != 0;
    const Json* saved_args = member(*body, "args");

    if (exact.is_null() && saved_args != nullptr && saved_args->is_object() && same_value(*saved_args, args)) {
      auto receipt = attempts(replica, id);
      if (!receipt) return fail(receipt.error());
      exact = {{"id", id}, {"tool", tool}, {"completed", finished}, {"attempts", std::move(*receipt)}};
      continue;
    }
    if (finished || without_quick_prefix(tool) != "log_event" || title.empty() || similar.size() >= kMaxSimilarActions) {
      continue;
    }
    const Json none;
    const Json& saved = saved_args != nullptr ? *saved_args : none;
    if (title_form(member(saved, "title")) != title || date_form(member(saved, "event_date")) != date) continue;
    auto receipt = attempts(replica, id);
    if (!receipt) return fail(receipt.error());
    similar.push_back({{"id", id}, {"tool", tool}, {"attempts", std::move(*receipt)}});
  }
  return Json{{"owner", replica.owner()}, {"exact", std::move(exact)}, {"similar", std::move(similar)}};
}

Result<Json> calendar_action(Replica& replica, const std::string& event_id) {
  auto stmt = prepare(replica.db(),
                      "SELECT body,result FROM canonical_actions WHERE result IS NOT NULL AND "
                      "json_extract(body,'$.args.event_id')=?1 AND json_extract(body,'$.tool') IN "
                      "('update_event','delete_event') ORDER BY rowid DESC LIMIT 1",
                      event_id);
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return fail(row.error());
  Json found = nullptr;
  if (*row) {
    auto request = decode(stmt->column_text(0));
    auto result = decode(stmt->column_text(1));
    if (!request || !result) return fail(Error::Storage);
    found = {{"request", std::move(*request)}, {"result", std::move(*result)}};
  }
  return Json{{"owner", replica.owner()}, {"action", std::move(found)}};
}

}  // namespace ostrel::worker::archive
