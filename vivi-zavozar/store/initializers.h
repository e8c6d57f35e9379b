// The table initialisers of the worker's features, run by `Replica::open`
// after the core tables exist, in one fixed order and together in one
// transaction of their own (not the one that creates the core tables).
// Each creates its feature's tables and indexes when they are absent
// and brings older layouts up to date, so running it on an up-to-date store
// changes nothing. The first one that fails ends the open with its error.
//
// A store brought up to date is stamped with `kSchemaStamp`; on a store
// with this stamp `Replica::schema_stamped()` is true, and the initialisers
// skip their checks for columns and layouts older builds made. Raise the
// stamp with every new upgrade step.
//
// Every feature has its slot in the order, also before it is built: a
// feature that is not part of this build has an empty slot, and its
// commands answer errors until it fills it. The list itself stands above
// every domain, in `tables.cpp` beside the program's entry.
#pragma once

#include <string_view>

#include "store/error.h"

namespace ostrel::worker {

class Replica;

inline constexpr int kSchemaStamp = 3;

using Initializer = Result<void> (*)(Replica&);

struct InitializerSlot {
  std::string_view name;
  Initializer run;  // null while the feature is not built
};

// Every feature's initialiser, in order; `initialize_local` runs its own
// list of local-feature initialisers in its turn.
Result<void> initialize_features(Replica& replica);

// The local agent's tables and the local features' initialisers, in order.
Result<void> initialize_local(Replica& replica);

}  // namespace ostrel::worker
