#include "assistant/overnight/overnight_digests.h"

#include <algorithm>
#include <cctype>

#include "assistant/overnight/overnight_rules.h"
#include "assistant/overnight/overnight_runs.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker::overnight {

namespace {

constexpr std::size_t kMaxStatsMembers = 40;
constexpr std::size_t kMaxMarkdownChars = 20'000;
constexpr std::size_t kMaxDigestItems = 200;
constexpr std::size_t kMaxCards = 5;
constexpr std::size_t kMaxModelChars = 200;
constexpr std::size_t kMaxWordCardIdChars = 40;
constexpr std::size_t kMaxHexCardIdChars = 80;
constexpr std::size_t kMaxTitleChars = 160;
constexpr std::size_t kMaxReasonChars = 400;
constexpr std::size_t kMaxActionTextChars = 200;
constexpr std::size_t kMaxQuestionChars = 1000;

constexpr std::string_view kDigestKeys[] = {"day", "markdown", "items", "cards", "generatedAt", "model", "stats"};
constexpr std::string_view kCardKeys[] = {"id", "kind", "title", "reason", "action", "state", "score"};
constexpr std::string_view kCardKinds[] = {"birthday", "reconnect", "follow_up", "reply_owed", "upcoming_deadline"};
constexpr std::string_view kCardStates[] = {"ready", "done", "dismissed"};
constexpr std::string_view kActionKeys[] = {"type", "source", "date", "eventId", "threadId", "question"};
constexpr std::string_view kActionTypes[] = {"chat", "calendar", "reply_draft"};
constexpr std::string_view kActionSources[] = {"messages", "whatsapp", "instagram"};
constexpr std::string_view kSyncStates[] = {"off", "pending", "synced", "unavailable", "needs_grant"};

template <std::size_t N>
bool keys_within(const json::Json& object, const std::string_view (&names)[N]) {
  for (const auto& [key, value] : object.items()) {
    if (!listed(std::string_view(key), names)) return false;
  }
  return true;
}

bool final_state(const std::string& state) { return state == "completed" || state == "cancelled" || state == "failed"; }

bool run_stats(const json::Json& stats) {
  if (stats.is_null()) return true;
  if (!stats.is_object() || stats.size() > kMaxStatsMembers) return false;
  return std::all_of(stats.begin(), stats.end(), [](const json::Json& v) { return json_integer(v).has_value(); });
}

// 1 to 40 of a-z, 0-9 and "_"; failing that, 1 to 80 hexadecimal digits.
// An empty id is refused in both forms: a card must be addressable.
bool card_id(const json::Json& value) {
  if (!value.is_string()) return false;
  const auto& id = value.get_ref<const std::string&>();
  if (id.size() <= kMaxWordCardIdChars && word_token(id)) return true;
  return !id.empty() && id.size() <= kMaxHexCardIdChars &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool optional_one_line(const json::Json& object, std::string_view key, std::size_t max_chars) {
  return !object.contains(key) || one_line_member(object, key, max_chars);
}

bool card_action(const json::Json& action) {
  if (!action.is_object() || !keys_within(action, kActionKeys)) {
    return false;
  }
  auto type = action.find("type");
  if (type == action.end() || !listed(*type, kActionTypes)) return false;
  if (auto source = action.find("source"); source != action.end() && !listed(*source, kActionSources)) return false;
  return optional_one_line(action, "date", kMaxActionTextChars) &&
         optional_one_line(action, "eventId", kMaxActionTextChars) &&
         optional_one_line(action, "threadId", kMaxActionTextChars) &&
         optional_one_line(action, "question", kMaxQuestionChars);
}

bool card(const json::Json& value) {
  if (!value.is_object() || !keys_within(value, kCardKeys)) return false;
  auto member = [&](const char* key) { return value.contains(key) ? value.at(key) : json::Json(); };
  if (!value.contains("id") || !card_id(value.at("id"))) return false;
  if (!listed(member("kind"), kCardKinds)) return false;
  const json::Json title = member("title");
  if (!title.is_string() || title.get_ref<const std::string&>().empty() ||
      !one_line(title.get_ref<const std::string&>(), kMaxTitleChars)) {
    return false;
  }
  if (!one_line_member(value, "reason", kMaxReasonChars)) return false;
  if (!value.contains("action") || !card_action(value.at("action"))) return false;
  return listed(member("state"), kCardStates);
}

bool markdown(const json::Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  auto count = text::char_count(text);
  return count && *count <= kMaxMarkdownChars && text.find('\0') == std::string::npos;
}

Result<void> check_finish(const Finish& finish) {
  if (!final_state(finish.state) || !valid_overnight_time(finish.now)) return std::unexpected(Error::InvalidPage);
  if (finish.reason && !word_token(*finish.reason)) return std::unexpected(Error::InvalidPage);
  if (!run_stats(finish.stats)) return std::unexpected(Error::InvalidPage);
  const bool completed = finish.state == "completed";
  if (completed != !finish.digest.is_null()) return std::unexpected(Error::InvalidPage);
  if (completed && !valid_digest(finish.digest)) return std::unexpected(Error::InvalidPage);
  return {};
}

Result<void> store_digest(Replica& replica, const Finish& finish) {
  auto body = encode(finish.digest);
  if (!body) return std::unexpected(body.error());
  return execute(replica.db(),
                 "INSERT INTO overnight_digests(day,run,created_at,body,sync,attempts,retry_at,synced_at) "
                 "VALUES(?1,?2,?3,?4,?5,0,NULL,NULL) ON CONFLICT(day) DO UPDATE SET run=excluded.run,"
                 "created_at=excluded.created_at,body=excluded.body,sync=excluded.sync,attempts=0,"
                 "retry_at=NULL,synced_at=NULL",
                 finish.digest.at("day").get<std::string>(), finish.run, finish.now, *body,
                 finish.sync ? "pending" : "off");
}

json::Json digest_answer(Replica& replica, std::optional<json::Json> digest) {
  return json::Json{{"owner", replica.owner()}, {"digest", digest ? std::move(*digest) : json::Json(nullptr)}};
}

Result<json::Json> digest_of_day(Replica& replica, const std::string& day) {
  auto digest = digest_row(replica, day);
  if (!digest) return std::unexpected(digest.error());
  return digest_answer(replica, std::move(*digest));
}

}  // namespace

bool valid_digest(const json::Json& digest) {
  if (!digest.is_object() || !keys_within(digest, kDigestKeys)) return false;
  auto day = digest.find("day");
  if (day == digest.end() || !day->is_string() || !text::day_shape(day->get_ref<const std::string&>())) return false;
  auto text = digest.find("markdown");
  if (text == digest.end() || !markdown(*text)) return false;
  auto items = digest.find("items");
  if (items == digest.end() || !items->is_array() || items->size() > kMaxDigestItems ||
      !std::all_of(items->begin(), items->end(), valid_item)) {
    return false;
  }
  auto cards = digest.find("cards");
  if (cards == digest.end() || !cards->is_array() || cards->size() > kMaxCards ||
      !std::all_of(cards->begin(), cards->end(), card)) {
    return false;
  }
  if (auto model = digest.find("model"); model != digest.end() && !model->is_null()) {
    if (!model->is_string() || !one_line(model->get_ref<const std::string&>(), kMaxModelChars)) return false;
  }
  auto generated = digest.find("generatedAt");
  if (generated == digest.end()) return false;
  auto seconds = json_integer(*generated);
  return seconds && valid_overnight_time(*seconds);
}

Result<std::optional<json::Json>> digest_row(Replica& replica, const std::optional<std::string>& day) {
  constexpr char kColumns[] = "SELECT day,run,created_at,body,sync,attempts,retry_at,synced_at FROM overnight_digests ";
  auto stmt = day ? prepare(replica.db(), std::string(kColumns) + "WHERE day=?1", *day)
                  : prepare(replica.db(), std::string(kColumns) + "ORDER BY day DESC LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<json::Json>();
  auto view = decode(stmt->column_text(3));
  if (!view) return std::unexpected(view.error());
  if (!view->is_object()) return std::unexpected(Error::Storage);
  (*view)["run"] = stmt->column_text(1);
  (*view)["createdAt"] = stmt->column_int64(2);
  (*view)["sync"] = {{"state", stmt->column_text(4)},
                     {"attempts", stmt->column_int64(5)},
                     {"retryAt", nullable_integer(*stmt, 6)},
                     {"syncedAt", nullable_integer(*stmt, 7)}};
  (*view)["day"] = stmt->column_text(0);
  return std::optional<json::Json>(std::move(*view));
}

Result<json::Json> overnight_finish(Replica& replica, const Finish& finish) {
  if (auto r = check_finish(finish); !r) return std::unexpected(r.error());
  auto stats = encode(finish.stats);
  if (!stats) return std::unexpected(stats.error());

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto state = prepare(db, "SELECT state FROM overnight_runs WHERE id=?1", finish.run);
  if (!state) return std::unexpected(state.error());
  auto row = step_row(*state);
  if (!row) return std::unexpected(row.error());
  if (!*row || state->column_text(0) != "running") return std::unexpected(Error::OperationConflict);

  if (auto r = execute(db, "UPDATE overnight_runs SET state=?1,reason=?2,finished_at=?3,stats=?4 WHERE id=?5",
                       finish.state, finish.reason, finish.now, *stats, finish.run);
      !r) {
    return std::unexpected(r.error());
  }
  if (!finish.digest.is_null()) {
    if (auto r = store_digest(replica, finish); !r) return std::unexpected(r.error());
  }
  // A completed run's items are in its digest now. A cancelled or failed
  // run keeps them for the next new run (see overnight_runs.h).
  if (finish.state == "completed") {
    if (auto r = execute(db, "DELETE FROM overnight_items WHERE run=?1", finish.run); !r) return std::unexpected(r.error());
  }
  if (auto r = prune_overnight(replica); !r) return std::unexpected(r.error());
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());

  auto view = overnight_run(replica, finish.run);
  if (!view) return std::unexpected(view.error());
  return json::Json{{"run", *view ? std::move(**view) : json::Json(nullptr)}};
}

Result<json::Json> overnight_digest(Replica& replica, const std::optional<std::string>& day) {
  if (day && !text::day_shape(*day)) return std::unexpected(Error::InvalidPage);
  auto digest = digest_row(replica, day);
  if (!digest) return std::unexpected(digest.error());
  return digest_answer(replica, std::move(*digest));
}

Result<json::Json> overnight_card(Replica& replica, const std::string& day, const std::string& card_id_text,
                                  const std::string& state) {
  if (!text::day_shape(day) || (state != "done" && state != "dismissed") || !token(card_id_text)) {
    return std::unexpected(Error::InvalidPage);
  }
  auto& db = replica.db();
  auto stmt = prepare(db, "SELECT body FROM overnight_digests WHERE day=?1", day);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error::InvalidPage);
  auto body = decode(stmt->column_text(0));
  if (!body) return std::unexpected(body.error());
  if (!body->is_object() || !body->contains("cards") || !(*body)["cards"].is_array()) {
    return std::unexpected(Error::Storage);
  }
  auto& cards = (*body)["cards"];
  auto found = std::find_if(cards.begin(), cards.end(), [&](const json::Json& c) {
    return c.is_object() && c.contains("id") && c.at("id") == card_id_text;
  });
  if (found == cards.end()) return std::unexpected(Error::InvalidPage);
  (*found)["state"] = state;
  auto text = encode(*body);
  if (!text) return std::unexpected(text.error());
  if (auto r = execute(db, "UPDATE overnight_digests SET body=?1 WHERE day=?2", *text, day); !r) {
    return std::unexpected(r.error());
  }
  return digest_of_day(replica, day);
}

