// Which model the photo index uses for the owner, loaded into the analysis
// engine at most once per process, and the road of the index's requests
// to the worker. Only the shipped model exists in this build: no search
// model is downloaded, so nothing ever replaces it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/photos/index_session.h"

namespace ostrel::photos::index {

inline constexpr char kUnavailableInBuildText[] = "Search by meaning is unavailable in this build";
inline constexpr char kClockText[] = "Clock unavailable";

template <typename T>
using Async = boost::asio::awaitable<std::expected<T, std::string>>;

// Whole seconds since 1970, or "Clock unavailable" before it.
std::expected<std::int64_t, std::string> now_seconds();

// One `photo_index` operation for the owner under the generation.
Async<json::Json> index_request(app::AppHandle app, std::string owner, std::uint64_t generation,
                                std::string operation, json::Json args);

Async<std::string> active_id(app::AppHandle app, std::string owner, std::uint64_t generation);
Async<Model> active_model(app::AppHandle app, std::string owner, std::uint64_t generation);
Async<Model> ensure_model(app::AppHandle app, std::string id);
// The installed downloadable model, loaded, when it should replace the
// model in use; nothing once it failed to load.
Async<std::optional<Model>> upgrade_model(app::AppHandle app, Model in_use);

}  // namespace ostrel::photos::index
