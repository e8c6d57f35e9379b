#include "desktop/sources/photos/model_download.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/sources/photos/device_readings.h"
#include "desktop/sources/photos/index_session.h"
#include "native/photo_index/photo_index.h"

namespace ostrel::photos::model_download {

namespace {

using json::Json;
using photo_model::Consent;
using photo_model::Manifest;
using photo_model::Progress;
using photo_model::Store;
using namespace std::chrono_literals;

constexpr char kAppDataText[] = "App data is unavailable";
constexpr char kRemovingText[] = "The search model is still being removed";
constexpr char kChoiceText[] = "Ostrel could not save this choice";
constexpr char kPartialText[] = "Ostrel could not remove the partial download";
constexpr char kDeleteText[] = "Ostrel could not delete the search model";
constexpr int kMetered = 2, kConstrained = 4;

struct DownloadState {
  std::optional<std::string> error;
  std::shared_ptr<std::atomic<bool>> task;  // the running task's cancel flag
  std::optional<Progress> progress;
  bool waiting = false;
  bool metered_allowed = false;
  bool removing = false;
};

DownloadState& record() {
  static DownloadState state;
  return state;
}

std::mutex& record_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Runs `step` with the process's one download record locked.
template <typename F>
auto locked(F step) {
  std::lock_guard guard(record_mutex());
  return step(record());
}
// Held on a link known to charge for data, unless the owner allowed it; a
// state not read yet counts as not metered, as GLib counts it.
bool on_hold() {
  const std::int32_t network = network_state();
  return locked([&](DownloadState& s) {
    if (network != -1 && (network & (kMetered | kConstrained)) != 0) return !s.metered_allowed;
    s.metered_allowed = false;
    return false;
  });
}

const char* consent_word(Consent consent) {
  switch (consent) {
    case Consent::Granted: return "granted";
    case Consent::Declined: return "declined";
    case Consent::Unset: return "unknown";
  }
  return "unknown";
}

Json describe(const Store& store, const Manifest& manifest) {
  auto copy = locked([](DownloadState& s) { return s; });
  const std::uint64_t total = manifest.total_bytes();
  Json status = {{"total", total}, {"consent", consent_word(store.consent())},
                 {"error", copy.error ? Json(*copy.error) : Json(nullptr)}};
  if (store.installed(manifest)) {
    status["state"] = copy.removing ? "removing" : "installed";
    status["done"] = total;
    return status;
  }
  const char* state = "idle";
  if (copy.removing) {
    state = "removing";
  } else if (copy.waiting) {
    state = "metered";
  } else if (copy.progress && copy.progress->verifying) {
    state = "verifying";
  } else if (copy.task) {
    state = "downloading";
  } else if (copy.error) {
    state = "failed";
  }
  status["state"] = state;
  status["done"] = copy.progress ? copy.progress->done : store.staged_bytes(manifest);
  return status;
}

boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds time) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(time);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<void> download_task(app::AppHandle app, Store store, Manifest manifest,
                                           std::shared_ptr<std::atomic<bool>> cancel) {
  const photo_model::Source from = source(app);
  for (;;) {
    while (!cancel->load() && on_hold()) {
      locked([](DownloadState& s) { return s.waiting = true; });
      co_await sleep_for(500ms);
    }
    locked([](DownloadState& s) { return s.waiting = false; });
    photo_model::StopTest stop = [&cancel] { return cancel->load() || on_hold(); };
    photo_model::ProgressSink sink = [](const Progress& p) {
      locked([&](DownloadState& s) {
        s.progress = p;
        return true;
      });
    };
    photo_model::Result<std::filesystem::path> result = std::unexpected(photo_model::Failure{});
    try {
      result = co_await app.runtime().blocking([&] { return photo_model::run(from, store, manifest, stop, sink); });
    } catch (const std::exception&) {
      result = std::unexpected(photo_model::Failure{photo_model::FailureKind::Disk, {}});
    }
    if (!result && result.error().kind == photo_model::FailureKind::Stopped && !cancel->load()) {
      locked([](DownloadState& s) {
        if (s.progress) s.progress->verifying = false;
        return true;
      });
      continue;  // the network, not the owner, stopped it
    }
    locked([&](DownloadState& s) {
      s.task.reset();
      s.progress.reset();
      s.waiting = false;
      s.error = result ? std::nullopt : photo_model::failure_key(result.error());
      return true;
    });
    if (result) index::model_installed(manifest.id);
    co_return;
  }
}

void begin(const app::AppHandle& app, const Store& store, const Manifest& manifest) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const bool registered = locked([&](DownloadState& s) {
    if (s.task || s.removing) return false;
    s.task = cancel;
    s.progress.reset();
    s.error.reset();
    return true;
  });
  if (registered) app.runtime().spawn(download_task(app, store, manifest, cancel));
}

}  // namespace

