// The worker's 149 commands: their names in declaration order and the field
// schema each one decodes with. The request loop decodes the `action` of a
// request into a `DecodedAction` and hands it to the command's handler.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/schema.h"

namespace ostrel::worker {

enum class Command : std::size_t {
  begin,
  apply,
  activate,
  checkpoint,
  read,
  enqueue,
  start_turn,
  finish_turn,
  local_history,
  cache_context,
  profile_avatar,
  cached_context,
  save_archive,
  archive_status,
  actions,
  calendar_action,
  archive_rows,
  prepare_action,
  action,
  finish_action,
  attempt_action,
  calendar_request_matches,
  calendar_window,
  calendar_covering_window,
  availability_calendar,
  save_calendar_window,
  contact_matches,
  telegram_contact_matches,
  event_history_state,
  event_history_begin,
  event_history_apply,
  event_history_rows,
  contacts_state,
  contacts_begin,
  contacts_apply,
  contact_upsert,
  contacts_rows,
  instagram_link_sync,
  instagram_contact_link,
  instagram_saved_items,
  instagram_save_begin,
  instagram_save_chunk,
  instagram_save_finish,
  instagram_saved_chunk,
  instagram_saved_info,
  instagram_link_context,
  instagram_avatar_links,
  instagram_plan_context,
  instagram_plans,
  save_instagram_plan,
  social_mirror_state,
  instagram_relationships_state,
  instagram_dm_save_list,
  instagram_dm_save_thread,
  instagram_dm_list,
  instagram_dm_thread,
  instagram_dm_forget,
  birthday_drafts,
  overnight_settings,
  overnight_status,
  overnight_begin,
  overnight_skip,
  overnight_checkpoint,
  overnight_items,
  overnight_finish,
  overnight_digest,
  overnight_card,
  overnight_sync_due,
  overnight_sync_result,
  overnight_reset_cursors,
  overnight_photo_summary,
  source_ingestion_status,
  begin_source_ingestion,
  stage_source_ingestion,
  apply_source_ingestion,
  cancel_source_ingestion,
  photo_catalog_status,
  photo_catalog_rows,
  photo_places,
  photo_place_name,
  apply_photo_catalog,
  photo_connection,
  cached_photos,
  save_photo_preview,
  save_photos,
  photo_index,
  source_snapshot,
  save_source_snapshot,
  save_signal_events,
  enqueue_interactions,
  due_interactions,
  finish_interactions,
  known_contacts,
  record_interaction_run,
  interaction_sync_status,
  archive_settings,
  archive_enqueue,
  archive_consented,
  archive_enqueue_events,
  archive_fenced,
  archive_bind_account,
  archive_downloads_due,
  archive_download_done,
  archive_due,
  archive_finish,
  archive_record_run,
  archive_thread_key,
  archive_relink,
  archive_relinks_due,
  archive_relinks_done,
  peer_link_sync,
  peer_contact_link,
  person_links,
  observe_replies,
  due_replies,
  finish_reply,
  dismiss_reply,
  hide_reply_peer,
  unhide_reply_peer,
  reply_list,
  reply_thread_id,
  save_reply_draft,
  reply_settings,
  snooze_reply,
  apply_reply_states,
  reply_nudge,
  prepare_message,
  message_record,
  claim_message,
  finish_message,
  message_history,
  invitation_create,
  invitation_get,
  invitation_list,
  artifacts,
  offline_edits,
  source_avatars,
  linkedin,
  auto_reply,
  public_face,
  clone_face,
  face_activity,
  face_queue,
  assistance,
  conversation_counts,
  invitation_message,
  invitation_observe,
  invitation_response,
  close
};

inline constexpr std::size_t kCommandCount = 149;

std::string_view command_name(Command command);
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
