// The shell's own commands as pages call them through the command entry:
// checked by the window capabilities (never by the window guard), windows by
// label, the settings window created hidden and revealed once loaded, the
// link opener within its scope, page events, and a clear answer for granted
// commands that this shell does not offer.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/app/app_config.h"
#include "desktop/app/command_entry.h"
#include "desktop/app/context.h"
#include "testing/program_states.h"
#include "desktop/app/router.h"
#include "desktop/shell/shared_web_guard.h"
#include "desktop/shell/shell_commands.h"
#include "desktop/shell/window_chrome.h"
#include "testing/fake_shell.h"

namespace ostrel::shell_commands {
namespace {

using app::Json;

std::string own_page() { return std::string(app::kAssetOrigin) + "/index.html"; }

struct Shell {
  testing::FakeShell shell;
  std::shared_ptr<app::AppCore> core = std::make_shared<app::AppCore>(shell, app::AppOptions{});
  app::AppHandle app{core};
  app::CommandTable table;
  app::Router router{table, app};
  app::CommandEntry entry{shared_web::guard, router, [this](app::Call call) { invoke(app, std::move(call)); }};

  Shell() {
    ostrel::testing::register_program_states(core->states);
    core->context = *app::build_context_from(app::program_config(), app::WebAssets{});
    (void)shell.create_window(app::program_config().windows.front());
  }
  ~Shell() { core->shut_down(); }

  app::CommandReply call(std::string command, Json args, std::string label = "main",
                         std::optional<std::string> url = own_page()) {
    auto promise = std::make_shared<std::promise<app::CommandReply>>();
    auto answer = promise->get_future();
    entry.invoke(app::Call{std::move(command), std::move(args), std::move(label), std::move(url),
                           [promise](app::CommandReply r) { promise->set_value(std::move(r)); }});
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return answer.get();
  }

  std::string error_of(std::string command, Json args, std::string label = "main") {
    auto reply = call(std::move(command), std::move(args), std::move(label));
    return reply ? std::string() : reply.error();
  }

