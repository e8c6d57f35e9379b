#include "desktop/shell/window_chrome.h"

#include <map>
#include <mutex>
#include <set>

#include <boost/asio/steady_timer.hpp>

namespace ostrel::window_chrome {

namespace {

// The reveal state of the process. `requested` holds the windows waiting
// for their page, each with the number of its request, so that the
// fall-back timer of an earlier request never acts on a later one;
// `loaded` the web views whose page has finished since their label was
// last forgotten.
struct Reveal {
  std::mutex lock;
  std::map<std::string, std::uint64_t> requested;
  std::set<std::string> loaded;
  std::uint64_t next = 0;
};

Reveal& reveal() {
  static Reveal cell;
  return cell;
}

void show(const app::AppHandle& app, const std::string& label) {
  app.shell().show_window(label);
  app.shell().focus_window(label);
}

boost::asio::awaitable<void> reveal_after(app::AppHandle app, std::string label, std::uint64_t number,
                                          app::Seconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay));
  co_await timer.async_wait(boost::asio::use_awaitable);
  bool waiting = false;
  {
    auto& r = reveal();
    std::lock_guard guard(r.lock);
    auto it = r.requested.find(label);
    if (it != r.requested.end() && it->second == number) {
      r.requested.erase(it);
      waiting = true;
    }
  }
  if (waiting) show(app, label);
}

}  // namespace

void reveal_when_loaded(const app::AppHandle& app, const std::string& label, app::Seconds delay) {
  std::uint64_t number = 0;
  {
    auto& r = reveal();
    std::lock_guard guard(r.lock);
    if (!r.loaded.contains(label)) {
      number = ++r.next;
      r.requested[label] = number;
    }
  }
  if (number == 0) {
    show(app, label);
    return;
  }
  app.runtime().spawn(reveal_after(app, label, number, delay));
}

void reveal_new_window(const app::AppHandle& app, const std::string& label) {
  {
    auto& r = reveal();
    std::lock_guard guard(r.lock);
    r.requested.erase(label);
    r.loaded.erase(label);
  }
  reveal_when_loaded(app, label, kNewWindowRevealDelay);
}

void page_loaded(const app::AppHandle& app, const std::string& label) {
  bool waiting = false;
  {
    auto& r = reveal();
    std::lock_guard guard(r.lock);
    r.loaded.insert(label);
    waiting = r.requested.erase(label) > 0;
  }
  if (waiting) show(app, label);
}

}  // namespace ostrel::window_chrome
