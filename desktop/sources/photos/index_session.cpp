#include "desktop/sources/photos/index_session.h"

#include <fstream>
#include <sstream>

#include "desktop/account/owner_guard.h"
#include "desktop/sources/photos/model_download.h"
#include "desktop/sources/photos/photos_state.h"
#include "native/photos/photo_bridge.h"

namespace ostrel::photos::index {

using json::Json;

IndexSession& session_record() {
  static IndexSession session;
  return session;
}

std::mutex& session_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool current(std::uint64_t generation) {
  return with([&](IndexSession& s) { return s.generation == generation && !s.user_paused; });
}

bool session_valid(const app::AppHandle& app, const std::string& owner, std::uint64_t generation) {
  if (ostrel_account::account_generation(app) != generation) return false;
  bool matches = false;
  try {
    matches = app.state<PhotosState>()
                  .access->with([&](std::optional<PhotosAccess>& record) {
                    return record.has_value() && record->current_for(owner, generation);
                  })
                  .value_or(false);
  } catch (const std::exception&) {
    return false;
  }
  return matches && ostrel_photos_status() == 3;
}

Json describe(Json reply, const std::string& model) {
  if (!reply.is_object()) reply = Json::object();
  return with([&](IndexSession& s) {
    const Model* in_use = s.loaded_model(model);
    reply["phase"] = *s.phase ? s.phase : "stopped";
    reply["running"] = s.running;
    if (s.user_paused) {
      reply["paused"] = true;
    } else {
      reply["paused"] = reply.contains("userPaused") && reply["userPaused"].is_boolean() ? reply["userPaused"] : Json(false);
    }
    reply["model"] = in_use ? Json(in_use->id) : Json(nullptr);
    reply["modelError"] = s.model_error ? Json(*s.model_error) : s.fallback_error ? Json(*s.fallback_error) : Json(nullptr);
    reply["session"] = Json{{"analyzed", s.analyzed},
                            {"batches", s.batches},
                            {"msPerPhoto", s.analyzed == 0 ? Json(nullptr) : Json(s.analysis_ms / s.analyzed)},
                            {"loadMs", in_use ? Json(in_use->load_ms) : Json(nullptr)}};
    return std::move(reply);
  });
}

std::optional<std::filesystem::path> model_directory(const app::AppHandle& app) {
  auto resources = app.resource_folder();
  if (!resources) return std::nullopt;
  std::filesystem::path folder = *resources / kShippedModelFolder;
  std::error_code error;
  if (!std::filesystem::is_regular_file(folder / "model.json", error)) return std::nullopt;
  return folder;
}

std::optional<std::string> manifest_id(const app::AppHandle& app) {
  auto folder = model_directory(app);
  if (!folder) return std::nullopt;
  std::ifstream in(*folder / "model.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = json::parse_strict(text.str());
  if (!parsed || !parsed->is_object() || !(*parsed)["id"].is_string()) return std::nullopt;
  return (*parsed)["id"].get<std::string>();
}

void stop() {
  with([](IndexSession& s) {
    s.generation += 1;
    s.running = false;
    s.owner.reset();
    s.phase = "stopped";
    s.user_paused = false;
    s.active.reset();
    s.fallback_error.reset();
    return true;
  });
  model_download::pause();
}

void model_installed(const std::string& id) {
  with([&](IndexSession& s) {
    s.fallback_error.reset();
    std::erase_if(s.loaded, [&](const Model& m) { return m.id == id; });
    return true;
  });
  WOKEN.store(true);
}

}  // namespace ostrel::photos::index