  static Json value(const app::CommandReply& reply) {
    return reply ? std::get<Json>(*reply) : Json("error: " + reply.error());
  }
};

Json settings_options() {
  return {{"label", "settings"}, {"url", "/settings"}, {"title", "Ostrel Settings"}, {"width", 800},
          {"height", 600},       {"minWidth", 720},    {"minHeight", 540},           {"resizable", true},
          {"minimizable", true}, {"maximizable", false}, {"center", true},           {"decorations", true},
          {"titleBarStyle", "overlay"}, {"hiddenTitle", true}, {"theme", "dark"}, {"backgroundColor", "#050505"},
          {"visible", false}};
}

TEST(ShellCommands, TheSettingsWindowOpensHiddenAndIsRevealedOnceItsPageLoads) {
  Shell s;
  EXPECT_EQ(Shell::value(s.call("plugin:window|get_all_windows", Json::object())), Json::array({"main"}));

  EXPECT_EQ(Shell::value(s.call("plugin:webview|create_webview_window", {{"options", settings_options()}})), Json(nullptr));
  auto window = s.shell.window("settings");
  ASSERT_TRUE(window.has_value());
  EXPECT_FALSE(window->visible);
  EXPECT_EQ(window->config.url, "settings");
  EXPECT_EQ(window->config.title, "Ostrel Settings");
  EXPECT_EQ(std::make_pair(window->config.min_width, window->config.min_height), std::make_pair(720, 540));
  EXPECT_TRUE(window->config.center);

  window_chrome::page_loaded(s.app, "settings");
  EXPECT_TRUE(s.shell.window("settings")->visible);

  // Open already: the page shows and focuses it instead.
  EXPECT_EQ(Shell::value(s.call("plugin:window|get_all_windows", Json::object())), Json::array({"main", "settings"}));
  EXPECT_EQ(s.error_of("plugin:webview|create_webview_window", {{"options", settings_options()}}),
            "A window labelled settings already exists");
  s.shell.hide_window("settings");
  EXPECT_EQ(s.error_of("plugin:window|show", {{"label", "settings"}}), "");
  EXPECT_EQ(s.error_of("plugin:window|set_focus", {{"label", "settings"}}), "");
  EXPECT_TRUE(s.shell.window("settings")->visible);
  EXPECT_TRUE(s.shell.window("settings")->focused);

  // The settings window has the main window's grants; a missing label means itself.
  EXPECT_EQ(s.error_of("plugin:window|hide", Json::object(), "settings"), "");
  EXPECT_FALSE(s.shell.window("settings")->visible);
  EXPECT_EQ(s.error_of("plugin:window|close", Json::object(), "settings"), "");
  EXPECT_FALSE(s.shell.window("settings").has_value());
}

TEST(ShellCommands, AHiddenSettingsWindowWhosePageNeverLoadsIsShownAfterItsDelay) {
  Shell s;
  ASSERT_EQ(s.error_of("plugin:webview|create_webview_window", {{"options", settings_options()}}), "");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (!s.shell.window("settings")->visible && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(s.shell.window("settings")->visible);
}

TEST(ShellCommands, NewWindowsShowOnlyTheProgramsOwnPagesWithSoundOptions) {
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string error;  // "" when created
    std::string url;
  };
  const Case kCases[] = {
      {"path", [](Json&) {}, "", "settings"},
      {"own origin", [](Json& o) { o["url"] = std::string(app::kAssetOrigin) + "/settings?section=general"; }, "",
       "settings?section=general"},
      {"no address", [](Json& o) { o.erase("url"); }, "", "index.html"},
      {"outside address", [](Json& o) { o["url"] = "https://evil.example/"; }, kForeignPageText, ""},
      {"scheme-relative address", [](Json& o) { o["url"] = "//evil.example/x"; }, kForeignPageText, ""},
      {"script address", [](Json& o) { o["url"] = "javascript:alert(1)"; }, kForeignPageText, ""},
      {"another host of the scheme", [](Json& o) { o["url"] = "ostrel-ui://evil/settings"; }, kForeignPageText, ""},
      {"label with spaces", [](Json& o) { o["label"] = "my window"; }, "invalid args `label`", ""},
      {"no label", [](Json& o) { o.erase("label"); }, "invalid args `label`", ""},
      {"negative width", [](Json& o) { o["width"] = -5; }, "invalid args `width`", ""},
      {"huge height", [](Json& o) { o["height"] = 1e12; }, "invalid args `height`", ""},
      {"text for a size", [](Json& o) { o["minWidth"] = "720"; }, "invalid args `minWidth`", ""},
      {"colour name", [](Json& o) { o["backgroundColor"] = "black"; }, "invalid args `backgroundColor`", ""},
      {"text for a switch", [](Json& o) { o["visible"] = "no"; }, "invalid args `visible`", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Shell s;
    Json options = settings_options();
    c.change(options);
    EXPECT_EQ(s.error_of("plugin:webview|create_webview_window", {{"options", options}}), c.error);
    auto window = s.shell.window("settings");
    EXPECT_EQ(window.has_value(), c.error.empty());
    if (window) {
      EXPECT_EQ(window->config.url, c.url);
    }
  }
  Shell s;
  EXPECT_EQ(s.error_of("plugin:webview|create_webview_window", Json::object()), "invalid args `options`");
}

TEST(ShellCommands, TheOpenerOpensWebAddressesOnly) {
  Shell s;
  EXPECT_EQ(s.error_of("plugin:opener|open_url", {{"url", "https://ostrel.example/people"}}), "");
  EXPECT_EQ(s.error_of("plugin:opener|open_url", {{"url", "http://localhost:3000/"}}, "settings"), "");
  EXPECT_EQ(s.error_of("plugin:opener|open_url", {{"url", "mailto:owner@example.com"}}), kOutsideScopeText);
  EXPECT_EQ(s.error_of("plugin:opener|open_url", {{"url", "tel:+15550100"}}), kOutsideScopeText);
  EXPECT_EQ(s.error_of("plugin:opener|open_url", {{"url", 7}}), "invalid args `url`");
  EXPECT_EQ(s.error_of("plugin:opener|open_url", {{"url", "https://ostrel.example/"}}, "quick-ask"),
            "Command plugin:opener|open_url not allowed by ACL");
  EXPECT_EQ(s.shell.opened_urls(), (std::vector<std::string>{"https://ostrel.example/people", "http://localhost:3000/"}));

  s.shell.refuse_urls("no browser");
  EXPECT_EQ(s.error_of("plugin:opener|open_url", {{"url", "https://ostrel.example/"}}), "no browser");
}

TEST(ShellCommands, AreCheckedByCapabilitiesNotByTheWindowGuard) {
  Shell s;
  (void)s.shell.create_window(app::WindowConfig{.label = "quick-ask", .url = "quick-ask"});
  // The guard would refuse this from Quick Ask; its capability grants it.
  EXPECT_EQ(s.error_of("plugin:window|set_size", {{"width", 640}, {"height", 120}}, "quick-ask"), "");
  EXPECT_EQ(s.shell.window("quick-ask")->width, 640);
  EXPECT_EQ(s.error_of("plugin:window|set_size", {{"width", 0}, {"height", 120}}, "quick-ask"), "invalid args `width`");
  EXPECT_EQ(s.error_of("plugin:window|show", Json::object(), "quick-ask"), "Command plugin:window|show not allowed by ACL");
  // A child web view of the main window and a page of another origin get nothing.
  EXPECT_EQ(s.error_of("plugin:window|show", Json::object(), "shared-web"),
            "Command plugin:window|show not allowed by ACL");
  auto foreign = s.call("plugin:window|get_all_windows", Json::object(), "main", "https://evil.example/");
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error(), "Command plugin:window|get_all_windows not allowed by ACL");
  auto unreadable = s.call("plugin:window|get_all_windows", Json::object(), "main", std::nullopt);
  EXPECT_FALSE(unreadable.has_value());
  EXPECT_EQ(s.error_of("plugin:window|fly", Json::object()), "Command plugin:window|fly not found");
  // Program commands still pass the guard.
  EXPECT_EQ(s.error_of("greet", {{"name", "x"}}, "shared-web"), shared_web::kRefusedText);
}

TEST(ShellCommands, WindowsAreNamedByLabelOrTheCaller) {
  Shell s;
  EXPECT_EQ(s.error_of("plugin:window|show", {{"label", "ghost"}}), "No window is labelled ghost");
  EXPECT_EQ(s.error_of("plugin:window|show", {{"label", 7}}), "invalid args `label`");
  EXPECT_EQ(s.error_of("plugin:window|show", Json::object()), "");
  EXPECT_TRUE(s.shell.window("main")->visible);
  EXPECT_EQ(s.error_of("plugin:window|center", Json::object()), "");
  EXPECT_TRUE(s.shell.window("main")->centered);
  EXPECT_EQ(s.error_of("plugin:window|show", Json::array()), "invalid args for command plugin:window|show");
}

TEST(ShellCommands, PagesEmitEventsToEveryWindowOrToOne) {
  Shell s;
  EXPECT_EQ(s.error_of("plugin:event|emit", {{"event", "ostrel:settings-changed"}, {"payload", {{"a", 1}}}}), "");
  EXPECT_EQ(s.error_of("plugin:event|emit_to", {{"target", "settings"}, {"event", "ostrel-x"}}), "");
  EXPECT_EQ(s.error_of("plugin:event|emit", {{"event", "bad name"}}), "invalid args `event`");
  EXPECT_EQ(s.error_of("plugin:event|emit", {{"event", "');alert(1);('"}}), "invalid args `event`");
  EXPECT_EQ(s.error_of("plugin:event|emit_to", {{"event", "ostrel-x"}}), "invalid args `target`");
  auto events = s.shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "ostrel:settings-changed");
  EXPECT_EQ(events[0].target, std::nullopt);
  EXPECT_EQ(events[0].payload, (Json{{"a", 1}}));
  EXPECT_EQ(events[1].target, std::optional<std::string>("settings"));
  EXPECT_EQ(events[1].payload, Json(nullptr));
}

TEST(ShellCommands, GrantedCommandsThatThisShellLacksSaySo) {
  Shell s;
  for (std::string name : {"plugin:event|listen", "plugin:webview|webview_size"}) {
    EXPECT_EQ(s.error_of(name, Json::object()), name + " is not available yet");
  }
  // A shell without a folder chooser says so for a well-formed request.
  EXPECT_EQ(s.error_of("plugin:dialog|open", {{"options", {{"directory", true}}}}),
            "plugin:dialog|open is not available yet");
}

TEST(ShellCommands, TheFolderChooserTakesOneFolderWithAPlainTitle) {
  Shell s;
  struct Case {
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {Json::object(), "invalid args `options`"},
      {{{"options", "folder"}}, "invalid args `options`"},
      {{{"options", Json::object()}}, "Only one folder can be chosen here"},
      {{{"options", {{"directory", false}}}}, "Only one folder can be chosen here"},
      {{{"options", {{"directory", true}, {"multiple", true}}}}, "Only one folder can be chosen here"},
      {{{"options", {{"directory", "yes"}}}}, "invalid args `directory`"},
      {{{"options", {{"directory", true}, {"title", 7}}}}, "invalid args `title`"},
      {{{"options", {{"directory", true}, {"title", std::string(201, 'x')}}}}, "invalid args `title`"},
  };
  for (const Case& c : cases) EXPECT_EQ(s.error_of("plugin:dialog|open", c.args), c.error) << json::dump(c.args);
}

TEST(ShellCommands, ThePathModuleNamesTheHomeAndTheProgramsFolders) {
  Shell s;
  s.core->options.home = "/home/owner";
  s.core->options.data_dir = "/home/owner/.local/share/app.ostrel.desktop";
  s.core->options.config_dir = "/home/owner/.config/app.ostrel.desktop";
  struct Case {
    Json args;
    const char* answer;
  };
  const Case cases[] = {
      {{{"directory", "home"}}, "/home/owner"},
      {{{"directory", "data"}}, "/home/owner/.local/share/app.ostrel.desktop"},
      {{{"directory", "config"}}, "/home/owner/.config/app.ostrel.desktop"},
      {{{"directory", "cache"}}, "error: The cache folder is unknown"},
      {{{"directory", "../etc"}}, "error: invalid args `directory`"},
      {{{"directory", 4}}, "error: invalid args `directory`"},
      {Json::object(), "error: invalid args `directory`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shell::value(s.call("plugin:path|resolve_directory", c.args)), Json(c.answer)) << json::dump(c.args);
  }
}

TEST(ShellCommands, StartDraggingMovesTheCallingWindow) {
  Shell s;
  EXPECT_EQ(s.error_of("plugin:window|start_dragging", Json::object()), "");
  EXPECT_EQ(s.shell.window("main")->drags, 1);
  EXPECT_EQ(s.error_of("plugin:window|start_dragging", Json::object(), "settings"), "No window is labelled settings");
}

}  // namespace
}  // namespace ostrel::shell_commands
