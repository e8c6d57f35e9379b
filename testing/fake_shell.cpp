#include "testing/fake_shell.h"

#include <algorithm>
#include <future>

namespace ostrel::testing {

int FakeShell::run(const app::AppContext& context, Handlers handlers) {
  {
    std::lock_guard guard(lock_);
    handlers_ = std::move(handlers);
    for (const auto& w : context.windows) windows_[w.label] = Window{w.visible, false, false, w.width, w.height, w};
  }
  if (handlers_.setup) {
    if (auto done = handlers_.setup(); !done) return 1;
  }
  if (on_ready) on_ready(*this);
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [&] { return !tasks_.empty() || (exit_status_ && !exit_reported_); });
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      } else {
        exit_reported_ = true;
      }
    }
    if (task) {
      task();
      continue;
    }
    // An exit request is reported, then the loop ends: it is never vetoed.
    int status = *exit_status_;
    if (handlers_.run_event) handlers_.run_event(app::ExitRequested{status});
    return status;
  }
}

void FakeShell::emit(const app::EventTarget& target, std::string_view event, const app::Json& payload) {
  Emitted e{target.label, std::string(event), payload};
  {
    std::lock_guard guard(lock_);
    events_.push_back(e);
  }
  if (on_event) on_event(e);
}

bool FakeShell::has_window(std::string_view label) {
  std::lock_guard guard(lock_);
  return windows_.find(label) != windows_.end();
}

