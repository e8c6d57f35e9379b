#include "local/local_turns.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "assistant/artifacts/artifact_ingest.h"
#include "local/turn_checks.h"
#include "protocol/schema.h"
#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker::local {

namespace {

using json::Json;

inline constexpr std::size_t kHistoryTurns = 100;
inline constexpr std::size_t kHistoryBytes = 6'000'000;

constexpr std::string_view kTables =
    "CREATE TABLE IF NOT EXISTS local_turns(run_id TEXT PRIMARY KEY,question TEXT NOT NULL,runtime TEXT NOT NULL,"
    "sections TEXT NOT NULL,created_at INTEGER NOT NULL,"
    "state TEXT NOT NULL CHECK(state IN ('running','done','error','cancelled','interrupted')),answer TEXT);"
    "CREATE TABLE IF NOT EXISTS local_turn_images(run_id TEXT PRIMARY KEY,body TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS local_turn_meta(run_id TEXT PRIMARY KEY,mode TEXT,auto INTEGER,usage TEXT);"
    "CREATE TABLE IF NOT EXISTS local_turn_steers(run_id TEXT PRIMARY KEY,body TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS local_context(id INTEGER PRIMARY KEY CHECK(id=1),fetched_at INTEGER NOT NULL,"
    "body TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS local_display_avatars(id INTEGER PRIMARY KEY CHECK(id=1),fetched_at INTEGER NOT NULL,"
    "body TEXT NOT NULL);";

std::unexpected<Error> fail(Error error) { return std::unexpected(error); }

// Milliseconds since the Unix epoch; 1 when the clock reads earlier.
std::int64_t now_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(ms.count(), 1);
}

const std::string& text_of(const Json& value) { return value.get_ref<const std::string&>(); }

// A stored steer list is read with the same strict shape the request has.
const schema::Type& stored_steers_type() {
  static const schema::TypeRef type = schema::array_of(schema::record("TurnSteer", {
      schema::required("id", schema::text()),
      schema::required("text", schema::text()),
      schema::required("offset", schema::u64()),
      schema::required("at", schema::i64()),
  }));
  return *type;
}

// Steers as stored: each object with its members in declared order.
std::string steers_text(const Json& steers) {
  std::string out;
  json::OrderedWriter writer(out);
  writer.begin_array();
  for (const auto& steer : steers) {
    writer.begin_object();
    for (const char* key : {"id", "text", "offset", "at"}) writer.member(key, steer.at(key));
    writer.end_object();
  }
  writer.end_array();
  return out;
}

struct TurnRow {
  std::string run_id;
  std::string question;
  std::string runtime;
  std::string sections;
  std::int64_t created_at = 0;
  std::string state;
  std::optional<std::string> answer;
};

constexpr std::string_view kTurnColumns = "run_id,question,runtime,sections,created_at,state,answer";

TurnRow read_turn_row(const sqlite::Statement& stmt) {
  return TurnRow{stmt.column_text(0), stmt.column_text(1), stmt.column_text(2), stmt.column_text(3),
                 stmt.column_int64(4), stmt.column_text(5), stmt.column_optional_text(6)};
}

// Reads one stored text by run id; none when the row is missing.
Result<std::optional<std::string>> read_body(sqlite::Database& db, std::string_view sql, const std::string& run_id) {
  auto stmt = prepare(db, sql, run_id);
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  return stmt->column_optional_text(0);
}

