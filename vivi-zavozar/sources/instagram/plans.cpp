#include "sources/instagram/plans.h"

#include <set>

#include "protocol/handlers.h"
#include "social/json_values.h"
#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker::instagram_plans {

namespace {

using json::Json;
using social::bounded_text;
using social::member;

constexpr std::size_t kMaxIdBytes = 100;
constexpr std::size_t kMaxCaptionBytes = 9'000;
constexpr std::int64_t kMaxVersion = 999'999;
// 3000-01-01T00:00:00Z in milliseconds.
constexpr std::int64_t kMaxScheduledAt = 32'503'680'000'000;
constexpr std::size_t kMaxMedia = 10;
constexpr std::size_t kMaxAssetIdBytes = 4'096;
constexpr std::size_t kMaxFilenameBytes = 512;
constexpr std::string_view kThumbnailPrefix = "data:image/jpeg;base64,";
constexpr std::size_t kMaxThumbnailDataCharacters = 90'000;
constexpr std::size_t kMaxPlanBytes = 1'000'000;

bool non_empty_text(const Json& value, std::size_t max_bytes) {
  return bounded_text(value, max_bytes) && !value.get_ref<const std::string&>().empty();
}

bool has_keys(const Json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

bool thumbnail_ok(const Json& value) {
  if (!value.is_string()) return false;
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.starts_with(kThumbnailPrefix)) return false;
  std::string_view data = text.substr(kThumbnailPrefix.size());
  if (data.empty() || data.size() > kMaxThumbnailDataCharacters) return false;
  for (char c : data) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '=';
    if (!ok) return false;
  }
  return true;
}

bool media_ok(const Json& media) {
  if (!media.is_array() || media.empty() || media.size() > kMaxMedia) return false;
  std::set<std::string> asset_ids;
  for (const auto& item : media) {
    if (!has_keys(item, {"assetId", "thumbnail", "filename"})) return false;
    if (!non_empty_text(item["assetId"], kMaxAssetIdBytes)) return false;
    if (!asset_ids.insert(item["assetId"].get<std::string>()).second) return false;
    if (!thumbnail_ok(item["thumbnail"])) return false;
    if (!bounded_text(item["filename"], kMaxFilenameBytes)) return false;
  }
  return true;
}

std::optional<std::int64_t> bounded_integer(const Json& value, std::int64_t max) {
  auto number = social::json_int64(value);
  if (!number || *number < 0 || *number > max) return std::nullopt;
  return number;
}

// The list form of a plan: its media reduced to a cover and a count.
Json summary(Json plan) {
  const Json& media = member(plan, "media");
  Json cover = nullptr;
  std::size_t count = 0;
  if (media.is_array()) {
    count = media.size();
    if (!media.empty()) cover = member(media[0], "thumbnail");
  }
  if (plan.is_object()) {
    plan.erase("media");
    plan["cover"] = std::move(cover);
    plan["mediaCount"] = count;
  }
  return plan;
}

Json context_item(const Json& summary) {
  Json caption = member(summary, "caption");
  if (caption.is_string()) {
    caption = text::first_chars(caption.get_ref<const std::string&>(), kContextCaptionCharacters).value_or("");
  }
  return Json{{"caption", std::move(caption)},         {"id", member(summary, "id")},
              {"kind", member(summary, "kind")},       {"mediaCount", member(summary, "mediaCount")},
              {"scheduledAt", member(summary, "scheduledAt")}, {"version", member(summary, "version")}};
}

Result<Json> plan_summaries(Replica& replica, std::string_view username) {
  auto stmt = prepare(replica.db(), "SELECT body FROM instagram_plans WHERE account=?1 ORDER BY rowid DESC LIMIT ?2",
                      username, static_cast<std::int64_t>(kMaxPlans));
  if (!stmt) return std::unexpected(stmt.error());
  Json plans = Json::array();
  while (true) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) return plans;
    auto plan = decode(stmt->column_text(0));
    if (!plan) return std::unexpected(plan.error());
    plans.push_back(summary(std::move(*plan)));
  }
}

}  // namespace

