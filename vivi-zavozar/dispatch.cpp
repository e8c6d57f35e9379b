#include "dispatch.h"

#include "archive/archive_handlers.h"
#include "replies/assistance/assistance.h"
#include "replies/conversation_counts/conversation_counts.h"
#include "replies/faces/faces.h"
#include "replies/message_outbox/message_ledger.h"
#include "replies/reply_outbox/reply_outbox.h"
#include "assistant/artifacts/artifacts.h"
#include "replies/auto_reply/auto_reply.h"
#include "calendar/birthday_drafts/birthday_drafts.h"
#include "sources/communication/signal_events.h"
#include "life_graph/commands.h"
#include "local/local_handlers.h"
#include "sources/source_ingestion/source_ingestion.h"
#include "sources/source_snapshots/source_snapshots.h"
#include "calendar/calendar/calendar_windows.h"
#include "people/contacts/contact_commands.h"
#include "calendar/event_history/event_history.h"
#include "people/instagram_links/instagram_links.h"
#include "sources/interaction_outbox/interaction_outbox.h"
#include "calendar/invitations/invitations.h"
#include "offline_edits/offline_edits.h"
#include "assistant/overnight/overnight.h"
#include "sources/instagram/direct_messages.h"
#include "sources/instagram/plans.h"
#include "sources/instagram/saved_items.h"
#include "sources/linkedin/linkedin.h"
#include "sources/message_archive/message_archive.h"
#include "people/peer_links/peer_links.h"
#include "sources/social_mirror/keyed_state.h"
#include "people/source_avatars/source_avatars.h"
#include "sources/photo_index/photo_index.h"
#include "sources/photos/photos.h"

namespace ostrel::worker {

const Handlers& handlers() {
  static const Handlers table = [] {
    Handlers h;
    register_life_graph(h);
    register_local_handlers(h);
    register_archive_handlers(h);
    register_source_snapshot_handlers(h);
    register_source_ingestion_handlers(h);
    register_birthday_draft_handlers(h);
    register_communication_handlers(h);
    instagram_messages::register_handlers(h);
    instagram_plans::register_handlers(h);
    keyed_state::register_handlers(h);
    instagram_saves::register_handlers(h);
    linkedin::register_handlers(h);
    source_avatars::register_handlers(h);
    register_contacts_handlers(h);
    register_peer_links_handlers(h);
    register_instagram_links_handlers(h);
    register_event_history_handlers(h);
    register_calendar_handlers(h);
    register_invitations_handlers(h);
    register_interaction_outbox_handlers(h);
    register_offline_edits_handlers(h);
    register_overnight_handlers(h);
    register_artifact_handlers(h);
    register_reply_outbox_handlers(h);
    register_message_outbox_handlers(h);
    register_assistance_handlers(h);
    register_conversation_counts_handlers(h);
    register_message_archive_handlers(h);
    register_auto_reply_handlers(h);
    register_face_handlers(h);
    photos::register_handlers(h);
    photo_index::register_handlers(h);
    return h;
  }();
  return table;
}

}  // namespace ostrel::worker
