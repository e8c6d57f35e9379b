// What the desktop reports to the account service: per day, runtime and
// model, the turns, tokens and estimated cost, offered again only when the
// batch's digest differs from the one last accepted for the same owner.
#include "desktop/assistant/ai_usage/store.h"

#include "core/crypto.h"
#include "core/uuid.h"

namespace ostrel::ostrel_ai_usage {
namespace {

using json::Json;

constexpr int kReportedDays = 35;
constexpr int kFirstReportDays = 400;

std::string days_before(date::year_month_day today, int days) {
  return day_text(date::year_month_day(date::sys_days(today) - date::days(days)));
}

}  // namespace

std::string sync_key(std::string_view owner) { return "cloud_sync." + std::string(owner); }

json::Json to_json(const CloudDay& d) {
  return Json{{"day", d.day},
              {"runtime", d.runtime},
              {"model", d.model},
              {"turns", d.turns},
              {"inputTokens", d.input_tokens},
              {"cachedInputTokens", d.cached_input_tokens},
              {"outputTokens", d.output_tokens},
              {"estCostUsd", d.est_cost_usd ? Json(*d.est_cost_usd) : Json(nullptr)}};
}

std::string cloud_batch_text(std::string_view device_id, const std::vector<CloudDay>& days) {
  std::string out;
  json::OrderedWriter w(out);
  w.begin_array().string(device_id).begin_array();
  for (const auto& d : days) {
    w.begin_object();
    w.text_member("day", d.day).text_member("runtime", d.runtime).text_member("model", d.model);
    w.integer_member("turns", d.turns).integer_member("inputTokens", d.input_tokens);
    w.integer_member("cachedInputTokens", d.cached_input_tokens).integer_member("outputTokens", d.output_tokens);
    w.key("estCostUsd");
    if (d.est_cost_usd) w.value(Json(*d.est_cost_usd)); else w.null();
    w.end_object();
  }
  w.end_array().end_array();
  return out;
}

std::optional<std::string> Store::setting(std::string_view key) {
  auto st = db_.prepare("SELECT value FROM ai_usage_setting WHERE key=?1");
  if (!st || !st->bind(1, key)) return std::nullopt;
  auto step = st->step();
  if (!step || *step != sqlite::Step::Row) return std::nullopt;
  return st->column_text(0);
}

Done Store::set_setting(std::string_view key, std::string_view value) {
  auto st = db_.prepare("INSERT OR REPLACE INTO ai_usage_setting(key, value) VALUES(?1, ?2)");
  if (!st) return std::unexpected(st.error().message);
  if (auto b = st->bind(1, key); !b) return std::unexpected(b.error().message);
  if (auto b = st->bind(2, value); !b) return std::unexpected(b.error().message);
  if (auto r = st->run(); !r) return std::unexpected(r.error().message);
  return {};
}

std::vector<CloudDay> Store::cloud_days(std::string_view since) {
  std::vector<CloudDay> out;
  auto st = db_.prepare(
      "SELECT day, runtime, model, SUM(turns), SUM(input_tokens), SUM(cached_input_tokens), SUM(output_tokens), "
      "CASE WHEN COUNT(est_cost_usd) = 0 THEN NULL ELSE SUM(est_cost_usd) END FROM ai_usage_day WHERE day >= ?1 "
      "GROUP BY day, runtime, model ORDER BY day, runtime, model");
  if (!st || !st->bind(1, since)) return {};
  while (true) {
    auto step = st->step();
    if (!step) return {};
    if (*step == sqlite::Step::Done) break;
    CloudDay d{st->column_text(0), st->column_text(1), st->column_text(2), st->column_int64(3),
               st->column_int64(4), st->column_int64(5), st->column_int64(6), std::nullopt};
    if (!st->is_null(7)) d.est_cost_usd = st->column_double(7);
    out.push_back(std::move(d));
  }
  return out;
}

std::expected<std::optional<CloudBatch>, std::string> Store::cloud_batch(std::string_view owner,
                                                                         date::year_month_day today) {
  const bool reported = setting(sync_key(owner)).has_value();
  auto days = cloud_days(days_before(today, reported ? kReportedDays : kFirstReportDays));
  auto device = setting("device_id");
  if (!device) {
    auto id = uuid::random();
    if (!id) return std::unexpected(id.error());
    const std::string text = uuid::hyphenated(*id);
    if (auto r = set_setting("device_id", text); !r) return std::unexpected(r.error());
    device = text;
  }
  const std::string digest = crypto::sha256_hex(cloud_batch_text(*device, days));
  if (!reported && days.empty()) return std::optional<CloudBatch>{};
  if (reported && setting(sync_key(owner)) == digest) return std::optional<CloudBatch>{};
  return std::optional<CloudBatch>(CloudBatch{*device, std::move(days), digest});
}

Done Store::mark_cloud_synced(std::string_view owner, std::string_view digest) {
  return set_setting(sync_key(owner), digest);
}

}  // namespace ostrel::ostrel_ai_usage
