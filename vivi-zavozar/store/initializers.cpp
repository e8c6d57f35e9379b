#include "store/initializers.h"

#include "store/reply_key.h"
#include "store/replica.h"

namespace ostrel::worker {

namespace {

Result<void> run_statements(Replica& replica, std::string_view sql) {
  if (!replica.db().exec(sql)) return std::unexpected(Error::Storage);
  return {};
}

// The stored life-graph exports and the ledger of canonical actions.
Result<void> create_archive_and_action_tables(Replica& replica) {
  return run_statements(replica,
                        "CREATE TABLE IF NOT EXISTS local_archive(id INTEGER PRIMARY KEY CHECK(id=1), body TEXT NOT NULL);"
                        "CREATE TABLE IF NOT EXISTS partial_archive(id INTEGER PRIMARY KEY CHECK(id=1), body TEXT NOT NULL);"
                        "CREATE TABLE IF NOT EXISTS archive_collections(name TEXT PRIMARY KEY,exported_at TEXT NOT NULL,"
                        "body TEXT NOT NULL,source_complete INTEGER NOT NULL);"
                        "CREATE TABLE IF NOT EXISTS canonical_actions(id TEXT PRIMARY KEY,body TEXT NOT NULL,result TEXT);"
                        "CREATE TABLE IF NOT EXISTS canonical_action_attempts(id TEXT PRIMARY KEY,first_at INTEGER,"
                        "last_at INTEGER,count INTEGER NOT NULL);");
}

Result<void> create_birthday_drafts_table(Replica& replica) {
  return run_statements(
      replica, "CREATE TABLE IF NOT EXISTS birthday_drafts(key TEXT PRIMARY KEY,body TEXT NOT NULL,updated_at INTEGER NOT NULL)");
}

Result<void> run_slots(Replica& replica, std::initializer_list<InitializerSlot> slots) {
  for (const auto& slot : slots) {
    if (slot.run == nullptr) continue;
    if (auto r = slot.run(replica); !r) return r;
  }
  return {};
}

}  // namespace

Result<void> initialize_local(Replica& replica) {
  return run_slots(replica, {
      {"local turn, context and display-avatar tables", nullptr},
      {"archive and canonical-action tables", create_archive_and_action_tables},
      {"initialize_contacts", nullptr},
      {"initialize_communication", nullptr},
      {"initialize_source_snapshots", nullptr},
      {"initialize_source_ingestion", nullptr},
      {"initialize_message_outbox", nullptr},
      {"initialize_interaction_outbox", nullptr},
      // The reply outbox's own tables join the key table here.
      {"initialize_reply_outbox", create_reply_key_table},
      {"initialize_auto_reply", nullptr},
      {"initialize_message_archive", nullptr},
      {"initialize_invitations", nullptr},
      {"initialize_calendar", nullptr},
      {"initialize_artifacts", nullptr},
  });
}

Result<void> initialize_features(Replica& replica) {
  return run_slots(replica, {
      {"initialize_local", initialize_local},
      {"initialize_photos", nullptr},
      {"initialize_photo_index", nullptr},
      {"initialize_event_history", nullptr},
      {"initialize_instagram_plans", nullptr},
      {"initialize_instagram_links", nullptr},
      {"initialize_peer_links", nullptr},
      {"initialize_linkedin", nullptr},
      {"initialize_instagram_saves", nullptr},
      {"initialize_social_mirror", nullptr},
      {"initialize_instagram_relationships", nullptr},
      {"initialize_instagram_messages", nullptr},
      {"initialize_birthday_drafts", create_birthday_drafts_table},
      {"initialize_offline_edits", nullptr},
      {"initialize_overnight", nullptr},
      {"initialize_source_avatars", nullptr},
      {"initialize_public_face", nullptr},
      {"initialize_clone_faces", nullptr},
      {"initialize_face_activity", nullptr},
      {"initialize_face_queue", nullptr},
      {"initialize_assistance", nullptr},
      {"initialize_conversation_counts", nullptr},
  });
}

}  // namespace ostrel::worker
