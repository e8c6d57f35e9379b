// The store file on disk, before SQLCipher sees it. The store lives in a
// folder that only its user may enter, as a regular file that only its user
// may read; a new store file is created empty and exclusively with mode 0600.
// Symbolic links are refused for the folder and the file itself.
#pragma once

#include <string>

#include "store/error.h"

namespace ostrel::worker {

// Checks the folder, creates the file when it does not exist, checks an
// existing one, and gives the path to open: the folder made canonical with
// the file's own name joined to it. Every failure is `Storage`.
Result<std::string> prepare_store_file(const std::string& path);

}  // namespace ostrel::worker
