// When the photo index's downloadable search model is fetched, and how far
// it got: the owner's consent, at most one download task in the
// background, held back on a metered or constrained network unless the
// owner allows it, paused, resumed and declined, and coordinated with a
// removal of the model. Its state is one process-wide record, read and
// changed only for field updates, never across a wait.
//
// The model's manifest is a file the deployer names in the setting
// OSTREL_PHOTO_MODEL_MANIFEST; without one, or with one that breaks the
// manifest's rules, there is no downloadable model and every operation
// answers that search by meaning has none in this build. The files come
// from OSTREL_PHOTO_MODEL_HOST (https; plain http only to this computer's
// loopback address), else from the model host below.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "photo-model/download.h"
#include "photo-model/manifest.h"
#include "photo-model/store.h"

namespace ostrel::photos::model_download {

inline constexpr char kStoreFolder[] = "photo-index-downloads";
inline constexpr char kDefaultHost[] = "https://huggingface.co";
inline constexpr char kRepositoryPath[] = "/ostrel/siglip2-base-patch16-256-coreml/resolve/";
inline constexpr char kManifestSetting[] = "OSTREL_PHOTO_MODEL_MANIFEST";
inline constexpr char kHostSetting[] = "OSTREL_PHOTO_MODEL_HOST";
inline constexpr char kNoModelText[] = "Search by meaning is unavailable in this build";

using Answer = std::expected<json::Json, std::string>;

// The deployer's manifest, when it names one that keeps the rules.
std::optional<std::string> setting(const char* name);
std::optional<photo_model::Manifest> manifest(const app::AppHandle& app);
std::expected<photo_model::Store, std::string> store(const app::AppHandle& app);
photo_model::Source source(const app::AppHandle& app);

// The installed model's id and folder; none during a removal.
std::optional<std::pair<std::string, std::filesystem::path>> installed(const app::AppHandle& app);
std::optional<std::string> model_id(const app::AppHandle& app);

Answer status(const app::AppHandle& app);
Answer accept(const app::AppHandle& app);
Answer allow_metered(const app::AppHandle& app);
Answer decline(const app::AppHandle& app);
void pause();
std::expected<void, std::string> resume(const app::AppHandle& app);
std::expected<void, std::string> purge(const app::AppHandle& app);
void begin_removal();
void end_removal();
bool leftovers_possible(const app::AppHandle& app);
bool task_registered();

}  // namespace ostrel::photos::model_download
