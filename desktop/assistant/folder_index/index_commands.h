// The folder index's commands: `init_vector_db`, `remove_indexed_folder`,
// `index_project`, `search_codebase` and `get_indexable_extensions`.
#pragma once

#include <optional>

#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/assistant/folder_index/embedder.h"
#include "desktop/assistant/folder_index/vector_store.h"

namespace ostrel::folder_index {

inline constexpr char kNoDataFolderText[] = "The application data folder is unknown";

// The store in the program's data folder.
Result<VectorStore> store_of(const app::AppHandle& app);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::folder_index