bool username_ok(std::string_view username) {
  if (username.empty() || username.size() > 30) return false;
  for (char c : username) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<void> validate(const Json& plan) {
  auto invalid = std::unexpected(Error::InvalidPage);
  if (!has_keys(plan, {"id", "kind", "caption", "archived", "version", "scheduledAt", "media"})) return invalid;
  if (!non_empty_text(plan["id"], kMaxIdBytes)) return invalid;
  const Json& kind = plan["kind"];
  if (!kind.is_string() || (kind != "story" && kind != "post")) return invalid;
  if (!bounded_text(plan["caption"], kMaxCaptionBytes)) return invalid;
  if (!plan["archived"].is_boolean()) return invalid;
  if (!bounded_integer(plan["version"], kMaxVersion)) return invalid;
  const Json& scheduled = plan["scheduledAt"];
  if (!scheduled.is_null() && !bounded_integer(scheduled, kMaxScheduledAt)) return invalid;
  if (!media_ok(plan["media"])) return invalid;
  if (json::dump(plan).size() > kMaxPlanBytes) return invalid;
  return {};
}

Result<void> initialize_instagram_plans(Replica& replica) {
  if (!create_schema(replica, "CREATE TABLE IF NOT EXISTS instagram_plans(account TEXT NOT NULL,id TEXT NOT NULL,"
                         "version INTEGER NOT NULL,body TEXT NOT NULL,PRIMARY KEY(account,id))")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

Result<Json> save_instagram_plan(Replica& replica, std::string_view username, const Json& plan) {
  if (!username_ok(username)) return std::unexpected(Error::InvalidPage);
  if (auto r = validate(plan); !r) return std::unexpected(r.error());
  const auto& id = plan["id"].get_ref<const std::string&>();
  std::int64_t sent = *social::json_int64(plan["version"]);

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto stored = prepare(db, "SELECT version FROM instagram_plans WHERE account=?1 AND id=?2", username, id);
  if (!stored) return std::unexpected(stored.error());
  auto row = step_row(*stored);
  if (!row) return std::unexpected(row.error());
  if (*row) {
    if (stored->column_int64(0) != sent) return std::unexpected(Error::OperationConflict);
  } else {
    if (sent != 0) return std::unexpected(Error::OperationConflict);
    auto count = prepare(db, "SELECT COUNT(*) FROM instagram_plans WHERE account=?1", username);
    if (!count) return std::unexpected(count.error());
    auto counted = step_row(*count);
    if (!counted || !*counted) return std::unexpected(Error::Storage);
    if (count->column_int64(0) >= static_cast<std::int64_t>(kMaxPlans)) return std::unexpected(Error::InvalidPage);
  }

  Json copy = plan;
  copy["version"] = sent + 1;
  auto body = encode(copy);
  if (!body) return std::unexpected(body.error());
  if (auto r = execute(db,
                       "INSERT INTO instagram_plans(account,id,version,body) VALUES(?1,?2,?3,?4) "
                       "ON CONFLICT(account,id) DO UPDATE SET version=excluded.version,body=excluded.body",
                       username, id, sent + 1, *body);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"plan", std::move(copy)}};
}

Result<Json> instagram_plans(Replica& replica, std::string_view username, const std::optional<std::string>& id) {
  if (!username_ok(username)) return std::unexpected(Error::InvalidPage);
  if (!id) {
    auto plans = plan_summaries(replica, username);
    if (!plans) return std::unexpected(plans.error());
    return Json{{"plans", std::move(*plans)}};
  }
  auto stmt = prepare(replica.db(), "SELECT body FROM instagram_plans WHERE account=?1 AND id=?2", username, *id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return Json{{"plan", nullptr}};
  auto plan = decode(stmt->column_text(0));
  if (!plan) return std::unexpected(plan.error());
  return Json{{"plan", std::move(*plan)}};
}

Result<Json> instagram_plan_context(Replica& replica, std::string_view account) {
  auto listed = instagram_plans(replica, account, std::nullopt);
  if (!listed) return std::unexpected(listed.error());
  Json items = Json::array();
  for (const auto& plan : (*listed)["plans"]) {
    if (items.size() == kContextPlans) break;
    const Json& archived = member(plan, "archived");
    if (archived.is_boolean() && !archived.get<bool>()) items.push_back(context_item(plan));
  }
  return Json{{"items", std::move(items)},
              {"limit", kContextPlans},
              {"publishingEnabled", false},
              {"state", "saved_local_drafts"}};
}

void register_handlers(Handlers& handlers) {
  handlers.add(Command::save_instagram_plan, [](Replica& replica, const Json& f) {
    return save_instagram_plan(replica, f["username"].get_ref<const std::string&>(), f["plan"]);
  });
  handlers.add(Command::instagram_plans, [](Replica& replica, const Json& f) {
    std::optional<std::string> id;
    if (f["id"].is_string()) id = f["id"].get<std::string>();
    return instagram_plans(replica, f["username"].get_ref<const std::string&>(), id);
  });
  handlers.add(Command::instagram_plan_context, [](Replica& replica, const Json& f) {
    return instagram_plan_context(replica, f["account"].get_ref<const std::string&>());
  });
}

}  // namespace ostrel::worker::instagram_plans
