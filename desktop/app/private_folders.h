// The program's own folders, private to the user: a folder made here and
// every folder missing on the way to it is created 0700, as the XDG
// base-directory rules ask of a missing base folder; folders that exist keep
// their mode. Blocking (file system); called at start-up before any task runs.
#pragma once

#include <filesystem>

namespace ostrel::app {

// Whether `folder` is a folder now.
bool make_private_folders(const std::filesystem::path& folder);

// Creates the empty file `path` 0600 unless something is there, and takes
// group and other access away from a regular file there (never through a
// symbolic link), so that a database opened there later stays private.
void make_private_file(const std::filesystem::path& path);

}  // namespace ostrel::app