void FakeShell::show_window(std::string_view label) {
  std::lock_guard guard(lock_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.visible = true;
}

void FakeShell::focus_window(std::string_view label) {
  std::lock_guard guard(lock_);
  for (auto& [name, w] : windows_) w.focused = name == label;
}

void FakeShell::hide_window(std::string_view label) {
  std::lock_guard guard(lock_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.visible = false;
}

void FakeShell::move_window(std::string_view label, int x, int y) {
  std::lock_guard guard(lock_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.position = std::pair{x, y};
}

std::expected<bool, std::string> FakeShell::is_window_visible(std::string_view label) {
  std::lock_guard guard(lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("No window is labelled " + std::string(label));
  return it->second.visible;
}

std::expected<bool, std::string> FakeShell::is_window_focused(std::string_view label) {
  std::lock_guard guard(lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("No window is labelled " + std::string(label));
  return it->second.focused;
}

void FakeShell::blur_all() {
  std::lock_guard guard(lock_);
  for (auto& [name, w] : windows_) w.focused = false;
}

void FakeShell::set_activation_policy(app::ActivationPolicy policy) {
  std::lock_guard guard(lock_);
  policy_ = policy;
}

std::vector<std::string> FakeShell::window_labels() {
  std::lock_guard guard(lock_);
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

std::expected<void, std::string> FakeShell::create_window(const app::WindowConfig& config) {
  std::lock_guard guard(lock_);
  if (windows_.contains(config.label)) return std::unexpected("A window labelled " + config.label + " already exists");
  windows_[config.label] = Window{config.visible, false, config.center, config.width, config.height, config};
  if (config.x && config.y) windows_[config.label].position = std::pair{*config.x, *config.y};
  return {};
}

void FakeShell::close_window(std::string_view label) {
  std::lock_guard guard(lock_);
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void FakeShell::center_window(std::string_view label) {
  std::lock_guard guard(lock_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.centered = true;
}

std::expected<void, std::string> FakeShell::start_dragging(std::string_view label) {
  std::lock_guard guard(lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("No window is labelled " + std::string(label));
  ++it->second.drags;
  return {};
}

void FakeShell::set_window_size(std::string_view label, int width, int height) {
  std::lock_guard guard(lock_);
  if (auto it = windows_.find(label); it != windows_.end()) {
    it->second.width = width;
    it->second.height = height;
  }
}

std::expected<void, std::string> FakeShell::open_url(std::string_view url) {
  std::lock_guard guard(lock_);
  if (url_refusal_) return std::unexpected(*url_refusal_);
  opened_urls_.emplace_back(url);
  return {};
}

std::vector<std::string> FakeShell::opened_urls() {
  std::lock_guard guard(lock_);
  return opened_urls_;
}

void FakeShell::refuse_urls(std::string text) {
  std::lock_guard guard(lock_);
  url_refusal_ = std::move(text);
}

std::expected<void, std::string> FakeShell::create_site_window(const app::SiteWindowConfig& config) {
  std::lock_guard guard(lock_);
  if (windows_.contains(config.label)) return std::unexpected("A window labelled " + config.label + " already exists");
  if (refuse_site_windows_) return std::unexpected(std::string("The window could not be built"));
  Window w;
  w.width = config.width;
  w.height = config.height;
  w.config.label = config.label;
  w.config.title = config.title;
  w.site = config;
  w.page = config.url;
  windows_[config.label] = std::move(w);
  return {};
}

std::expected<void, std::string> FakeShell::window_step(std::string_view label, app::WindowStep step) {
  std::lock_guard guard(lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("No window is labelled " + std::string(label));
  if (std::find(failing_steps_.begin(), failing_steps_.end(), step) != failing_steps_.end()) {
    return std::unexpected(std::string("The window refused"));
  }
  switch (step) {
    case app::WindowStep::Show: it->second.visible = true; break;
    case app::WindowStep::Unminimize: break;
    case app::WindowStep::Focus:
      for (auto& [name, w] : windows_) w.focused = name == label;
      break;
    case app::WindowStep::Hide: it->second.visible = false; break;
    case app::WindowStep::Close: windows_.erase(it); break;
  }
  return {};
}

std::optional<std::string> FakeShell::page_address(std::string_view label) {
  std::lock_guard guard(lock_);
  auto it = windows_.find(label);
  return it == windows_.end() ? std::nullopt : it->second.page;
}

std::expected<bool, std::string> FakeShell::site_data_stores() {
  std::lock_guard guard(lock_);
  return site_support_;
}

bool FakeShell::clear_site_data(const std::array<std::uint8_t, 16>& data_store) {
  std::lock_guard guard(lock_);
  cleared_.push_back(data_store);
  return clear_answer_;
}

void FakeShell::set_site_support(std::expected<bool, std::string> answer) {
  std::lock_guard guard(lock_);
  site_support_ = std::move(answer);
}

void FakeShell::refuse_site_windows() {
  std::lock_guard guard(lock_);
  refuse_site_windows_ = true;
}

void FakeShell::fail_window_step(app::WindowStep step) {
  std::lock_guard guard(lock_);
  failing_steps_.push_back(step);
}

void FakeShell::set_clear_answer(bool answer) {
  std::lock_guard guard(lock_);
  clear_answer_ = answer;
}

std::vector<std::array<std::uint8_t, 16>> FakeShell::cleared_stores() {
  std::lock_guard guard(lock_);
  return cleared_;
}

std::optional<bool> FakeShell::navigate(const std::string& label, const std::string& url) {
  std::function<bool(const std::string&)> handler;
  {
    std::lock_guard guard(lock_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.site) return std::nullopt;
    handler = it->second.site->navigation;
  }
  bool allowed = handler && handler(url);
  if (allowed) set_page(label, url);
  return allowed;
}

void FakeShell::request_new_window(const std::string& label, const std::string& url) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard guard(lock_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.site) return;
    handler = it->second.site->new_window;
  }
  if (handler) handler(url);
}

void FakeShell::set_page(const std::string& label, std::optional<std::string> url) {
  std::lock_guard guard(lock_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.page = std::move(url);
}

void FakeShell::request_exit(int status) {
  std::lock_guard guard(lock_);
  if (!exit_status_) exit_status_ = status;
  wake_.notify_all();
}

void FakeShell::restart(app::Restart restart) {
  {
    std::lock_guard guard(lock_);
    restarts_.push_back(restart);
  }
  if (on_restart) on_restart(restart);
  request_exit(0);
}

std::vector<app::Restart> FakeShell::restarts() {
  std::lock_guard guard(lock_);
  return restarts_;
}

void FakeShell::post(std::function<void()> task) {
  std::lock_guard guard(lock_);
  tasks_.push_back(std::move(task));
  wake_.notify_all();
}

void FakeShell::report(app::RunEvent event, app::EventAnswer answer) {
  post([this, event = std::move(event), answer = std::move(answer)] {
    if (!handlers_.run_event) return answer(false);
    handlers_.run_event(event);
    answer(true);
  });
}

void FakeShell::invoke(app::Call call) {
  auto shared = std::make_shared<app::Call>(std::move(call));
  post([this, shared] { handlers_.invoke(std::move(*shared)); });
}

app::CommandReply FakeShell::call(std::string webview, std::string command, app::Json args,
                                  std::optional<std::string> page_url) {
  auto promise = std::make_shared<std::promise<app::CommandReply>>();
  auto answer = promise->get_future();
  invoke(app::Call{std::move(command), std::move(args), std::move(webview), std::move(page_url),
                   [promise](app::CommandReply reply) { promise->set_value(std::move(reply)); }});
  return answer.get();
}

std::optional<FakeShell::Window> FakeShell::window(const std::string& label) {
  std::lock_guard guard(lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<FakeShell::Emitted> FakeShell::events() {
  std::lock_guard guard(lock_);
  return events_;
}

std::optional<app::ActivationPolicy> FakeShell::activation_policy() {
  std::lock_guard guard(lock_);
  return policy_;
}

}  // namespace ostrel::testing
