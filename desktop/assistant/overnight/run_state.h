// The three small operations every overnight command, the upload task and
// the run itself share: the change event, the running run's progress, and
// the owner check that gives the account generation for the worker
// requests that follow.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::overnight {

// Sends "ostrel-overnight-changed" with {"owner": owner} to every window.
void emit(const app::AppHandle& app, const std::string& owner);

// Replaces the progress (none clears it), marked with its owner, and sends
// the change event.
void set_progress(const app::AppHandle& app, const std::string& owner, std::optional<json::Json> progress);

// A copy of the progress when it belongs to `owner`; null otherwise.
json::Json progress_for(const app::AppHandle& app, const std::string& owner);

// The account generation when `expected_owner` is still the signed-in
// owner; "Sign in to Ostrel first", "Ostrel account changed" or the
// account status's own text otherwise.
boost::asio::awaitable<std::expected<std::uint64_t, std::string>> signed_in(app::AppHandle app,
                                                                            std::string expected_owner);

}  // namespace ostrel::overnight
