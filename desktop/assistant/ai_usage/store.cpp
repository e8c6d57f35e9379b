#include "desktop/assistant/ai_usage/store.h"

#include <algorithm>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.h"

namespace ostrel::ostrel_ai_usage {
namespace {

using json::Json;

constexpr char kSchema[] = R"(
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS ai_runtime_status (runtime TEXT PRIMARY KEY, status TEXT NOT NULL, observed_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS ai_usage_day (day TEXT NOT NULL, runtime TEXT NOT NULL, model TEXT NOT NULL,
  project TEXT NOT NULL DEFAULT '', turns INTEGER NOT NULL DEFAULT 0, input_tokens INTEGER NOT NULL DEFAULT 0,
  cached_input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0, est_cost_usd REAL,
  PRIMARY KEY (day, runtime, model, project));
CREATE TABLE IF NOT EXISTS ai_failover_event (id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL,
  from_runtime TEXT NOT NULL, from_model TEXT NOT NULL, to_runtime TEXT NOT NULL, to_model TEXT NOT NULL,
  reason TEXT NOT NULL, mode TEXT NOT NULL, privacy_class TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS ai_runtime_block (runtime TEXT PRIMARY KEY, until TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS ai_usage_cursor (key TEXT PRIMARY KEY, size INTEGER NOT NULL, offset INTEGER NOT NULL,
  state TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS ai_usage_setting (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)";

constexpr int kBusyMillis = 3000;
constexpr std::string_view kOrderRuntimes[] = {"codex", "claude_code", "cursor", "local"};

std::unexpected<std::string> failed(const sqlite::DbError& e) { return std::unexpected(e.message); }

sqlite::Result<void> bind_value(sqlite::Statement& st, int index, const std::string& v) {
  return st.bind(index, std::string_view(v));
}
template <typename V>
sqlite::Result<void> bind_value(sqlite::Statement& st, int index, const V& v) {
  return st.bind(index, v);
}

// Binds each value in turn; the first failure is the result.
template <typename... V>
sqlite::Result<void> bind_all(sqlite::Statement& st, const V&... values) {
  int index = 0;
  sqlite::Result<void> result;
  ((result ? (result = bind_value(st, ++index, values), 0) : 0), ...);
  return result;
}

Done run(sqlite::Database& db, std::string_view sql, auto&&... values) {
  auto st = db.prepare(sql);
  if (!st) return failed(st.error());
  if (auto b = bind_all(*st, values...); !b) return failed(b.error());
  if (auto r = st->run(); !r) return failed(r.error());
  return {};
}

// The file is made 0600 before SQLite opens it: it holds masked accounts,
// plans and project names.
bool create_private(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool narrowed = ::fchmod(fd, 0600) == 0;  // a file left wider by an earlier run
  ::close(fd);
  return narrowed;
}

std::map<std::string, std::pair<std::string, std::string>> read_blocks(sqlite::Database& db) {
  std::map<std::string, std::pair<std::string, std::string>> blocks;
  auto st = db.prepare("SELECT runtime, until, at FROM ai_runtime_block");
  if (!st) return blocks;
  while (true) {
    auto step = st->step();
    if (!step || *step == sqlite::Step::Done) break;
    blocks[st->column_text(0)] = {st->column_text(1), st->column_text(2)};
  }
  return blocks;
}

void apply_block(AiRuntimeStatus& s, const std::pair<std::string, std::string>& block) {
  s.blocked_until = block.first;
  s.blocked_at = block.second.empty() ? std::nullopt : std::optional<std::string>(block.second);
}

}  // namespace

std::expected<Store, std::string> Store::open(const std::filesystem::path& path) {
  if (!create_private(path)) return std::unexpected(kStoreUnavailableText);
  auto db = sqlite::Database::open(path.string(), sqlite::OpenMode::ReadWriteCreate);
  if (!db) return std::unexpected(kStoreUnavailableText);
  return init(std::move(*db));
}

std::expected<Store, std::string> Store::init(sqlite::Database db) {
  if (auto busy = db.exec("PRAGMA busy_timeout=" + std::to_string(kBusyMillis)); !busy) return failed(busy.error());
  if (!db.exec(kSchema)) return std::unexpected(kStoreUnpreparedText);
  bool has_at = false;
  {
    auto info = db.prepare("SELECT 1 FROM pragma_table_info('ai_runtime_block') WHERE name='at'");
    if (!info) return std::unexpected(kStoreUnpreparedText);
    auto step = info->step();
    if (!step) return std::unexpected(kStoreUnpreparedText);
    has_at = *step == sqlite::Step::Row;
  }
  if (!has_at && !db.exec("ALTER TABLE ai_runtime_block ADD COLUMN at TEXT NOT NULL DEFAULT ''"))
    return std::unexpected(kStoreUnpreparedText);
  return Store(std::move(db));
}

Done Store::apply(Batch batch) {
  auto tx = sqlite::Transaction::begin(db_, sqlite::TransactionKind::Deferred);
  if (!tx) return failed(tx.error());
  for (const auto& day : batch.days)
    if (auto r = add_day_tx(day); !r) return r;
  for (const auto& c : batch.cursors)
    if (auto r = put_cursor_tx(c); !r) return r;
  for (const auto& s : batch.statuses)
    if (auto r = put_status_tx(s); !r) return r;
  for (const auto& b : batch.blocks)
    if (auto r = block_tx(b.runtime, b.until, b.at); !r) return r;
  if (auto c = tx->commit(); !c) return failed(c.error());
  return {};
}

Done Store::add_day_tx(const AiUsageDay& d) {
  auto st = db_.prepare(
      "INSERT INTO ai_usage_day(day, runtime, model, project, turns, input_tokens, cached_input_tokens, "
      "output_tokens, est_cost_usd) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
      "ON CONFLICT(day, runtime, model, project) DO UPDATE SET turns = turns + excluded.turns, "
      "input_tokens = input_tokens + excluded.input_tokens, "
      "cached_input_tokens = cached_input_tokens + excluded.cached_input_tokens, "
      "output_tokens = output_tokens + excluded.output_tokens, "
      "est_cost_usd = CASE WHEN excluded.est_cost_usd IS NULL THEN est_cost_usd "
      "ELSE COALESCE(est_cost_usd, 0) + excluded.est_cost_usd END");
  if (!st) return failed(st.error());
  const std::string project = d.project.value_or("");
  auto b = bind_all(*st, d.day, d.runtime, d.model, project, d.turns, d.input_tokens, d.cached_input_tokens,
                    d.output_tokens);
  if (!b) return failed(b.error());
  b = d.est_cost_usd ? st->bind(9, *d.est_cost_usd) : st->bind_null(9);
  if (!b) return failed(b.error());
  if (auto r = st->run(); !r) return failed(r.error());
  return {};
}

Done Store::put_cursor_tx(const Cursor& c) {
  return run(db_, "INSERT OR REPLACE INTO ai_usage_cursor(key, size, offset, state) VALUES(?1, ?2, ?3, ?4)", c.key,
             c.size, c.offset, json::dump(c.state));
}

Done Store::put_status_tx(const AiRuntimeStatus& s) {
  return run(db_,
             "INSERT INTO ai_runtime_status(runtime, status, observed_at) VALUES(?1, ?2, ?3) "
             "ON CONFLICT(runtime) DO UPDATE SET status = excluded.status, observed_at = excluded.observed_at "
             "WHERE excluded.observed_at >= ai_runtime_status.observed_at",
             s.runtime, status_text(s), s.observed_at);
}

Done Store::block(std::string_view runtime, std::string_view until, std::string_view at) {
  return block_tx(runtime, until, at);
}

Done Store::block_tx(std::string_view runtime, std::string_view until, std::string_view at) {
  auto st = db_.prepare("SELECT at FROM ai_runtime_block WHERE runtime = ?1");
  if (!st) return failed(st.error());
  if (auto b = st->bind(1, runtime); !b) return failed(b.error());
  auto step = st->step();
  if (!step) return failed(step.error());
  if (*step == sqlite::Step::Row) {
    const auto stored = parse_rfc3339(st->column_text(0));
    const auto fresh = parse_rfc3339(at);
    if (stored && (!fresh || *fresh < *stored)) return {};
  }
  return run(db_, "INSERT OR REPLACE INTO ai_runtime_block(runtime, until, at) VALUES(?1, ?2, ?3)", runtime, until,
             at);
}

Done Store::clear_block(std::string_view runtime) {
  return run(db_, "DELETE FROM ai_runtime_block WHERE runtime = ?1", runtime);
}

Done Store::record_event(const AiFailoverEvent& e) {
  if (auto r = run(db_,
                   "INSERT INTO ai_failover_event(at, from_runtime, from_model, to_runtime, to_model, reason, mode, "
                   "privacy_class) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                   e.at, e.from.runtime, e.from.model, e.to.runtime, e.to.model, e.reason, e.mode, e.privacy_class);
      !r)
    return r;
  (void)run(db_,
            "DELETE FROM ai_failover_event WHERE id NOT IN (SELECT id FROM ai_failover_event ORDER BY id DESC "
            "LIMIT ?1)",
            static_cast<std::int64_t>(kKeptEvents));
  return {};
}

std::vector<AiFailoverEvent> Store::events(std::size_t limit) {
  std::vector<AiFailoverEvent> out;
  auto st = db_.prepare(
      "SELECT at, from_runtime, from_model, to_runtime, to_model, reason, mode, privacy_class FROM "
      "ai_failover_event ORDER BY id DESC LIMIT ?1");
  if (!st || !st->bind(1, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)))) return {};
  while (true) {
    auto step = st->step();
    if (!step) return {};
    if (*step == sqlite::Step::Done) break;
    out.push_back(AiFailoverEvent{st->column_text(0), {st->column_text(1), st->column_text(2)},
                                  {st->column_text(3), st->column_text(4)}, st->column_text(5),
                                  st->column_text(6), st->column_text(7)});
  }
  return out;
}

std::vector<AiRuntimeStatus> Store::statuses(Instant now) {
  auto blocks = read_blocks(db_);
  std::vector<AiRuntimeStatus> out;
  std::set<std::string> seen;
  if (auto st = db_.prepare("SELECT status FROM ai_runtime_status")) {
    while (true) {
      auto step = st->step();
      if (!step || *step == sqlite::Step::Done) break;
      auto status = status_from_text(st->column_text(0));
      if (status) out.push_back(std::move(*status));
    }
  }
  for (auto& s : out) {
    seen.insert(s.runtime);
    if (auto b = blocks.find(s.runtime); b != blocks.end()) {
      const auto observed = parse_rfc3339(s.observed_at);
      const auto at = parse_rfc3339(b->second.second);
      if (!observed || (at && *at >= *observed)) apply_block(s, b->second);
    }
    s.derive_state(now);
  }
  for (const auto& [runtime, block] : blocks) {
    if (seen.contains(runtime)) continue;
    auto s = AiRuntimeStatus::make(runtime, "manual", format_rfc3339(now));
    apply_block(s, block);
    s.derive_state(now);
    out.push_back(std::move(s));
  }
  std::stable_sort(out.begin(), out.end(), [](const AiRuntimeStatus& a, const AiRuntimeStatus& b) {
    return runtime_rank(a.runtime) < runtime_rank(b.runtime);
  });
  return out;
}

std::vector<std::string> Store::order() {
  std::vector<std::string> saved;
  if (auto value = setting("order")) {
    auto parsed = json::parse_strict(*value);
    if (parsed && parsed->is_array() &&
        std::all_of(parsed->begin(), parsed->end(), [](const Json& v) { return v.is_string(); }))
      for (const auto& v : *parsed) saved.push_back(v.get<std::string>());
  }
  return normalize_order(saved);
}

std::expected<std::vector<std::string>, std::string> Store::set_order(const std::vector<std::string>& order) {
  auto normal = normalize_order(order);
  if (auto r = set_setting("order", json::dump(Json(normal))); !r) return std::unexpected(r.error());
  return normal;
}

std::vector<AiUsageDay> Store::days(std::string_view since, const std::optional<std::string>& runtime) {
  std::vector<AiUsageDay> out;
  auto st = db_.prepare(
      "SELECT day, runtime, model, project, turns, input_tokens, cached_input_tokens, output_tokens, est_cost_usd "
      "FROM ai_usage_day WHERE day >= ?1 AND (?2 IS NULL OR runtime = ?2) ORDER BY day, runtime, model");
  if (!st || !st->bind(1, since) || !st->bind(2, runtime)) return {};
  while (true) {
    auto step = st->step();
    if (!step) return {};
    if (*step == sqlite::Step::Done) break;
    AiUsageDay d;
    d.day = st->column_text(0);
    d.runtime = st->column_text(1);
    d.model = st->column_text(2);
    if (auto project = st->column_text(3); !project.empty()) d.project = std::move(project);
    d.turns = st->column_int64(4);
    d.input_tokens = st->column_int64(5);
    d.cached_input_tokens = st->column_int64(6);
    d.output_tokens = st->column_int64(7);
    if (!st->is_null(8)) d.est_cost_usd = st->column_double(8);
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<Cursor> Store::cursor(std::string_view key) {
  auto st = db_.prepare("SELECT size, offset, state FROM ai_usage_cursor WHERE key = ?1");
  if (!st || !st->bind(1, key)) return std::nullopt;
  auto step = st->step();
  if (!step || *step != sqlite::Step::Row) return std::nullopt;
  Cursor c;
  c.key = std::string(key);
  c.size = st->column_int64(0);
  c.offset = st->column_int64(1);
  auto state = json::parse_strict(st->column_text(2));
  c.state = state ? std::move(*state) : Json(nullptr);
  return c;
}

void Store::prune_days_before(std::string_view day) { (void)run(db_, "DELETE FROM ai_usage_day WHERE day < ?1", day); }

std::vector<std::string> normalize_order(const std::vector<std::string>& order) {
  std::vector<std::string> out;
  auto kept = [&](std::string_view r) { return std::find(out.begin(), out.end(), r) != out.end(); };
  for (const auto& entry : order) {
    const bool known = std::find(std::begin(kOrderRuntimes), std::end(kOrderRuntimes), entry) != std::end(kOrderRuntimes);
    if (known && !kept(entry)) out.push_back(entry);
  }
  for (auto r : kOrderRuntimes)
    if (!kept(r)) out.emplace_back(r);
  return out;
}

std::string path_key(const std::filesystem::path& path) {
  return crypto::sha256_hex(lossy_utf8(path.string())).substr(0, 32);
}

int runtime_rank(std::string_view runtime) {
  for (int i = 0; i < 6; ++i)
    if (kRuntimes[i] == runtime) return i;
  return 99;
}

}  // namespace ostrel::ostrel_ai_usage
