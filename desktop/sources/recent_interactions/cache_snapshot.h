// The one road by which a freshly read recent-activity snapshot reaches the
// encrypted store and the in-memory cache: under the source's ingestion
// lane, one new worker job is begun, the snapshot staged and imported, and
// only after a confirmed import is the stored observation read back and
// remembered. A failed write never destroys the previous observation; a
// staged but unconfirmed snapshot stays in the worker for a later import
// without a new read. The unavailable placeholder {"status":"unavailable",
// "checkedAt"} is only remembered, never staged.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::recent_interactions {

inline constexpr char kNotStagedText[] =
    "Recent metadata could not be staged; existing encrypted observations were preserved";
inline constexpr char kNotConfirmedText[] =
    "Recent metadata is staged but its import is not confirmed. Retry the saved import without reading the source "
    "again.";

boost::asio::awaitable<std::expected<json::Json, std::string>> cache_snapshot(app::AppHandle app, std::string owner,
                                                                              std::string source,
                                                                              std::uint64_t generation,
                                                                              json::Json snapshot);

}  // namespace ostrel::recent_interactions
