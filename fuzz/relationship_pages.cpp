// The Instagram worker's export answers as the relationship sync reads them:
// whatever a page holds, a request body built from it sends only checked
// people and change records within the page's own bounds, and the plan over
// a summary queues only work the settings do not hold yet, each unit once.
// The input is one JSON object: the page or summary itself, with the
// settings and stored entries under "settings" and "entries".
#include <set>

#include "core/json.h"
#include "desktop/sources/instagram_relationships_sync/batches.h"
#include "desktop/sources/instagram_relationships_sync/plan.h"
#include "fuzz/promise.h"

using namespace ostrel;
using namespace ostrel::instagram_relationships_sync;
using fuzz::promise;
using json::Json;

namespace {

bool digits(const Json& value) { return account_id(value); }

void check_people(const Json& people, bool counts) {
  for (const Json& p : people) {
    promise(digits(p["accountId"]) && p["username"].is_string() && username(p["username"].get<std::string>()),
            "a person without a checked id and username");
    promise(p["fullName"].is_string(), "a name that is not a text");
    if (counts) promise(p["followerCount"].is_null() || p["followerCount"].is_number_unsigned(), "a negative count");
  }
}

void check_batches(const Json& page) {
  Entry entry;
  entry.kind = "scan";
  entry.list = "followers";
  entry.generation = 3;
  if (auto body = people_batch("42", std::string("me"), entry, page)) {
    const Json& s = (*body)["snapshot"];
    const std::uint64_t n = s["people"].size();
    promise(s["offset"].get<std::uint64_t>() + n <= s["total"].get<std::uint64_t>(), "more people than the total");
    promise(s["final"] == (s["offset"].get<std::uint64_t>() + n == s["total"].get<std::uint64_t>()), "a wrong final");
    check_people(s["people"], true);
  }
  if (auto batch = changes_batch("42", page)) {
    promise(batch->count == page["changes"].size(), "a count that is not the page's");
    promise(batch->body["changes"].size() <= batch->count, "more changes than the page held");
    for (const Json& c : batch->body["changes"]) {
      promise(digits(c["accountId"]) && c["detectedAt"].is_string(), "an unchecked change");
      promise(c["fromGeneration"].get<std::uint64_t>() >= 1 &&
                  c["fromGeneration"].get<std::uint64_t>() < c["toGeneration"].get<std::uint64_t>(),
              "generations out of order");
    }
  }
  if (auto batch = profile_batch(page)) {
    promise(batch->count <= kMaxProfilePage && batch->count == batch->body["people"].size(), "an oversized page");
    promise(batch->body["checkedAt"].is_string(), "a profile page without its read time");
    check_people(batch->body["people"], false);
  }
}

void check_plan(const Json& input) {
  const Settings settings = settings_from(input.contains("settings") ? input["settings"] : Json(nullptr));
  promise(settings_from(to_json(settings)) == settings, "settings that do not read back");
  std::vector<Entry> stored;
  if (input.contains("entries") && input["entries"].is_array()) {
    for (const Json& item : input["entries"]) {
      if (auto e = entry_from(item)) {
        promise(entry_from(to_json(*e)) == e, "an entry that does not read back");
        stored.push_back(std::move(*e));
      }
    }
  }
  std::set<std::string> stored_keys;
  for (const Entry& e : stored) stored_keys.insert(e.key());
  Plan p = plan(input, settings, stored);
  std::set<std::string> keys;
  for (const Entry& e : p.entries) {
    promise(keys.insert(e.key()).second && !stored_keys.contains(e.key()), "a unit queued twice");
    promise(e.list == kFollowers || e.list == kFollowing, "an unknown list");
    const Counts& done = e.kind == "scan" ? settings.uploaded : settings.changes_uploaded;
    auto held = done.find(e.list);
    promise(held == done.end() || held->second < e.generation, "work already uploaded");
    if (e.kind == "scan") promise(e.completed_at.has_value() && e.generation > 0, "a scan without its time");
  }
  for (const std::string& key : p.obsolete_keys) promise(stored_keys.contains(key), "an obsolete key never stored");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  promise(!std::holds_alternative<outcome::Done>(classify(text)), "a failure read as done");
  auto parsed = json::parse_strict(text);
  if (!parsed) return 0;
  check_batches(*parsed);
  check_plan(*parsed);
  return 0;
}