Result<json::Json> overnight_sync_due(Replica& replica, std::int64_t now) {
  auto stmt = prepare(replica.db(),
                      "SELECT day FROM overnight_digests WHERE sync IN ('pending','unavailable') "
                      "AND (retry_at IS NULL OR retry_at<=?1) ORDER BY day DESC LIMIT 1",
                      now);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return json::Json{{"digest", nullptr}};
  auto digest = digest_row(replica, stmt->column_text(0));
  if (!digest) return std::unexpected(digest.error());
  return json::Json{{"digest", *digest ? std::move(**digest) : json::Json(nullptr)}};
}

Result<json::Json> overnight_sync_result(Replica& replica, const std::string& day, const std::string& state,
                                         std::optional<std::int64_t> retry_at, std::int64_t now) {
  if (!text::day_shape(day) || !listed(std::string_view(state), kSyncStates) || !valid_overnight_time(now) ||
      (retry_at && !valid_overnight_time(*retry_at))) {
    return std::unexpected(Error::InvalidPage);
  }
  auto stmt = replica.db().prepare(
      "UPDATE overnight_digests SET sync=?2,attempts=attempts+(CASE WHEN ?2='synced' THEN 0 ELSE 1 END),"
      "retry_at=?3,synced_at=(CASE WHEN ?2='synced' THEN ?4 ELSE synced_at END) WHERE day=?1");
  if (!stmt || !stmt->bind(1, std::string_view(day)) || !stmt->bind(2, std::string_view(state)) || !stmt->bind(3, retry_at) || !stmt->bind(4, now) ||
      !stmt->run()) {
    return std::unexpected(Error::Storage);
  }
  return digest_of_day(replica, day);
}

}  // namespace ostrel::worker::overnight
