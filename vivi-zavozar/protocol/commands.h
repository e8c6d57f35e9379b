// The worker's commands, made from the one command list both programs read
// (core/worker_command_list.inc), and the field schema each one decodes with.
// The request loop decodes the `action` of a request into a `DecodedAction`
// and hands it to the command's handler.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/schema.h"

namespace ostrel::worker {

// One enumerator per line of the command list, named as the command is on
// the wire.
enum class Command : std::size_t {
#define OSTREL_WORKER_COMMAND(name) name,
#include "core/worker_command_list.inc"
#undef OSTREL_WORKER_COMMAND
};

inline constexpr std::string_view kCommandNames[] = {
#define OSTREL_WORKER_COMMAND(name) #name,
#include "core/worker_command_list.inc"
#undef OSTREL_WORKER_COMMAND
};

inline constexpr std::size_t kCommandCount = std::size(kCommandNames);

constexpr std::string_view command_name(Command command) { return kCommandNames[static_cast<std::size_t>(command)]; }
std::optional<Command> command_by_name(std::string_view name);

struct CommandSchema {
  bool defined = false;
  bool has_fields = false;
  std::vector<schema::Field> fields;
};

// The schemas of every command, defined group by group.
class SchemaTable {
 public:
  // A command with fields; the order is the declaration order of the array form.
  void define(Command command, std::vector<schema::Field> fields);
  // A command without fields: any other key of the action is ignored.
  void define_without_fields(Command command);
  const CommandSchema& operator[](Command command) const { return schemas_[static_cast<std::size_t>(command)]; }

 private:
  std::array<CommandSchema, kCommandCount> schemas_{};
};

const SchemaTable& command_schemas();

struct DecodedAction {
  Command command;
  schema::Json fields;  // normalised: every field present (see schema.h)
};

// Decodes a request's `action` value. The error text is never shown.
std::expected<DecodedAction, std::string> decode_action(const schema::Json& action);

// The fields of a command that names a sub-operation which reads its own keys
// from `args` (source avatars, LinkedIn, auto-reply, assistance, conversation
// counts): "operation", "args" and "now".
std::vector<schema::Field> sub_operation_fields();

// Each group of commands adds its schemas here.
void define_life_graph_commands(SchemaTable& table);
void define_local_commands(SchemaTable& table);
void define_archive_commands(SchemaTable& table);
void define_people_commands(SchemaTable& table);
void define_face_commands(SchemaTable& table);
void define_social_commands(SchemaTable& table);
void define_reply_commands(SchemaTable& table);
void define_message_archive_commands(SchemaTable& table);
void define_overnight_commands(SchemaTable& table);
void define_photo_commands(SchemaTable& table);
void define_source_commands(SchemaTable& table);

}  // namespace ostrel::worker