// The turn as the history lists it: the stored row with its images, mode,
// usage and steers. Stored images or sections that no longer parse are a
// failure of the store; usage and steers that do not are left out.
Result<Json> build_turn(sqlite::Database& db, const TurnRow& row) {
  Json turn = {{"runId", row.run_id},   {"question", row.question}, {"runtime", row.runtime},
               {"createdAt", row.created_at}, {"state", row.state}};
  turn["answer"] = row.answer ? Json(*row.answer) : Json(nullptr);

  auto sections = json::parse_strict(row.sections);
  if (!sections || !sections->is_array() ||
      !std::all_of(sections->begin(), sections->end(), [](const Json& s) { return s.is_string(); })) {
    return fail(Error::Storage);
  }
  turn["sections"] = std::move(*sections);

  auto meta = prepare(db, "SELECT mode,auto,usage FROM local_turn_meta WHERE run_id=?1", row.run_id);
  if (!meta) return fail(meta.error());
  auto has_meta = step_row(*meta);
  if (!has_meta) return fail(has_meta.error());
  if (*has_meta) {
    if (auto mode = meta->column_optional_text(0); mode && valid_mode(*mode)) turn["mode"] = *mode;
    if (auto flag = meta->column_optional_int64(1)) turn["auto"] = *flag != 0;
    if (auto usage_text = meta->column_optional_text(2)) {
      if (auto usage = json::parse_strict(*usage_text); usage && !usage->is_null()) turn["usage"] = std::move(*usage);
    }
  }

  auto images = read_body(db, "SELECT body FROM local_turn_images WHERE run_id=?1", row.run_id);
  if (!images) return fail(images.error());
  if (*images) {
    auto parsed = json::parse_strict(**images);
    if (!parsed || !parsed->is_array()) return fail(Error::Storage);
    if (!parsed->empty()) turn["images"] = std::move(*parsed);
  }

  auto steers = read_body(db, "SELECT body FROM local_turn_steers WHERE run_id=?1", row.run_id);
  if (!steers) return fail(steers.error());
  if (*steers) {
    auto parsed = json::parse_strict(**steers);
    if (parsed) {
      auto decoded = schema::decode(stored_steers_type(), *parsed);
      if (decoded && valid_steers(*decoded) && !decoded->empty()) turn["steers"] = std::move(*decoded);
    }
  }
  return turn;
}

// The size of a turn's listed form; InvalidPage when it exceeds the limit
// of one stored value.
Result<std::size_t> listed_size(const Json& turn) {
  auto text = encode(turn);
  if (!text) return fail(Error::InvalidPage);
  return text->size();
}

// Inside a write: the turn as it now stands must be listable.
Result<void> check_listable(sqlite::Database& db, const std::string& run_id) {
  auto stmt = prepare(db, std::string("SELECT ") + std::string(kTurnColumns) + " FROM local_turns WHERE run_id=?1", run_id);
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return fail(row.error());
  if (!*row) return fail(Error::Storage);
  auto turn = build_turn(db, read_turn_row(*stmt));
  if (!turn) return fail(turn.error());
  if (auto size = listed_size(*turn); !size) return fail(size.error());
  return {};
}

bool valid_sections(const Json& sections) {
  return sections.size() <= kMaxSections &&
         std::all_of(sections.begin(), sections.end(), [](const Json& s) { return valid_section(text_of(s)); });
}

// Checks 1 to 9 of a new turn; gives the images and sections texts.
struct StartTexts {
  std::string images;
  std::string sections;
};

Result<StartTexts> check_start(const Json& turn) {
  const auto& question = text_of(turn.at("question"));
  const auto& mode = turn.at("mode");
  const auto& images = turn.at("images");
  if (!token(text_of(turn.at("runId")))) return fail(Error::InvalidPage);
  if (text::blank(question) || question.size() > kMaxQuestionBytes) return fail(Error::InvalidPage);
  if (!valid_runtime(text_of(turn.at("runtime")))) return fail(Error::InvalidPage);
  if (turn.at("createdAt").get<std::int64_t>() < 0) return fail(Error::InvalidPage);
  if (text_of(turn.at("state")) != "running" || !turn.at("answer").is_null() || !turn.at("usage").is_null() ||
      !turn.at("steers").empty()) {
    return fail(Error::InvalidPage);
  }
  if (mode.is_null() ? !turn.at("auto").is_null() : !valid_mode(text_of(mode))) return fail(Error::InvalidPage);
  if (!valid_sections(turn.at("sections"))) return fail(Error::InvalidPage);
  auto images_text = encode(images);
  if (!images_text || images.size() > kMaxImages || images_text->size() > kMaxImagesJsonBytes || !valid_images(images)) {
    return fail(Error::InvalidPage);
  }
  auto sections_text = encode(turn.at("sections"));
  if (!sections_text) return fail(Error::InvalidPage);
  return StartTexts{std::move(*images_text), std::move(*sections_text)};
}

