// The owner's own local model server: the loopback address Settings → Agent
// runtimes last asked about, kept in the data folder so that usage counts its
// models after a restart too. Only a loopback address is kept; an empty one
// forgets it.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "desktop/app/app_handle.h"

namespace ostrel::ai_usage {

inline constexpr char kLocalAddressFile[] = "local-model-server";

// Keeps `endpoint` (its shown form, "http://127.0.0.1:<port>/v1"), or
// forgets the address when it is absent or blank. Another address is
// refused with the loopback sentence and changes nothing.
std::expected<void, std::string> remember_local_address(const app::AppHandle& app,
                                                        const std::optional<std::string>& endpoint);

// The kept address, if any.
std::optional<std::string> local_address(const app::AppHandle& app);

}  // namespace ostrel::ai_usage
