#include "testing/fake_child_views.h"

#include <algorithm>

namespace ostrel::testing {

namespace {

std::expected<void, std::string> failed() { return std::unexpected(std::string("the web view refused")); }

// The host of an address ("scheme://host[:port]/..."), for matching cookie domains.
std::string host_of(std::string_view url) {
  auto start = url.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view rest = url.substr(start + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace

bool FakeChildViews::failing(const std::string& operation, std::string_view label) {
  log_.push_back(operation + " " + std::string(label));
  return failing_.contains(operation) || (operation != "create" && !children_.contains(label));
}

bool FakeChildViews::exists(std::string_view label) {
  std::lock_guard guard(lock_);
  return children_.find(label) != children_.end();
}

void FakeChildViews::window_metrics(std::string_view window, MetricsDone done) {
  std::expected<app::WindowMetrics, std::string> result = std::unexpected(std::string("no such window"));
  {
    std::lock_guard guard(lock_);
    auto it = metrics_.find(window);
    if (!failing_.contains("metrics") && it != metrics_.end()) result = it->second;
  }
  done(result);
}

void FakeChildViews::create(app::ChildConfig config, Done done) {
  Status result;
  {
    std::lock_guard guard(lock_);
    if (failing("create", config.label) || children_.contains(config.label)) {
      result = failed();
    } else {
      Child c;
      c.bounds = config.bounds;
      std::string label = config.label;
      c.config = std::move(config);
      children_[label] = std::move(c);
    }
  }
  done(result);
}

#define FAKE_CHILD_STEP(NAME, BODY)                               \
  run_before(NAME);                                               \
  Status result;                                                  \
  {                                                               \
    std::lock_guard guard(lock_);                                 \
    if (failing(NAME, label)) {                                   \
      result = failed();                                          \
    } else {                                                      \
      Child& c = children_.find(label)->second;                   \
      BODY;                                                       \
    }                                                             \
  }                                                               \
  done(result);

void FakeChildViews::set_bounds(std::string_view label, app::LogicalRect bounds, Done done) {
  FAKE_CHILD_STEP("set_bounds", c.bounds = bounds)
}
void FakeChildViews::show(std::string_view label, Done done) { FAKE_CHILD_STEP("show", c.visible = true) }
void FakeChildViews::hide(std::string_view label, Done done) { FAKE_CHILD_STEP("hide", c.visible = false) }
void FakeChildViews::navigate(std::string_view label, std::string url, Done done) {
  FAKE_CHILD_STEP("navigate", c.navigations.push_back(std::move(url)))
}
void FakeChildViews::evaluate(std::string_view label, std::string script, Done done) {
  FAKE_CHILD_STEP("evaluate", c.evaluated.push_back(std::move(script)))
}
void FakeChildViews::set_cookie(std::string_view label, app::BrowserCookie cookie, Done done) {
  FAKE_CHILD_STEP("set_cookie", {
    std::erase_if(c.cookies, [&](const app::BrowserCookie& k) { return k.name == cookie.name && k.domain == cookie.domain; });
    c.cookies.push_back(std::move(cookie));
  })
}
void FakeChildViews::delete_cookie(std::string_view label, app::BrowserCookie cookie, Done done) {
  FAKE_CHILD_STEP("delete_cookie", std::erase(c.cookies, cookie))
}
void FakeChildViews::clear_browsing_data(std::string_view label, Done done) {
  FAKE_CHILD_STEP("clear", {
    c.cookies.clear();
    ++c.cleared;
  })
}
void FakeChildViews::close(std::string_view label, Done done) {
  Status result;
  {
    std::lock_guard guard(lock_);
    if (failing("close", label)) {
      result = failed();
    } else {
      children_.erase(children_.find(label));
    }
  }
  done(result);
}

#undef FAKE_CHILD_STEP

void FakeChildViews::cookies(std::string_view label, std::optional<std::string> url, CookiesDone done) {
  std::expected<std::vector<app::BrowserCookie>, std::string> result = std::vector<app::BrowserCookie>();
  {
    std::lock_guard guard(lock_);
    if (failing("cookies", label)) {
      result = std::unexpected(std::string("the cookie store refused"));
    } else {
      for (const auto& k : children_.find(label)->second.cookies) {
        if (!url || k.domain == host_of(*url)) result->push_back(k);
      }
    }
  }
  done(result);
}

void FakeChildViews::before_next(const std::string& operation, std::function<void()> step) {
  std::lock_guard guard(lock_);
  before_[operation] = std::move(step);
}

void FakeChildViews::run_before(const std::string& operation) {
  std::function<void()> step;
  {
    std::lock_guard guard(lock_);
    auto it = before_.find(operation);
    if (it == before_.end()) return;
    step = std::move(it->second);
    before_.erase(it);
  }
  step();
}

void FakeChildViews::set_metrics(const std::string& window, app::WindowMetrics metrics) {
  std::lock_guard guard(lock_);
  metrics_[window] = metrics;
}

void FakeChildViews::fail(const std::string& operation) {
  std::lock_guard guard(lock_);
  failing_.insert(operation);
}

void FakeChildViews::heal(const std::string& operation) {
  std::lock_guard guard(lock_);
  failing_.erase(operation);
}

void FakeChildViews::page_sets_cookie(const std::string& label, app::BrowserCookie cookie) {
  std::lock_guard guard(lock_);
  auto it = children_.find(label);
  if (it == children_.end()) return;
  std::erase_if(it->second.cookies, [&](const app::BrowserCookie& k) { return k.name == cookie.name; });
  it->second.cookies.push_back(std::move(cookie));
}

std::optional<FakeChildViews::Child> FakeChildViews::child(const std::string& label) {
  std::lock_guard guard(lock_);
  auto it = children_.find(label);
  if (it == children_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeChildViews::log() {
  std::lock_guard guard(lock_);
  return log_;
}

void FakeChildViews::clear_log() {
  std::lock_guard guard(lock_);
  log_.clear();
}

app::ChildHandlers FakeChildViews::handlers(const std::string& label) {
  std::lock_guard guard(lock_);
  auto it = children_.find(label);
  return it == children_.end() ? app::ChildHandlers{} : it->second.config.handlers;
}

bool FakeChildViews::page_navigates(const std::string& label, const std::string& url) {
  auto h = handlers(label);
  return h.navigation && h.navigation(url);
}

void FakeChildViews::page_opens_window(const std::string& label, const std::string& url) {
  auto h = handlers(label);
  if (h.new_window) h.new_window(url);
}

void FakeChildViews::page_loads(const std::string& label, bool finished, const std::string& url) {
  auto h = handlers(label);
  if (h.load) h.load(finished, url);
}

void FakeChildViews::page_commits(const std::string& label, const std::string& url, unsigned http_status) {
  auto h = handlers(label);
  if (h.committed) h.committed(url, http_status);
}

void FakeChildViews::page_posts(const std::string& label, const std::string& message) {
  auto h = handlers(label);
  {
    std::lock_guard guard(lock_);
    auto it = children_.find(label);
    if (it == children_.end() || it->second.config.messages.empty()) return;
  }
  if (h.message) h.message(message);
}

}  // namespace ostrel::testing
