#include "desktop/app/command_list.h"

namespace ostrel::app {

std::string_view area_name(Area area) {
  switch (area) {
    case Area::Startup: return "Ostrel";
    case Area::LocalStore: return "The local store";
    case Area::Account: return "Ostrel account sign-in";
    case Area::Shell: return "The desktop shell";
    case Area::LocalReaders: return "Reading Messages and WhatsApp on this computer";
    case Area::InstagramBridge: return "Instagram";
    case Area::InstagramScans: return "Instagram scans";
    case Area::InstagramMirror: return "The Instagram mirror";
    case Area::InteractionSync: return "Interaction sync";
    case Area::People: return "People lookup";
    case Area::ContactLinks: return "Contact links";
    case Area::MessageArchive: return "The message archive";
    case Area::WhatsAppHelper: return "The WhatsApp helper";
    case Area::Telegram: return "Telegram";
    case Area::Signal: return "Signal";
    case Area::SourceAvatars: return "Source photos";
    case Area::AgentRuntimes: return "Agent runtime setup";
    case Area::AgentTurns: return "The agent";
    case Area::AgentTools: return "Agent tools";
    case Area::Calendar: return "The calendar";
    case Area::CalendarTools: return "Calendar requests";
    case Area::ReplyDrafting: return "Reply drafting";
    case Area::MessageActions: return "Message sending";
    case Area::AutoReply: return "Auto-reply";
    case Area::PersonaFaces: return "Persona faces";
    case Area::Overnight: return "Overnight runs";
    case Area::Photos: return "Photos";
    case Area::LinkedIn: return "LinkedIn import";
    case Area::PeerMessaging: return "Ostrel Messages";
    case Area::AiUsage: return "AI usage";
    case Area::LocalAssistant: return "The local assistant";
    case Area::QuickAsk: return "Quick Ask";
  }
  return "This feature";
}

namespace {

using enum Area;
constexpr Execution S = Execution::Sync;
constexpr Execution A = Execution::Async;

constexpr CommandSpec kCommands[] = {
    // Ostrel
    {"discover_agent_runtimes", Startup, A, ""},
    {"greet", Startup, S, "name:text"},
    {"ostrel_local_models", Startup, A, "endpoint:text?"},
    // The local store
    {"desktop_archive_rows", LocalStore, A, "expectedOwner:text collection:text offset:uint64"},
    {"desktop_archive_status", LocalStore, A, "expectedOwner:text"},
    {"desktop_find_records", LocalStore, A, "expectedOwner:text kind:text query:text"},
    {"desktop_saved_actions", LocalStore, A, "expectedOwner:text"},
    {"discard_offline_edit", LocalStore, A, "expectedOwner:text id:text"},
    {"execute_desktop_action", LocalStore, A, "expectedOwner:text operation:text"},
    {"list_offline_edits", LocalStore, A, "expectedOwner:text kind:text? record:text?"},
    {"prepare_desktop_action", LocalStore, A, "expectedOwner:text tool:text args:json"},
    {"queue_offline_edit", LocalStore, A, "expectedOwner:text kind:text record:text base:json changes:json"},
    {"resolve_offline_edit", LocalStore, A, "expectedOwner:text id:text choices:json"},
    {"retry_offline_edit", LocalStore, A, "expectedOwner:text id:text"},
    {"sync_desktop_archive", LocalStore, A, "expectedOwner:text"},
    {"sync_offline_edits", LocalStore, A, "expectedOwner:text"},
    // Ostrel account sign-in
    {"cancel_ostrel_sign_in", Account, S, ""},
    {"cloud_integrations_status", Account, A, ""},
    {"connect_ostrel_account", Account, A, "provider:text?"},
    {"connect_ostrel_permission", Account, A, "kind:text expectedOwner:text requestId:text?"},
    {"contacts_set_access", Account, A, "accessMode:text request:flag?"},
    {"disconnect_gmail_chat", Account, A, "expectedOwner:text"},
    {"disconnect_ostrel_account", Account, A, ""},
    {"fetch_ostrel_life_context", Account, A, ""},
    {"fetch_ostrel_profile_avatar", Account, A, "expectedOwner:text"},
    {"load_cached_ostrel_life_context", Account, A, "expectedOwner:text"},
    {"open_ostrel_page", Account, S, "page:text integration:text?"},
    {"open_ostrel_settings", Account, S, "section:text"},
    {"ostrel_account_service", Account, S, ""},
    {"ostrel_account_status", Account, A, ""},
    {"ostrel_agent_name", Account, A, "expectedOwner:text update:json?"},
    {"ostrel_chat_preferences", Account, A, "expectedOwner:text update:json?"},
    {"ostrel_permission_status", Account, A, "expectedOwner:text"},
    {"sign_in_ostrel_password", Account, A, "identifier:text password:text"},
    {"unlock_ostrel_account", Account, A, ""},
    // This desktop feature
    {"app_update_install", Shell, A, "version:text"},
    {"app_update_status", Shell, S, ""},
    {"check_full_disk_access", Shell, S, ""},
    {"open_full_disk_access_settings", Shell, S, ""},
    {"open_linkedin_browser", Shell, A, "expectedOwner:text url:text?"},
    {"open_ostrel_link", Shell, S, "url:text"},
    {"read_local_app_stub", Shell, S, "app:text accessMode:text"},
    {"set_shared_web", Shell, A, "expectedOwner:text page:text target:text? visible:flag bounds:{x:number,y:number,width:number,height:number}?"},
    {"shared_web_action", Shell, A, "expectedOwner:text action:text"},
    {"take_ostrel_link", Shell, S, ""},
    {"whatsapp_web_accounts", Shell, A, "expectedOwner:text action:word(list|add|open|close|forget) id:uuid? name:text?"},
    // Reading Messages and WhatsApp on this computer
    {"imessage_local_attachment", LocalReaders, A, "expectedOwner:text peer:text id:text"},
    {"imessage_local_chats", LocalReaders, A, "expectedOwner:text"},
    {"imessage_local_conversation", LocalReaders, A, "expectedOwner:text peer:text"},
    {"imessage_local_revision", LocalReaders, A, "expectedOwner:text"},
    {"imessage_local_search", LocalReaders, A, "expectedOwner:text query:text"},
    {"whatsapp_local_avatar", LocalReaders, A, "expectedOwner:text peer:text"},
    {"whatsapp_local_chats", LocalReaders, A, "expectedOwner:text"},
    {"whatsapp_local_conversation", LocalReaders, A, "expectedOwner:text peer:text"},
    {"whatsapp_local_media_thumbnail", LocalReaders, A, "expectedOwner:text peer:text id:text"},
    {"whatsapp_local_search", LocalReaders, A, "expectedOwner:text query:text"},
    // Instagram
    {"instagram_image", InstagramBridge, A, "url:text expectedOwner:text? purpose:text?"},
    {"instagram_operation", InstagramBridge, A, "action:text handle:text? threadId:text? mediaId:text? cursor:text? expectedOwner:text? automatic:flag? list:text?"},
    {"instagram_plans", InstagramBridge, A, "expectedOwner:text instagramAccount:text operation:text id:text? plan:json?"},
    {"instagram_send_set", InstagramBridge, A, "expectedOwner:text enabled:flag"},
    {"instagram_send_status", InstagramBridge, A, "expectedOwner:text"},
    {"instagram_setup", InstagramBridge, A, ""},
    {"instagram_sign_in", InstagramBridge, A, "expectedOwner:text username:text"},
    {"instagram_video", InstagramBridge, A, "expectedOwner:text url:text expiresAt:text"},
    // Instagram scans
    {"instagram_dm_media", InstagramScans, A, "expectedOwner:text url:text kind:text"},
    {"instagram_inbox_saved", InstagramScans, A, "expectedOwner:text"},
    {"instagram_inbox_view_status", InstagramScans, A, "expectedOwner:text"},
    {"instagram_interaction_sync_now", InstagramScans, A, "expectedOwner:text"},
    {"instagram_interaction_sync_set", InstagramScans, A, "expectedOwner:text enabled:flag"},
    {"instagram_saved_items", InstagramScans, A, "expectedOwner:text personId:text? offset:uint64"},
    {"instagram_saved_media", InstagramScans, A, "expectedOwner:text id:text asset:uint64"},
    {"instagram_scan_now", InstagramScans, A, "expectedOwner:text overrideBackoff:flag?"},
    {"instagram_scan_pause", InstagramScans, A, "expectedOwner:text paused:flag"},
    {"instagram_thread_saved", InstagramScans, A, "expectedOwner:text peer:text"},
    {"save_instagram_item", InstagramScans, A, "expectedOwner:text sourceId:text personId:text"},
    // The Instagram mirror
    {"instagram_relationships_sync_set", InstagramMirror, A, "expectedOwner:text enabled:flag"},
    {"instagram_relationships_sync_status", InstagramMirror, A, "expectedOwner:text"},
    {"social_mirror_disable", InstagramMirror, A, "expectedOwner:text"},
    {"social_mirror_enable", InstagramMirror, A, "expectedOwner:text collector:text"},
    {"social_mirror_status", InstagramMirror, A, "expectedOwner:text"},
    // Interaction sync
    {"control_recent_ingestion", InteractionSync, A, "expectedOwner:text source:text accessMode:text job:text cancel:flag"},
    {"interaction_sync_configure", InteractionSync, S, "source:text accessMode:text enabled:flag"},
    {"interaction_sync_now", InteractionSync, S, "expectedOwner:text"},
    {"interaction_sync_status", InteractionSync, A, "expectedOwner:text"},
    {"recent_local_interactions", InteractionSync, A, "expectedOwner:text source:text accessMode:text"},
    {"saved_recent_interactions", InteractionSync, A, "expectedOwner:text source:text accessMode:text"},
    // People lookup
    {"desktop_contacts_status", People, A, "expectedOwner:text"},
    {"open_ostrel_contact", People, S, "personId:text"},
    {"read_desktop_contact", People, A, "expectedOwner:text personId:text allowCached:flag?"},
    {"read_desktop_contact_matches", People, A, "expectedOwner:text kind:text keys:[text] instagramIds:[text]"},
    {"read_desktop_contacts", People, A, "expectedOwner:text query:text offset:uint64 instagramOnly:flag? instagramUsername:text? includeAvatars:flag?"},
    {"refresh_desktop_contact", People, A, "expectedOwner:text personId:text"},
    {"sync_desktop_contacts", People, A, "expectedOwner:text"},
    // Contact links
    {"contact_add_handle", ContactLinks, A, "expectedOwner:text personId:text source:text peer:text replace:flag?"},
    {"contact_conversations", ContactLinks, A, "expectedOwner:text personId:text accessModes:json"},
    {"instagram_contact_link", ContactLinks, A, "expectedOwner:text instagramId:text operation:text personId:text?"},
    {"peer_contact_link", ContactLinks, A, "expectedOwner:text source:text peer:text"},
    {"sync_instagram_contact_link", ContactLinks, A, "expectedOwner:text instagramId:text username:text operation:text personId:text?"},
    {"sync_peer_contact_link", ContactLinks, A, "expectedOwner:text source:text peer:text operation:text personId:text?"},
    // The message archive
    {"message_archive_configure", MessageArchive, A, "expectedOwner:text source:text enabled:flag"},
    {"message_archive_status", MessageArchive, A, "expectedOwner:text"},
    {"message_archive_sync_now", MessageArchive, A, "expectedOwner:text"},
    // The WhatsApp helper
    {"whatsapp_helper_cancel_pair", WhatsAppHelper, A, "expectedOwner:text"},
    {"whatsapp_helper_confirm_identity", WhatsAppHelper, A, "expectedOwner:text peer:text"},
    {"whatsapp_helper_pair", WhatsAppHelper, A, "expectedOwner:text"},
    {"whatsapp_helper_set_enabled", WhatsAppHelper, A, "expectedOwner:text enabled:flag"},
    {"whatsapp_helper_set_engine", WhatsAppHelper, A, "expectedOwner:text engine:text"},
    {"whatsapp_helper_set_send", WhatsAppHelper, A, "expectedOwner:text enabled:flag"},
    {"whatsapp_helper_status", WhatsAppHelper, A, "expectedOwner:text"},
    // Telegram
    {"telegram_cancel_import", Telegram, S, ""},
    {"telegram_import_activity", Telegram, A, "expectedOwner:text accessMode:text"},
    {"telegram_live_chats", Telegram, A, "expectedOwner:text"},
    {"telegram_live_clear_credentials", Telegram, A, "expectedOwner:text"},
    {"telegram_live_login_cancel", Telegram, A, "expectedOwner:text"},
    {"telegram_live_login_code", Telegram, A, "expectedOwner:text code:text"},
    {"telegram_live_login_password", Telegram, A, "expectedOwner:text password:text"},
    {"telegram_live_login_phone", Telegram, A, "expectedOwner:text phone:text"},
    {"telegram_live_login_start", Telegram, A, "expectedOwner:text"},
    {"telegram_live_media", Telegram, A, "expectedOwner:text peer:text messageId:text"},
    {"telegram_live_messages", Telegram, A, "expectedOwner:text peer:text before:text?"},
    {"telegram_live_set_credentials", Telegram, A, "expectedOwner:text apiId:int64 apiHash:text"},
    {"telegram_live_set_enabled", Telegram, A, "expectedOwner:text enabled:flag"},
    {"telegram_live_set_send", Telegram, A, "expectedOwner:text enabled:flag"},
    {"telegram_live_sign_out", Telegram, A, "expectedOwner:text"},
    {"telegram_live_status", Telegram, A, "expectedOwner:text"},
    {"telegram_set_access", Telegram, S, "accessMode:text"},
    // Signal
    {"signal_cancel_link", Signal, S, "id:text"},
    {"signal_cancel_operations", Signal, S, ""},
    {"signal_connection_status", Signal, A, "expectedOwner:text accessMode:text"},
    {"signal_link_start", Signal, A, "expectedOwner:text accessMode:text"},
    {"signal_link_status", Signal, A, "expectedOwner:text accessMode:text id:text"},
    {"signal_recent_activity", Signal, A, "expectedOwner:text accessMode:text"},
    {"signal_send_set", Signal, A, "expectedOwner:text enabled:flag"},
    {"signal_send_status", Signal, A, "expectedOwner:text"},
    {"signal_set_access", Signal, S, "accessMode:text"},
    // Source photos
    {"contacts_permission_status", SourceAvatars, S, ""},
    {"open_contacts_privacy_settings", SourceAvatars, S, ""},
    {"source_avatar_use", SourceAvatars, A, "expectedOwner:text personId:text source:text sha256:text? url:text?"},
    {"source_avatars_for_person", SourceAvatars, A, "expectedOwner:text personId:text"},
    {"source_avatars_lookup", SourceAvatars, A, "expectedOwner:text keys:[text]"},
    {"source_avatars_refresh", SourceAvatars, A, "expectedOwner:text force:flag?"},
    {"source_avatars_sync_now", SourceAvatars, A, "expectedOwner:text"},
    {"source_avatars_sync_settings", SourceAvatars, A, "expectedOwner:text sync:flag? linkedInstagram:flag?"},
    // Agent runtime setup
    {"begin_runtime_setup", AgentRuntimes, A, "runtimeId:text"},
    {"install_ostrel_assistant", AgentRuntimes, A, "runtimeId:text"},
    // The agent
    {"cancel_ostrel_permission", AgentTurns, S, "requestId:text expectedOwner:text"},
    {"cancel_ostrel_turn", AgentTurns, A, "runId:text"},
    {"control_ostrel_agent", AgentTurns, A, "expectedOwner:text action:text"},
    {"ostrel_agent_history", AgentTurns, A, "expectedOwner:text"},
    {"ostrel_agent_models", AgentTurns, A, "runtimeId:text"},
    {"ostrel_hosted_connectors", AgentTurns, A, "runtimeId:text refresh:flag?"},
    {"start_ostrel_turn", AgentTurns, A, "expectedOwner:text runtimeId:text question:text images:[json]? sections:[text] history:[[text,text]] acp:flag? computerAccess:flag? projectDirectory:text? webAccess:flag? dataTools:flag? linearTools:flag? hostedConnectors:[text]? pageContext:json? localAppAccess:json? model:text? approvals:text? mode:text? effort:text? localEndpoint:text? autoMode:flag? agentName:text? trustedEdits:flag?"},
    {"steer_ostrel_turn", AgentTurns, A, "expectedOwner:text runId:text steerId:text text:text"},
    // Agent tools
    {"answer_ostrel_permission", AgentTools, A, "expectedOwner:text runId:text requestId:text optionId:text"},
    {"cancel_linear_connection", AgentTools, A, "expectedOwner:text"},
    {"compile_ostrel_artifact", AgentTools, A, "expectedOwner:text source:text"},
    {"connect_linear", AgentTools, A, "expectedOwner:text source:text?"},
    {"disconnect_linear", AgentTools, A, "expectedOwner:text"},
    {"discover_linear", AgentTools, A, "expectedOwner:text"},
    {"fetch_mercury_balance", AgentTools, A, "apiKey:text?"},
    {"fetch_mercury_transactions", AgentTools, A, "apiKey:text?"},
    {"linear_status", AgentTools, A, "expectedOwner:text"},
    {"mercury_api_key", AgentTools, A, "action:word(status|set|remove) apiKey:text?"},
    {"ostrel_artifacts", AgentTools, A, "expectedOwner:text operation:text args:json?"},
    {"ostrel_web_tools_status", AgentTools, S, ""},
    {"undo_trusted_ostrel_edit", AgentTools, A, "expectedOwner:text operation:text"},
    // The calendar
    {"birthday_channels", Calendar, A, "expectedOwner:text personIds:[text]"},
    {"birthday_contacts", Calendar, A, "expectedOwner:text"},
    {"birthday_draft_save", Calendar, A, "expectedOwner:text key:text draft:json?"},
    {"birthday_drafts", Calendar, A, "expectedOwner:text"},
    {"mission_options", Calendar, A, "expectedOwner:text minutes:uint32? days:uint32?"},
    {"mission_start", Calendar, A, "expectedOwner:text personId:text name:text? peer:text threadId:text kind:text minutes:uint32? days:uint32? eventId:text?"},
    {"ostrel_timeline", Calendar, A, "expectedOwner:text end:text? days:uint32?"},
    {"read_desktop_calendar", Calendar, A, "expectedOwner:text from:text to:text"},
    {"read_desktop_events", Calendar, A, "expectedOwner:text query:text offset:uint64 from:text? to:text?"},
    {"sync_desktop_calendar", Calendar, A, "expectedOwner:text from:text to:text"},
    {"sync_desktop_events", Calendar, A, "expectedOwner:text"},
    // Calendar requests
    {"desktop_calendar_request", CalendarTools, A, "expectedOwner:text operation:text retry:flag"},
    // Reply drafting
    {"auto_reply_send_now", ReplyDrafting, A, "expectedOwner:text id:text"},
    {"desktop_calendar_action", ReplyDrafting, A, "expectedOwner:text eventId:text"},
    {"draft_birthday_message", ReplyDrafting, A, "expectedOwner:text personId:text days:uint32 age:uint32? source:text? peer:text? runtimeId:text model:text? localEndpoint:text? intent:text? currentDraft:text? instruction:text? background:flag?"},
    {"draft_reply_suggestion", ReplyDrafting, A, "expectedOwner:text source:text peer:text runtimeId:text model:text? localEndpoint:text? intent:text? currentDraft:text? instruction:text? background:flag?"},
    {"open_reply_app", ReplyDrafting, A, "expectedOwner:text source:text peer:text"},
    {"practice_character", ReplyDrafting, A, "expectedOwner:text characterId:text conversation:[{mine:flag,text:text}] runtimeId:text model:text? localEndpoint:text?"},
    {"practice_characters", ReplyDrafting, A, "expectedOwner:text"},
    {"practice_clear", ReplyDrafting, A, "expectedOwner:text"},
    {"practice_export", ReplyDrafting, A, "expectedOwner:text"},
    {"practice_ostrel", ReplyDrafting, A, "expectedOwner:text characterId:text conversation:[{mine:flag,text:text}] runtimeId:text model:text? localEndpoint:text?"},
    {"practice_save", ReplyDrafting, A, "expectedOwner:text characterId:text text:text ostrel:text?"},
    {"reply_dismiss", ReplyDrafting, A, "expectedOwner:text threadId:text"},
    {"reply_draft_cancel", ReplyDrafting, S, ""},
    {"reply_hide_peer", ReplyDrafting, A, "expectedOwner:text source:text peer:text threadIds:[text]"},
    {"reply_nudge_check", ReplyDrafting, A, "expectedOwner:text"},
    {"reply_owed_list", ReplyDrafting, A, "expectedOwner:text"},
    {"reply_save_draft", ReplyDrafting, A, "expectedOwner:text source:text peer:text draft:text summary:text? draftOrigin:text?"},
    {"reply_settings", ReplyDrafting, A, "expectedOwner:text draftSync:flag? autoDraft:flag? dailyNudge:flag?"},
    {"reply_snooze", ReplyDrafting, A, "expectedOwner:text threadId:text until:int64?"},
    {"reply_unhide_peer", ReplyDrafting, A, "expectedOwner:text key:text"},
    {"who_is_this_suggest", ReplyDrafting, A, "expectedOwner:text source:text peer:text runtimeId:text model:text? localEndpoint:text? candidates:[{id:text,name:text,relationship:text?}]"},
    // Message sending
    {"confirm_local_message", MessageActions, A, "expectedOwner:text id:text"},
    {"local_message_history", MessageActions, A, "expectedOwner:text source:text"},
    {"local_message_thread", MessageActions, A, "expectedOwner:text source:text peer:text"},
    {"messaging_set_access", MessageActions, S, "source:text accessMode:text"},
    {"ostrel_inbox_feed", MessageActions, A, "expectedOwner:text"},
    {"prepare_local_message", MessageActions, A, "expectedOwner:text source:text peer:text text:text draftOrigin:text?"},
    // Auto-reply
    {"auto_reply_cancel", AutoReply, A, "expectedOwner:text id:text"},
    {"auto_reply_configure", AutoReply, A, "expectedOwner:text enabled:flag? delayMinutes:int64? dailyCap:int64? quietStart:int64? quietEnd:int64? signature:flag?"},
    {"auto_reply_edit", AutoReply, A, "expectedOwner:text id:text text:text"},
    {"auto_reply_pause", AutoReply, S, "paused:flag"},
    {"auto_reply_set_person", AutoReply, A, "expectedOwner:text personId:text name:text? allowed:flag"},
    {"auto_reply_shadow_feedback", AutoReply, A, "expectedOwner:text id:text wrong:flag? voice:int64?"},
    {"auto_reply_shadow_person", AutoReply, A, "expectedOwner:text personId:text threadId:text peer:text name:text? enabled:flag"},
    {"auto_reply_status", AutoReply, A, "expectedOwner:text"},
    {"auto_reply_tick", AutoReply, A, "expectedOwner:text runtimeId:text model:text? localEndpoint:text?"},
    {"clone_face_digest", AutoReply, A, "expectedOwner:text days:uint32?"},
    {"conversation_counts", AutoReply, A, "expectedOwner:text days:uint32?"},
    {"conversation_wrong_send", AutoReply, A, "expectedOwner:text messageId:text reported:flag"},
    {"mission_cancel", AutoReply, A, "expectedOwner:text id:text"},
    // Persona faces
    {"clone_face_configure", PersonaFaces, A, "expectedOwner:text face:text operation:text args:json"},
    {"clone_face_draft", PersonaFaces, A, "expectedOwner:text face:text peer:text revision:int64 runtimeId:text model:text? localEndpoint:text? background:flag?"},
    {"clone_face_pending", PersonaFaces, A, "expectedOwner:text"},
    {"clone_face_prepare", PersonaFaces, A, "expectedOwner:text face:text peer:text revision:int64 text:text contextHash:text draftId:text?"},
    {"clone_face_queued_draft", PersonaFaces, A, "expectedOwner:text face:text peer:text revision:int64"},
    {"clone_face_tick", PersonaFaces, A, "expectedOwner:text runtimeId:text model:text? localEndpoint:text?"},
    {"clone_face_wrap", PersonaFaces, A, "expectedOwner:text face:text threadId:text wrapped:flag"},
    {"public_face_configure", PersonaFaces, A, "expectedOwner:text operation:text args:json"},
    {"public_face_draft", PersonaFaces, A, "expectedOwner:text peer:text revision:int64 runtimeId:text model:text? localEndpoint:text? background:flag?"},
    {"public_face_prepare", PersonaFaces, A, "expectedOwner:text peer:text revision:int64 text:text draftId:text?"},
    // Overnight runs
    {"overnight_cancel", Overnight, S, ""},
    {"overnight_card", Overnight, A, "expectedOwner:text day:text card:text state:text"},
    {"overnight_digest", Overnight, A, "expectedOwner:text day:text?"},
    {"overnight_page_ready", Overnight, A, "expectedOwner:text photos:flag"},
    {"overnight_reset_cursors", Overnight, A, "expectedOwner:text"},
    {"overnight_run_now", Overnight, A, "expectedOwner:text"},
    {"overnight_save_settings", Overnight, A, "expectedOwner:text update:json"},
    {"overnight_set_wake", Overnight, A, "expectedOwner:text enabled:flag"},
    {"overnight_status", Overnight, A, "expectedOwner:text"},
    // Photos
    {"photo_index_operation", Photos, A, "operation:text accessMode:text text:text? filter:json? offset:uint64?"},
    {"photos_operation", Photos, A, "operation:text offset:uint64? accessMode:text assetId:text? target:uint32? filter:json?"},
    // LinkedIn import
    {"linkedin_contact_messages", LinkedIn, A, "expectedOwner:text personId:text"},
    {"linkedin_export_import", LinkedIn, A, "expectedOwner:text token:text includeMessages:flag useNameMatches:flag"},
    {"linkedin_export_preview", LinkedIn, A, "expectedOwner:text choose:text"},
    {"linkedin_import_cancel", LinkedIn, A, ""},
    {"linkedin_import_discard", LinkedIn, A, ""},
    {"linkedin_profile_match", LinkedIn, A, "expectedOwner:text profile:text name:text"},
    {"linkedin_save_profile", LinkedIn, A, "expectedOwner:text fields:json personId:text?"},
    {"linkedin_status", LinkedIn, A, "expectedOwner:text"},
    // Ostrel Messages
    {"ostrel_messages_acknowledge_identity", PeerMessaging, A, "expectedOwner:text peerHandle:text"},
    {"ostrel_messages_conversations", PeerMessaging, A, "expectedOwner:text"},
    {"ostrel_messages_mark_seen", PeerMessaging, A, "expectedOwner:text peerHandle:text"},
    {"ostrel_messages_needs_you", PeerMessaging, A, "expectedOwner:text"},
    {"ostrel_messages_request_action", PeerMessaging, A, "expectedOwner:text peerHandle:text action:text report:flag?"},
    {"ostrel_messages_resend", PeerMessaging, A, "expectedOwner:text peerHandle:text messageId:text"},
    {"ostrel_messages_resolve", PeerMessaging, A, "expectedOwner:text itemId:uint64 option:uint64"},
    {"ostrel_messages_send", PeerMessaging, A, "expectedOwner:text peerHandle:text text:text"},
    {"ostrel_messages_set_agent_mode", PeerMessaging, A, "expectedOwner:text peerHandle:text mode:text"},
    {"ostrel_messages_set_busy", PeerMessaging, A, "expectedOwner:text fromMs:uint64 toMs:uint64 busy:[[uint64,uint64]]"},
    {"ostrel_messages_setup", PeerMessaging, A, "expectedOwner:text handle:text relayUrl:text"},
    {"ostrel_messages_status", PeerMessaging, A, "expectedOwner:text"},
    {"ostrel_messages_thread", PeerMessaging, A, "expectedOwner:text peerHandle:text"},
    // AI usage
    {"ostrel_ai_failover_order", AiUsage, A, "order:[text]"},
    {"ostrel_ai_failover_plan", AiUsage, A, "request:json errorText:text?"},
    {"ostrel_ai_failover_record", AiUsage, A, "from:text to:text reason:text"},
    {"ostrel_ai_failover_succeeded", AiUsage, A, "runtime:text"},
    {"ostrel_ai_usage", AiUsage, A, "days:int64? refreshNow:flag?"},
    {"ostrel_ai_usage_check", AiUsage, A, "runtime:text"},
    {"ostrel_ai_usage_sync", AiUsage, A, "expectedOwner:text"},
    // The local assistant
    {"add_calendar_event", LocalAssistant, S, "title:text description:text? location:text? startTime:text endTime:text allDay:flag? category:text priority:text? isGoal:flag recurrence:text? reminderMinutes:int32?"},
    {"ask_ai", LocalAssistant, A, "prompt:text sessionId:text workspaceRoot:text model:text?"},
    {"ask_ai_agent", LocalAssistant, A, "prompt:text sessionId:text workspaceRoot:text"},
    {"create_agent", LocalAssistant, A, "name:text role:text model:text systemPrompt:text ragEnabled:flag"},
    {"create_chat_session", LocalAssistant, S, "id:text title:text"},
    {"delete_agent", LocalAssistant, A, "id:text"},
    {"delete_calendar_event", LocalAssistant, S, "id:int32"},
    {"delete_chat_session", LocalAssistant, S, "sessionId:text"},
    {"get_analytics_overview", LocalAssistant, S, ""},
    {"get_calendar_events", LocalAssistant, S, ""},
    {"get_chat_messages", LocalAssistant, S, "sessionId:text"},
    {"get_dashboard_stats", LocalAssistant, S, ""},
    {"get_events_in_range", LocalAssistant, S, "startDate:text endDate:text"},
    {"get_file_tree", LocalAssistant, A, "path:text"},
    {"get_indexable_extensions", LocalAssistant, S, ""},
    {"get_recent_events", LocalAssistant, S, "limit:int32"},
    {"get_upcoming_events", LocalAssistant, S, "limit:int32"},
    {"index_project", LocalAssistant, A, "path:text"},
    {"init_vector_db", LocalAssistant, A, ""},
    {"list_agents", LocalAssistant, A, ""},
    {"list_chat_sessions", LocalAssistant, S, ""},
    {"list_compliance_items", LocalAssistant, S, ""},
    {"list_ledger", LocalAssistant, S, ""},
    {"list_legal_documents", LocalAssistant, S, ""},
    {"list_ollama_models", LocalAssistant, A, ""},
    {"log_event", LocalAssistant, S, "eventType:text metadata:json?"},
    {"prune_old_events", LocalAssistant, S, "daysToKeep:int32"},
    {"read_file_content", LocalAssistant, A, "path:text"},
    {"read_image_base64", LocalAssistant, A, "path:text"},
    {"remove_indexed_folder", LocalAssistant, A, "path:text"},
    {"run_agent_mission", LocalAssistant, A, "agentId:text missionPrompt:text workspaceRoot:text"},
    {"save_chat_message", LocalAssistant, S, "sessionId:text role:text content:text"},
    {"save_file_content", LocalAssistant, A, "path:text content:text"},
    {"search_calendar_events", LocalAssistant, S, "query:text"},
    {"search_codebase", LocalAssistant, A, "query:text filterPaths:[text]?"},
    {"update_agent_status", LocalAssistant, A, "id:text status:text lastTask:text?"},
    {"update_calendar_event", LocalAssistant, S, "id:int32 title:text description:text? location:text? startTime:text endTime:text allDay:flag? category:text priority:text? isGoal:flag recurrence:text? reminderMinutes:int32?"},
    {"update_chat_title", LocalAssistant, S, "sessionId:text title:text"},
    {"update_compliance_status", LocalAssistant, S, "id:int32 status:text"},
    // Quick Ask
    {"computer_input_configure", QuickAsk, A, "expectedOwner:text quickAsk:flag shortcut:text ostrelIt:flag trigger:text modifier:text ostrelItShortcut:text runtimeId:text model:text? writingSamples:flag"},
    {"computer_input_request", QuickAsk, A, "kind:text"},
    {"computer_input_status", QuickAsk, A, ""},
    {"quick_ask_cancel", QuickAsk, A, "requestId:text"},
    {"quick_ask_hide", QuickAsk, A, ""},
    {"quick_ask_open_ostrel", QuickAsk, A, ""},
    {"quick_ask_ostrel_it", QuickAsk, A, ""},
    {"quick_ask_report", QuickAsk, A, "requestId:text state:text runId:text? message:text?"},
    {"quick_ask_submit", QuickAsk, A, "text:text"},
};

}  // namespace

std::span<const CommandSpec> command_list() { return kCommands; }

}  // namespace ostrel::app
