#include "desktop/sources/telegram_helper/helper_run.h"

#include "core/detached_threads.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <limits>
#include <thread>
#include <utility>

#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/app/events.h"
#include "desktop/sources/helper_supervisor/helper_files.h"
#include "desktop/sources/telegram_helper/live_files.h"

namespace ostrel::telegram_helper {

namespace {

namespace asio = boost::asio;
using helper_supervisor::Delivery;
using helper_supervisor::SendRequest;
using helper_supervisor::SharedQueue;
using json::Json;

helper_supervisor::Mode slot_mode(Mode mode) {
  switch (mode) {
    case Mode::Start:
      return helper_supervisor::Mode::Start;
    case Mode::Login:
      return helper_supervisor::Mode::Login;
    case Mode::Logout:
      break;
  }
  return helper_supervisor::Mode::Logout;
}

const char* attempt_label(Mode mode) {
  switch (mode) {
    case Mode::Start:
      return "running";
    case Mode::Login:
      return "login";
    case Mode::Logout:
      break;
  }
  return "logout";
}

std::optional<std::string> text_of(const Json& event, const char* key) {
  auto found = event.find(key);
  if (found == event.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// What one claimed run is given.
struct RunConfig {
  app::AppHandle app;
  std::string owner_key;
  std::uint64_t generation = 0;
  Mode mode = Mode::Start;
  std::uint64_t run_id = 0;
  helper_supervisor::Latest<bool> stop;
  fs::path executable;
  fs::path folder;
  bool send_flag = false;
  std::int64_t history_from = 0;
  std::shared_ptr<SharedQueue<SendRequest>> sends;
  std::shared_ptr<SharedQueue<Json>> inputs;
};

// One run's attempts; gives the end label.
std::string attempts(const RunConfig& c) {
  auto& state = c.app.state<TelegramHelperState>();
  const Timings timings = state.timings;
  auto gate = production_gate(c.app, c.generation, c.mode);
  std::uint32_t failures = 0;
  auto finish = [&](std::string label) {
    {
      // A run the archive feed stopped ends with the feed's reason.
      std::lock_guard guard(state.label_lock);
      if (state.stop_reason) label = *std::exchange(state.stop_reason, std::nullopt);
    }
    set_label(c.app, label);
    emit_changed(c.app);
    return label;
  };
  for (;;) {
    auto secrets = telegram_helper::secrets(c.app, c.owner_key);
    if (!secrets) return finish("store_key");
    set_label(c.app, attempt_label(c.mode));
    emit_changed(c.app);
    auto began = std::chrono::steady_clock::now();

    TelegramRun protocol(c.mode, std::move(*secrets), c.history_from);
    helper_supervisor::RunSpec run_spec;
    run_spec.limits = timings.limits;
    run_spec.executable = c.executable;
    run_spec.account_dir = c.folder;
    run_spec.owner_key = c.owner_key;
    run_spec.start_mode = c.mode == Mode::Start;
    if (run_spec.start_mode) {
      run_spec.sends = c.sends;
      run_spec.send_flag = c.send_flag;
    }
    if (c.mode != Mode::Logout) run_spec.inputs = c.inputs;
    channel::Sender<Delivery> deliveries = *state.deliveries;
    auto end = helper_supervisor::run(run_spec, gate, protocol, observer(c.app), c.stop, std::move(deliveries));

    if (auto label = end_label(end, c.mode, protocol.authorized(), protocol.logged_out())) return finish(*label);
    if (c.mode != Mode::Start) return finish("stopped");

    if (std::chrono::steady_clock::now() - began >= timings.long_run) failures = 0;
    set_label(c.app, "backoff");
    emit_changed(c.app);
    auto delay = backoff_delay(failures, timings);
    if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
    auto seen = c.stop.version();
    if (!c.stop.get()) c.stop.wait_changed(seen, delay);
    if (c.stop.get() || c.stop.version() != seen) return finish("stopped");
    if (!gate(c.owner_key)) return finish("off");
  }
}

void run_task(RunConfig c) {
  std::string end = attempts(c);
  auto& state = c.app.state<TelegramHelperState>();
  state.slot.clear_run(c.run_id);
  // A sign-out's files go before the slot is free: a run claimed next, or a
  // look at the status, never meets the old binding or send switch.
  bool released = state.slot.release(c.run_id, [&] {
    if (end != "signed_out") return;
    std::error_code ignored;
    fs::remove(c.folder / helper_supervisor::kBindingFile, ignored);
    set_send_switch(c.folder, false);
  });
  if (released) {
    if (end == "logged_in" && ostrel_account::account_generation(c.app) == c.generation && state.gate->load()) {
      auto app = c.app;
      auto follow = [](app::AppHandle app, std::string owner, std::uint64_t generation) -> asio::awaitable<void> {
        if (auto refused = co_await start(app, owner, generation, Mode::Start)) {
          set_label(app, *refused == "archive_not_ready" ? "logged_in" : *refused);
          emit_changed(app);
        }
      };
      asio::co_spawn(app.runtime().executor(), follow(app, c.owner_key, c.generation), asio::detached);
    }
  }
  emit_changed(c.app);
}

}  // namespace

helper_supervisor::Gate production_gate(const app::AppHandle& app, std::uint64_t generation, Mode mode) {
  auto flag = app.state<TelegramHelperState>().gate;
  return [app, flag, generation, mode](const std::string& owner_key) {
    if (!flag->load()) return false;
    if (ostrel_account::account_generation(app) != generation) return false;
    auto& access = app.state<source_access::SourceAccess>();
    return mode == Mode::Start ? access.archive_allowed(owner_key, "telegram") : access.readable("telegram");
  };
}

void emit_changed(const app::AppHandle& app) {
  try {
    app.emit(app::events::kTelegramHelperChanged, Json());
  } catch (...) {
    // The interface asks again on its next look.
  }
}

void set_label(const app::AppHandle& app, std::string label) {
  auto& state = app.state<TelegramHelperState>();
  std::lock_guard guard(state.label_lock);
  state.label = std::move(label);
}

std::string label(const app::AppHandle& app) {
  auto& state = app.state<TelegramHelperState>();
  std::lock_guard guard(state.label_lock);
  return state.label;
}

asio::awaitable<std::optional<std::string>> start(app::AppHandle app, std::string owner_key, std::uint64_t generation,
                                                  Mode mode, bool only_idle) {
  auto& state = app.state<TelegramHelperState>();
  if (!production_gate(app, generation, mode)(owner_key)) co_return "off";
  auto executable = helper_path(app);
  if (!executable || !helper_supervisor::trusted_helper(*executable)) co_return "helper_missing";
  auto folder = owner_dir(app, owner_key);
  if (!folder) co_return "account_dir";
  if (!credentials(app, owner_key)) co_return "credentials_missing";
  std::int64_t history_from = 0;
  bool send_flag = false;
  if (mode == Mode::Start) {
    // Not one conditional expression with a co_await in each branch: g++ 12
    // corrupts the temporaries of a conditional within a co_await's full
    // expression.
    std::optional<std::int64_t> ready;
    if (state.archive_check) {
      ready = co_await state.archive_check(app, owner_key, generation);
    } else {
      ready = co_await archive_ready(app, owner_key, generation);
    }
    if (!ready) co_return "archive_not_ready";
    history_from = *ready;
    send_flag = send_switch(*folder);
  }
  auto [send_tx, send_rx] = channel::bounded<SendRequest>(1);
  auto [input_tx, input_rx] = channel::bounded<Json>(4);
  auto claimed = state.slot.claim(owner_key, slot_mode(mode), send_flag, std::move(send_tx), std::move(input_tx),
                                    only_idle);
  if (!claimed) co_return claimed.error();
  if (!*claimed) co_return std::nullopt;
  {
    std::lock_guard guard(state.label_lock);
    state.stop_reason.reset();
  }
  {
    std::lock_guard guard(state.live_lock);
    auto& live = state.live;
    live.connection.reset();
    live.peers.clear();
    live.hint.reset();
    live.via.reset();
    live.code.reset();
    live.auth_state = mode == Mode::Login ? std::optional<std::string>("waiting_phone") : std::nullopt;
    live.login_step = mode == Mode::Login ? LoginStep::Phone : LoginStep::None;
    live.submitted_step = LoginStep::None;
  }
  RunConfig config{app,
                   owner_key,
                   generation,
                   mode,
                   (*claimed)->run_id,
                   (*claimed)->stop,
                   *executable,
                   *folder,
                   send_flag,
                   history_from,
                   std::make_shared<SharedQueue<SendRequest>>(std::move(send_rx)),
                   std::make_shared<SharedQueue<Json>>(std::move(input_rx))};
  detached_threads::start([config = std::move(config)]() mutable { run_task(std::move(config)); });
  co_return std::nullopt;
}

helper_supervisor::EventHandler observer(const app::AppHandle& app) {
  return [app](const helper_supervisor::StatusEvent& status) {
    auto& state = app.state<TelegramHelperState>();
    const Json& event = status.event;
    const std::string type = text_of(event, "type").value_or("");
    if (type == "view_result" || type == "download_result") {
      std::optional<helper_supervisor::OneShotSender<Json>> waiter;
      {
        std::lock_guard guard(state.pending_lock);
        auto found = state.pending.find(text_of(event, "id").value_or(""));
        if (found == state.pending.end()) return;
        waiter.emplace(std::move(found->second));
        state.pending.erase(found);
      }
      waiter->send(event);
      return;
    }
    bool changed = true;
    {
      std::lock_guard guard(state.live_lock);
      auto& live = state.live;
      if (type == "status") {
        live.connection = text_of(event, "state");
      } else if (type == "login") {
        std::string auth = text_of(event, "state").value_or("");
        live.hint = text_of(event, "hint");
        live.via = text_of(event, "via");
        live.code = text_of(event, "code");
        live.login_step = auth == "authorized" ? LoginStep::None
                                               : next_step(auth, live.code, live.submitted_step);
        live.auth_state = std::move(auth);
      } else if (type == "peers") {
        if (event.value("reset", false)) live.peers.clear();
        for (const auto& peer : event.value("peers", Json::array())) {
          std::string id = text_of(peer, "id").value_or("");
          if (live.peers.size() < kMaxLivePeers || live.peers.contains(id)) live.peers[id] = peer;
        }
      } else if (type == "stats") {
        live.skipped.clear();
        const Json skipped = event.value("skipped", Json::object());  // kept: `items()` only refers to it
        for (const auto& [reason, count] : skipped.items()) {
          live.skipped[reason] = count.get<std::uint64_t>();
        }
        changed = false;
      } else {
        changed = false;
      }
    }
    if (changed) emit_changed(app);
  };
}

asio::awaitable<std::optional<Json>> ask(app::AppHandle app, std::string owner_key, Json request) {
  auto& state = app.state<TelegramHelperState>();
  if (!state.slot.any_start(owner_key)) co_return std::nullopt;
  auto lane = state.slot.input_sender(owner_key);
  if (!lane) co_return std::nullopt;
  std::string id = text_of(request, "id").value_or("");
  auto [answer, waiting] = helper_supervisor::one_shot<Json>();
  {
    std::lock_guard guard(state.pending_lock);
    state.pending.insert_or_assign(id, std::move(answer));
  }
  auto forget = [&] {
    std::lock_guard guard(state.pending_lock);
    state.pending.erase(id);
  };
  if (!lane->try_send(std::move(request))) {
    forget();
    co_return std::nullopt;
  }
  auto wait = state.timings.ask;
  auto got = co_await app.runtime().blocking([&waiting, wait] { return waiting.receive_for(wait); });
  if (!got) forget();
  co_return got;
}

void shutdown(const app::AppHandle& app) {
  auto& state = app.state<TelegramHelperState>();
  state.gate->store(false);
  state.slot.clear_lanes();
  decltype(state.pending) dropped;
  {
    std::lock_guard guard(state.pending_lock);
    dropped.swap(state.pending);
  }
  dropped.clear();
  {
    std::lock_guard guard(state.media_lock);
    state.media_cache.clear();
  }
  state.slot.stop_if();
  std::lock_guard guard(state.live_lock);
  auto& live = state.live;
  live.hint.reset();
  live.auth_state.reset();
  live.via.reset();
  live.code.reset();
  live.login_step = LoginStep::None;
  live.submitted_step = LoginStep::None;
  live.peers.clear();
  live.skipped.clear();
}

}  // namespace ostrel::telegram_helper
