// The photo index run: the background task that brings new photos into
// the catalogue, analyses the pending ones in small batches and saves the
// results in the worker, yielding to the computer's power and heat. It
// ends itself when the owner pauses, when a newer run or `stop` moves the
// generation, or when the library may no longer be read for the owner.
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/sources/photos/device_readings.h"
#include "desktop/sources/photos/index_models.h"
#include "desktop/sources/photos/index_session.h"
#include "desktop/sources/photos/photo_answers.h"
#include "desktop/sources/photos/photos_state.h"
#include "native/photo_index/photo_index.h"
#include "native/photos/photo_bridge.h"

namespace ostrel::photos::index {

namespace {

using boost::asio::awaitable;
using json::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kOnMains = 1, kLowPower = 2, kSeriousHeat = 8;
constexpr std::size_t kMainsBatch = 8, kBatteryBatch = 2;
constexpr std::uint64_t kPendingLimit = 64;
constexpr std::int32_t kLoadBudgetMs = 3000;
constexpr int kMaxPickUpPages = 40;
constexpr std::int64_t kPickUpLookBackMs = 604'800'000;

struct Run {
  app::AppHandle app;
  std::string owner;
  std::uint64_t account = 0;
  std::uint64_t generation = 0;
};

void finish_if_current(std::uint64_t generation, const char* phase) {
  with([&](IndexSession& s) {
    if (s.generation == generation) {
      s.running = false;
      s.phase = phase;
    }
    return true;
  });
}

void set_phase(const char* phase) {
  with([&](IndexSession& s) {
    s.phase = phase;
    return true;
  });
}

awaitable<void> sleep_for(Clock::duration time) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(time);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Waits up to `time`, looking every 500 ms whether the run ended, or (when
// watching) whether a scan woke it or a library change is due a pick-up.
awaitable<bool> wait(Clock::duration time, std::uint64_t generation, bool watch) {
  const auto deadline = Clock::now() + time;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) co_return current(generation);
    if (!current(generation)) co_return false;
    if (watch && WOKEN.exchange(false)) co_return current(generation);
    if (watch && ostrel_photos_library_changed(0) != 0 &&
        with([&](IndexSession& s) { return s.check_due(Clock::now()); })) {
      co_return current(generation);
    }
    co_await sleep_for(std::min<Clock::duration>(deadline - now, 500ms));
  }
}

// A loaded batch of the photo bridge, released exactly once.
struct Loaded {
  ostrel_photos_batch* batch = nullptr;
  explicit Loaded(ostrel_photos_batch* b) : batch(b) {}
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  ~Loaded() { ostrel_photos_release_loaded(batch); }