// A start of a run id that is stored already changes nothing: it succeeds
// when it repeats the stored question, runtime, sections, time and images.
Result<void> check_start_replay(sqlite::Database& db, const Json& turn, const StartTexts& texts,
                                const sqlite::Statement& stored) {
  const auto& run_id = text_of(turn.at("runId"));
  auto images = read_body(db, "SELECT body FROM local_turn_images WHERE run_id=?1", run_id);
  if (!images) return fail(images.error());
  std::string stored_images = images->value_or("[]");
  bool same = stored_images == texts.images && stored.column_text(0) == text_of(turn.at("question")) &&
              stored.column_text(1) == text_of(turn.at("runtime")) && stored.column_text(2) == texts.sections &&
              stored.column_int64(3) == turn.at("createdAt").get<std::int64_t>();
  if (!same) return fail(Error::OperationConflict);
  return {};
}

Result<void> insert_turn(sqlite::Database& db, const Json& turn, const StartTexts& texts) {
  const auto& run_id = text_of(turn.at("runId"));
  auto tx = begin_deferred(db);
  if (!tx) return fail(tx.error());
  if (auto r = execute(db,
                       "INSERT INTO local_turns(run_id,question,runtime,sections,created_at,state) "
                       "VALUES(?1,?2,?3,?4,?5,'running')",
                       run_id, text_of(turn.at("question")), text_of(turn.at("runtime")), texts.sections,
                       turn.at("createdAt").get<std::int64_t>());
      !r) {
    return r;
  }
  if (!turn.at("images").empty()) {
    if (auto r = execute(db, "INSERT INTO local_turn_images(run_id,body) VALUES(?1,?2)", run_id, texts.images); !r) return r;
  }
  if (const auto& mode = turn.at("mode"); !mode.is_null()) {
    auto stmt = prepare(db, "INSERT INTO local_turn_meta(run_id,mode,auto) VALUES(?1,?2,?3)", run_id, text_of(mode));
    if (!stmt) return fail(stmt.error());
    const auto& flag = turn.at("auto");
    auto bound = flag.is_null() ? stmt->bind_null(3) : stmt->bind(3, std::int64_t{flag.get<bool>() ? 1 : 0});
    if (!bound || !stmt->run()) return fail(Error::Storage);
  }
  if (auto r = check_listable(db, run_id); !r) return r;
  return commit(*tx);
}

Result<void> check_finish(const Json& fields) {
  const auto& usage = fields.at("usage");
  const auto& state = text_of(fields.at("state"));
  const auto& answer = fields.at("answer");
  if (!usage.is_null() && !valid_usage(usage)) return fail(Error::InvalidPage);
  if (!valid_steers(fields.at("steers"))) return fail(Error::InvalidPage);
  if (!token(text_of(fields.at("run")))) return fail(Error::InvalidPage);
  if (state == "done") {
    if (answer.is_null() || text::blank(text_of(answer)) || text_of(answer).size() > kMaxAnswerBytes) {
      return fail(Error::InvalidPage);
    }
  } else if (state == "error" || state == "cancelled") {
    if (!answer.is_null()) return fail(Error::InvalidPage);
  } else {
    return fail(Error::InvalidPage);
  }
  return {};
}

struct StoredOutcome {
  std::string state;
  std::optional<std::string> answer;
};

// The stored state and answer of a run; an unknown run is a failure.
Result<StoredOutcome> read_outcome(sqlite::Database& db, const std::string& run_id) {
  auto stmt = prepare(db, "SELECT state,answer FROM local_turns WHERE run_id=?1", run_id);
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row || !*row) return fail(Error::Storage);
  return StoredOutcome{stmt->column_text(0), stmt->column_optional_text(1)};
}

