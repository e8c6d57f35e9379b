#include "desktop/replies/reply_drafts/second_check.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/replies/reply_drafts/app_draft.h"

namespace ostrel::reply_drafts {
namespace asio = boost::asio;

namespace {

// Sets `stop` once `limit` has passed, unless `done` came first.
asio::awaitable<void> stop_after(std::chrono::milliseconds limit, StopFlag stop,
                                 std::shared_ptr<std::atomic<bool>> done) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Short waits, so an aborted timer ends soon after its check.
  constexpr std::chrono::milliseconds kStep{50};
  while (!done->load()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      stop->store(true);
      co_return;
    }
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(kStep, deadline - now));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

asio::awaitable<Outcome<ModelReply>> auto_reply_check(app::AppHandle app, std::string owner, std::uint64_t generation,
                                                      std::string runtime, std::optional<std::string> model,
                                                      std::optional<std::string> endpoint, std::string prompt) {
  std::optional<std::string> chosen;
  if (runtime == "local") {
    if (model && !model->empty()) chosen = model;
  } else if (known_runtime(runtime)) {
    auto checked = valid_model(model);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    chosen = std::move(*checked);
  } else {
    co_return std::unexpected(std::string(kChooseRuntimeText));
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto local = co_await local_target_for(runtime, endpoint, chosen);
  if (!local) co_return std::unexpected(std::move(local.error()));
  AppDraft driver(app, owner, "messages", "", runtime, chosen, std::move(*local), stop, generation, true, false);
  if (!driver.allowed()) co_return std::unexpected(std::string(kTurnOnAccessText));
  auto done = std::make_shared<std::atomic<bool>>(false);
  app.runtime().spawn(stop_after(app.state<ReplyDraftState>().limits.second_check, stop, done));
  auto reply = co_await driver.complete(std::move(prompt));
  done->store(true);
  if (stop->load()) co_return std::unexpected(std::string(kSecondCheckStoppedText));
  if (!driver.allowed()) co_return std::unexpected(std::string(kTurnOnAccessText));
  co_return reply;
}

}  // namespace ostrel::reply_drafts
