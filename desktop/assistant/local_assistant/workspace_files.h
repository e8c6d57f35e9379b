// The interface's own file commands: a one-level folder tree, reading and
// saving a text file and reading any file as base64. They act on the path
// the owner's interface sends and are not confined to a workspace (the
// assistant's tools are). Failures are the system's text, "{message} (os
// error {code})", and "Path does not exist" for a tree of a missing path.
#pragma once

#include <string>

#include "core/json.h"
#include "desktop/app/command_table.h"
#include "desktop/assistant/local_assistant/ollama_chat.h"

namespace ostrel::local_assistant {

inline constexpr char kPathMissingText[] = "Path does not exist";

// The `FileNode` of `path` with its first level of children: folders first,
// then by lower-case name; names beginning with "." are left out.
Result<json::Json> get_file_tree(const std::string& path);
Result<std::string> read_file_content(const std::string& path);
Result<void> save_file_content(const std::string& path, const std::string& content);
Result<std::string> read_image_base64(const std::string& path);

void register_workspace_file_commands(app::CommandTable& table);

}  // namespace ostrel::local_assistant
