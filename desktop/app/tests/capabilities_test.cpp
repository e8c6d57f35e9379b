// The window capabilities as the program declares them, resolved against
// the shell's catalogue: which window may run which shell command and the
// opener's address scope.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/app/capabilities.h"

namespace ostrel::app {
namespace {

ShellAcl program_acl() {
  auto acl = ShellAcl::resolve(program_capabilities());
  EXPECT_TRUE(acl.has_value()) << acl.error();
  return acl.value_or(ShellAcl{});
}

TEST(Capabilities, GrantExactlyTheDeclaredCommandsToTheirWindows) {
  auto acl = program_acl();
  EXPECT_EQ(acl.granted_commands().size(), 53u);
  const auto* open_url = acl.grants(kOpenUrlCommand);
  ASSERT_NE(open_url, nullptr);
  ASSERT_EQ(open_url->size(), 1u);
  EXPECT_EQ(open_url->front().windows, (std::vector<std::string>{"main", "settings"}));
  ASSERT_TRUE(open_url->front().scope.has_value());
  EXPECT_EQ(open_url->front().scope->allow, (std::vector<std::string>{"https://*", "http://*"}));
  // Only the opener grant carries a scope.
  for (const auto& name : acl.granted_commands()) {
    if (name == kOpenUrlCommand) continue;
    for (const auto& grant : *acl.grants(name)) EXPECT_FALSE(grant.scope.has_value()) << name;
  }
}

TEST(Capabilities, AdmitShellCommandsByWindowLabelAndOwnPage) {
  struct Case {
    std::string window, command;
    bool own_page;
    std::string refusal;  // "" when admitted
  };
  const std::string kNotAllowed = "not allowed by ACL";
  const Case kCases[] = {
      {"main", "plugin:window|show", true, ""},
      {"settings", "plugin:window|show", true, ""},
      {"settings", "plugin:webview|create_webview_window", true, ""},
      {"main", "plugin:window|get_all_windows", true, ""},
      {"main", "plugin:window|internal_toggle_maximize", true, ""},
      {"main", "plugin:webview|internal_toggle_devtools", true, ""},
      {"main", "plugin:dialog|open", true, ""},
      {"main", "plugin:path|resolve_directory", true, ""},
      {"main", "plugin:path|basename", true, ""},
      {"main", "plugin:event|emit_to", true, ""},
      {"main", "plugin:window|start_dragging", true, ""},
      {"quick-ask", "plugin:window|set_size", true, ""},
      {"quick-ask", "plugin:window|hide", true, ""},
      {"quick-ask", "plugin:event|listen", true, ""},
      {"quick-ask", "plugin:event|unlisten", true, ""},
      {"quick-ask", "plugin:window|show", true, kNotAllowed},
      {"quick-ask", "plugin:event|emit", true, kNotAllowed},
      {"quick-ask", "plugin:opener|open_url", true, kNotAllowed},
      {"quick-ask", "plugin:window|close", true, kNotAllowed},
      {"main", "plugin:window|set_size", true, kNotAllowed},
      {"settings", "plugin:window|set_size", true, kNotAllowed},
      {"main", "plugin:opener|open_path", true, ""},
      {"quick-ask", "plugin:opener|open_path", true, kNotAllowed},
      {"main", "plugin:opener|reveal_item_in_dir", true, kNotAllowed},
      {"main", "plugin:updater|check", true, kNotAllowed},
      {"settings", "plugin:updater|install", true, kNotAllowed},
      {"main", "plugin:dialog|save", true, kNotAllowed},
      {"main", "plugin:app|version", true, kNotAllowed},
      {"main", "plugin:tray|new", true, kNotAllowed},
      {"preferences", "plugin:window|show", true, kNotAllowed},
      {"shared-web", "plugin:event|listen", true, kNotAllowed},
      {"main", "plugin:window|show", false, kNotAllowed},
      {"main", "plugin:window|teleport", true, "not found"},
      {"main", "plugin:nothing|show", true, "not found"},
      {"main", "window|show", true, "not found"},
  };
  auto acl = program_acl();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.window + " " + c.command);
    auto refusal = acl.check(c.command, c.window, c.own_page);
    if (c.refusal.empty()) {
      EXPECT_FALSE(refusal.has_value()) << *refusal;
    } else {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_EQ(*refusal, "Command " + c.command + " " + c.refusal);
    }
  }
}

TEST(Capabilities, TheOpenerOpensOnlyWebAddresses) {
  auto acl = program_acl();
  struct Case {
    std::string window, address;
    bool allowed;
  };
  const Case kCases[] = {
      {"main", "https://ostrel.example/people", true},
      {"settings", "http://localhost:8080/", true},
      {"main", "mailto:owner@example.com", false},
      {"main", "tel:+15550100", false},
      {"main", "javascript:alert(1)", false},
      {"main", "file:///etc/passwd", false},
      {"main", "HTTPS://upper.example/", false},
      {"quick-ask", "https://ostrel.example/", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.window + " " + c.address);
    EXPECT_EQ(acl.scope_allows(kOpenUrlCommand, c.window, c.address), c.allowed);
  }
}

TEST(Capabilities, AnUnknownPermissionStopsTheResolution) {
  for (std::string bad : {"core:window:allow-teleport", "dialog:allow-everything", "fs:default", "opener", ""}) {
    SCOPED_TRACE(bad);
    auto capabilities = program_capabilities();
    capabilities[1].permissions.push_back({bad, std::nullopt});
    auto acl = ShellAcl::resolve(capabilities);
    ASSERT_FALSE(acl.has_value());
    EXPECT_NE(acl.error().find(bad), std::string::npos);
  }
  auto capabilities = program_capabilities();
  capabilities[0].identifier.clear();
  EXPECT_FALSE(ShellAcl::resolve(capabilities).has_value());
}

TEST(Capabilities, ADenyOutweighsAGrant) {
  auto capabilities = program_capabilities();
  capabilities[0].permissions.push_back({"core:window:deny-show", std::nullopt});
  auto acl = ShellAcl::resolve(capabilities);
  ASSERT_TRUE(acl.has_value());
  EXPECT_EQ(acl->check("plugin:window|show", "settings", true), "Command plugin:window|show not allowed by ACL");
  EXPECT_FALSE(acl->check("plugin:window|hide", "settings", true).has_value());
}

TEST(Patterns, StarMatchesAnyRun) {
  struct Case {
    std::string pattern, text;
    bool matches;
  };
  const Case kCases[] = {
      {"main", "main", true},         {"main", "main2", false},   {"*", "", true},
      {"https://*", "https://", true}, {"https://*", "http://x", false}, {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},       {"*c", "abcc", true},       {"", "", true},
  };
  for (const auto& c : kCases) EXPECT_EQ(matches_pattern(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace ostrel::app
