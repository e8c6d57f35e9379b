#include "desktop/assistant/folder_index/index_commands.h"

#include "desktop/assistant/folder_index/chunking.h"
#include "desktop/assistant/folder_index/knowledge.h"
#include "desktop/assistant/folder_index/model_fetch.h"
#include "desktop/app/runtime.h"

namespace ostrel::folder_index {

using app::Args;
using app::CommandCall;
using app::CommandReply;
using boost::asio::awaitable;
using json::Json;

namespace {

std::optional<std::vector<std::string>> texts(const Args& args, std::string_view key) {
  if (!args.has(key)) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : args.at(key)) out.push_back(item.get<std::string>());
  return out;
}

// Scans, model loads and downloads (up to half an hour per file), embedding
// and the vector store's files block: they run on the blocking pool, never
// on a task thread, so that other commands go on meanwhile.
awaitable<CommandReply> init_vector_db(const CommandCall& call, const Args&) {
  auto store = store_of(call.app);
  if (!store) co_return std::unexpected(store.error());
  auto work = [&store] { return store->status(); };
  auto status = co_await call.app.runtime().blocking(work);
  if (!status) co_return std::unexpected(status.error());
  co_return *status;
}

awaitable<CommandReply> remove_indexed_folder(const CommandCall& call, const Args& args) {
  const std::string path = args.text("path");
  if (path.empty()) co_return std::unexpected(std::string(kEmptyFolderText));
  auto store = store_of(call.app);
  if (!store) co_return std::unexpected(store.error());
  auto work = [&store, &path] { return store->remove_indexed_folder(path); };
  if (auto gone = co_await call.app.runtime().blocking(work); !gone) co_return std::unexpected(gone.error());
  co_return Json(nullptr);
}

awaitable<CommandReply> index_project_command(const CommandCall& call, const Args& args) {
  auto store = store_of(call.app);
  if (!store) co_return std::unexpected(store.error());
  const std::string path = args.text("path");
  auto indexers = program_indexers(call.app.options());
  auto stopped = call.app.runtime().stop_test();
  auto work = [&store, &indexers, &path, &stopped] { return index_project(*store, indexers, path, pdf_text, stopped); };
  auto answer = co_await call.app.runtime().blocking(work);
  if (!answer) co_return std::unexpected(answer.error());
  co_return Json(*answer);
}

awaitable<CommandReply> search_codebase_command(const CommandCall& call, const Args& args) {
  auto store = store_of(call.app);
  if (!store) co_return std::unexpected(store.error());
  const std::string query = args.text("query");
  const auto filter = texts(args, "filterPaths");
  auto indexers = program_indexers(call.app.options());
  auto work = [&store, &indexers, &query, &filter] { return search_codebase(*store, indexers, query, filter); };
  auto hits = co_await call.app.runtime().blocking(work);
  if (!hits) co_return std::unexpected(hits.error());
  Json out = Json::array();
  for (const auto& h : *hits) out.push_back(to_json(h));
  co_return out;
}

}  // namespace

Result<VectorStore> store_of(const app::AppHandle& app) {
  const auto& data = app.options().data_dir;
  if (!data || data->empty()) return std::unexpected(std::string(kNoDataFolderText));
  return VectorStore(*data);
}

IndexerFactory program_indexers(const app::AppOptions& options) {
  ModelSource source;
  source.folder = options.text_embedding_model;
  source.cache = options.cache_dir;
  if (options.text_embedding_model_host) source.host = *options.text_embedding_model_host;
  source.digests = options.text_embedding_model_digests;
  return model_indexers(std::move(source));
}

void register_commands(app::CommandTable& table) {
  table.serve("init_vector_db", app::AsyncBody(init_vector_db));
  table.serve("remove_indexed_folder", app::AsyncBody(remove_indexed_folder));
  table.serve("index_project", app::AsyncBody(index_project_command));
  table.serve("search_codebase", app::AsyncBody(search_codebase_command));
  table.serve("get_indexable_extensions",
              app::SyncBody([](const CommandCall&, const Args&) -> CommandReply { return Json(get_indexable_extensions()); }));
}

}  // namespace ostrel::folder_index
