// The usage store, `ai-usage.sqlite`: the last status of each runtime,
// daily usage totals, the read positions of the runtimes' logs, blocks set
// after usage-limit errors, the failover history and small settings (the
// owner's runtime order, the cloud reporting state). One refresh writes its
// `Batch` in one transaction, all or nothing. Reads never fail: what cannot
// be read reads as empty or absent. A `Store` is used by one thread at a
// time; the desktop keeps it behind its one lock.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "core/sqlite.h"
#include "desktop/assistant/ai_usage/types.h"

namespace ostrel::ostrel_ai_usage {

inline constexpr char kStoreUnavailableText[] = "AI usage storage unavailable";
inline constexpr char kStoreUnpreparedText[] = "AI usage storage could not be prepared";
inline constexpr std::size_t kKeptEvents = 500;

using Done = std::expected<void, std::string>;

struct Cursor {
  std::string key;
  std::int64_t size = 0;
  std::int64_t offset = 0;
  json::Json state;
};

struct Block {
  std::string runtime;
  std::string until;
  std::string at;
};

struct Batch {
  std::vector<AiUsageDay> days;
  std::vector<Cursor> cursors;
  std::vector<AiRuntimeStatus> statuses;
  std::vector<Block> blocks;
};

struct CloudDay {
  std::string day;
  std::string runtime;
  std::string model;
  std::int64_t turns = 0;
  std::int64_t input_tokens = 0;
  std::int64_t cached_input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::optional<double> est_cost_usd;
};

struct CloudBatch {
  std::string device_id;
  std::vector<CloudDay> days;
  std::string digest;
};

class Store {
 public:
  // Opens (creating when missing, mode 0600) and prepares the file.
  static std::expected<Store, std::string> open(const std::filesystem::path& path);
  static std::expected<Store, std::string> init(sqlite::Database db);

  Done apply(Batch batch);
  Done block(std::string_view runtime, std::string_view until, std::string_view at);
  Done clear_block(std::string_view runtime);
  Done record_event(const AiFailoverEvent& event);
  std::vector<AiFailoverEvent> events(std::size_t limit);
  std::vector<AiRuntimeStatus> statuses(Instant now);
  std::vector<std::string> order();
  std::expected<std::vector<std::string>, std::string> set_order(const std::vector<std::string>& order);
  std::vector<AiUsageDay> days(std::string_view since, const std::optional<std::string>& runtime);
  std::optional<Cursor> cursor(std::string_view key);
  // Deletes usage days before `day`; a failure is dropped.
  void prune_days_before(std::string_view day);

  // Cloud reporting.
  std::optional<std::string> setting(std::string_view key);
  Done set_setting(std::string_view key, std::string_view value);
  std::vector<CloudDay> cloud_days(std::string_view since);
  // Nothing to report, a batch, or the failed write of a new device id.
  std::expected<std::optional<CloudBatch>, std::string> cloud_batch(std::string_view owner,
                                                                    date::year_month_day today);
  Done mark_cloud_synced(std::string_view owner, std::string_view digest);

  sqlite::Database& database() { return db_; }

 private:
  explicit Store(sqlite::Database db) : db_(std::move(db)) {}
  Done put_status_tx(const AiRuntimeStatus& status);
  Done block_tx(std::string_view runtime, std::string_view until, std::string_view at);
  Done add_day_tx(const AiUsageDay& day);
  Done put_cursor_tx(const Cursor& cursor);

  sqlite::Database db_;
};

std::vector<std::string> normalize_order(const std::vector<std::string>& order);
// The cursor key of a log file: the first 16 bytes of SHA-256 of its path.
std::string path_key(const std::filesystem::path& path);
std::string sync_key(std::string_view owner);
// The rank of a runtime in status lists; 99 for one this subsystem does not know.
int runtime_rank(std::string_view runtime);
// The batch text whose digest marks a report: [device id, days].
std::string cloud_batch_text(std::string_view device_id, const std::vector<CloudDay>& days);
json::Json to_json(const CloudDay& day);

}  // namespace ostrel::ostrel_ai_usage
