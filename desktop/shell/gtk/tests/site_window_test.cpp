// A window of an outside site in the real shell on a private X server, with
// pages served from 127.0.0.1: the page loads in its own web view with the
// fixed user agent and the page script; every navigation it starts is the
// window's handler's to decide, a refused one stays unloaded; a request for
// a new window only reaches the handler; two windows on different data
// stores do not share their storage; a data store can be emptied from
// another thread; and the window closes by its step. A site window whose
// web process is killed loads its page again, and shows the notice with a
// Reload when it is killed again at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/shell/gtk/tests/web_processes.h"
#include "desktop/shell/site_windows.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;

// Answers every request on 127.0.0.1 with one small page.
class PageServer {
 public:
  PageServer() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(socket_, 16);
    socklen_t size = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    stop_ = true;
    ::shutdown(socket_, SHUT_RDWR);
    ::close(socket_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stop_) {
      int client = ::accept(socket_, nullptr, nullptr);
      if (client < 0) continue;
      // A connection that the engine opens ahead and leaves idle must not
      // hold the server.
      timeval limit{0, 200'000};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      std::string body =
          "<!doctype html><title>Site</title><body style=\"margin:0\"><a target=\"_blank\" href=\"/popup\" "
          "style=\"position:fixed;left:0;top:0;width:100%;height:100%\">site page</a></body>";
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)!::write(client, reply.data(), reply.size());
      ::close(client);
    }
  }

  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(GtkSiteWindow, OwnStoreUserAgentAndNavigationRule) {
  char pattern[] = "/tmp/ostrel-site-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  PageServer server;
  const std::string home = server.origin() + "/home";

  GtkShell shell({.site_data_dir = data / "site-data"});
  std::mutex lock;
  std::vector<std::string> decided, new_windows, loaded;

  auto config = [&](std::string label, std::uint8_t store) {
    app::SiteWindowConfig c;
    c.label = std::move(label);
    c.url = home;
    c.title = "Site \u00b7 Ostrel";
    c.user_agent = site_windows::kUserAgent;
    c.data_store.fill(store);
    c.page_script = "window.__pageScript = 'ran';";
    c.navigation = [&, origin = server.origin()](const std::string& url) {
      std::lock_guard guard(lock);
      decided.push_back(url);
      return url.starts_with(origin) && url.find("/elsewhere") == std::string::npos;
    };
    c.new_window = [&](const std::string& url) {
      std::lock_guard guard(lock);
      new_windows.push_back(url);
    };
    return c;
  };

  std::string first, second, after_refusal;
  bool cleared = false, shown = false;
  std::thread clearing;
  std::atomic<int> clear_state{0};
  auto evaluate_into = [&](std::string label, std::string js, std::string& out) {
    return Script::Step([&, label, js, asked = std::make_shared<bool>(false)] {
      if (!*asked) {
        *asked = true;
        out.clear();
        shell.evaluate(label, js, [&out](std::expected<std::string, std::string> r) { out = r ? *r : "error:" + r.error(); });
      }
      return !out.empty();
    });
  };
  auto loaded_count = [&](const std::string& label) {
    std::lock_guard guard(lock);
    return std::count(loaded.begin(), loaded.end(), label);
  };

  std::vector<Script::Step> steps = {
      [&] {
        EXPECT_TRUE(shell.create_site_window(config("site-a", 1)));
        EXPECT_TRUE(shell.create_site_window(config("site-b", 2)));
        EXPECT_FALSE(shell.create_site_window(config("site-a", 3))) << "one window per label";
        return true;
      },
      [&] { return loaded_count("site-a") > 0 && loaded_count("site-b") > 0; },
      [&] {
        EXPECT_FALSE(shell.window_visible("site-a")) << "built hidden";
        EXPECT_TRUE(shell.window_step("site-a", app::WindowStep::Show));
        return true;
      },
      [&] { return shown = shell.window_visible("site-a"); },
      evaluate_into("site-a",
                    "localStorage.setItem('k', 'a'); navigator.userAgent + '|' + window.__pageScript + '|' + "
                    "localStorage.getItem('k')",
                    first),
      evaluate_into("site-b", "String(localStorage.getItem('k')) + '|' + window.__pageScript", second),
      // A link to a new window only reaches the handler; a navigation that
      // the handler refuses never loads.
      [&] { return shell.click("site-a", 40, 40); },
      [&] {
        std::lock_guard guard(lock);
        return !new_windows.empty();
      },
      evaluate_into("site-a", "location.href = '/elsewhere'; 'asked'", after_refusal),
      [&] {
        std::lock_guard guard(lock);
        return std::find(decided.begin(), decided.end(), server.origin() + "/elsewhere") != decided.end();
      },
      [&] {
        // The emptying of a store is waited for off the event-loop thread.
        if (clear_state == 0) {
          clear_state = 1;
          clearing = std::thread([&] {
            std::array<std::uint8_t, 16> store;
            store.fill(1);
            cleared = shell.clear_site_data(store);
            clear_state = 2;
          });
        }
        return clear_state == 2;
      },
      [&] {
        EXPECT_TRUE(shell.window_step("site-b", app::WindowStep::Close));
        EXPECT_FALSE(shell.has_window("site-b"));
        EXPECT_FALSE(shell.window_step("site-b", app::WindowStep::Show));
        return true;
      },
  };
  auto on_event = [&](const app::RunEvent& event) {
    if (const auto* page = std::get_if<app::PageLoaded>(&event)) {
      std::lock_guard guard(lock);
      loaded.push_back(page->label);
    }
  };

  EXPECT_EQ(run_steps(shell, std::move(steps), on_event), 0);
  if (clearing.joinable()) clearing.join();
  EXPECT_TRUE(shown);
  EXPECT_EQ(first, std::string(site_windows::kUserAgent) + "|ran|a");
  EXPECT_EQ(second, "null|ran") << "another data store does not see the first one's storage";
  EXPECT_EQ(shell.page_address("site-a"), std::optional<std::string>(home)) << "the refused address never loaded";
  {
    std::lock_guard guard(lock);
    ASSERT_FALSE(new_windows.empty());
    EXPECT_EQ(new_windows.front(), server.origin() + "/popup");
  }
  EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"site-a"}) << "no new window was made";
  EXPECT_TRUE(cleared);
  EXPECT_TRUE(fs::is_directory(data / "site-data" / "01010101-0101-0101-0101-010101010101"));
  fs::remove_all(data);
}

