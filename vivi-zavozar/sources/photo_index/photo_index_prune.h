// Removes the analysis and embedding rows of photos that left the catalogue
// when a catalogue scan completes. A prune that would take at least half of
// the analysed photos, or follows a scan of no photos at all, is held back
// once (a library that seems to have vanished is more often a library not
// yet readable) and done at the next completed scan.
#pragma once

#include <cstdint>
#include <string>

#include "store/error.h"

namespace ostrel::worker {

class Replica;

enum class PruneOutcome { Done, HeldBack };

// Runs inside the caller's transaction, against the photos of `scan` (a
// complete scan of `total` photos). HeldBack tells the catalogue to keep the
// rows of earlier scans as well until the next completed scan.
Result<PruneOutcome> prune_photo_index(Replica& replica, const std::string& scan, std::uint64_t total);

}  // namespace ostrel::worker
