#include "desktop/sources/interaction_sync/source_sync.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "desktop/sources/interaction_sync/records_link.h"
#include "desktop/sources/reply_sync/reply_flush.h"

namespace ostrel::interaction_sync {

using json::Json;

namespace {

constexpr std::int64_t kBaseSeconds = 60;
constexpr std::int64_t kBaseCap = 21'600;
constexpr int kMaxDoublings = 9;
constexpr std::int64_t kRejectedCap = 86'400;
constexpr std::int64_t kRateLimitCap = 3'600;

// `live` and `allowed` at a check of the run; nothing while both hold.
std::optional<SyncOutcome> check_run(Driver& driver, std::string_view source) {
  if (!driver.live()) return outcome::Interrupted{};
  if (!driver.allowed(source)) return outcome::NotAllowed{};
  return std::nullopt;
}

std::vector<Json> rows_of(const JsonResult& reply) {
  std::vector<Json> out;
  if (!reply || !reply->is_object()) return out;
  auto rows = reply->find("rows");
  if (rows == reply->end() || !rows->is_array()) return out;
  out.assign(rows->begin(), rows->end());
  return out;
}

Json records_of(const std::vector<Json>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(records::wire(row));
  return out;
}

std::optional<std::string> person_of(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find("personId");
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Task<Done> drop_unknown(Driver& driver, const std::vector<Json>& rows) {
  if (auto refreshed = co_await driver.refresh_contacts(); !refreshed) co_return refreshed;
  std::set<std::string> persons;
  for (const auto& row : rows) {
    if (auto person = person_of(row)) persons.insert(*person);
  }
  Json ids = Json::array();
  for (const auto& p : persons) ids.push_back(p);
  Json command = Json{{"command", "known_contacts"}, {"ids", std::move(ids)}};
  auto reply = co_await driver.store(std::move(command));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::set<std::string> known;
  if (reply->is_object()) {
    if (auto list = reply->find("known"); list != reply->end() && list->is_array()) {
      for (const auto& id : *list) {
        if (id.is_string()) known.insert(id.get<std::string>());
      }
    }
  }
  auto unknown = records::unknown_person_ids(rows, known);
  if (!unknown.empty()) {
    if (auto dropped = co_await finish(driver, unknown, "dropped", std::nullopt); !dropped) co_return dropped;
  }
  co_return Done();
}

// Posts the batch person by person; an outcome ends the flush.
Task<std::optional<SyncOutcome>> isolate(Driver& driver, const std::vector<Json>& rows, std::uint64_t& uploaded) {
  std::map<std::string, std::vector<Json>> groups;
  for (const auto& row : rows) groups[person_of(row).value_or("")].push_back(row);
  std::size_t index = 0;
  for (const auto& [person, group] : groups) {
    if (!driver.live()) co_return SyncOutcome(outcome::Interrupted{});
    if (index++ >= kMaxIsolatedGroups) co_return SyncOutcome(outcome::Done{uploaded, true});
    PostResult answer = co_await driver.post(records_of(group));
    if (std::holds_alternative<post::Accepted>(answer)) {
      (void)co_await finish(driver, records::row_ids(group), "synced", std::nullopt);
      uploaded += group.size();
    } else if (std::holds_alternative<post::UnknownPerson>(answer)) {
      (void)co_await finish(driver, records::row_ids(group), "dropped", std::nullopt);
    } else {
      co_return co_await failed(driver, group, answer);
    }
  }
  co_return std::nullopt;
}

}  // namespace

std::int64_t backoff_base(const std::vector<Json>& rows) {
  std::int64_t a = 0;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    auto it = row.find("attempts");
    if (it == row.end() || !it->is_number_integer()) continue;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      continue;
    }
    a = std::max(a, it->get<std::int64_t>());
  }
  return backoff_base(a);
}

std::int64_t backoff_base(std::int64_t attempts) {
  return std::min(kBaseSeconds << std::clamp<std::int64_t>(attempts, 0, kMaxDoublings), kBaseCap);
}

Task<SyncOutcome> failed(Driver& driver, const std::vector<Json>& rows, const PostResult& answer) {
  std::int64_t base = backoff_base(rows);
  std::string code = "server_unavailable";
  std::int64_t delay = base;
  if (auto* limited = std::get_if<post::RateLimited>(&answer)) {
    code = "rate_limited";
    delay = std::int64_t(std::clamp<std::uint64_t>(limited->seconds, 1, kRateLimitCap));
  } else if (std::holds_alternative<post::NeedsConsent>(answer)) {
    co_return outcome::Failed{kNeedsConsent};
  } else if (std::holds_alternative<post::AccountChanged>(answer)) {
    co_return outcome::Interrupted{};
  } else if (std::holds_alternative<post::Rejected>(answer)) {
    code = "rejected";
    delay = std::min(8 * base, kRejectedCap);
  } else if (std::holds_alternative<post::Offline>(answer)) {
    code = "offline";
  }
  (void)co_await finish(driver, records::row_ids(rows), "failed", driver.now() + delay);
  co_return outcome::Failed{code};
}

