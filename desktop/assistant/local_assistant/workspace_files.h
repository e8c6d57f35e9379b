// The interface's own file commands: a one-level folder tree, reading and
// saving a text file and reading any file as base64. They act on the path
// the owner's interface sends and are not confined to a workspace (the
// assistant's tools are). Failures are the system's text, "{message} (os
// error {code})", and "Path does not exist" for a tree of a missing path.
//
// The commands run on the blocking pool, never on the thread that delivers
// them (the window's event loop). The two reads open only regular files
// (never a pipe or a device, which could block or never end) of at most
// `kMaxOpenBytes`, since the whole file is held in memory and sent to the
// page in one answer.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"
#include "desktop/app/command_table.h"
#include "desktop/assistant/local_assistant/ollama_chat.h"

namespace ostrel::local_assistant {

inline constexpr char kPathMissingText[] = "Path does not exist";
inline constexpr std::uint64_t kMaxOpenBytes = 33'554'432;  // 32 MiB
inline constexpr char kNotARegularFileText[] = "Only files can be opened here, not devices, pipes or sockets";
inline constexpr char kFileTooLargeText[] = "This file is larger than 32 MB, so it is not opened here";

// The last name of `path`, a trailing separator or "." ignored; empty for
// the root, a path ending in "..", or "." alone.
std::string last_name(const std::string& path);

// The `FileNode` of `path` with its first level of children: folders first,
// then by lower-case name; names beginning with "." are left out.
Result<json::Json> get_file_tree(const std::string& path);
Result<std::string> read_file_content(const std::string& path);
Result<void> save_file_content(const std::string& path, const std::string& content);
Result<std::string> read_image_base64(const std::string& path);

void register_workspace_file_commands(app::CommandTable& table);

}  // namespace ostrel::local_assistant
