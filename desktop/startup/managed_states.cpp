#include "desktop/startup/managed_states.h"

#include "desktop/account/account_state.h"
#include "desktop/account/message_state.h"
#include "desktop/account/source_access.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/agent/hosted_connectors_state.h"
#include "desktop/assistant/agent/history_summaries.h"
#include "desktop/app/overnight_state.h"
#include "desktop/startup/overnight_pipeline_wiring.h"
#include "desktop/startup/overnight_runs_wiring.h"
#include "desktop/sources/telegram/telegram_state.h"
#include "desktop/sources/linkedin/linkedin_state.h"
#include "desktop/sources/message_archive/archive_state.h"
#include "desktop/sources/interaction_sync/interaction_sync_state.h"
#include "desktop/sources/signal/signal_state.h"
#include "desktop/sources/telegram_helper/helper_state.h"
#include "desktop/sources/whatsapp_helper/whatsapp_helper_state.h"
#include "desktop/replies/reply_drafts/reply_draft_state.h"
#include "desktop/sources/instagram_relationships_sync/sync_commands.h"
#include "desktop/sources/instagram_relationships_sync/sync_state.h"
#include "desktop/sources/social_mirror/mirror_run.h"
#include "desktop/sources/photos/photos_state.h"
#include "desktop/peers/ostrel_messages/service.h"
#include "desktop/replies/auto_reply/state.h"
#include "desktop/replies/computer_input/computer_input_state.h"
#include "desktop/replies/face_queue/face_queue_state.h"
#include "desktop/sources/source_avatars/avatar_state.h"
#include "desktop/calendar/ostrel_calendar/calendar_window.h"
#include "desktop/calendar/ostrel_events/event_history.h"
#include "desktop/assistant/browser_tools/browser_approvals.h"
#include "desktop/people/contact_links/peer_link_sync.h"
#include "desktop/people/contact_links/link_checks.h"
#include "desktop/people/instagram_links/instagram_link_sync.h"
#include "desktop/people/ostrel_contacts/contact_sync.h"
#include "desktop/assistant/ostrel_tools/local_areas.h"
#include "desktop/sources/recent_interactions/recent_state.h"
#include "desktop/calendar/calendar_tools/saved_execution.h"
#include "desktop/assistant/ostrel_tools/cloud_rpc.h"
#include "desktop/data/data_state.h"
#include "desktop/data/offline_edits_state.h"
#include "desktop/assistant/linear/linear_state.h"
#include "desktop/local_store/local_store_state.h"
#include "desktop/shell/deep_link_state.h"
#include "desktop/shell/permission_connect.h"
#include "desktop/shell/shared_web_state.h"
#include "desktop/account/account_neighbours.h"
#include "desktop/assistant/runtime_install/install_lock.h"
#include "desktop/assistant/ai_usage/ai_usage_state.h"
#include "desktop/updates/update_state.h"
#include "desktop/sources/instagram/instagram_state.h"
#include "desktop/sources/instagram_dm_activity/activity_read.h"
#include "desktop/sources/instagram_scan/scan_state.h"
#include "desktop/sources/social_mirror/mirror_channel.h"
#include "desktop/sources/social_mirror/mirror_records.h"
#include "desktop/sources/social_mirror/mirror_state.h"

namespace ostrel::app {

void register_states(StateRegistry& r) {
  r.add<app_update::UpdateState>();
  r.add<ostrel_account::AccountState>();
  r.add<shared_web::SharedWebState>();
  r.add<deep_links::DeepLinkState>();
  r.add<permission_connect::PermissionConnectState>();
  r.add<ostrel_data::DataState>();
  r.add<ostrel_contacts::ContactsState>();
  r.add<recent_interactions::RecentState>();
  r.add<message_actions::MessageState>();
  r.add<source_access::SourceAccess>();
  r.add<interaction_sync::InteractionSyncState>();
  r.add<message_archive::MessageArchiveState>();
  r.add<reply_drafts::ReplyDraftState>();
  r.add<auto_reply::AutoReplyState>();
  r.add<face_queue::FaceQueueState>();
  wire_overnight_runs(r.add<overnight::OvernightState>());
  r.add<ai_usage::AiUsageState>();
  r.add<chat_context::HistorySummaries>();
  r.add<runtime_install::InstallLock>();
  r.add<signal::SignalState>();
  r.add<telegram::TelegramState>();
  r.add<linkedin::LinkedInState>().confirm_receipt = contact_links::confirmed_receipt;
  r.add<ostrel_calendar::CalendarState>();
  r.add<ostrel_events::EventHistoryState>();
  r.add<offline_edits::OfflineEditsState>();
  r.add<ostrel_agent::AgentState>();
  r.add<linear::LinearState>();
  r.add<browser_tools::BrowserApprovals>();
  r.add<ostrel_agent::AcpSessions>();
  r.add<ostrel_agent::HostedConnectors>();
  r.add<ostrel_tools::LocalAreas>();
  r.add<local_store::LocalStoreState>();
  r.add<instagram::InstagramState>();
  r.add<instagram_links::LinkSyncState>();
  r.add<contact_links::PeerLinkState>();
  r.add<instagram_scan::ScanState>();
  // The mirror and the relationship sync share the social permission: the
  // one that deletes its copy clears it only when the other no longer uses it.
  r.add<social_mirror::SocialMirrorState>().relationship_uses_social =
      [](app::AppHandle app, std::string owner, std::uint64_t generation) -> boost::asio::awaitable<bool> {
    co_return !co_await instagram_relationships_sync::releases_social_grant(std::move(app), std::move(owner), generation);
  };
  r.add<instagram_relationships_sync::RelationshipSyncState>().mirror_uses_social_grant =
      [](app::AppHandle app, std::string owner, std::uint64_t generation) {
        return social_mirror::uses_social_grant(std::move(app), std::move(owner), generation,
                                                social_mirror::Feature::RelationshipSync);
      };
  r.add<photos::PhotosState>();
  r.add<source_avatars::SourceAvatarState>();
  r.add<whatsapp_helper::WhatsAppHelperState>();
  r.add<telegram_helper::TelegramHelperState>();
  r.add<ostrel_messages::OstrelMessagesState>();
  r.add<computer_input::ComputerInputState>();
  fill_pipeline_services(r.add<overnight::pipeline::PipelineServices>());
  r.add<ostrel_account::AccountNeighbours>().social_mirror_endpoint = social_mirror::endpoint;

  // The slots the lower rooms leave to the areas above them.
  auto& data = r.get<ostrel_data::DataState>();
  data.execute_saved_calendar = calendar_tools::execute_saved;
  data.known_tool = ostrel_tools::known_tool;
  auto& sync = r.get<interaction_sync::InteractionSyncState>();
  sync.sync_contacts = ostrel_contacts::sync_desktop_contacts;
  // A source whose access mode changed is read again by the interaction
  // sync without waiting for its next pass.
  auto& wake = sync.wake;
  auto& access = r.get<source_access::SourceAccess>();
  access.on_mode_changed([&wake] { wake.exchange(true); });
  // The message archive and the last-contact lookup restore the owner's
  // Instagram entry from the account folder before they read it.
  access.on_restore_instagram([](const AppHandle& app, const std::string& owner) {
    (void)instagram_dm_activity::ensure_restored(app, owner);
  });
}

}  // namespace ostrel::app
