// An in-memory road for relationship sync runs: the module's records in a
// map ordered as the store lists them, a local Instagram cache of people and
// change records exported in pages of 500, a scripted cloud social service
// that records every request, a fence that can be made to fail after a
// number of service requests, and a fixed clock.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "desktop/sources/instagram_relationships_sync/road.h"

namespace ostrel::instagram_relationships_sync::testing {

inline constexpr std::int64_t kNow = 1'000'000;
inline constexpr std::size_t kPage = 500;

struct Sent {
  std::string operation;
  json::Json body;
};

class MemoryRoad : public Road {
 public:
  // The store.
  std::map<std::string, json::Json> records;
  std::vector<std::string> store_calls;  // "operation key"

  // The cache: the summary, people per "list:generation", change records
  // per "list:generation", profile pages by handle.
  json::Json summary = json::Json{{"ownerId", "42"}, {"owner", "owner.me"}};
  std::map<std::string, std::vector<json::Json>> people;
  std::map<std::string, std::vector<json::Json>> changes;
  std::function<Result(const std::string& handle, std::uint64_t offset)> profile_pages;
  std::set<std::string> unavailable;  // "list:generation" no longer told
  std::vector<std::string> exports;   // "part cursor"
  std::optional<std::string> export_failure;

  // The service.
  std::function<Result(const Sent&)> answer;
  std::vector<Sent> sent;
  bool granted = true;
  bool mirror_needs_grant = false;
  bool permission_cleared = false;

  // The fence fails with this text once this many requests were sent.
  std::optional<std::size_t> stop_after;
  std::string stop_text = kTurnedOffText;
  int pauses = 0;

  MemoryRoad();

  Step check() override;
  Task<Result> store(std::string operation, std::optional<std::string> key, std::optional<json::Json> value) override;
  Task<Result> export_page(std::string part, std::string cursor) override;
  Task<Result> export_profile(std::string handle, std::string list, std::uint64_t offset) override;
  Task<Result> social(std::string operation, json::Json body) override;
  Task<bool> social_granted() override { co_return granted; }
  Task<bool> mirror_uses_social_grant() override { co_return mirror_needs_grant; }
  Task<void> clear_social_permission() override {
    permission_cleared = true;
    co_return;
  }
  Task<void> pause() override {
    ++pauses;
    co_return;
  }
  std::int64_t now() override { return kNow; }

  Settings settings();
  void put_settings(const Settings& settings);
  std::optional<Entry> entry(const std::string& key);
  void put_entry(const Entry& entry);
  // `count` people of a list's complete generation, and the summary lists it.
  void scan(const std::string& list, std::uint64_t generation, std::size_t count);
};

// The service as it usually answers: people pages "stored" until the final
// one, which is "complete" with its total; changes taken whole; profile
// pages likewise; deletion done.
Result usual_answer(const Sent& sent);

}  // namespace ostrel::instagram_relationships_sync::testing
