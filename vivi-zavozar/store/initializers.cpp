#include "store/initializers.h"

#include "archive/archive_tables.h"
#include "birthday_drafts/birthday_drafts.h"
#include "communication/signal_events.h"
#include "local/local_turns.h"
#include "source_ingestion/source_ingestion.h"
#include "source_snapshots/source_snapshots.h"
#include "store/reply_key.h"
#include "store/replica.h"

namespace ostrel::worker {

namespace {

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
      {"local turn, context and display-avatar tables", local::create_local_tables},
      {"archive and canonical-action tables", archive::create_archive_and_action_tables},
      {"initialize_contacts", nullptr},
      {"initialize_communication", communication::initialize_communication},
      {"initialize_source_snapshots", source_snapshots::initialize_source_snapshots},
      {"initialize_source_ingestion", source_ingestion::initialize_source_ingestion},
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
      {"initialize_birthday_drafts", birthday_drafts::initialize_birthday_drafts},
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
