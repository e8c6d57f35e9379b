#include "desktop/app/capabilities.h"

#include <algorithm>

#include "desktop/app/shell_permissions.h"

namespace ostrel::app {

namespace {

bool window_matches(const std::vector<std::string>& patterns, std::string_view window) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) { return matches_pattern(p, window); });
}

}  // namespace

std::vector<Capability> program_capabilities() {
  auto entries = [](std::initializer_list<const char*> names) {
    std::vector<PermissionEntry> out;
    for (const char* name : names) out.push_back({name, std::nullopt});
    return out;
  };
  Capability main;
  main.identifier = "main-capability";
  main.windows = {"main", "settings"};
  main.permissions = entries({
      "dialog:allow-open",
      "core:window:allow-show",
      "core:window:allow-hide",
      "core:window:allow-close",
      "core:window:allow-set-focus",
      "core:window:allow-start-dragging",
      "core:window:allow-center",
      "core:window:default",
      "core:webview:allow-create-webview-window",
      "core:webview:allow-webview-position",
      "core:webview:allow-webview-size",
      "core:webview:default",
      "core:event:allow-listen",
      "core:event:allow-emit",
      "core:event:default",
      "core:path:allow-resolve-directory",
      "core:path:allow-resolve",
      "core:path:default",
      "opener:allow-open-path",
  });
  main.permissions.push_back({"opener:allow-open-url", UrlScope{{"https://*", "http://*"}, {}}});

  Capability quick_ask;
  quick_ask.identifier = "quick-ask-capability";
  quick_ask.windows = {"quick-ask"};
  quick_ask.permissions = entries({
      "core:event:allow-listen",
      "core:event:allow-unlisten",
      "core:window:allow-set-size",
      "core:window:allow-hide",
  });
  return {main, quick_ask};
}

bool matches_pattern(std::string_view pattern, std::string_view text) {
  // Iterative wildcard matching with one back-tracking point.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::expected<ShellAcl, std::string> ShellAcl::resolve(const std::vector<Capability>& capabilities) {
  ShellAcl acl;
  for (const auto& capability : capabilities) {
    if (capability.identifier.empty()) return std::unexpected(std::string("a capability has no identifier"));
    // Remote pages receive nothing: every grant here is for the program's own pages.
    if (!capability.local) continue;
    for (const auto& entry : capability.permissions) {
      auto meaning = permission_meaning(entry.identifier);
      if (!meaning) {
        return std::unexpected("capability " + capability.identifier + " names the unknown permission " +
                               entry.identifier);
      }
      for (const auto& command : meaning->commands) {
        if (meaning->allow) {
          acl.granted_[command].push_back(Grant{capability.windows, entry.scope});
        } else {
          acl.denied_[command].push_back(capability.windows);
        }
      }
    }
  }
  return acl;
}

std::optional<std::string> ShellAcl::check(std::string_view command, std::string_view window, bool own_page) const {
  std::string name(command);
  if (!shell_has_command(command)) return "Command " + name + " not found";
  std::string refused = "Command " + name + " not allowed by ACL";
  if (!own_page) return refused;
  if (auto it = denied_.find(command); it != denied_.end()) {
    for (const auto& windows : it->second) {
      if (window_matches(windows, window)) return refused;
    }
  }
  auto it = granted_.find(command);
  if (it == granted_.end()) return refused;
  for (const auto& grant : it->second) {
    if (window_matches(grant.windows, window)) return std::nullopt;
  }
  return refused;
}

bool ShellAcl::scope_allows(std::string_view command, std::string_view window, std::string_view address) const {
  auto it = granted_.find(command);
  if (it == granted_.end()) return false;
  auto any = [&](const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) { return matches_pattern(p, address); });
  };
  for (const auto& grant : it->second) {
    if (!window_matches(grant.windows, window) || !grant.scope) continue;
    if (any(grant.scope->allow) && !any(grant.scope->deny)) return true;
  }
  return false;
}

std::vector<std::string> ShellAcl::granted_commands() const {
  std::vector<std::string> out;
  for (const auto& [name, grants] : granted_) out.push_back(name);
  return out;
}

const std::vector<ShellAcl::Grant>* ShellAcl::grants(std::string_view command) const {
  auto it = granted_.find(command);
  return it == granted_.end() ? nullptr : &it->second;
}

}  // namespace ostrel::app
