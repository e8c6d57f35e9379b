#include "desktop/shell/account_web_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <utility>

#include "desktop/account/account_state.h"
#include "desktop/account/grant_sessions.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/app/events.h"
#include "desktop/shell/child_view_calls.h"
#include "desktop/shell/deep_links.h"
#include "desktop/shell/shared_web_reports.h"
#include "desktop/shell/shared_web_scripts.h"
#include "desktop/shell/web_address.h"

namespace ostrel::shared_web {

namespace {

using app::Args;
using app::CommandCall;
using app::CommandReply;
using Result = std::expected<void, std::string>;
using Failure = std::unexpected<std::string>;

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPages{{
    {"today", "/home"},
    {"inbox", "/inbox"},
    {"contacts", "/contacts"},
    {"calendar", "/calendar"},
    {"timeline", "/timeline"},
    {"integrations", "/integrations"},
}};


bool same_origin(const web_address::Address& a, std::string_view origin) {
  auto home = web_address::parse(origin);
  return home && a.scheme == home->scheme && a.host == home->host && a.effective_port() == home->effective_port();
}

constexpr app::LogicalRect kOffCorner{-2, -2, 1, 1};

void ignore(ViewStatus) {}

void show_or_hide(const ChildContext& c) {
  if (c.views == nullptr || !c.views->exists(kChildLabel)) return;
  if (c.shared->flags->visible && c.shared->flags->ready) {
    c.views->show(kChildLabel, ignore);
  } else {
    c.views->hide(kChildLabel, ignore);
  }
}

void run_probe(const ChildContext& c) {
  if (c.views == nullptr || !c.views->exists(kChildLabel)) return;
  auto nonce = c.shared->page.take();
  if (!nonce) return;
  c.views->evaluate(kChildLabel, session_probe(c.web.origin, c.shared->owner, *nonce), ignore);
}

void open_outside(const ChildContext& c, const std::string& url) {
  if (c.opener) (void)c.opener->open(url);
}

// HTTP statuses from here on answer with an error, not with the page.
constexpr unsigned kFirstErrorStatus = 400;

void emit_load(const ChildContext& c, bool loading, std::int64_t ms, std::optional<unsigned> failed = std::nullopt) {
  json::Json payload = json::Json::object();
  payload["owner"] = c.shared->owner;
  payload["loading"] = loading;
  payload["loadMs"] = ms;
  if (failed) payload["failedStatus"] = *failed;
  if (c.shell) c.shell->emit(app::EventTarget::window(kMainWindow), app::events::kSharedWebLoad, payload);
}

// Reports the last load's time once it has finished and its page has drawn;
// a page that loaded but never appeared reports none.
void report_load(const ChildContext& c, std::unique_lock<std::mutex> held) {
  auto& s = *c.shared;
  if (!s.load_ms || s.reported || (!s.painted && !s.failed_status)) return;
  s.reported = true;
  std::int64_t ms = *s.load_ms;
  std::optional<unsigned> failed = s.failed_status;
  held.unlock();
  emit_load(c, false, ms, failed);
}

bool showing_error_answer(const ChildContext& c) {
  std::lock_guard guard(c.shared->clock_lock);
  return c.shared->failed_status.has_value();
}

void on_painted(const ChildContext& c) {
  std::unique_lock held(c.shared->clock_lock);
  c.shared->painted = true;
  report_load(c, std::move(held));
}

void on_session(const ChildContext& c, const std::string& status) {
  // The owner's session may be ready while the document is an error.
  c.shared->flags->ready = status == "ready" && !showing_error_answer(c);
  show_or_hide(c);
  if (c.shell) session_status(*c.shell, c.shared->owner, status);
}

// A report of the page's own scripts: the document is ready to be probed,
// or the probe of the document shown answered, or that page drew.
void on_report(const ChildContext& c, const std::string& message) {
  auto report = read_report(message);
  if (!report) return;
  if (report->kind == PageReport::Kind::DocumentReady) {
    run_probe(c);
    return;
  }
  if (!c.shared->page.current(report->nonce)) return;
  if (report->kind == PageReport::Kind::Session) {
    on_session(c, report->status);
  } else {
    on_painted(c);
  }
}

// An error answer (a page the web app does not have, a failing server) is
// a document too: it is never shown as the page asked for.
void on_committed(const ChildContext& c, const std::string& url, unsigned http_status) {
  c.shared->page.committed(url);
  std::lock_guard guard(c.shared->clock_lock);
  c.shared->painted = false;
  c.shared->failed_status.reset();
  if (http_status >= kFirstErrorStatus) c.shared->failed_status = http_status;
}

bool decide_navigation(const ChildContext& c, const std::string& url) {
  if (url == "about:blank") return true;
  auto address = web_address::parse(url);
  bool on_web_app = address && address->host == c.web.host;
  if (on_web_app && (address->path == "/" || address->path == "/login" || address->path == "/signup")) {
    if (c.shell) session_status(*c.shell, c.shared->owner, "sign-in");
    return false;
  }
  if (internal_navigation(url, c.web.host) || loopback_web_app_page(url, c.web.origin)) {
    c.shared->flags->ready = false;
    if (c.views && c.views->exists(kChildLabel)) c.views->hide(kChildLabel, ignore);
    c.shared->page.sent(url, new_nonce());
    return true;
  }
  if (external_navigation(url)) open_outside(c, url);
  return false;
}

void on_new_window(const ChildContext& c, const std::string& url) {
  if (internal_navigation(url, c.web.host) || loopback_web_app_page(url, c.web.origin)) {
    if (c.views) c.views->navigate(kChildLabel, url, ignore);
  } else if (external_navigation(url)) {
    open_outside(c, url);
  }
}

// A load's start says so at once; its end is reported with its time only
// once the page has drawn (report_load). The end of a load probes the
// document shown when it is the page the child was sent to.
void on_load(const ChildContext& c, bool finished, const std::string& url) {
  c.shared->page.loading(!finished);
  {
    std::unique_lock held(c.shared->clock_lock);
    auto& s = *c.shared;
    auto now = std::chrono::steady_clock::now();
    if (!finished) {
      s.load_started = now;
      s.load_ms.reset();
      s.reported = false;
      s.painted = false;
      s.failed_status.reset();
      held.unlock();
      emit_load(c, true, 0);
      return;
    }
    s.load_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - s.load_started).count();
    report_load(c, std::move(held));
  }
  if (auto address = web_address::parse(url); address && same_origin(*address, c.web.origin)) run_probe(c);
}

// The address of the request: the page's, or the target's inside it.
std::expected<std::string, std::string> requested_address(const WebApp& web, const SharedWebRequest& request) {
  if (!request.target) return page_url(web.origin, request.page);
  // The target is checked as a link of the web app's public https form, so
  // that a web app served plain on this computer takes the same targets.
  auto found = deep_links::destination("https://" + web.host + *request.target, web.host);
  if (!found || found->page != request.page) return Failure(kInvalidLinkText);
  auto address = web_address::parse(web.origin + found->path);
  if (!address) return Failure(kInvalidLinkText);
  return address->serialise();
}

boost::asio::awaitable<Result> call(app::ChildWebViews* views, void (app::ChildWebViews::*operation)(
                                                                   std::string_view, app::ChildWebViews::Done),
                                    const char* failure) {
  if (views == nullptr) co_return Failure(failure);
  auto done = co_await await_shell<ViewStatus>([&](auto finish) { (views->*operation)(kChildLabel, finish); });
  if (!done) co_return Failure(failure);
  co_return Result();
}

boost::asio::awaitable<Result> place(app::ChildWebViews* views, const app::LogicalRect& rect, const char* failure) {
  if (views == nullptr) co_return Failure(failure);
  auto done = co_await await_shell<ViewStatus>([&](auto finish) { views->set_bounds(kChildLabel, rect, finish); });
  if (!done) co_return Failure(failure);
  co_return Result();
}

boost::asio::awaitable<Result> open_address(app::ChildWebViews* views, const std::string& url, const char* failure) {
  if (views == nullptr) co_return Failure(failure);
  auto done = co_await await_shell<ViewStatus>([&](auto finish) { views->navigate(kChildLabel, url, finish); });
  if (!done) co_return Failure(failure);
  co_return Result();
}

// Shows the child when the interface wants it and its page is confirmed,
// and hides it otherwise. The probe's answer shows or hides the child on the
// shell's thread as it comes, and it can come while the step chosen here is
// on its way there, to be undone by it: a confirmed page would stay hidden
// with nothing left to show it. So once a step is done the flags are read
// again, and the child follows them if they moved meanwhile.
bool wanted_shown(const std::shared_ptr<ViewFlags>& flags) { return flags && flags->visible && flags->ready; }

boost::asio::awaitable<Result> follow_flags(app::ChildWebViews* views, std::shared_ptr<ViewFlags> flags,
                                           const char* hide_failure) {
  bool shown = wanted_shown(flags);
  // Each further round needs another answer within one step of the shell.
  for (int round = 0; round < 8; ++round) {
    // g++ 12 corrupts the temporaries of a conditional expression within
    // the full expression of a co_await, so the choice is a statement.
    Result step;
    if (shown) {
      step = co_await call(views, &app::ChildWebViews::show, kShowFailedText);
    } else {
      step = co_await call(views, &app::ChildWebViews::hide, hide_failure);
    }
    if (!step || wanted_shown(flags) == shown) co_return step;
    shown = !shown;
  }
  co_return Result();
}

// Tells `main` again that the page shown is confirmed, with its load time
// when it was reported.
void retell(app::Shell& shell, const Session& session) {
  session_status(shell, session.owner, "ready");
  if (!session.child) return;
  std::optional<std::int64_t> ms;
  {
    std::lock_guard guard(session.child->clock_lock);
    if (session.child->reported && !session.child->failed_status) ms = session.child->load_ms;
  }
  if (!ms) return;
  json::Json payload = json::Json::object();
  payload["owner"] = session.owner;
  payload["loading"] = false;
  payload["loadMs"] = *ms;
  shell.emit(app::EventTarget::window(kMainWindow), app::events::kSharedWebLoad, payload);
}

boost::asio::awaitable<void> revoke(const app::AppHandle& app, const std::string& logout_token) {
  app::AppHandle handle = app;
  std::string token = logout_token;
  co_await ostrel_account::revoke_web_session(handle, token);
  wipe(token);
}

// Creates the child hidden, signs it in and opens the address; on a failure
// after it was added, closes it and revokes the fresh web session.
boost::asio::awaitable<Result> create_child(const app::AppHandle& app, ViewState& view, const WebApp& web,
                                            const SharedWebRequest& request, const app::LogicalRect& rect,
                                            const std::string& address) {
  auto credentials = co_await ostrel_account::web_credentials(app, request.expected_owner);
  if (!credentials) co_return Failure(std::move(credentials.error()));

  auto shared = std::make_shared<ChildShared>();
  shared->owner = request.expected_owner;
  shared->flags = std::make_shared<ViewFlags>();
  shared->flags->visible = request.visible;
  shared->page.asked(address, new_nonce());
  shared->load_started = std::chrono::steady_clock::now();

  app::ChildWebViews* views = app.shell().child_web_views();
  if (views == nullptr) co_return Failure(kCreateFailedText);
  app::ChildConfig config;
  config.label = kChildLabel;
  config.parent = kMainWindow;
  config.url = "about:blank";
  config.scripts = {presentation_script(web.origin), session_splash_script(web.origin),
                    document_ready_script(web.origin)};
  config.messages = kReportChannel;
  config.bounds = kOffCorner;
  config.handlers = child_handlers(ChildContext{shared, views, &app.shell(), app.options().link_opener, web});
  auto created = co_await await_shell<ViewStatus>([&](auto done) { views->create(std::move(config), done); });
  if (!created) co_return Failure(kCreateFailedText);

  Result step = co_await call(views, &app::ChildWebViews::hide, kHideLoadingFailedText);
  if (step) step = co_await place(views, rect, kSizeFailedText);
  if (step) step = co_await install_cookies(*views, kChildLabel, *credentials, web);
  if (step) step = co_await open_address(views, address, kOpenNewFailedText);
  if (!step) {
    co_await await_shell<ViewStatus>([&](auto done) { views->close(kChildLabel, done); });
    co_await revoke(app, credentials->logout_token);
    co_return step;
  }

  Session session;
  session.owner = request.expected_owner;
  session.url = address;
  session.logout_token = credentials->logout_token;
  session.flags = shared->flags;
  session.child = shared;
  view.session = std::move(session);
  co_return Result();
}

// Steps 3 to 9 of the command, under both locks.
boost::asio::awaitable<Result> apply(const app::AppHandle& app, ViewState& view, const WebApp& web,
                                     const SharedWebRequest& request, const std::string& address) {
  if (view.locked) co_return Failure(ostrel_account::kAccountChangedText);
  auto signed_in = ostrel_account::load_slot_mode(app, ostrel_account::kUserSlot, keychain::Interaction::Never);
  if (!signed_in) co_return Failure(std::move(signed_in.error()));
  if (!*signed_in || (*signed_in)->user.sub != request.expected_owner) {
    co_return Failure(ostrel_account::kAccountChangedText);
  }

  app::ChildWebViews* views = app.shell().child_web_views();
  auto child_exists = [views] { return views != nullptr && views->exists(kChildLabel); };

  if (view.session && view.session->owner != request.expected_owner) {
    if (child_exists()) {
      auto closed = co_await call(views, &app::ChildWebViews::close, kClosePreviousFailedText);
      if (!closed) co_return closed;
    }
    std::string token = std::move(view.session->logout_token);
    view.session.reset();
    co_await revoke(app, token);
    wipe(token);
  }

  if (view.session) view.session->flags->visible = request.visible;

  // Hidden without a place: put away. Hidden with one (the interface's cover
  // while the session is prepared): the page is opened and confirmed there,
  // unseen, and shown only once the interface has laid out the screen's own
  // place and asks for it there.
  if (!request.visible && !request.bounds) {
    if (child_exists()) co_return co_await call(views, &app::ChildWebViews::hide, kHideFailedText);
    co_return Result();
  }

  if (!app.shell().has_window(kMainWindow)) co_return Failure(kWindowMissingText);
  if (!request.bounds) co_return Failure(kNoBoundsText);
  if (views == nullptr) co_return Failure(kWindowUnavailableText);
  auto metrics = co_await await_shell<std::expected<app::WindowMetrics, std::string>>(
      [&](auto done) { views->window_metrics(kMainWindow, done); });
  if (!metrics) co_return Failure(kWindowUnavailableText);
  auto rect = validate_bounds(*request.bounds, *metrics);
  if (!rect) co_return Failure(std::move(rect.error()));

  if (!child_exists()) co_return co_await create_child(app, view, web, request, *rect, address);

  if (auto resized = co_await place(views, *rect, kResizeFailedText); !resized) co_return resized;
  // A hide the interface asked for fails as such; one on the way to a page, as
  // the loading screen's.
  const char* hide_failure = request.visible ? kHideLoadingFailedText : kHideFailedText;
  // The page asked for before is not the one shown when its load came to
  // nothing: asked again, it is loaded again.
  bool same_page = view.session && view.session->url == address && !(view.session->child && view.session->child->page.lost());
  if (!same_page) {
    if (view.session) view.session->flags->ready = false;
    if (view.session && view.session->child) view.session->child->page.asked(address, new_nonce());
    if (auto hidden = co_await call(views, &app::ChildWebViews::hide, hide_failure); !hidden) {
      co_return hidden;
    }
    if (auto opened = co_await open_address(views, address, kOpenFailedText); !opened) {
      if (view.session && view.session->child) view.session->child->page.not_sent();
      co_return opened;
    }
  }
  std::shared_ptr<ViewFlags> flags;
  if (view.session) flags = view.session->flags;
  if (auto followed = co_await follow_flags(views, flags, hide_failure); !followed) co_return followed;
  if (view.session) view.session->url = address;
  // A new frame (the window came back from another page of the interface)
  // waits under its cover for the session's word about a page confirmed
  // before, which no probe will bring again: it is told once more.
  if (!request.visible && same_page && flags && flags->ready) retell(app.shell(), *view.session);
  co_return Result();
}

std::optional<app::LogicalRect> bounds_of(const Args& args) {
  if (!args.has("bounds")) return std::nullopt;
  const auto& b = args.at("bounds");
  if (!b.is_object()) return std::nullopt;
  return app::LogicalRect{b.at("x").get<double>(), b.at("y").get<double>(), b.at("width").get<double>(),
                          b.at("height").get<double>()};
}

boost::asio::awaitable<CommandReply> set_shared_web_command(const CommandCall& call, const Args& args) {
  SharedWebRequest request;
  request.expected_owner = args.text("expectedOwner");
  request.page = args.text("page");
  request.target = args.optional_text("target");
  request.visible = args.flag("visible");
  request.bounds = bounds_of(args);
  auto done = co_await set_shared_web(call.app, request);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return json::Json(nullptr);
}

}  // namespace

