// The runtimes' reports of their hosted connectors. The first byte chooses
// the reader (odd: Codex's installed-app list as JSON; even: Claude's
// Markdown listing), the rest is the report. Every report gives the six
// services in table order; only valid app ids are kept; listed names are
// 1 to 80 bytes without back-ticks or backslashes; and nothing reported can
// put a key or a tool name of another form into the provider settings.
#include <algorithm>

#include "core/json.h"
#include "fuzz/promise.h"
#include "runtime-connections/hosted.h"

using namespace ostrel;
using namespace ostrel::runtimes::hosted;
using fuzz::promise;

namespace {

bool tool_name_form(std::string_view name) {
  return name.starts_with("mcp__claude_ai_") && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

void check(const Discovery& discovery) {
  promise(discovery.connectors.size() == services().size(), "not one record per service");
  for (std::size_t i = 0; i < discovery.connectors.size(); ++i) {
    const Detected& d = discovery.connectors[i];
    promise(d.service == &services()[i], "the records are not in table order");
    promise((d.status == Status::Connected) == !d.apps.empty() || discovery.provider == "Claude",
            "a Codex service is connected without apps");
    for (const auto& app : d.apps) promise(valid_app_id(app), "an invalid app id was kept");
  }
  for (const auto& name : discovery.listed) {
    promise(!name.empty() && name.size() <= kMaxConnectorNameBytes, "a listed name of the wrong length");
    promise(name.find('`') == std::string::npos && name.find('\\') == std::string::npos,
            "a listed name holds a back-tick or a backslash");
  }
  std::vector<const Service*> all;
  for (const auto& s : services()) all.push_back(&s);
  auto selection = Selection::resolve(all, discovery);
  auto apps = selection.codex_apps();
  for (const auto& [key, value] : apps.items()) {
    promise(key == "_default" || valid_app_id(key), "a Codex app key of another form");
  }
  for (const auto& name : selection.claude_allowed()) promise(tool_name_form(name), "an allowed tool of another form");
  for (const auto& name : selection.claude_denied()) {
    std::string_view bare = name;
    if (bare.ends_with("__*")) bare.remove_suffix(1);
    promise(tool_name_form(bare), "a denied tool of another form");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view report = fuzz::text_of(data + 1, size - 1);
  if (data[0] % 2) {
    auto value = json::parse_strict(report);
    if (value) check(codex_discovery(*value));
    return 0;
  }
  auto listing = claude_discovery(report);
  check(listing.discovery);
  promise(listing.discovery.listed.size() <= kMaxListingLines, "more entries than lines read");
  return 0;
}
