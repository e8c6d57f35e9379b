#include "desktop/app/command_rules.h"

#include <algorithm>

#include "core/json.h"
#include "desktop/app/arguments.h"

namespace ostrel::app {

namespace {

using json::Json;
using Tag = Kind::Tag;

Json kind_json(const Kind& k) {
  switch (k.tag) {
    case Tag::Text: return "text";
    case Tag::Flag: return "flag";
    case Tag::UInt32: return "uint32";
    case Tag::Int32: return "int32";
    case Tag::UInt64: return "uint64";
    case Tag::Int64: return "int64";
    case Tag::Number: return "number";
    case Tag::Any: return "json";
    case Tag::Uuid: return "uuid";
    case Tag::Word: return Json{{"word", k.words}};
    case Tag::Array: return Json{{"array", kind_json(k.items.front())}};
    case Tag::Tuple: {
      Json slots = Json::array();
      for (const auto& item : k.items) slots.push_back(kind_json(item));
      return Json{{"tuple", std::move(slots)}};
    }
    case Tag::Object: {
      Json fields = Json::array();
      for (const auto& [name, kind] : k.fields) {
        const bool optional = std::ranges::find(k.optional_fields, name) != k.optional_fields.end();
        fields.push_back({{"key", name}, {"kind", kind_json(kind)}, {"optional", optional}});
      }
      return Json{{"object", std::move(fields)}};
    }
  }
  return "json";
}

}  // namespace

std::expected<std::string, std::string> command_rules_text(std::span<const CommandSpec> list) {
  std::string out = "{\"commands\": {\n";
  bool first = true;
  for (const auto& command : list) {
    auto params = parse_signature(command.signature);
    if (!params) return std::unexpected("command " + std::string(command.name) + ": " + params.error());
    Json rules = Json::array();
    for (const auto& p : *params) rules.push_back({{"key", p.key}, {"kind", kind_json(p.kind)}, {"optional", p.optional}});
    Json entry{{"execution", command.execution == Execution::Sync ? "sync" : "async"}, {"params", std::move(rules)}};
    if (!first) out += ",\n";
    first = false;
    out += json::dump(Json(std::string(command.name))) + ": " + json::dump(entry);
  }
  out += "\n}}\n";
  return out;
}

}  // namespace ostrel::app
