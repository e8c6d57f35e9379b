// The photo index's in-memory session: one record per process, read and
// changed only through short locked operations (`with`), never across a
// wait; the run generation in it ends superseded runs at their next step.
// The wake flag, set when a catalogue scan finishes, ends the idle wait of
// the run early. Nothing of it is stored: the pause that survives a restart
// is the worker's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::photos::index {

inline constexpr char kShippedModelFolder[] = "resources/photo-index/tinyclip39m-pal8";
inline constexpr char kCompiledModelsFolder[] = "photo-index-models";

struct Model {
  std::string id;
  std::uint64_t dimension = 0;
  std::uint64_t load_ms = 0;
};

struct IndexSession {
  std::vector<Model> loaded;
  std::optional<std::string> owner;
  std::uint64_t owner_generation = 0;
  std::optional<std::pair<std::string, std::string>> active;  // owner, model id
  std::optional<std::string> model_error;
  std::optional<std::string> fallback_error;
  std::optional<std::chrono::steady_clock::time_point> checked_at;
  const char* phase = "";
  std::uint64_t generation = 0;
  std::uint64_t analyzed = 0;
  std::uint64_t analysis_ms = 0;
  std::uint64_t batches = 0;
  bool running = false;
  bool user_paused = false;

  std::optional<std::string> active_for(const std::string& who) const {
    if (active && active->first == who) return active->second;
    return std::nullopt;
  }
  const Model* loaded_model(const std::string& id) const {
    for (const auto& m : loaded)
      if (m.id == id) return &m;
    return nullptr;
  }
  void remember_loaded(Model model) {
    if (!loaded_model(model.id)) loaded.push_back(std::move(model));
  }
  bool check_due(std::chrono::steady_clock::time_point now) const {
    return !checked_at || now - *checked_at >= std::chrono::seconds(300);
  }
};

inline std::atomic<bool> WOKEN{false};

// The process's one session record and its mutex.
IndexSession& session_record();
std::mutex& session_mutex();

// Runs `step` with the session record locked.
template <typename F>
auto with(F step) {
  std::lock_guard guard(session_mutex());
  return step(session_record());
}

// True while `generation` is the record's and the owner has not paused.
bool current(std::uint64_t generation);

// Whether the library may be read for this owner now: the account
// generation has not moved, the access record names this owner and
// generation, and the system grants full access.
bool session_valid(const app::AppHandle& app, const std::string& owner, std::uint64_t generation);

// The worker's status reply with the session's phase, run, pause, model
// in use and speed laid over it.
json::Json describe(json::Json reply, const std::string& model);

// The shipped model's folder when its model.json is a regular file, and
// the id that file names.
std::optional<std::filesystem::path> model_directory(const app::AppHandle& app);
std::optional<std::string> manifest_id(const app::AppHandle& app);

// Begins a run for this owner unless one serves already or the owner
// paused (without `force`); ends any run and forgets the owner, model
// choice, pause and fallback error.
void start(const app::AppHandle& app, const std::string& owner, std::uint64_t generation, bool force);
void stop();

// A downloaded model of this id was installed: it is loaded afresh, tried
// again after an earlier failure, and the idle run wakes.
void model_installed(const std::string& id);

}  // namespace ostrel::photos::index
