// Runs one tool call of the local model against the workspace folder, the
// folder knowledge index and the local calendar entries, and answers a
// `ToolResult` whose text goes back to the model word for word. It never
// fails as such: every failure is a result with `success` false.
//
// The file tools stay inside the workspace (see workspace_path.h). The
// knowledge tools index and search through the folder index.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/assistant/folder_index/embedder.h"
#include "desktop/assistant/folder_index/vector_store.h"
#include "desktop/assistant/local_assistant/tool_calls.h"

namespace ostrel::local_assistant {

inline constexpr char kKnowledgeUnavailableText[] = "The folder index is not available without a data folder";

// Runs blocking work (a folder scan, a model load or download, embedding)
// off the task threads and resumes once it is done.
using BlockingRunner = std::function<boost::asio::awaitable<void>(const std::function<void()>& work)>;

struct ToolEnv {
  std::optional<std::filesystem::path> db;  // ostrel.db; none: the calendar tools fail with `db_error`
  std::string db_error;
  std::optional<folder_index::VectorStore> store;  // none: the knowledge tools are unavailable
  folder_index::IndexerFactory indexers = folder_index::no_model_indexers();
  // Asked between the steps of an indexing: true once the program ends.
  folder_index::StopTest stopped = folder_index::kNeverStopped;
  // None: the work runs in the calling task (tests on a runtime of their own).
  BlockingRunner blocking;
};

boost::asio::awaitable<ToolResult> execute_tool(const ToolCall& call, const std::filesystem::path& workspace_root,
                                                const ToolEnv& env);

}  // namespace ostrel::local_assistant