std::optional<std::string> setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<Manifest> manifest(const app::AppHandle&) {
  auto file = setting(kManifestSetting);
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = Manifest::parse(text.str());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::expected<Store, std::string> store(const app::AppHandle& app) {
  if (!app.options().data_dir) return std::unexpected(std::string(kAppDataText));
  return Store{*app.options().data_dir / kStoreFolder};
}

photo_model::Source source(const app::AppHandle& app) {
  photo_model::Source s;
  (void)app;
  const std::string host = setting(kHostSetting).value_or(kDefaultHost);
  s.base = host + kRepositoryPath;
  s.allowed_host = [host](std::string_view target) {
    // The model host's own name, and the hosts its files are served from.
    const auto start = host.find("://");
    std::string own = start == std::string::npos ? host : host.substr(start + 3);
    own = own.substr(0, own.find_first_of(":/"));
    return target == own || photo_model::host_within(target, "huggingface.co") ||
           (target.size() > 6 && photo_model::host_within(target, "hf.co") && target != "hf.co");
  };
  return s;
}

std::optional<std::pair<std::string, std::filesystem::path>> installed(const app::AppHandle& app) {
  if (locked([](DownloadState& s) { return s.removing; })) return std::nullopt;
  auto m = manifest(app);
  auto where = store(app);
  if (!m || !where) return std::nullopt;
  auto folder = where->installed(*m);
  if (!folder) return std::nullopt;
  return std::make_pair(m->id, *folder);
}

std::optional<std::string> model_id(const app::AppHandle& app) {
  auto m = manifest(app);
  if (!m) return std::nullopt;
  return m->id;
}

Answer status(const app::AppHandle& app) {
  auto m = manifest(app);
  if (!m) return std::unexpected(std::string(kNoModelText));
  auto where = store(app);
  if (!where) return std::unexpected(where.error());
  return describe(*where, *m);
}

Answer accept(const app::AppHandle& app) {
  if (locked([](DownloadState& s) { return s.removing; })) return std::unexpected(std::string(kRemovingText));
  auto m = manifest(app);
  if (!m) return std::unexpected(std::string(kNoModelText));
  auto where = store(app);
  if (!where) return std::unexpected(where.error());
  if (!where->set_consent(true)) return std::unexpected(std::string(kChoiceText));
  begin(app, *where, *m);
  return describe(*where, *m);
}

Answer allow_metered(const app::AppHandle& app) {
  locked([](DownloadState& s) { return s.metered_allowed = true; });
  return accept(app);
}

Answer decline(const app::AppHandle& app) {
  auto m = manifest(app);
  if (!m) return std::unexpected(std::string(kNoModelText));
  auto where = store(app);
  if (!where) return std::unexpected(where.error());
  if (!where->set_consent(false)) return std::unexpected(std::string(kChoiceText));
  const bool running = locked([](DownloadState& s) {
    if (s.task) {
      s.task->store(true);
      return true;
    }
    s.error.reset();
    return false;
  });
  if (running) {
    app.runtime().spawn([](Store store, Manifest manifest) -> boost::asio::awaitable<void> {
      while (task_registered()) co_await sleep_for(100ms);
      if (store.consent() == Consent::Declined) (void)store.discard_staged(manifest);
    }(*where, *m));
  } else if (!where->discard_staged(*m)) {
    return std::unexpected(std::string(kPartialText));
  }
  return describe(*where, *m);
}

void pause() {
  locked([](DownloadState& s) {
    if (s.task) s.task->store(true);
    return true;
  });
}

std::expected<void, std::string> resume(const app::AppHandle& app) {
  auto m = manifest(app);
  if (!m) return {};
  auto where = store(app);
  if (!where) return std::unexpected(where.error());
  if (where->consent() == Consent::Granted && !where->installed(*m)) begin(app, *where, *m);
  return {};
}

std::expected<void, std::string> purge(const app::AppHandle& app) {
  auto m = manifest(app);
  if (!m) return {};
  auto where = store(app);
  if (!where) return std::unexpected(where.error());
  if (!where->purge(*m)) return std::unexpected(std::string(kDeleteText));
  return {};
}

void begin_removal() {
  locked([](DownloadState& s) {
    s.removing = true;
    if (s.task) s.task->store(true);
    return true;
  });
}

void end_removal() {
  locked([](DownloadState& s) {
    s.removing = false;
    s.error.reset();
    s.progress.reset();
    return true;
  });
}

bool leftovers_possible(const app::AppHandle& app) {
  auto where = store(app);
  if (!where || !manifest(app)) return false;
  if (where->consent() == Consent::Granted) return false;
  return !installed(app);
}

bool task_registered() {
  return locked([](DownloadState& s) { return s.task != nullptr; });
}

}  // namespace ostrel::photos::model_download
