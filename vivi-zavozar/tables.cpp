#include "store/initializers.h"

#include "archive/archive_tables.h"
#include "replies/assistance/assistance.h"
#include "replies/conversation_counts/conversation_counts.h"
#include "replies/faces/faces.h"
#include "replies/reply_outbox/reply_outbox.h"
#include "assistant/artifacts/artifact_tables.h"
#include "replies/auto_reply/auto_reply_store.h"
#include "calendar/birthday_drafts/birthday_drafts.h"
#include "calendar/calendar/calendar_windows.h"
#include "sources/communication/signal_events.h"
#include "people/contacts/contact_mirror.h"
#include "calendar/event_history/event_history.h"
#include "sources/instagram/direct_messages.h"
#include "sources/instagram/plans.h"
#include "sources/instagram/saved_items.h"
#include "people/instagram_links/instagram_links.h"
#include "sources/interaction_outbox/interaction_outbox.h"
#include "calendar/invitations/invitations.h"
#include "sources/linkedin/linkedin.h"
#include "local/local_turns.h"
#include "sources/message_archive/message_archive.h"
#include "replies/message_outbox/message_ledger.h"
#include "offline_edits/offline_edits.h"
#include "assistant/overnight/overnight.h"
#include "people/peer_links/peer_links.h"
#include "sources/photo_index/photo_index_tables.h"
#include "sources/photos/photo_tables.h"
#include "sources/social_mirror/keyed_state.h"
#include "people/source_avatars/source_avatars.h"
#include "sources/source_ingestion/source_ingestion.h"
#include "sources/source_snapshots/source_snapshots.h"
#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"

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
      {"initialize_contacts", initialize_contacts},
      {"initialize_communication", communication::initialize_communication},
      {"initialize_source_snapshots", source_snapshots::initialize_source_snapshots},
      {"initialize_source_ingestion", source_ingestion::initialize_source_ingestion},
      {"initialize_message_outbox", initialize_message_outbox},
      {"initialize_interaction_outbox", initialize_interaction_outbox},
      {"initialize_reply_outbox", reply_outbox::initialize_reply_outbox},
      {"initialize_auto_reply", auto_reply::initialize_auto_reply},
      {"initialize_message_archive", initialize_message_archive},
      {"initialize_invitations", initialize_invitations},
      {"initialize_calendar", initialize_calendar},
      {"initialize_artifacts", initialize_artifacts},
  });
}

Result<void> initialize_features(Replica& replica) {
  // One transaction around every initialiser: on an up-to-date store their
  // checks then read the store under one read lock instead of taking and
  // dropping it for each statement, and a store brought up to date gets all
  // of its changes or none. The schema is read once for all of them.
  auto tx = begin_deferred(replica.db());
  if (!tx) return std::unexpected(tx.error());
  auto names = SchemaNames::read(replica.db());
  if (!names) return std::unexpected(names.error());
  struct NamesInUse {
    Replica& replica;
    ~NamesInUse() { replica.set_schema_names(nullptr); }
  } in_use{replica};
  replica.set_schema_names(&*names);
  if (auto r = create_schema(replica,
                             "CREATE TABLE IF NOT EXISTS schema_stamp(id INTEGER PRIMARY KEY CHECK(id=1),"
                             "stamp INTEGER NOT NULL);");
      !r) {
    return r;
  }
  auto stamp = single_int(replica.db(), "SELECT coalesce((SELECT stamp FROM schema_stamp WHERE id=1),0)");
  if (!stamp) return std::unexpected(stamp.error());
  replica.set_schema_stamped(*stamp == kSchemaStamp);
  auto done = run_slots(replica, {
      {"initialize_local", initialize_local},
      {"initialize_photos", initialize_photos},
      {"initialize_photo_index", initialize_photo_index},
      {"initialize_event_history", initialize_event_history},
      {"initialize_instagram_plans", instagram_plans::initialize_instagram_plans},
      {"initialize_instagram_links", initialize_instagram_links},
      {"initialize_peer_links", initialize_peer_links},
      {"initialize_linkedin", linkedin::initialize_linkedin},
      {"initialize_instagram_saves", instagram_saves::initialize_instagram_saves},
      {"initialize_social_mirror", keyed_state::initialize_social_mirror},
      {"initialize_instagram_relationships", keyed_state::initialize_instagram_relationships},
      {"initialize_instagram_messages", instagram_messages::initialize_instagram_messages},
      {"initialize_birthday_drafts", birthday_drafts::initialize_birthday_drafts},
      {"initialize_offline_edits", initialize_offline_edits},
      {"initialize_overnight", initialize_overnight},
      {"initialize_source_avatars", source_avatars::initialize_source_avatars},
      {"initialize_public_face", faces::initialize_public_face},
      {"initialize_clone_faces", faces::initialize_clone_faces},
      {"initialize_face_activity", faces::initialize_face_activity},
      {"initialize_face_queue", faces::initialize_face_queue},
      {"initialize_assistance", initialize_assistance},
      {"initialize_conversation_counts", initialize_conversation_counts},
  });
  if (!done) return done;
  if (!replica.schema_stamped()) {
    if (auto r = execute(replica.db(), "INSERT OR REPLACE INTO schema_stamp(id,stamp) VALUES(1,?1)",
                         static_cast<std::int64_t>(kSchemaStamp));
        !r) {
      return r;
    }
    replica.set_schema_stamped(true);
  }
  return commit(*tx);
}

}  // namespace ostrel::worker
