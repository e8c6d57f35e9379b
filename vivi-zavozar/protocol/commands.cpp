#include "protocol/commands.h"

#include <stdexcept>
#include <unordered_map>

namespace ostrel::worker {

namespace {

SchemaTable build_schemas() {
  SchemaTable table;
  table.define_without_fields(Command::close);
  define_life_graph_commands(table);
  define_local_commands(table);
  define_archive_commands(table);
  define_people_commands(table);
  define_face_commands(table);
  define_social_commands(table);
  define_reply_commands(table);
  define_message_archive_commands(table);
  define_overnight_commands(table);
  define_photo_commands(table);
  define_source_commands(table);
  return table;
}

}  // namespace

std::optional<Command> command_by_name(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string_view, Command> m;
    for (std::size_t i = 0; i < kCommandCount; ++i) m.emplace(kCommandNames[i], static_cast<Command>(i));
    return m;
  }();
  auto it = index.find(name);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

void SchemaTable::define(Command command, std::vector<schema::Field> fields) {
  auto& s = schemas_[static_cast<std::size_t>(command)];
  if (s.defined) throw std::logic_error("command defined twice: " + std::string(command_name(command)));
  s = {true, true, std::move(fields)};
}

void SchemaTable::define_without_fields(Command command) {
  auto& s = schemas_[static_cast<std::size_t>(command)];
  if (s.defined) throw std::logic_error("command defined twice: " + std::string(command_name(command)));
  s = {true, false, {}};
}

std::vector<schema::Field> sub_operation_fields() {
  using namespace schema;
  return {required("operation", text()), required("args", any()), required("now", i64())};
}

const SchemaTable& command_schemas() {
  // Built once and never torn down: the process ends right after its last
  // request, and taking apart every command's fields at exit was a
  // noticeable part of a short worker run.
  static const SchemaTable& table = *new SchemaTable(build_schemas());
  return table;
}

std::expected<DecodedAction, std::string> decode_action(const schema::Json& action) {
  const schema::Json* name = nullptr;
  schema::Json content;
  if (action.is_object()) {
    // The strict reader has already refused a `command` key given twice.
    auto it = action.find("command");
    if (it == action.end()) return std::unexpected(std::string("no command"));
    name = &*it;
  } else if (action.is_array() && !action.empty()) {
    name = &action[0];
    content = schema::Json::array();
    for (std::size_t i = 1; i < action.size(); ++i) content.push_back(action[i]);
  } else {
    return std::unexpected(std::string("action is not an object"));
  }
  if (!name->is_string()) return std::unexpected(std::string("command is not a string"));
  auto command = command_by_name(name->get_ref<const std::string&>());
  if (!command) return std::unexpected(std::string("unknown command"));
  const auto& s = command_schemas()[*command];
  if (!s.defined) return std::unexpected(std::string("command has no schema"));
  if (!s.has_fields) return DecodedAction{*command, schema::Json::object()};
  auto fields = action.is_object() ? schema::decode_fields(s.fields, action, "command")
                                   : schema::decode_fields(s.fields, content);
  if (!fields) return std::unexpected(std::move(fields.error()));
  return DecodedAction{*command, std::move(*fields)};
}

}  // namespace ostrel::worker
