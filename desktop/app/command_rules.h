// The command list's argument rules as data, for the web interface's tests:
// their stand-in for the back end refuses every call that the router would
// refuse, with the router's own texts.
//
// The text is one JSON object, {"commands": {NAME: {"execution": "sync" |
// "async", "params": [PARAM, ...]}, ...}}, one command a line in list order.
// A PARAM is {"key": K, "kind": KIND, "optional": BOOL}; a KIND is the name
// of a scalar kind ("text", "flag", "uint32", "int32", "uint64", "int64",
// "number", "json", "uuid"), {"word": [W, ...]}, {"array": KIND},
// {"tuple": [KIND, ...]} or {"object": [PARAM, ...]} (its fields).
//
// `ostrel-command-rules` prints it; the web tests read the copy kept at
// kCommandRulesPath, which the app tests hold equal to it.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "desktop/app/command_list.h"

namespace ostrel::app {

inline constexpr char kCommandRulesPath[] = "web/test/command_rules.json";

// Fails when a signature does not parse.
std::expected<std::string, std::string> command_rules_text(std::span<const CommandSpec> list = command_list());

}  // namespace ostrel::app
