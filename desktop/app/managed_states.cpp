#include "desktop/app/managed_states.h"

namespace ostrel::app {

void register_states(StateRegistry& r, Executor e) {
  r.add<app_update::UpdateState>();
  r.add<ostrel_account::AccountState>(e);
  r.add<shared_web::SharedWebState>(e);
  r.add<deep_links::DeepLinkState>();
  r.add<permission_connect::PermissionConnectState>();
  r.add<ostrel_data::DataState>(e);
  r.add<ostrel_contacts::ContactsState>(e);
  r.add<recent_interactions::RecentState>();
  r.add<message_actions::MessageState>(e);
  r.add<source_access::SourceAccess>();
  r.add<interaction_sync::InteractionSyncState>();
  r.add<message_archive::MessageArchiveState>(e);
  r.add<reply_drafts::ReplyDraftState>(e);
  r.add<auto_reply::AutoReplyState>(e);
  r.add<face_queue::FaceQueueState>(e);
  r.add<overnight::OvernightState>();
  r.add<ai_usage::AiUsageState>();
  r.add<chat_context::HistorySummaries>(e);
  r.add<runtime_install::InstallLock>(e);
  r.add<signal::SignalState>(e);
  r.add<telegram::TelegramState>(e);
  r.add<linkedin::LinkedInState>(e);
  r.add<ostrel_calendar::CalendarState>(e);
  r.add<ostrel_events::EventHistoryState>(e);
  r.add<offline_edits::OfflineEditsState>(e);
  r.add<ostrel_agent::AgentState>(e);
  r.add<linear::LinearState>(e);
  r.add<browser_tools::BrowserApprovals>(e);
  r.add<ostrel_agent::AcpSessions>(e);
  r.add<ostrel_agent::HostedConnectors>(e);
  r.add<local_store::LocalStoreState>(e);
  r.add<instagram::InstagramState>(e);
  r.add<instagram_links::LinkSyncState>(e);
  r.add<contact_links::PeerLinkState>(e);
  r.add<instagram_scan::ScanState>();
  r.add<social_mirror::SocialMirrorState>(e);
  r.add<instagram_relationships_sync::RelationshipSyncState>(e);
  r.add<photos::PhotosState>(e);
  r.add<source_avatars::SourceAvatarState>(e);
  r.add<whatsapp_helper::WhatsAppHelperState>();
  r.add<telegram_helper::TelegramHelperState>();
  r.add<ostrel_messages::OstrelMessagesState>(e);
  r.add<computer_input::ComputerInputState>();
}

}  // namespace ostrel::app
