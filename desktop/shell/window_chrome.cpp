#include "desktop/shell/window_chrome.h"

#include <map>
#include <mutex>

#include <boost/asio/steady_timer.hpp>

namespace ostrel::window_chrome {

namespace {

// Pending reveal requests by window label, each with the number of its
// request so that a timer of an earlier request does not act on a later one.
struct Pending {
  std::mutex lock;
  std::map<std::string, std::uint64_t> requests;
  std::uint64_t next = 0;
};

Pending& pending() {
  static Pending cell;
  return cell;
}

void show(const app::AppHandle& app, const std::string& label) {
  app.shell().show_window(label);
  app.shell().focus_window(label);
}

// Takes the pending request of `label`, when it is still request `number`
// (or any request, for number 0).
bool take(const std::string& label, std::uint64_t number) {
  auto& p = pending();
  std::lock_guard guard(p.lock);
  auto it = p.requests.find(label);
  if (it == p.requests.end() || (number != 0 && it->second != number)) return false;
  p.requests.erase(it);
  return true;
}

boost::asio::awaitable<void> reveal_after(app::AppHandle app, std::string label, std::uint64_t number,
                                          app::Seconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay));
  co_await timer.async_wait(boost::asio::use_awaitable);
  if (take(label, number)) show(app, label);
}

}  // namespace

void reveal_when_loaded(const app::AppHandle& app, const std::string& label, app::Seconds delay) {
  std::uint64_t number = 0;
  {
    auto& p = pending();
    std::lock_guard guard(p.lock);
    if (p.requests.contains(label)) {
      p.requests.erase(label);
    } else {
      number = ++p.next;
      p.requests[label] = number;
    }
  }
  if (number == 0) {
    show(app, label);
    return;
  }
  app.runtime().spawn(reveal_after(app, label, number, delay));
}

void reveal_new_window(const app::AppHandle& app, const std::string& label) {
  take(label, 0);
  if (label == "settings") {
    reveal_when_loaded(app, label, kSettingsRevealDelay);
    return;
  }
  auto& p = pending();
  std::lock_guard guard(p.lock);
  p.requests[label] = ++p.next;
}

void page_loaded(const app::AppHandle& app, const std::string& label) {
  if (take(label, 0)) show(app, label);
}

}  // namespace ostrel::window_chrome
