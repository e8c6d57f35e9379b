// The Cursor CLI's sign-in check. Cursor answers its state as JSON from a
// private, throw-away configuration folder, so that the check never touches
// the owner's own; the check is bounded by the sign-in status limit.
#pragma once

#include <filesystem>

#include "runtime-connections/runtime_catalogue.h"
#include "runtime-connections/search_paths.h"

namespace ostrel::runtimes::cursor {

AuthStatus auth_status(const std::filesystem::path& program, const Folders& folders);

}  // namespace ostrel::runtimes::cursor