  std::optional<Json> analyze(const std::string& model) const {
    std::unique_ptr<char, decltype(&std::free)> text(ostrel_photos_analyze_loaded(batch, model.c_str()), &std::free);
    if (!text) return std::nullopt;
    auto parsed = json::parse_strict(text.get());
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
};

struct Analysed {
  std::vector<Json> records;
  std::uint64_t ok = 0;
  std::uint64_t ms = 0;
};

Json member(const Json& value, const char* key) {
  return value.is_object() && value.contains(key) ? value[key] : Json(nullptr);
}

// The save record of one analysis entry; none for a deferred entry or one
// without a text id, which stays pending.
std::optional<Json> save_record(const Json& entry, const std::vector<Json>& chunk) {
  const Json id = member(entry, "id");
  const Json status = member(entry, "status");
  if (!id.is_string() || status == "deferred") return std::nullopt;
  Json modified = nullptr;
  for (const Json& pending : chunk) {
    if (member(pending, "id") == id) {
      modified = member(pending, "modified");
      break;
    }
  }
  Json record = {{"id", id}, {"status", status}, {"modified", modified}};
  if (status == "ok") {
    for (const char* key : {"model", "dimension", "labels", "text", "embedding", "source"}) record[key] = member(entry, key);
    if (record["source"] == "thumb") record["text"] = "";
  }
  return record;
}

awaitable<std::optional<Analysed>> analyze_batch(const Run& run, const std::vector<Json>& chunk,
                                                 const std::string& model) {
  Json ids = Json::array();
  for (const Json& entry : chunk) ids.push_back(member(entry, "id"));
  const std::string id_text = json::dump(ids);
  auto& state = run.app.state<PhotosState>();
  std::shared_ptr<Loaded> loaded;
  {
    auto held = co_await state.lock.lock();
    if (!session_valid(run.app, run.owner, run.account)) co_return std::nullopt;
    auto access = state.access;
    try {
      loaded = co_await run.app.runtime().blocking([&]() -> std::shared_ptr<Loaded> {
        auto batch = access->with([&](std::optional<PhotosAccess>& record) -> ostrel_photos_batch* {
          if (!record || !record->current_for(run.owner, run.account) || ostrel_photos_status() != 3) return nullptr;
          return ostrel_photos_load_for_analysis(id_text.c_str(), kLoadBudgetMs);
        });
        if (!batch || !*batch) return nullptr;
        return std::make_shared<Loaded>(*batch);
      });
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
    if (!loaded) co_return std::nullopt;
  }
  const auto started = Clock::now();
  std::optional<Json> result;
  try {
    result = co_await run.app.runtime().blocking([&] {
      auto answer = loaded->analyze(model);
      loaded.reset();  // released here, on the blocking thread
      return answer;
    });
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  if (!result) co_return std::nullopt;
  Analysed out;
  out.ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  const Json items = member(*result, "items");
  if (items.is_array()) {
    for (const Json& entry : items) {
      if (member(entry, "status") == "ok") ++out.ok;
      if (auto record = save_record(entry, chunk)) out.records.push_back(std::move(*record));
    }
  }
  co_return out;
}

// Saves the buffer (always emptied): true when there was nothing to save or
// the worker took it.
awaitable<bool> flush(const Run& run, const Model& model, std::vector<Json>& buffer) {
  std::vector<Json> records = std::move(buffer);
  buffer.clear();
  if (records.empty()) co_return true;
  auto& state = run.app.state<PhotosState>();
  auto held = co_await state.lock.lock();
  const bool superseded = with([&](IndexSession& s) { return s.generation != run.generation; });
  if (superseded || !session_valid(run.app, run.owner, run.account) || !now_seconds()) co_return false;
  Json args = {{"model", model.id}, {"dimension", model.dimension}, {"items", std::move(records)}};
  auto saved = co_await index_request(run.app, run.owner, run.account, "save", std::move(args));
  co_return saved.has_value();
}

enum class PickUp { CaughtUp, TryLater, NoLongerValid };

bool too_warm() {
  const int conditions = device_conditions();
  return (conditions & (kSeriousHeat | kLowPower)) != 0;
}

awaitable<PickUp> pick_up_new_photos(const Run& run) {
  ostrel_photos_library_changed(1);
  with([](IndexSession& s) {
    s.checked_at = Clock::now();
    s.phase = "checking_new";
    return true;
  });
  auto& state = run.app.state<PhotosState>();
  std::int64_t since = 0;
  std::uint64_t offset = 0;
  for (int page = 0; page < kMaxPickUpPages; ++page) {
    if (!current(run.generation) || too_warm()) co_return PickUp::TryLater;
    auto held = co_await state.lock.lock();
    if (!session_valid(run.app, run.owner, run.account)) co_return PickUp::NoLongerValid;
    auto now = now_seconds();
    if (!now) co_return PickUp::TryLater;
    if (page == 0) {
      auto newest = co_await index_request(run.app, run.owner, run.account, "catalog_newest", Json::object());
      if (!newest) co_return PickUp::TryLater;
      const Json latest = member(*newest, "newest");
      if (!latest.is_number_integer()) co_return PickUp::CaughtUp;
      since = std::max<std::int64_t>(0, std::min(latest.get<std::int64_t>(), *now * 1000) - kPickUpLookBackMs);
    }
    auto access = state.access;
    std::optional<Json> found;
    try {
      found = co_await run.app.runtime().blocking([&]() -> std::optional<Json> {
        auto answer = access->with([&](std::optional<PhotosAccess>& record) -> std::optional<Json> {
          if (!record || !record->current_for(run.owner, run.account) || ostrel_photos_status() != 3) return std::nullopt;
          auto parsed = bridge_result(ostrel_photos_catalog_since(since, offset));
          if (!parsed) return std::nullopt;
          return std::move(*parsed);
        });
        return answer ? std::move(*answer) : std::nullopt;
      });
    } catch (const std::exception&) {
      co_return PickUp::TryLater;
    }
    if (!found) co_return PickUp::TryLater;
    const Json items = member(*found, "items");
    if (!items.is_array() || items.empty()) co_return PickUp::CaughtUp;
    Json append_args = {{"items", items}};
    auto appended = co_await index_request(run.app, run.owner, run.account, "append_catalog", std::move(append_args));
    if (!appended || member(*appended, "complete") != true) co_return PickUp::TryLater;
    offset += items.size();
    const Json total = member(*found, "total");
    if (!total.is_number_unsigned() || total.get<std::uint64_t>() <= offset) co_return PickUp::CaughtUp;
    held.release();
    co_await sleep_for(150ms);
  }
  co_return PickUp::CaughtUp;
}

// Works one pending list; false when the run must finish with "stopped".
awaitable<bool> work_list(const Run& run, const Model& model, const Json& items, std::vector<Json>& buffer) {
  with([](IndexSession& s) {
    s.phase = "indexing";
    return true;
  });
  auto last_save = Clock::now();
  std::size_t at = 0;
  while (at < items.size()) {
    const int conditions = device_conditions();
    if ((conditions & (kSeriousHeat | kLowPower)) != 0) break;
    const auto pause = (conditions & kOnMains) != 0 ? Clock::duration(150ms) : Clock::duration(15s);
    const std::size_t size = (conditions & kOnMains) != 0 ? kMainsBatch : kBatteryBatch;
    if (!current(run.generation)) break;
    std::vector<Json> chunk;
    for (; at < items.size() && chunk.size() < size; ++at) chunk.push_back(items[at]);
    auto done = co_await analyze_batch(run, chunk, model.id);
    if (!done) co_return false;
    for (auto& record : done->records) buffer.push_back(std::move(record));
    with([&](IndexSession& s) {
      s.analyzed += done->ok;
      s.analysis_ms += done->ms;
      s.batches += 1;
      return true;
    });
    if (Clock::now() - last_save >= 60s && current(run.generation)) {
      if (!co_await flush(run, model, buffer)) co_return false;
      last_save = Clock::now();
    }
    co_await wait(pause, run.generation, false);
  }
  if (!current(run.generation)) co_return true;  // the next pass ends the run
  co_return co_await flush(run, model, buffer);
}

awaitable<void> run_index(Run run) {
  auto model = co_await active_model(run.app, run.owner, run.account);
  if (!model) {
    finish_if_current(run.generation, model.error() == "unsupported_os" ? "unsupported" : "model_error");
    co_return;
  }
  Model analysing = *model;
  ostrel_photos_observe_library();
  bool new_photos = true;
  std::vector<Json> buffer;
  for (;;) {
    if (!current(run.generation)) {
      co_await flush(run, analysing, buffer);
      finish_if_current(run.generation, with([](IndexSession& s) { return s.user_paused; }) ? "paused" : "stopped");
      co_return;
    }
    if (!session_valid(run.app, run.owner, run.account)) {
      finish_if_current(run.generation, "stopped");
      co_return;
    }
    const int conditions = device_conditions();
    if ((conditions & (kSeriousHeat | kLowPower)) != 0) {
      set_phase((conditions & kSeriousHeat) != 0 ? "paused_thermal" : "paused_low_power");
      co_await wait(60s, run.generation, false);
      continue;
    }
    if (!now_seconds()) {
      finish_if_current(run.generation, "stopped");
      co_return;
    }
    auto in_use = co_await active_model(run.app, run.owner, run.account);
    if (!in_use) {
      finish_if_current(run.generation, "model_error");
      co_return;
    }
    auto upgrade = co_await upgrade_model(run.app, *in_use);
    const std::optional<Model> candidate = upgrade ? *upgrade : std::nullopt;
    if (candidate) {
      Json activate_args = {{"model", in_use->id}, {"to", candidate->id}};
      auto switched = co_await index_request(run.app, run.owner, run.account, "activate", std::move(activate_args));
      if (!switched) {
        finish_if_current(run.generation, "stopped");
        co_return;
      }
      if (member(*switched, "switched") == true) {
        with([&](IndexSession& s) {
          if (s.generation == run.generation) s.active = std::make_pair(run.owner, candidate->id);
          return true;
        });
        continue;
      }
    }
    bool worked = false;
    bool failed = false;
    const std::array<const Model*, 2> models = {&*in_use, candidate ? &*candidate : nullptr};
    for (const Model* model : models) {
      if (model == nullptr) continue;
      Json pending_args = {{"model", model->id}, {"limit", kPendingLimit}};
      auto pending = co_await index_request(run.app, run.owner, run.account, "pending", std::move(pending_args));
      if (!pending) {
        failed = true;
        break;
      }
      const Json items = member(*pending, "items");
      if (!items.is_array() || items.empty()) continue;
      analysing = *model;
      failed = !co_await work_list(run, analysing, items, buffer);
      worked = true;
      break;
    }
    if (failed) {
      finish_if_current(run.generation, "stopped");
      co_return;
    }
    if (worked) continue;
    const bool changed = ostrel_photos_library_changed(0) != 0;
    if ((changed || new_photos) && with([](IndexSession& s) { return s.check_due(Clock::now()); })) {
      auto outcome = co_await pick_up_new_photos(run);
      if (outcome == PickUp::NoLongerValid) {
        finish_if_current(run.generation, "stopped");
        co_return;
      }
      new_photos = outcome == PickUp::TryLater;
      continue;
    }
    set_phase("idle");
    co_await wait(1800s, run.generation, true);
  }
}

}  // namespace

void start(const app::AppHandle& app, const std::string& owner, std::uint64_t generation, bool force) {
  auto launched = with([&](IndexSession& s) -> std::optional<std::uint64_t> {
    if (!force && s.user_paused) return std::nullopt;
    s.user_paused = false;
    if (s.running && s.owner == owner && s.owner_generation == generation) return std::nullopt;
    s.generation += 1;
    s.owner = owner;
    s.owner_generation = generation;
    s.running = true;
    s.phase = "starting";
    return s.generation;
  });
  if (launched) app.runtime().spawn(run_index(Run{app, owner, generation, *launched}));
}

}  // namespace ostrel::photos::index