TEST(GtkSiteWindow, APageWhoseWebProcessEndedComesBack) {
  char pattern[] = "/tmp/ostrel-site-end-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  PageServer server;
  const std::string home = server.origin() + "/home";

  GtkShell shell({.site_data_dir = data / "site-data"});
  app::SiteWindowConfig config;
  config.label = "site";
  config.url = home;
  config.title = "Site";
  config.user_agent = site_windows::kUserAgent;
  config.data_store.fill(7);
  config.navigation = [origin = server.origin()](const std::string& url) { return url.starts_with(origin); };

  // The page's answer: its address once loaded, and whether it is the
  // document of before (marked) or a new one.
  const std::string state = "document.readyState + '|' + location.href + '|' + String(window.__before)";
  const std::string fresh = "complete|" + home + "|undefined";
  std::string marked, killed, after_end, after_reload;
  std::optional<std::array<int, 4>> notice, window_box;
  Pages pages(shell);
  auto read = [&](std::string js, std::string want, std::string& out) {
    return pages.read_until("site", std::move(js), [want](const std::string& s) { return s == want; }, out);
  };
  auto kill_all = [&] {
    const Pids pids = web_processes();
    killed += named(pids) + ";";
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    return !pids.empty();
  };
  std::vector<Script::Step> steps = {
      [&] { return static_cast<bool>(shell.create_site_window(config)); },
      [&] { return static_cast<bool>(shell.window_step("site", app::WindowStep::Show)); },
      [&] { return shell.window_visible("site"); },
      read("window.__before = 1; " + state, "complete|" + home + "|1", marked),
      kill_all,
      [&] { return shell.page_ends_seen("site") >= 1; },
      read(state, fresh, after_end),
      kill_all,
      [&] { return shell.page_ends_seen("site") >= 2; },
      [&] {
        notice = shell.page_notice_box("site");
        if (!notice || (*notice)[2] <= 1) return false;
        GtkWidget* overlay = shell.content_overlay("site");
        window_box = std::array<int, 4>{0, 0, gtk_widget_get_allocated_width(overlay),
                                        gtk_widget_get_allocated_height(overlay)};
        return shell.press_page_reload("site");
      },
      read(state, fresh, after_reload),
      [&] {
        EXPECT_FALSE(shell.page_notice_shown("site")) << "the notice went with its Reload";
        return true;
      },
  };
  EXPECT_EQ(run_steps(shell, std::move(steps)), 0) << "killed " << killed;
  EXPECT_EQ(after_end, fresh) << "the page is loaded again after its process ended";
  EXPECT_TRUE(notice && notice == window_box) << "the notice covers the window";
  EXPECT_EQ(after_reload, fresh) << "the notice's Reload loads the page";
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
