// The life context served from the worker's saved snapshot when fresh life
// context cannot be read: the members of the requested sections, marked as
// saved facts that may be outdated.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::ostrel_agent {

inline constexpr char kSnapshotOwnerChangedText[] = "Ostrel account changed";
inline constexpr std::string_view kSavedContextNotice =
    "Fresh life context is unavailable. These are saved facts and may be outdated; state that limitation. Use "
    "systemClock for the current time.";

// `snapshot` is the `cached_context` reply's `snapshot` member (null when
// none was saved). Fails with the section text for bad sections and with
// kSnapshotOwnerChangedText for another owner's snapshot; nothing when no context
// object was saved.
std::expected<std::optional<json::Json>, std::string> selected_cached_context(const json::Json& snapshot,
                                                                              std::string_view owner,
                                                                              std::span<const std::string> sections);

}  // namespace ostrel::ostrel_agent
