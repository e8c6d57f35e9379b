#include "desktop/sources/instagram_relationships_sync/plan.h"

#include <algorithm>
#include <set>

namespace ostrel::instagram_relationships_sync {

namespace {

using json::Json;

std::uint64_t value_of(const Counts& counts, const std::string& list) {
  auto found = counts.find(list);
  return found == counts.end() ? 0 : found->second;
}

bool stored_key(const std::vector<Entry>& stored, const std::string& key) {
  return std::any_of(stored.begin(), stored.end(), [&](const Entry& e) { return e.key() == key; });
}

void plan_scan(const Json& lists, const std::string& list, const Settings& settings, const std::vector<Entry>& stored,
               Plan& out) {
  const Json& scan = at(lists, list.c_str());
  auto generation = unsigned_integer(at(scan, "generation"));
  if (!generation || *generation == 0) return;
  if (value_of(settings.uploaded, list) >= *generation) return;
  auto completed = iso(at(scan, "completedAt"));
  if (!completed) return;

  Entry candidate;
  candidate.kind = "scan";
  candidate.list = list;
  candidate.generation = *generation;
  candidate.completed_at = completed;
  auto previous = unsigned_integer(at(scan, "previousGeneration"));
  if (previous && *previous > 0 && *previous < *generation) candidate.previous_generation = previous;
  candidate.previous_completed_at = iso(at(scan, "previousCompletedAt"));

  for (const Entry& e : stored) {
    if (e.kind == "scan" && e.list == list && e.generation < *generation) out.obsolete_keys.push_back(e.key());
  }
  if (!stored_key(stored, candidate.key())) out.entries.push_back(std::move(candidate));
}

}  // namespace

Plan plan(const Json& summary, const Settings& settings, const std::vector<Entry>& stored) {
  Plan out;
  const Json& lists = at(summary, "lists");
  for (const std::string list : {kFollowers, kFollowing}) plan_scan(lists, list, settings, stored, out);

  std::vector<std::pair<std::string, std::uint64_t>> pairs;
  const Json& comparisons = at(summary, "comparisons");
  if (comparisons.is_array()) {
    for (const Json& c : comparisons) {
      const Json& kind = at(c, "kind");
      auto to = unsigned_integer(at(c, "toGeneration"));
      if (!kind.is_string() || (kind != kFollowers && kind != kFollowing) || !to) continue;
      pairs.emplace_back(kind.get<std::string>(), *to);
    }
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::set<std::string> planned;
  for (const auto& [list, to] : pairs) {
    if (to <= value_of(settings.changes_uploaded, list)) continue;
    Entry candidate;
    candidate.kind = "changes";
    candidate.list = list;
    candidate.generation = to;
    const std::string key = candidate.key();
    if (stored_key(stored, key) || !planned.insert(key).second) continue;
    out.entries.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace ostrel::instagram_relationships_sync
