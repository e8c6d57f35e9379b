// Which work a relationship sync run queues: a full snapshot of each list
// whose newest complete scan is not in the cloud yet, and the changes of
// each comparison newer than those uploaded, against the entries already
// stored. Older scans of a list that gets a newer one become obsolete. Pure.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "desktop/sources/instagram_relationships_sync/records.h"

namespace ostrel::instagram_relationships_sync {

struct Plan {
  std::vector<Entry> entries;             // to store, in this order
  std::vector<std::string> obsolete_keys;  // to delete
};

Plan plan(const json::Json& summary, const Settings& settings, const std::vector<Entry>& stored);

}  // namespace ostrel::instagram_relationships_sync
