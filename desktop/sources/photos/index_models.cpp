#include "desktop/sources/photos/index_models.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/photos/model_download.h"
#include "native/photo_index/photo_index.h"

namespace ostrel::photos::index {

using json::Json;

namespace {

constexpr char kModelMissing[] = "model_missing";
constexpr char kModelCache[] = "model_cache";
constexpr char kModelLoad[] = "model_load";

std::expected<Json, std::string> load_in_engine(const std::string& folder, const std::string& cache) {
  std::unique_ptr<char, decltype(&std::free)> text(ostrel_photo_index_load(folder.c_str(), cache.c_str()), &std::free);
  if (!text) return std::unexpected(std::string(kModelLoad));
  auto parsed = json::parse_strict(text.get());
  if (!parsed) return std::unexpected(std::string(kModelLoad));
  return std::move(*parsed);
}

}  // namespace

std::expected<std::int64_t, std::string> now_seconds() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (seconds < 0) return std::unexpected(std::string(kClockText));
  return seconds;
}

Async<Json> index_request(app::AppHandle app, std::string owner, std::uint64_t generation, std::string operation,
                          Json args) {
  auto now = now_seconds();
  if (!now) co_return std::unexpected(now.error());
  Json action = {{"command", "photo_index"}, {"operation", operation}, {"args", std::move(args)}, {"now", *now}};
  co_return co_await local_store::request(app, generation, owner, std::move(action));
}

Async<std::string> active_id(app::AppHandle app, std::string owner, std::uint64_t generation) {
  auto chosen = with([&](IndexSession& s) { return s.active_for(owner); });
  if (chosen) co_return *chosen;
  auto shipped = manifest_id(app);
  if (!shipped) co_return std::unexpected(std::string(kUnavailableInBuildText));
  auto stored = co_await index_request(app, owner, generation, "active_model", Json::object());
  if (!stored) co_return std::unexpected(stored.error());
  std::string id = *shipped;
  const Json stored_id = stored->is_object() && stored->contains("model") ? (*stored)["model"] : Json(nullptr);
  if (stored_id.is_string()) {
    auto downloaded = model_download::installed(app);
    if (downloaded && downloaded->first == stored_id.get<std::string>()) id = downloaded->first;
  }
  with([&](IndexSession& s) {
    s.active = std::make_pair(owner, id);
    return true;
  });
  co_return id;
}

Async<Model> active_model(app::AppHandle app, std::string owner, std::uint64_t generation) {
  auto id = co_await active_id(app, owner, generation);
  if (!id) co_return std::unexpected(id.error());
  auto shipped = manifest_id(app);
  if (!shipped) co_return std::unexpected(std::string(kModelMissing));
  auto model = co_await ensure_model(app, *id);
  if (!model && *id != *shipped) {
    with([&](IndexSession& s) {
      s.fallback_error = model.error();
      s.active = std::make_pair(owner, *shipped);
      return true;
    });
    model = co_await ensure_model(app, *shipped);
  }
  with([&](IndexSession& s) {
    if (model) {
      s.model_error.reset();
    } else {
      s.model_error = model.error();
    }
    return true;
  });
  co_return model;
}

Async<Model> ensure_model(app::AppHandle app, std::string id) {
  auto known = with([&](IndexSession& s) -> std::optional<Model> {
    if (const Model* m = s.loaded_model(id)) return *m;
    return std::nullopt;
  });
  if (known) co_return *known;
  std::optional<std::filesystem::path> folder;
  if (auto downloaded = model_download::installed(app); downloaded && downloaded->first == id) {
    folder = downloaded->second;
  } else {
    folder = model_directory(app);
  }
  if (!folder) co_return std::unexpected(std::string(kModelMissing));
  if (!app.options().data_dir) co_return std::unexpected(std::string(kModelCache));
  const std::string folder_text = folder->string();
  const std::string cache_text = (*app.options().data_dir / kCompiledModelsFolder).string();
  if (folder_text.find('\0') != std::string::npos) co_return std::unexpected(std::string(kModelMissing));
  if (cache_text.find('\0') != std::string::npos) co_return std::unexpected(std::string(kModelCache));
  std::expected<Json, std::string> answer = std::unexpected(std::string(kModelLoad));
  try {
    answer = co_await app.runtime().blocking([&] { return load_in_engine(folder_text, cache_text); });
  } catch (const std::exception&) {
    co_return std::unexpected(std::string(kModelLoad));
  }
  if (!answer) co_return std::unexpected(answer.error());
  const Json& a = *answer;
  if (a.is_object() && a.contains("model") && a["model"] == id && a.contains("dimension") &&
      a["dimension"].is_number_unsigned()) {
    Model model{id, a["dimension"].get<std::uint64_t>(),
                a.contains("loadMs") && a["loadMs"].is_number_unsigned() ? a["loadMs"].get<std::uint64_t>() : 0};
    with([&](IndexSession& s) {
      s.remember_loaded(model);
      return true;
    });
    co_return model;
  }
  if (a.is_object() && a.contains("error") && a["error"].is_string()) co_return std::unexpected(a["error"].get<std::string>());
  co_return std::unexpected(std::string(kModelLoad));
}

Async<std::optional<Model>> upgrade_model(app::AppHandle app, Model in_use) {
  auto downloaded = model_download::installed(app);
  if (!downloaded || downloaded->first == in_use.id) co_return std::optional<Model>();
  if (with([](IndexSession& s) { return s.fallback_error.has_value(); })) co_return std::optional<Model>();
  auto loaded = co_await ensure_model(app, downloaded->first);
  if (!loaded) {
    with([&](IndexSession& s) {
      s.fallback_error = loaded.error();
      return true;
    });
    co_return std::optional<Model>();
  }
  co_return std::optional<Model>(*loaded);
}

}  // namespace ostrel::photos::index
