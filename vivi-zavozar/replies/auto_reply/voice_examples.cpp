// Voice examples: short messages the owner really wrote, kept in four
// buckets by relationship (at most the newest 100 each) so that drafted
// replies can imitate how the owner writes to that kind of person.
#include <cmath>
#include <string>

#include "replies/auto_reply/arguments.h"
#include "replies/auto_reply/operations.h"
#include "replies/auto_reply/record_forms.h"
#include "replies/reply_outbox/reply_outbox.h"
#include "store/replica.h"
#include "store/statements.h"
#include "text/text_rules.h"

namespace ostrel::worker::auto_reply {

namespace {

using json::Json;

constexpr std::string_view kBuckets[] = {"friends", "family", "work", "new"};
constexpr std::size_t kMaxExampleChars = 300;
constexpr std::int64_t kMaxScore = 100;
constexpr std::int64_t kKeptPerBucket = 100;
constexpr std::int64_t kDefaultLimit = 5;
constexpr std::int64_t kMaxLimit = 20;
constexpr std::int64_t kExportedPerBucket = 20;

bool bucket_name(const Json& value) {
  if (!value.is_string()) return false;
  const auto& name = value.get_ref<const std::string&>();
  for (auto bucket : kBuckets) {
    if (name == bucket) return true;
  }
  return false;
}

// The first column of every row of a statement with two parameters.
template <typename First>
Result<std::vector<std::string>> text_rows(Replica& replica, std::string_view sql, const First& first,
                                           std::int64_t second) {
  auto stmt = prepare(replica.db(), sql, first, second);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> texts;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) return texts;
    texts.push_back(stmt->column_text(0));
  }
}

Result<Json> stats(Replica& replica) {
  auto stmt = prepare(replica.db(), "SELECT bucket,COUNT(*),AVG(score) FROM voice_examples GROUP BY bucket");
  if (!stmt) return std::unexpected(stmt.error());
  Json voice = Json::object();
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    Json score = nullptr;
    if (!stmt->is_null(2)) score = static_cast<std::int64_t>(std::round(stmt->column_double(2)));
    voice[stmt->column_text(0)] = Json{{"count", stmt->column_int64(1)}, {"score", std::move(score)}};
  }
  return owned(replica, {{"voice", std::move(voice)}});
}

// The bucket of a person's contact: their relationship classified; a
// missing contact or relationship classifies the empty text.
Result<std::string> person_bucket(Replica& replica, const std::string& person_id) {
  auto stmt = prepare(replica.db(), "SELECT json_extract(body,'$.relationship') FROM contacts_current WHERE id=?1",
                      person_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  std::string relationship;
  if (*row && stmt->column_type(0) == sqlite::ColumnType::Text) relationship = stmt->column_text(0);
  return std::string(voice_bucket(relationship));
}

}  // namespace

Result<Json> voice_add(Replica& replica, const Json& args, std::int64_t now) {
  auto bucket = arg(args, "bucket");
  auto raw = arg(args, "text");
  if (!bucket.is_string() || !raw.is_string()) return std::unexpected(Error::InvalidPage);
  auto trimmed = text::trim_unicode_space(raw.get_ref<const std::string&>());
  auto chars = trimmed ? text::char_count(*trimmed) : std::nullopt;
  if (!chars || *chars == 0 || *chars > kMaxExampleChars || trimmed->find('\0') != std::string_view::npos) {
    return std::unexpected(Error::InvalidPage);
  }
  auto score_value = arg(args, "score");
  std::optional<std::int64_t> score;
  if (!score_value.is_null()) {
    score = json_integer(score_value);
    if (!score || *score < 0 || *score > kMaxScore) return std::unexpected(Error::InvalidPage);
  }
  if (!bucket_name(bucket)) return std::unexpected(Error::InvalidPage);
  const auto& name = bucket.get_ref<const std::string&>();
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto insert = prepare(db, "INSERT INTO voice_examples(bucket,text,score,created_at) VALUES(?1,?2,?3,?4)");
  if (!insert || !insert->bind(1, std::string_view(name)) || !insert->bind(2, *trimmed) || !insert->bind(3, score) ||
      !insert->bind(4, now) || !insert->run()) {
    return std::unexpected(Error::Storage);
  }
  if (auto r = execute(db,
                       "DELETE FROM voice_examples WHERE bucket=?1 AND id NOT IN (SELECT id FROM voice_examples "
                       "WHERE bucket=?1 ORDER BY created_at DESC,id DESC LIMIT ?2)",
                       name, kKeptPerBucket);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return stats(replica);
}

Result<Json> voice_examples(Replica& replica, const Json& args, std::int64_t) {
  auto limit_value = json_integer(arg(args, "limit"));
  std::int64_t limit = limit_value ? std::clamp<std::int64_t>(*limit_value, 1, kMaxLimit) : kDefaultLimit;
  auto bucket_value = arg(args, "bucket");
  auto person = arg(args, "personId");
  std::string bucket = "friends";
  if (bucket_name(bucket_value)) {
    bucket = bucket_value.get<std::string>();
  } else if (person.is_string() && reply_outbox::person_id_form(person.get_ref<const std::string&>())) {
    auto classified = person_bucket(replica, person.get<std::string>());
    if (!classified) return std::unexpected(classified.error());
    bucket = std::move(*classified);
  }
  auto texts = text_rows(replica, "SELECT text FROM voice_examples WHERE bucket=?1 ORDER BY created_at DESC,id DESC "
                                  "LIMIT ?2",
                         bucket, limit);
  if (!texts) return std::unexpected(texts.error());
  // An empty bucket lends the newest examples of any bucket.
  if (texts->empty()) {
    texts = text_rows(replica, "SELECT text FROM voice_examples WHERE ?1 IS NOT NULL ORDER BY created_at DESC,"
                               "id DESC LIMIT ?2",
                      std::int64_t{1}, limit);
    if (!texts) return std::unexpected(texts.error());
  }
  return owned(replica, {{"bucket", bucket}, {"texts", *texts}});
}

Result<Json> voice_stats(Replica& replica, const Json&, std::int64_t) { return stats(replica); }

Result<Json> voice_clear(Replica& replica, const Json&, std::int64_t) {
  if (auto r = execute(replica.db(), "DELETE FROM voice_examples"); !r) return std::unexpected(r.error());
  return stats(replica);
}

Result<Json> voice_export(Replica& replica, const Json&, std::int64_t) {
  auto stmt = replica.db().prepare("SELECT text FROM voice_examples WHERE bucket=?1 ORDER BY created_at DESC,"
                                   "id DESC LIMIT ?2");
  if (!stmt) return std::unexpected(Error::Storage);
  Json voice = Json::object();
  for (auto bucket : kBuckets) {
    if (auto r = rebind(*stmt, bucket, kExportedPerBucket); !r) return std::unexpected(r.error());
    Json texts = Json::array();
    for (;;) {
      auto row = step_row(*stmt);
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      texts.push_back(stmt->column_text(0));
    }
    if (!texts.empty()) voice[std::string(bucket)] = std::move(texts);
  }
  return owned(replica, {{"voice", std::move(voice)}});
}

}  // namespace ostrel::worker::auto_reply
