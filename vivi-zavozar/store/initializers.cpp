#include "store/initializers.h"

#include "contacts/contact_mirror.h"
#include "instagram/direct_messages.h"
#include "instagram/plans.h"
#include "instagram/saved_items.h"
#include "instagram_links/instagram_links.h"
#include "linkedin/linkedin.h"
#include "peer_links/peer_links.h"
#include "social_mirror/keyed_state.h"
#include "source_avatars/source_avatars.h"
#include "store/replica.h"
#include "store/reply_key.h"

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
      {"initialize_contacts", initialize_contacts},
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
      {"initialize_instagram_plans", instagram_plans::initialize_instagram_plans},
      {"initialize_instagram_links", initialize_instagram_links},
      {"initialize_peer_links", initialize_peer_links},
      {"initialize_linkedin", linkedin::initialize_linkedin},
      {"initialize_instagram_saves", instagram_saves::initialize_instagram_saves},
      {"initialize_social_mirror", keyed_state::initialize_social_mirror},
      {"initialize_instagram_relationships", keyed_state::initialize_instagram_relationships},
      {"initialize_instagram_messages", instagram_messages::initialize_instagram_messages},
      {"initialize_birthday_drafts", create_birthday_drafts_table},
      {"initialize_offline_edits", nullptr},
      {"initialize_overnight", nullptr},
      {"initialize_source_avatars", source_avatars::initialize_source_avatars},
      {"initialize_public_face", nullptr},
      {"initialize_clone_faces", nullptr},
      {"initialize_face_activity", nullptr},
      {"initialize_face_queue", nullptr},
      {"initialize_assistance", nullptr},
      {"initialize_conversation_counts", nullptr},
  });
}

}  // namespace ostrel::worker