std::expected<std::string, std::string> page_url(std::string_view origin, std::string_view page) {
  auto found = std::find_if(kPages.begin(), kPages.end(), [page](const auto& p) { return p.first == page; });
  if (found == kPages.end()) return Failure(kUnknownScreenText);
  auto address = web_address::parse(std::string(origin) + std::string(found->second));
  if (!address) return Failure(kInvalidScreenText);
  return address->serialise();
}

std::expected<app::LogicalRect, std::string> validate_bounds(const app::LogicalRect& b,
                                                             const app::WindowMetrics& window) {
  double width = window.width / window.scale;
  double height = window.height / window.scale;
  bool finite = std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height) &&
                std::isfinite(width) && std::isfinite(height);
  if (!finite || b.x < 0 || b.y < 0 || b.width < 1 || b.height < 1 || !(b.x < width) || !(b.y < height)) {
    return Failure(kBoundsChanged);
  }
  return app::LogicalRect{b.x, b.y, std::min(b.width, width - b.x), std::min(b.height, height - b.y)};
}

bool internal_navigation(std::string_view url, std::string_view web_host) {
  auto a = web_address::parse(url);
  if (!a || a->scheme != "https" || !a->host) return false;
  if (a->port && *a->port != 443) return false;
  if (!a->username.empty() || !a->password.empty()) return false;
  const std::string& host = *a->host;
  return host == web_host || host == kAppleSignInHost || host == kGoogleSignInHost || host == kHostedAuthHost;
}

