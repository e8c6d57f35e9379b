// An application whose shared account screen can be driven: the in-memory
// shell with a `main` window of 1200 x 800 logical points (scale 2) and
// child web views, the in-memory keyring, a link opener that only records,
// and the fake account service as the account web app on "localhost".
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/json.h"
#include "desktop/account/session.h"
#include "desktop/account/slots.h"
#include "desktop/app/app_handle.h"
#include "testing/program_states.h"
#include "desktop/shell/account_web_view.h"
#include "desktop/shell/shared_web_actions.h"
#include "desktop/shell/shared_web_reports.h"
#include "testing/browser_opener.h"
#include "testing/fake_account_service.h"
#include "testing/fake_shell.h"
#include "testing/memory_secrets.h"

namespace ostrel::shared_web::testing {

using ostrel::testing::FakeAccountService;
using json::Json;

inline constexpr char kAda[] = "owner-ada";
inline constexpr char kBob[] = "owner-bob";
inline constexpr char kCredentialsRoute[] = "/api/v1/desktop/session";

// A cookie value as the web app writes it: "base64-" and URL-safe base64
// without padding of the JSON text.
inline std::string auth_value(const Json& value) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text = json::dump(value), out = "base64-";
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    unsigned n = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 | (unsigned char)text[i + 2];
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(n >> s) & 63];
  }
  if (i + 1 == text.size()) {
    unsigned n = (unsigned char)text[i] << 16;
    for (int s : {18, 12}) out += kAlphabet[(n >> s) & 63];
  } else if (i + 2 == text.size()) {
    unsigned n = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8;
    for (int s : {18, 12, 6}) out += kAlphabet[(n >> s) & 63];
  }
  return out;
}

inline std::string auth_for(const std::string& owner, const std::string& token) {
  return auth_value(Json{{"access_token", token}, {"user", Json{{"id", owner}}}});
}

struct ScreenApp {
  FakeAccountService service;
  ostrel::testing::FakeShell shell;
  std::shared_ptr<ostrel::testing::MemorySecrets> secrets = std::make_shared<ostrel::testing::MemorySecrets>();
  std::shared_ptr<ostrel::testing::BrowserOpener> opener =
      std::make_shared<ostrel::testing::BrowserOpener>(ostrel::testing::BrowserOpener::Mode::Hold);
  std::shared_ptr<app::AppCore> core;
  app::AppHandle app;
  std::string origin;

  // `issuer`: none for the fake service on "localhost".
  explicit ScreenApp(std::optional<std::string> issuer = std::nullopt) {
    origin = issuer.value_or("http://localhost:" + std::to_string(service.port()));
    app::AppOptions options;
    options.secrets = secrets;
    options.account_service = origin;
    options.link_opener = opener;
    core = std::make_shared<app::AppCore>(shell, std::move(options));
    core->context.identifier = "app.ostrel.test";
    ostrel::testing::register_program_states(core->states);
    app = app::AppHandle(core);
    install_account_steps(app);
    app::WindowConfig main;
    main.label = "main";
    EXPECT_TRUE(shell.create_window(main));
    shell.children.set_metrics("main", {2400, 1600, 2});
    service.answer("DELETE", kCredentialsRoute, {204, "", {}, {}});
  }
  ~ScreenApp() { core->shut_down(); }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(core->runtime.executor(), std::move(task), boost::asio::use_future);
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not finish";
      std::abort();
    }
    return done.get();
  }

  void sign_in(const std::string& owner) {
    ostrel_account::Session s;
    s.client_id = "ostrel_client_test";
    s.access_token = "access-" + owner;
    s.refresh_token = "refresh-" + owner;
    s.expires_at = ostrel_account::now() + 3600;
    s.granted_scopes = {"openid", "desktop.session"};
    s.resource = origin + "/api/v1";
    s.user = ostrel_account::Identity{owner, std::nullopt};
    ASSERT_TRUE(ostrel_account::save_slot(app, ostrel_account::kUserSlot, s));
  }

  // The service hands out credentials for whoever asks, each with its own logout token.
  void hand_out_credentials() {
    service.on("POST", kCredentialsRoute, [this](const FakeAccountService::Request& r) {
      std::string owner = r.header("authorization").substr(std::string("Bearer access-").size());
      std::string token = "logout-" + std::to_string(++handed_out_);
      Json body{{"owner", owner},
                {"cookies", Json::array({Json{{"name", "ostrel-auth"}, {"value", auth_for(owner, token)}}})},
                {"logoutToken", token}};
      return FakeAccountService::json(200, body);
    });
  }

  std::expected<void, std::string> set(const std::string& owner, const std::string& page, bool visible,
                                       std::optional<app::LogicalRect> bounds = app::LogicalRect{200, 40, 900, 700},
                                       std::optional<std::string> target = std::nullopt) {
    SharedWebRequest r{owner, page, std::move(target), visible, bounds};
    return run(set_shared_web(app, r));
  }
  std::expected<void, std::string> action(const std::string& owner, const std::string& name) {
    return run(shared_web_action(app, owner, name));
  }

  std::optional<ostrel::testing::FakeChildViews::Child> child() { return shell.children.child(kChildLabel); }
  std::vector<std::string> revoked() {
    std::vector<std::string> out;
    for (const auto& r : service.requests_to("DELETE", kCredentialsRoute)) out.push_back(r.header("authorization"));
    return out;
  }
  std::vector<Json> events(const std::string& name) {
    std::vector<Json> out;
    for (const auto& e : shell.events()) {
      if (e.event == name && e.target == std::optional<std::string>("main")) out.push_back(e.payload);
    }
    return out;
  }
  // The page's scripts tell the child its probe's outcome.
  void report(const std::string& status) {
    auto c = child();
    report(c ? nonce_of(*c) : "", status);
  }
  void report(const std::string& nonce, const std::string& status) {
    shell.children.page_posts(kChildLabel,
                              json::dump(Json{{"kind", "session"}, {"nonce", nonce}, {"status", status}}));
  }
  // The page tells the child it has drawn since the owner was confirmed.
  void painted(const std::string& nonce) {
    shell.children.page_posts(kChildLabel, json::dump(Json{{"kind", "painted"}, {"nonce", nonce}}));
  }
  void painted() {
    auto c = child();
    painted(c ? nonce_of(*c) : "");
  }
  // The page's document was parsed.
  void document_ready() { shell.children.page_posts(kChildLabel, R"({"kind":"document-ready"})"); }
  // The page at `url` loads: started, committed (answered `status`), finished.
  void loads(const std::string& url, unsigned status = 200) {
    shell.children.page_loads(kChildLabel, false, url);
    shell.children.page_commits(kChildLabel, url, status);
    shell.children.page_loads(kChildLabel, true, url);
  }
  // The nonce inside the last probe script evaluated in the child.
  static std::string nonce_of(const ostrel::testing::FakeChildViews::Child& c) {
    const std::string tail = std::string(", \"") + kReportChannel + "\");";
    for (auto it = c.evaluated.rbegin(); it != c.evaluated.rend(); ++it) {
      auto at = it->rfind(tail);
      if (at == std::string::npos || at == 0) continue;
      auto end = at - 1;
      auto start = end == std::string::npos ? std::string::npos : it->rfind('"', end - 1);
      if (start != std::string::npos) return it->substr(start + 1, end - start - 1);
    }
    return "";
  }

 private:
  int handed_out_ = 0;
};

}  // namespace ostrel::shared_web::testing