Task<SyncOutcome> flush(Driver& driver, std::string_view source, std::string_view name) {
  std::uint64_t uploaded = 0;
  int batches = 0;
  bool isolating = false;
  for (;;) {
    if (auto stop = check_run(driver, source)) co_return *stop;
    Json command = Json{{"command", "due_interactions"}, {"source", name}, {"now", driver.now()}};
    auto due = co_await driver.store(std::move(command));
    if (!due) co_return outcome::Failed{kContactsUnavailable};
    auto rows = rows_of(due);
    if (rows.empty()) co_return outcome::Done{uploaded, false};
    if (batches == kMaxBatches) co_return outcome::Done{uploaded, true};
    ++batches;
    PostResult answer = co_await driver.post(records_of(rows));
    if (std::holds_alternative<post::Accepted>(answer)) {
      (void)co_await finish(driver, records::row_ids(rows), "synced", std::nullopt);
      uploaded += rows.size();
    } else if (std::holds_alternative<post::UnknownPerson>(answer) && !isolating) {
      isolating = true;
      if (!co_await drop_unknown(driver, rows)) co_return outcome::Failed{kContactsUnavailable};
    } else if (std::holds_alternative<post::UnknownPerson>(answer)) {
      if (auto end = co_await isolate(driver, rows, uploaded)) co_return *end;
    } else {
      co_return co_await failed(driver, rows, answer);
    }
  }
}

Task<SyncOutcome> sync_source(Driver& driver, std::string_view source, std::string_view name) {
  auto grant = co_await driver.grant_ready();
  if (!grant) co_return outcome::Interrupted{};
  if (!*grant) co_return outcome::Failed{kNeedsConsent};
  if (auto stop = check_run(driver, source)) co_return *stop;

  auto fetched = co_await contacts_fetched_at(driver);
  std::int64_t now = driver.now();
  bool fresh = fetched && *fetched <= now && now - *fetched <= kContactsFreshSeconds;
  if (!fresh) {
    auto refreshed = co_await driver.refresh_contacts();
    if (!refreshed) {
      if (auto stop = check_run(driver, source)) co_return *stop;
      co_return outcome::Failed{kContactsUnavailable};
    }
  }

  if (auto stop = check_run(driver, source)) co_return *stop;
  SourceRead read = co_await driver.read_source(std::string(source));
  if (auto* unreadable = std::get_if<read::Unreadable>(&read)) {
    if (auto stop = check_run(driver, source)) co_return *stop;
    co_return outcome::Failed{unreadable->text == kSourceMissing ? kSourceMissing : kSourceUnavailable};
  }
  if (auto* finished = std::get_if<read::Finished>(&read)) {
    if (auto stop = check_run(driver, source)) co_return *stop;
    co_return finished->outcome;
  }
  if (auto* wait = std::get_if<read::Wait>(&read)) {
    SyncOutcome uploaded = co_await flush(driver, source, name);
    auto* done = std::get_if<outcome::Done>(&uploaded);
    if (!done || done->more) co_return uploaded;
    std::uint64_t rows = done->rows;
    co_await reply_sync::flush(driver, source, name);
    co_return outcome::Deferred{rows, wait->wait};
  }
  if (auto stop = check_run(driver, source)) co_return *stop;
  const Json& document = std::get<read::Rows>(read).document;

  auto keys = records::match_keys(document, source);
  if (!keys.keys.empty()) {
    auto found = co_await matches(driver, source, keys.keys, keys.instagram_ids);
    if (!found) co_return outcome::Failed{kContactsUnavailable};
    auto rows = records::matched_rows(document, source, *found);
    if (auto stop = check_run(driver, source)) co_return *stop;
    for (std::size_t from = 0; from < rows.size(); from += kEnqueueChunk) {
      Json chunk = Json::array();
      for (std::size_t i = from; i < rows.size() && i < from + kEnqueueChunk; ++i) chunk.push_back(rows[i]);
      Json command{{"command", "enqueue_interactions"}, {"rows", std::move(chunk)}, {"now", driver.now()}};
      auto queued = co_await driver.store(std::move(command));
      if (!queued) co_return outcome::Failed{kContactsUnavailable};
    }
    auto observations = records::reply_observations(document, source, *found, driver.own_number());
    if (!observations.empty()) {
      Json list(observations);
      Json command = Json{
          {"command", "observe_replies"}, {"source", name}, {"observations", std::move(list)}, {"now", driver.now()}};
      (void)co_await driver.store(std::move(command));
    }
  }

  SyncOutcome uploaded = co_await flush(driver, source, name);
  if (std::holds_alternative<outcome::Done>(uploaded)) co_await reply_sync::flush(driver, source, name);
  co_return uploaded;
}

}  // namespace ostrel::interaction_sync
