#include "desktop/shell/shared_web_actions.h"

#include <array>
#include <utility>

#include "desktop/account/account_state.h"
#include "desktop/account/grant_sessions.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/app/child_web_views.h"
#include "desktop/shell/account_web_view.h"
#include "desktop/shell/child_view_calls.h"
#include "desktop/account/account_neighbours.h"

namespace ostrel::shared_web {

namespace {

using app::Args;
using app::CommandCall;
using app::CommandReply;
using Result = std::expected<void, std::string>;
using Failure = std::unexpected<std::string>;

struct Scripted {
  std::string_view action;
  std::string_view script;
};

constexpr std::array<Scripted, 3> kScripted{{
    {"back", "window.history.back()"},
    {"forward", "window.history.forward()"},
    {"reload", "window.location.reload()"},
}};

// The texts of one teardown's three steps.
struct TeardownTexts {
  const char* hide;
  const char* clear;
  const char* close;
};
constexpr TeardownTexts kResetTexts{kHideFailedText, kClearScreenFailedText, kCloseFailedText};
constexpr TeardownTexts kSignOutTexts{kHideBeforeSignOutText, kClearBeforeSignOutText, kCloseBeforeSignOutText};

boost::asio::awaitable<Result> step(app::ChildWebViews& views,
                                    void (app::ChildWebViews::*operation)(std::string_view, app::ChildWebViews::Done),
                                    const char* failure) {
  auto done = co_await await_shell<ViewStatus>([&](auto finish) { (views.*operation)(kChildLabel, finish); });
  if (!done) co_return Failure(failure);
  co_return Result();
}

// The logout token that the child's cookies carry now, when one can be read;
// the web app may have renewed its session since the child was created.
boost::asio::awaitable<Result> refresh_logout_token(const app::AppHandle& app, app::ChildWebViews& views,
                                                    Session& session) {
  auto today = page_url(web_app(app).origin, "today");
  if (!today) co_return Failure(std::move(today.error()));
  std::optional<std::string> address = *today;
  auto cookies = co_await await_shell<CookieList>([&](auto done) { views.cookies(kChildLabel, address, done); });
  if (!cookies) co_return Result();
  if (auto token = current_logout_token(*cookies, session.owner)) {
    wipe(session.logout_token);
    session.logout_token = std::move(*token);
  }
  for (auto& cookie : *cookies) wipe(cookie.value);
  co_return Result();
}

// Hides, empties and closes the child when it exists; the first failure
// stops the teardown and leaves the session in place.
boost::asio::awaitable<Result> tear_down(const app::AppHandle& app, ViewState& view, const TeardownTexts& texts) {
  app::ChildWebViews* views = app.shell().child_web_views();
  if (views == nullptr || !views->exists(kChildLabel)) co_return Result();
  if (view.session) {
    if (auto refreshed = co_await refresh_logout_token(app, *views, *view.session); !refreshed) co_return refreshed;
  }
  if (auto r = co_await step(*views, &app::ChildWebViews::hide, texts.hide); !r) co_return r;
  if (auto r = co_await step(*views, &app::ChildWebViews::clear_browsing_data, texts.clear); !r) co_return r;
  if (auto r = co_await step(*views, &app::ChildWebViews::close, texts.close); !r) co_return r;
  co_return Result();
}

boost::asio::awaitable<bool> revoke(const app::AppHandle& app, std::string& logout_token) {
  app::AppHandle handle = app;
  std::string token = std::move(logout_token);
  bool confirmed = co_await ostrel_account::revoke_web_session(handle, token);
  wipe(token);
  co_return confirmed;
}

boost::asio::awaitable<Result> act(const app::AppHandle& app, ViewState& view, const std::string& expected_owner,
                                   const std::string& action) {
  if (view.locked) co_return Failure(ostrel_account::kAccountChangedText);
  auto signed_in = ostrel_account::load_slot_mode(app, ostrel_account::kUserSlot, keychain::Interaction::Never);
  if (!signed_in) co_return Failure(std::move(signed_in.error()));
  if (!*signed_in || (*signed_in)->user.sub != expected_owner) {
    co_return Failure(ostrel_account::kAccountChangedText);
  }

  if (action == "reset") {
    if (auto torn = co_await tear_down(app, view, kResetTexts); !torn) co_return torn;
    if (view.session) {
      std::string token = std::move(view.session->logout_token);
      view.session.reset();
      co_await revoke(app, token);
    }
    co_return Result();
  }

  app::ChildWebViews* views = app.shell().child_web_views();
  if (!view.session || view.session->owner != expected_owner || views == nullptr || !views->exists(kChildLabel)) {
    co_return Failure(kUnavailableText);
  }
  // Reloading while the page asked for never came (its load is still under
  // way, or came to nothing and left another page in place) loads the page
  // asked for, not the one shown.
  Session& session = *view.session;
  if (action == "reload" && session.child && !session.child->page.arrived()) {
    session.flags->ready = false;
    session.child->page.asked(session.url, new_nonce());
    if (auto hidden = co_await step(*views, &app::ChildWebViews::hide, kNavigateFailedText); !hidden) co_return hidden;
    std::string address = session.url;
    auto opened = co_await await_shell<ViewStatus>([&](auto finish) { views->navigate(kChildLabel, address, finish); });
    if (!opened) {
      session.child->page.not_sent();
      co_return Failure(kNavigateFailedText);
    }
    co_return Result();
  }
  for (const auto& row : kScripted) {
    if (row.action != action) continue;
    std::string script(row.script);
    auto done = co_await await_shell<ViewStatus>([&](auto finish) { views->evaluate(kChildLabel, script, finish); });
    if (!done) co_return Failure(kNavigateFailedText);
    co_return Result();
  }
  co_return Failure(kUnknownActionText);
}

boost::asio::awaitable<void> unlock_task(app::AppHandle app) { co_await unlock(app); }

boost::asio::awaitable<void> page_left_task(app::AppHandle app) { co_await page_left(app); }

void hide_child(const app::AppHandle& app) {
  app::ChildWebViews* views = app.shell().child_web_views();
  if (views != nullptr && views->exists(kChildLabel)) views->hide(kChildLabel, [](app::ChildWebViews::Status) {});
}

boost::asio::awaitable<CommandReply> action_command(const CommandCall& call, const Args& args) {
  std::string owner = args.text("expectedOwner");
  std::string action = args.text("action");
  auto done = co_await shared_web_action(call.app, owner, action);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return json::Json(nullptr);
}

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>> shared_web_action(const app::AppHandle& app,
                                                                           const std::string& expected_owner,
                                                                           const std::string& action) {
  auto account = co_await app.state<ostrel_account::AccountState>().account_lock.lock();
  auto& state = app.state<SharedWebState>();
  auto held = co_await state.lock.lock();
  co_return co_await act(app, state.view, expected_owner, action);
}

boost::asio::awaitable<std::expected<bool, std::string>> close(const app::AppHandle& app) {
  auto& state = app.state<SharedWebState>();
  std::optional<Session> removed;
  {
    auto held = co_await state.lock.lock();
    state.view.locked = true;
    if (auto torn = co_await tear_down(app, state.view, kSignOutTexts); !torn) {
      co_return std::unexpected(std::move(torn.error()));
    }
    removed = std::exchange(state.view.session, std::nullopt);
  }
  if (!removed) co_return true;
  co_return co_await revoke(app, removed->logout_token);
}

boost::asio::awaitable<void> unlock(const app::AppHandle& app) {
  auto& state = app.state<SharedWebState>();
  auto held = co_await state.lock.lock();
  state.view.locked = false;
}

void unlock_soon(const app::AppHandle& app) {
  auto& state = app.state<SharedWebState>();
  if (state.lock.try_lock()) {
    app::AsyncLock::Guard held(&state.lock);
    state.view.locked = false;
    return;
  }
  app::AppHandle handle = app;
  app.runtime().spawn(unlock_task(handle));
}

boost::asio::awaitable<void> page_left(const app::AppHandle& app) {
  auto& state = app.state<SharedWebState>();
  auto held = co_await state.lock.lock();
  if (state.view.session) state.view.session->flags->visible = false;
  hide_child(app);
}

void page_left_soon(const app::AppHandle& app) {
  hide_child(app);
  app::AppHandle handle = app;
  app.runtime().spawn(page_left_task(handle));
}

void install_account_steps(const app::AppHandle& app) {
  auto& neighbours = app.state<ostrel_account::AccountNeighbours>();
  neighbours.close_shared_web = [](app::AppHandle handle) -> boost::asio::awaitable<std::expected<bool, std::string>> {
    co_return co_await close(handle);
  };
  neighbours.unlock_shared_web = unlock_soon;
}

void register_action_commands(app::CommandTable& table) {
  table.serve("shared_web_action", app::AsyncBody(action_command));
}

}  // namespace ostrel::shared_web
