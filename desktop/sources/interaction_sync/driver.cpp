#include "desktop/sources/interaction_sync/driver.h"

#include <algorithm>
#include <limits>

namespace ostrel::interaction_sync {

using json::Json;

namespace {

constexpr std::size_t kInstagramChunk = 40;

Json texts(const std::vector<std::string>& values, std::size_t from, std::size_t to) {
  Json out = Json::array();
  for (std::size_t i = from; i < to && i < values.size(); ++i) out.push_back(values[i]);
  return out;
}

Json retry_value(std::optional<std::int64_t> retry_at) { return retry_at ? Json(*retry_at) : Json(nullptr); }

// A command whose answer matters only as success or failure.
Task<Done> settle(Driver& driver, Json command) {
  auto reply = co_await driver.store(std::move(command));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return Done();
}

}  // namespace

Task<std::optional<std::int64_t>> contacts_fetched_at(Driver& driver) {
  Json command = Json{{"command", "contacts_state"}};
  auto reply = co_await driver.store(std::move(command));
  if (!reply || !reply->is_object()) co_return std::nullopt;
  auto at = reply->find("fetchedAt");
  if (at == reply->end() || !at->is_number_integer()) co_return std::nullopt;
  if (at->is_number_unsigned() && at->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    co_return std::nullopt;
  }
  co_return at->get<std::int64_t>();
}

Task<JsonResult> matches(Driver& driver, std::string_view source, const std::vector<std::string>& keys,
                         const std::vector<std::string>& instagram_ids) {
  if (source != "instagram") {
    Json command = Json{{"command", "contact_matches"},
                                         {"kind", "communication"},
                                         {"keys", texts(keys, 0, keys.size())},
                                         {"instagram_ids", Json::array()}};
    co_return co_await driver.store(std::move(command));
  }
  Json merged = Json::object();
  Json items = Json::array();
  for (std::size_t from = 0; from < keys.size(); from += kInstagramChunk) {
    std::size_t to = from + kInstagramChunk;
    Json command = Json{{"command", "contact_matches"},
                                            {"kind", "instagram"},
                                            {"keys", texts(keys, from, to)},
                                            {"instagram_ids", texts(instagram_ids, from, to)}};
    auto reply = co_await driver.store(std::move(command));
    if (!reply) co_return reply;
    if (!reply->is_object()) continue;
    if (auto m = reply->find("matches"); m != reply->end() && m->is_object()) {
      for (auto it = m->begin(); it != m->end(); ++it) merged[it.key()] = it.value();
    }
    if (auto links = reply->find("links"); links != reply->end() && links->is_object()) {
      if (auto list = links->find("items"); list != links->end() && list->is_array()) {
        for (const auto& item : *list) items.push_back(item);
      }
    }
  }
  co_return Json{{"matches", std::move(merged)}, {"links", Json{{"items", std::move(items)}}}};
}

Task<Done> finish(Driver& driver, const std::vector<std::string>& ids, std::string_view outcome,
                  std::optional<std::int64_t> retry_at) {
  Json command = Json{{"command", "finish_interactions"},
                                          {"ids", texts(ids, 0, ids.size())},
                                          {"outcome", outcome},
                                          {"retry_at", retry_value(retry_at)},
                                          {"now", driver.now()}};
  co_return co_await settle(driver, std::move(command));
}

Task<Done> finish_reply(Driver& driver, std::string_view thread_id, std::int64_t version, std::string_view outcome,
                        std::optional<std::int64_t> retry_at) {
  Json command = Json{{"command", "finish_reply"},
                                          {"thread_id", thread_id},
                                          {"version", version},
                                          {"outcome", outcome},
                                          {"retry_at", retry_value(retry_at)},
                                          {"now", driver.now()}};
  co_return co_await settle(driver, std::move(command));
}

Task<JsonResult> record(Driver& driver, std::string_view name, std::uint64_t rows,
                        const std::optional<std::string>& code) {
  Json command = Json{{"command", "record_interaction_run"},
                                       {"source", name},
                                       {"now", driver.now()},
                                       {"rows", rows},
                                       {"error", code ? Json(*code) : Json(nullptr)}};
  co_return co_await driver.store(std::move(command));
}

}  // namespace ostrel::interaction_sync
