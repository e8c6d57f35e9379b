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

// The text-embedding model the settings name: the `text_embedding_model`
// folder, else the one fetched into the cache folder from
// `text_embedding_model_host`, checked against `text_embedding_model_digests`.
IndexerFactory program_indexers(const app::AppOptions& options);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::folder_index
