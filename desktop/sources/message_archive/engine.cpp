#include "desktop/sources/message_archive/engine.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <unistd.h>

#include "desktop/sources/messages/confined_files.h"

namespace ostrel::message_archive {

namespace {

namespace asio = boost::asio;
using Result = std::expected<Json, std::string>;

constexpr std::uint64_t kMaxMediaBytes = 26'214'400;
constexpr std::array<const char*, 13> kRunErrors = {
    "offline",         "rejected",        "rate_limited",      "needs_consent",   "not_available",
    "quota_exceeded",  "consent_fenced",  "consent_revoked",   "account_changed", "instagram_paused",
    "server_unavailable", "source_unavailable", "unsupported_schema"};

// A driver's or reader's failure as a code the run record takes.
std::string run_error(const std::string& code) {
  if (code == message_archive_read::kAccessOff) return "not_available";
  if (code == message_archive_read::kSourceMissing) return "source_unavailable";
  for (const char* known : kRunErrors) {
    if (code == known) return code;
  }
  return "rejected";
}

bool local_reader(const std::string& source) { return source == "imessage" || source == "whatsapp"; }

std::optional<std::string> text_of(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::int64_t integer_of(const Json& row, const char* key, std::int64_t fallback) {
  auto it = row.find(key);
  return it != row.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

class Pass {
 public:
  Pass(const Seams& seams, const std::string& owner) : seams_(seams), owner_(owner), now_(seams.now()) {}

  asio::awaitable<void> source(const Json& row, const std::expected<ServerStatus, std::string>& server) {
    const std::string source = row.value("source", std::string());
    bool enabled = row.value("enabled", false);
    if (!enabled && !row.value("purgePending", false)) co_return;
    if (!server) {
      co_await record(source, server.error());
      co_return;
    }
    if (row.value("purgePending", false)) co_await purge(source);
    if (!enabled) {
      seams_.changed(source);
      co_return;
    }
    auto found = server->generations.find(source);
    std::int64_t generation = found == server->generations.end() ? 0 : found->second;
    Json sent = {{"command", "archive_fenced"}, {"source", source}, {"generation", generation}};
    auto fenced = co_await worker(std::move(sent));
    if (fenced && fenced->value("revoked", false)) {
      seams_.changed(source);
      co_return;
    }
    // Instagram is read before consent: its rows name the account the
    // source is bound to, and consent and the queue follow that binding.
    std::optional<InstagramBatch> instagram_read;
    std::string account_key = text_of(row, "accountKey").value_or(std::string());
    if (source == "instagram") {
      std::expected<InstagramBatch, std::string> read = std::unexpected(std::string("source_unavailable"));
      if (seams_.instagram) {
        read = co_await seams_.instagram(text_of(row, "cursor"), integer_of(row, "backfillFrom", now_), now_);
      }
      if (!read) {
        co_await record(source, read.error());
        co_return;
      }
      if (!read->skipped) {
        Json bind = {{"command", "archive_bind_account"}, {"source", source}, {"account", read->account}};
        auto bound = co_await worker(std::move(bind));
        if (!bound) {
          co_await record(source, std::string("rejected"));
          co_return;
        }
        if (bound->value("changed", false)) {
          co_await record(source, std::string("account_changed"));
          co_return;
        }
        if ((*bound)["accountKey"].is_string()) account_key = (*bound)["accountKey"];
      }
      instagram_read = std::move(*read);
    }
    // The owner's consent is recorded only for a source switched on here
    // that never adopted one: a consent withdrawn on the account stays
    // withdrawn.
    if (generation <= 0 && !account_key.empty() && row.value("generation", Json()).is_null()) {
      auto given = co_await seams_.driver->consent(owner_, source, account_key);
      if (given) generation = *given;
    }
    if (generation <= 0) {
      co_await record(source, std::string("needs_consent"));
      co_return;
    }
    if (row.value("generation", Json()).is_null()) {
      Json sent = {{"command", "archive_consented"}, {"source", source}, {"generation", generation}};
      auto adopted = co_await worker(std::move(sent));
      if (!adopted || !adopted->value("adopted", false)) {
        co_await record(source, std::string("needs_consent"));
        co_return;
      }
    }
    std::optional<std::string> error;
    if (local_reader(source)) error = co_await read(source, row);
    if (instagram_read && !instagram_read->skipped) error = co_await enqueue(source, *instagram_read);
    co_await downloads(source);
    // The first failure is the one recorded.
    if (auto failed = co_await upload(source); failed && !error) error = failed;
    if (auto failed = co_await relinks(source); failed && !error) error = failed;
    co_await record(source, error);
  }

 private:
  asio::awaitable<Result> worker(Json action) {
    action["now"] = now_;
    co_return co_await seams_.worker(std::move(action));
  }

  // New rows from the stored cursor, batch after batch.
  asio::awaitable<std::optional<std::string>> read(const std::string& source, const Json& row) {
    std::optional<std::string> cursor = text_of(row, "cursor");
    std::int64_t backfill = integer_of(row, "backfillFrom", now_);
    for (int i = 0; i < kReadsPerPass; ++i) {
      auto batch = seams_.read(interface_name(source), cursor, backfill, now_);
      if (!batch) co_return run_error(batch.error());
      if (batch->rows.empty() && cursor && batch->cursor == *cursor) co_return std::nullopt;
      Json sent = {{"command", "archive_enqueue"}, {"source", source}, {"cursor", batch->cursor},
                                     {"messages", Json(batch->rows)}, {"partial", false}};
      auto queued = co_await worker(std::move(sent));
      if (!queued) co_return std::optional<std::string>("rejected");
      if (queued->contains("accepted") && !queued->value("accepted", true)) co_return std::nullopt;
      cursor = batch->cursor;
      if (!batch->more) co_return std::nullopt;
    }
    co_return std::nullopt;
  }

  // One Instagram read into the queue with its cursor state, which moves
  // only with the rows it read.
  asio::awaitable<std::optional<std::string>> enqueue(const std::string& source, const InstagramBatch& batch) {
    Json sent = {{"command", "archive_enqueue"}, {"source", source}, {"cursor", batch.cursor},
                 {"messages", Json(batch.rows)}, {"partial", batch.partial}};
    auto queued = co_await worker(std::move(sent));
    if (!queued) co_return std::optional<std::string>("rejected");
    co_return std::nullopt;
  }

  // Media the queued rows still owe, each to the fetcher of its kind; every
  // answer resolves a download or moves its next try later, so a round lists
  // only downloads not tried yet in this pass.
  asio::awaitable<void> downloads(const std::string& source) {
    for (int round = 0; round < kDownloadRoundsPerPass; ++round) {
      Json sent = {{"command", "archive_downloads_due"}, {"source", source}, {"limit", kDownloadsPerRound}};
      auto due = co_await worker(std::move(sent));
      if (!due || !(*due)["rows"].is_array() || (*due)["rows"].empty()) co_return;
      for (const auto& download : (*due)["rows"]) {
        auto fetcher = seams_.fetchers.find(download.value("kind", std::string()));
        Json result = {{"unavailable", kNoFetcherReason}};
        if (fetcher != seams_.fetchers.end() && fetcher->second) result = co_await fetcher->second(source, download);
        Json done = {{"command", "archive_download_done"}, {"source", source},
                     {"account_key", download.value("accountKey", Json())}, {"row_key", download.value("rowKey", Json())},
                     {"position", download.value("position", Json())}, {"result", std::move(result)}};
        co_await worker(std::move(done));
      }
    }
  }

  asio::awaitable<std::optional<std::string>> upload(const std::string& source) {
    for (int i = 0; i < kBatchesPerPass; ++i) {
      Json sent = {{"command", "archive_due"}, {"source", source}};
      auto due = co_await worker(std::move(sent));
      if (!due) co_return std::optional<std::string>("rejected");
      const Json& rows = (*due)["rows"];
      if (!rows.is_array() || rows.empty() || !(*due)["accountKey"].is_string() ||
          !(*due)["generation"].is_number_integer()) {
        co_return std::nullopt;
      }
      UploadBatch batch{source, (*due)["accountKey"], (*due)["generation"], {}};
      auto root = seams_.attachment_root(source);
      auto opener = seams_.openers.find(source);
      for (const auto& item : rows) {
        UploadRow upload{item, {}};
        if (item.contains("media") && item["media"].is_array()) {
          for (const auto& entry : item["media"]) {
            if (opener != seams_.openers.end() && opener->second) {
              upload.media.push_back(UploadMedia{entry, opener->second(owner_, entry)});
            } else {
              upload.media.push_back(open_media(entry, root));
            }
          }
        }
        batch.rows.push_back(std::move(upload));
      }
      auto result = co_await seams_.driver->upload(owner_, batch);
      if (!result) {
        std::map<std::int64_t, std::vector<std::string>> by_attempts;
        for (const auto& item : rows) by_attempts[integer_of(item, "attempts", 0)].push_back(item["rowKey"]);
        for (auto& [attempts, keys] : by_attempts) {
          co_await finish(batch, keys, "failed", retry_at(now_, attempts));
        }
        co_return run_error(result.error());
      }
      co_await finish(batch, result->synced, "synced", std::nullopt);
      co_await finish(batch, result->dropped, "dropped", std::nullopt);
      // A row whose media did not all arrive waits like a failed upload, so
      // a pass never sends its media again and again.
      std::set<std::string> failed(result->failed.begin(), result->failed.end());
      std::map<std::int64_t, std::vector<std::string>> waiting;
      for (const auto& item : rows) {
        auto key = text_of(item, "rowKey");
        if (key && failed.contains(*key)) waiting[integer_of(item, "attempts", 0)].push_back(*key);
      }
      for (auto& [attempts, keys] : waiting) co_await finish(batch, keys, "failed", retry_at(now_, attempts));
      std::set<std::string> settled(result->synced.begin(), result->synced.end());
      settled.insert(result->dropped.begin(), result->dropped.end());
      if (settled.empty()) co_return std::nullopt;
    }
    co_return std::nullopt;
  }

  asio::awaitable<void> finish(const UploadBatch& batch, const std::vector<std::string>& keys, const char* outcome,
                               std::optional<std::int64_t> retry) {
    if (keys.empty()) co_return;
    Json action = {{"command", "archive_finish"}, {"source", batch.source}, {"account_key", batch.account_key},
                   {"generation", batch.generation}, {"keys", keys}, {"outcome", outcome}};
    if (retry) action["retry_at"] = *retry;
    co_await worker(std::move(action));
  }

  asio::awaitable<std::optional<std::string>> relinks(const std::string& source) {
    Json action = {{"command", "archive_relinks_due"}, {"source", source}};
    auto due = co_await seams_.worker(action);
    if (!due || !(*due)["rows"].is_array() || (*due)["rows"].empty()) co_return std::nullopt;
    auto delivered = co_await seams_.driver->relink(owner_, source, (*due)["rows"]);
    if (!delivered) co_return run_error(delivered.error());
    Json sent = {{"command", "archive_relinks_done"}, {"source", source}, {"rows", (*due)["rows"]}};
    co_await seams_.worker(std::move(sent));
    co_return std::nullopt;
  }

  asio::awaitable<void> purge(const std::string& source) {
    if (co_await seams_.driver->purge(owner_, source)) {
      Json sent = {{"command", "archive_settings"}, {"source", source}, {"operation", "purged"}};
      co_await worker(std::move(sent));
    }
  }

  asio::awaitable<void> record(const std::string& source, std::optional<std::string> error) {
    Json action = {{"command", "archive_record_run"}, {"source", source}};
    if (error) action["error"] = run_error(*error);
    co_await worker(std::move(action));
    seams_.changed(source);
  }

  const Seams& seams_;
  const std::string& owner_;
  std::int64_t now_;
};

}  // namespace

std::optional<std::string> archive_name(const std::string& interface_source) {
  if (interface_source == "messages" || interface_source == "imessage") return std::string("imessage");
  if (interface_source == "whatsapp" || interface_source == "instagram" || interface_source == "telegram") {
    return interface_source;
  }
  return std::nullopt;
}

std::string interface_name(const std::string& archive_source) {
  return archive_source == "imessage" ? std::string("messages") : archive_source;
}

std::int64_t retry_at(std::int64_t now, std::int64_t attempts) {
  std::int64_t wait = kRetryBase;
  for (std::int64_t i = 0; i < attempts && wait < kRetryCap; ++i) wait *= 2;
  return now + std::min(wait, kRetryCap);
}

UploadMedia open_media(const Json& entry, const std::optional<fs::path>& root) {
  UploadMedia media{entry, std::nullopt};
  auto locator = entry.is_object() ? text_of(entry, "locator") : std::nullopt;
  if (!root || !locator || locator->empty()) return media;
  auto inside = local_messages::inside_up_to(*root, fs::path(*locator), kMaxMediaBytes);
  if (!inside) return media;
  auto file = local_messages::open_checked(*inside, 1, kMaxMediaBytes);
  if (!file) return media;
  std::string content(file->size, '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::pread(file->file.fd(), content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n <= 0) return media;
    done += static_cast<std::size_t>(n);
  }
  media.content = std::move(content);
  return media;
}

asio::awaitable<void> pass(const Seams& seams, const std::string& owner, Json& server) {
  Pass run(seams, owner);
  Json sent = {{"command", "archive_settings"}, {"operation", "get"}, {"now", seams.now()}};
  auto settings = co_await seams.worker(std::move(sent));
  if (!settings || !(*settings)["sources"].is_array()) co_return;
  auto status = co_await seams.driver->server_status(owner);
  if (status) {
    Json generations = Json::object();
    for (const auto& [source, generation] : status->generations) generations[source] = generation;
    server = {{"reachable", true}, {"error", nullptr}, {"generations", generations}, {"enabled", status->enabled},
              {"allowed", status->allowed}, {"encryption", status->encryption}, {"mediaTypes", status->media_types}};
  } else {
    server = {{"reachable", false}, {"error", run_error(status.error())}, {"generations", Json::object()},
              {"enabled", false}, {"allowed", false}, {"encryption", false}, {"mediaTypes", Json::array()}};
  }
  for (const auto& row : (*settings)["sources"]) co_await run.source(row, status);
}

}  // namespace ostrel::message_archive
