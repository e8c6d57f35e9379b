#include "desktop/sources/recent_interactions/cache_snapshot.h"

#include "core/unix_time.h"
#include "desktop/account/owner_guard.h"
#include "desktop/sources/interaction_sync/records_link.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::recent_interactions {

using json::Json;
using Result = std::expected<Json, std::string>;

namespace {

bool unavailable(const Json& snapshot) {
  if (!snapshot.is_object()) return false;
  auto status = snapshot.find("status");
  return status != snapshot.end() && status->is_string() && *status == "unavailable";
}

std::string job_state(const Json& reply) {
  if (!reply.is_object()) return {};
  auto job = reply.find("job");
  if (job == reply.end() || !job->is_object()) return {};
  auto state = job->find("state");
  return state != job->end() && state->is_string() ? state->get<std::string>() : std::string();
}

// Begin, stage, import and read back, under the lane the caller holds.
boost::asio::awaitable<Result> ingest(const app::AppHandle& app, const std::string& owner, const std::string& source,
                                      std::uint64_t generation, Json snapshot) {
  auto job = local_store::request_id();
  if (!job) co_return std::unexpected(std::move(job.error()));
  std::int64_t now = unix_ms() / 1000;
  Json begin{{"command", "begin_source_ingestion"}, {"job", *job}, {"source", source}, {"now", now}};
  if (auto begun = co_await local_store::request(app, generation, owner, std::move(begin)); !begun) {
    co_return std::unexpected(std::move(begun.error()));
  }
  Json stage{{"command", "stage_source_ingestion"}, {"job", *job}, {"snapshot", std::move(snapshot)}, {"now", now}};
  if (auto staged = co_await local_store::request(app, generation, owner, std::move(stage)); !staged) {
    if (staged.error() == ostrel_account::kAccountChangedText) co_return std::unexpected(std::move(staged.error()));
    co_return std::unexpected(std::string(kNotStagedText));
  }
  Json apply{{"command", "apply_source_ingestion"}, {"job", *job}, {"now", unix_ms() / 1000}};
  auto applied = co_await local_store::request(app, generation, owner, std::move(apply));
  if (!applied) co_return std::unexpected(std::move(applied.error()));
  if (job_state(*applied) != "completed") co_return std::unexpected(std::string(kNotConfirmedText));
  Json read{{"command", "source_snapshot"}, {"source", source}};
  auto stored = co_await local_store::request(app, generation, owner, std::move(read));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return stored->is_object() ? stored->value("snapshot", Json(nullptr)) : Json(nullptr);
}

}  // namespace

boost::asio::awaitable<Result> cache_snapshot(app::AppHandle app, std::string owner, std::string source,
                                              std::uint64_t generation, Json snapshot) {
  if (ostrel_account::account_generation(app) != generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  if (!unavailable(snapshot)) {
    auto lane = interaction_sync::records::source_lane(app, owner, source);
    if (!lane) co_return std::unexpected(std::move(lane.error()));
    auto held = co_await (*lane)->lock();
    auto stored = co_await ingest(app, owner, source, generation, std::move(snapshot));
    held.release();
    if (!stored) co_return stored;
    snapshot = std::move(*stored);
  }
  co_return interaction_sync::records::remember_snapshot(app, owner, generation, source, std::move(snapshot));
}

}  // namespace ostrel::recent_interactions
