#include "desktop/replies/practice/public_face_turn.h"

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/message_access.h"
#include "desktop/replies/reply_drafts/app_draft.h"
#include "desktop/replies/reply_drafts/reply_draft_state.h"

namespace ostrel::face_turn {
namespace {

namespace asio = boost::asio;

constexpr std::array<std::string_view, 4> kRuntimes = {"claude", "cursor", "codex", "local"};

// Sets the stop flag once the turn may no longer run; ends when told to.
asio::awaitable<void> watch(std::shared_ptr<FaceTurnHost> host, std::uint64_t account_generation,
                            std::uint64_t access_generation, StopFlag stop, std::shared_ptr<std::atomic<bool>> done,
                            std::chrono::milliseconds every) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!done->load()) {
    if (!host->live(account_generation, access_generation) || host->paused()) {
      stop->store(true);
      co_return;
    }
    timer.expires_after(every);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

class AppFaceTurnHost : public FaceTurnHost {
 public:
  explicit AppFaceTurnHost(app::AppHandle app) : app_(std::move(app)) {}

  bool live(std::uint64_t account_generation, std::uint64_t access_generation) override {
    return message_actions::live(app_, account_generation, access_generation);
  }
  bool paused() override { return reply_drafts::automations_paused(app_); }
  std::expected<std::optional<std::string>, std::string> valid_model(std::optional<std::string> model) override {
    return reply_drafts::valid_model(model);
  }
  asio::awaitable<std::expected<ostrel_agent::LocalTarget, std::string>> local_target(
      std::optional<std::string> model, std::optional<std::string> endpoint) override {
    co_return co_await ostrel_agent::local_target(std::move(endpoint), std::move(model));
  }
  bool try_take_slot() override {
    auto& state = app_.state<reply_drafts::ReplyDraftState>();
    if (!state.permits.try_lock()) return false;
    permit_ = app::AsyncLock::Guard(&state.permits);
    return true;
  }
  void give_back_slot() override { permit_ = app::AsyncLock::Guard(); }
  void set_current(StopFlag stop) override {
    auto& state = app_.state<reply_drafts::ReplyDraftState>();
    std::lock_guard lock(state.lock);
    state.current = std::move(stop);
  }
  void clear_current() override { app_.state<reply_drafts::ReplyDraftState>().end_job(); }
  asio::awaitable<std::expected<practice::ModelReply, std::string>> complete(FaceRequest request) override {
    reply_drafts::AppDraft driver(app_, request.owner, "messages", "", request.runtime, request.model,
                                  std::move(request.local_target), request.stop, request.account_generation, false,
                                  true);
    auto reply = co_await driver.complete(std::move(request.prompt));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return practice::ModelReply{std::move(reply->text), reply->used_tool, std::move(reply->model)};
  }

 private:
  app::AppHandle app_;
  app::AsyncLock::Guard permit_;
};

}  // namespace

asio::awaitable<std::expected<practice::ModelReply, std::string>> public_face_turn(app::AppHandle app,
                                                                                  std::shared_ptr<FaceTurnHost> host,
                                                                                  FaceTurnArgs args,
                                                                                  FaceTurnLimits limits) {
  (void)app;
  // Steps 1 to 3: nothing is held yet.
  if (std::find(kRuntimes.begin(), kRuntimes.end(), args.runtime) == kRuntimes.end()) {
    co_return std::unexpected(std::string(kChooseAssistantText));
  }
  if (!host->live(args.account_generation, args.access_generation)) {
    co_return std::unexpected(std::string(kNoAccessText));
  }
  std::optional<std::string> model = args.model;
  if (args.runtime == "local") {
    if (model && model->empty()) model.reset();
  } else {
    auto checked = host->valid_model(model);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    model = std::move(*checked);
  }

  // Steps 4 to 6: the slot, the stop flag the cancel reaches, the watcher.
  if (!host->try_take_slot()) co_return std::unexpected(std::string(kSlotHeldText));
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  auto watcher_done = std::make_shared<std::atomic<bool>>(false);
  host->set_current(stop);
  asio::co_spawn(co_await asio::this_coro::executor,
                 watch(host, args.account_generation, args.access_generation, stop, watcher_done, limits.watch_every),
                 asio::detached);

  std::expected<practice::ModelReply, std::string> result = std::unexpected(std::string(kNoAccessText));
  std::optional<ostrel_agent::LocalTarget> target;
  bool ready = true;
  if (args.runtime == "local") {
    auto found = co_await host->local_target(model, args.endpoint);
    if (!found) {
      result = std::unexpected(std::move(found.error()));
      ready = false;
    } else {
      target = std::move(*found);
    }
  }
  if (ready && (!host->live(args.account_generation, args.access_generation) || host->paused())) ready = false;
  if (ready) {
    // Named before the wait: g++ 12 mishandles brace-built temporaries across it.
    FaceRequest request{args.owner, args.runtime, model, std::move(target), args.prompt, args.account_generation, stop};
    result = co_await host->complete(std::move(request));
  }

  // Steps 10 to 12, on every exit once the slot is held.
  watcher_done->store(true);
  host->clear_current();
  if (stop->load() || !host->live(args.account_generation, args.access_generation) || host->paused()) {
    result = std::unexpected(std::string(kStoppedText));
  }
  host->give_back_slot();
  co_return result;
}

std::shared_ptr<FaceTurnHost> app_face_turn_host(app::AppHandle app) {
  return std::make_shared<AppFaceTurnHost>(std::move(app));
}

}  // namespace ostrel::face_turn
