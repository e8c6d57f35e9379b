// The tables of the stored life-graph exports and of the canonical action
// ledger, created when absent each time the store is opened.
#pragma once

#include "store/error.h"

namespace ostrel::worker {

class Replica;

namespace archive {

Result<void> create_archive_and_action_tables(Replica& replica);

}  // namespace archive
}  // namespace ostrel::worker
