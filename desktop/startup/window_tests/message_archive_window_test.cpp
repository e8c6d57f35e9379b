// The message backup in the real shell, on a private X server: a home
// folder with a Messages store, the local account service program, the real
// shell signed in through its password form with the messages grant given
// before. In Settings → Local app access the owner lets Messages be read and
// consents to "Sync full messages to your Ostrel account"; the block then
// says the messages were synced, and the service's own page lists them.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "desktop/account/session.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/app/context.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/startup/entry.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "testing/local_account_process.h"
#include "testing/loopback_post.h"
#include "testing/memory_secrets.h"
#include "testing/messages_fixtures.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using testing::MessagesFixture;

constexpr char kFirst[] = "see you at the club";
constexpr char kSecond[] = "bring the board";

const std::string kHelpers = kPressHelpers + kPutHelper +
                             "var block = function () { return Array.from(document.querySelectorAll('.os-sync-block'))"
                             ".filter(function (b) { return b.getAttribute('aria-label') === 'iMessage message sync'; })[0]; };";

std::string page(const std::string& body) { return page_script(kHelpers, body); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(GtkShell, ConsentInSettingsBacksUpMessagesToTheLocalServicesPage) {
  fs::path data = test_folder("message-archive");
  fs::path home = data / "home";
  fs::path png = data / "archive.png";

  MessagesFixture chats(home);
  auto chat = chats.direct_chat(chats.handle("+15550002"));
  chats.message(chat, {.text = std::string(kFirst), .date = apple_time(3600)});
  chats.message(chat, {.text = std::string(kSecond), .from_me = 1, .date = apple_time(3000)});

  std::string stderr_text;
  auto started = testing::start_local_account(data / "local-account-service", {}, &stderr_text);
  ASSERT_TRUE(started) << stderr_text;
  const std::string token = testing::local_account_grant(*started, "openid email messages.write offline_access",
                                                         "/api/v1");
  ASSERT_FALSE(token.empty());
  const std::string storage = started->storage;
  LocalService service{std::move(started->child), started->address, started->email, started->password};

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  parts.options.storage_host = storage;
  // The messages grant, as an earlier "Allow in browser" left it.
  auto grant = ostrel_account::testing::session_for("local-owner", service.address + "/api/v1", {"messages.write"},
                                                     ostrel_account::now() + 3000, token, "no-refresh");
  grant.user.email = service.email;
  std::static_pointer_cast<testing::MemorySecrets>(parts.options.secrets)
      ->put(std::string(app::kIdentifier) + ".ostrel-account", "ostrel-messages",
            ostrel_account::write_session(grant).text());

  SignInPages signin;
  std::string chosen, toggled, confirmed, synced, listed, last_seen;
  bool captured = false;
  Pages pages(shell);
  auto note = [&last_seen](AnswerCheck ok) { return noting(last_seen, std::move(ok)); };
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(
      steps.end(),
      {
          open_settings_step(shell, signin, "{section: 'permissions', app: 'messages'}"),
          pages.read_until("main", page("var s = document.querySelector('select[aria-label=\"Messages permission\"]');"
                                        "if (!s) return 'waiting|' + document.body.innerText.slice(0, 400);"
                                        "if (s.value !== 'read_only') put(s, 'read_only'); return 'chosen';"),
                           note([](const std::string& s) { return s == "chosen"; }), chosen),
          pages.read_until("main", page("var b = block(); if (!b) return 'waiting|no block';"
                                        "var t = b.querySelector('[role=switch]'); if (!t || t.disabled) return 'waiting|switch';"
                                        "t.click(); return 'pressed';"),
                           note(pressed), toggled),
          pages.read_until("main", page("return press('Confirm iMessage message sync', 'Sync my messages');"),
                           note(pressed), confirmed),
          // The block tells what was backed up.
          pages.read_until("main", page("var b = block(); return b ? b.innerText : 'waiting';"),
                           note([](const std::string& s) { return has(s, "2 messages synced"); }), synced),
          // The service's own page lists both messages.
          [&] {
            testing::LoopbackCall call;
            call.url = service.address + "/messages";
            call.method = "GET";
            listed = testing::loopback_post(call).body;
            return has(listed, kFirst) && has(listed, kSecond);
          },
          capture_and_exit(shell, png, captured),
      });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script, std::chrono::seconds(150)); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen.substr(0, 800)
                                                  << "\n" << listed.substr(0, 800);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_FALSE(has(synced, "couldn’t")) << synced;
  EXPECT_NE(listed.find("Archived messages (2)"), std::string::npos) << listed;
  expect_picture_and_clean_up(service, data, png, captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
