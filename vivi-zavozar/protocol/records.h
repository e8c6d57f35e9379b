// Records that several commands carry, shared by the command groups.
#pragma once

#include "protocol/schema.h"

namespace ostrel::worker::records {

// The twelve life-graph collections, as names (also in the one-key object form).
schema::TypeRef collection();
// One page of one collection of a staging snapshot.
schema::TypeRef page();
// One queued change to the life graph.
schema::TypeRef mutation();

}  // namespace ostrel::worker::records