bool loopback_web_app_page(std::string_view url, std::string_view web_origin) {
  auto home = web_address::parse(web_origin);
  if (!home || home->scheme != "http" || home->host != "localhost") return false;
  auto a = web_address::parse(url);
  return a && same_origin(*a, web_origin) && a->username.empty() && a->password.empty();
}

bool external_navigation(std::string_view url) {
  auto a = web_address::parse(url);
  if (!a) return false;
  bool scheme = a->scheme == "http" || a->scheme == "https" || a->scheme == "mailto" || a->scheme == "tel";
  return scheme && a->username.empty() && a->password.empty();
}

app::ChildHandlers child_handlers(ChildContext context) {
  auto c = std::make_shared<ChildContext>(std::move(context));
  app::ChildHandlers h;
  h.navigation = [c](const std::string& url) { return decide_navigation(*c, url); };
  h.new_window = [c](const std::string& url) { on_new_window(*c, url); };
  h.load = [c](bool finished, const std::string& url) { on_load(*c, finished, url); };
  h.committed = [c](const std::string& url, unsigned http_status) { on_committed(*c, url, http_status); };
  h.message = [c](const std::string& message) { on_report(*c, message); };
  return h;
}

boost::asio::awaitable<std::expected<void, std::string>> set_shared_web(const app::AppHandle& app,
                                                                        const SharedWebRequest& request) {
  auto account = co_await app.state<ostrel_account::AccountState>().account_lock.lock();
  WebApp web = web_app(app);
  auto address = requested_address(web, request);
  if (!address) co_return Failure(std::move(address.error()));
  auto& state = app.state<SharedWebState>();
  auto held = co_await state.lock.lock();
  co_return co_await apply(app, state.view, web, request, *address);
}

void register_commands(app::CommandTable& table) {
  table.serve("set_shared_web", app::AsyncBody(set_shared_web_command));
}

}  // namespace ostrel::shared_web