Result<void> store_outcome(sqlite::Database& db, const Json& fields) {
  const auto& run_id = text_of(fields.at("run"));
  const auto& answer = fields.at("answer");
  std::optional<std::string> answer_text;
  if (!answer.is_null()) answer_text = text_of(answer);
  if (auto r = execute(db, "UPDATE local_turns SET state=?2,answer=?3 WHERE run_id=?1", run_id, text_of(fields.at("state")),
                       answer_text);
      !r) {
    return r;
  }
  if (const auto& usage = fields.at("usage"); !usage.is_null()) {
    auto usage_text = encode(usage);
    if (!usage_text) return fail(Error::InvalidPage);
    if (auto r = execute(db,
                         "INSERT INTO local_turn_meta(run_id,usage) VALUES(?1,?2) "
                         "ON CONFLICT(run_id) DO UPDATE SET usage=excluded.usage",
                         run_id, *usage_text);
        !r) {
      return r;
    }
  }
  if (const auto& steers = fields.at("steers"); !steers.empty()) {
    std::string body = steers_text(steers);
    if (body.size() > kMaxStoredJsonBytes) return fail(Error::InvalidPage);
    if (auto r = execute(db, "INSERT INTO local_turn_steers(run_id,body) VALUES(?1,?2)", run_id, body); !r) return r;
  }
  return check_listable(db, run_id);
}

}  // namespace

Result<void> create_local_tables(Replica& replica) {
  if (!create_schema(replica, kTables)) return fail(Error::Storage);
  return {};
}

Result<void> start_turn(Replica& replica, const Json& turn) {
  auto texts = check_start(turn);
  if (!texts) return fail(texts.error());
  auto& db = replica.db();
  auto stored = prepare(db, "SELECT question,runtime,sections,created_at FROM local_turns WHERE run_id=?1",
                        text_of(turn.at("runId")));
  if (!stored) return fail(stored.error());
  auto exists = step_row(*stored);
  if (!exists) return fail(exists.error());
  if (*exists) return check_start_replay(db, turn, *texts, *stored);
  return insert_turn(db, turn, *texts);
}

Result<void> finish_turn(Replica& replica, const Json& fields) {
  if (auto r = check_finish(fields); !r) return r;
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return fail(tx.error());
  auto stored = read_outcome(db, text_of(fields.at("run")));
  if (!stored) return fail(stored.error());
  const auto& [state, answer] = *stored;

  if (state != "running") {
    const auto& wanted = fields.at("answer");
    bool same_answer = wanted.is_null() ? !answer.has_value() : answer && *answer == text_of(wanted);
    if (state != text_of(fields.at("state")) || !same_answer) return fail(Error::OperationConflict);
    return {};
  }
  if (auto r = store_outcome(db, fields); !r) return r;
  if (auto r = commit(*tx); !r) return r;
  // A finished answer's artifacts are filed now; the turn is already stored,
  // so the scan's outcome never changes this command's (a turn it misses is
  // filed by the library's next listing).
  if (text_of(fields.at("state")) == "done") {
    (void)artifacts::ingest_turn_at(replica, text_of(fields.at("run")), std::nullopt, now_millis());
  }
  return {};
}

Result<Json> local_history(Replica& replica, bool recover) {
  auto& db = replica.db();
  if (recover) {
    if (auto r = execute(db, "UPDATE local_turns SET state='interrupted' WHERE state='running'"); !r) return fail(r.error());
  }
  auto stmt = prepare(db, std::string("SELECT ") + std::string(kTurnColumns) + " FROM local_turns ORDER BY rowid DESC LIMIT 101");
  if (!stmt) return fail(stmt.error());
  std::vector<Json> turns;
  std::size_t total = 0;
  bool has_more = false;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return fail(row.error());
    if (!*row) break;
    auto turn = build_turn(db, read_turn_row(*stmt));
    if (!turn) return fail(turn.error());
    auto size = listed_size(*turn);
    if (!size) return fail(size.error());
    if (turns.size() == kHistoryTurns) {
      has_more = true;
      break;
    }
    total += *size;
    if (total > kHistoryBytes) {
      has_more = true;
      break;
    }
    turns.push_back(std::move(*turn));
  }
  std::reverse(turns.begin(), turns.end());
  Json list = Json::array();
  for (auto& t : turns) list.push_back(std::move(t));
  return Json{{"hasMore", has_more}, {"turns", std::move(list)}};
}

}  // namespace ostrel::worker::local
