// The names of the events that the back end sends to the web interface. The
// interface reads again, or updates its state from the payload, when one
// arrives. Payloads about the owner's data carry `owner`, the signed-in
// `sub`, so that a view ignores events of another owner.
#pragma once

namespace ostrel::app::events {

inline constexpr char kAccountChanged[] = "ostrel-account-changed";
inline constexpr char kAgentTurn[] = "ostrel-agent-turn";
inline constexpr char kAssistantInstall[] = "ostrel-assistant-install";
inline constexpr char kAutoReplyChanged[] = "ostrel-auto-reply-changed";
inline constexpr char kAutoReplyReview[] = "ostrel-auto-reply-review";
inline constexpr char kContactsChanged[] = "ostrel-contacts-changed";
inline constexpr char kEventsChanged[] = "ostrel-events-changed";
inline constexpr char kFaceActivity[] = "ostrel-face-activity";
inline constexpr char kInteractionSyncChanged[] = "ostrel-interaction-sync-changed";
inline constexpr char kOstrelIt[] = "ostrel-it";
inline constexpr char kLinkedInImportProgress[] = "ostrel-linkedin-import-progress";
inline constexpr char kLinkedInProfile[] = "ostrel-linkedin-profile";          // to `main`
inline constexpr char kMessageArchiveChanged[] = "ostrel-message-archive-changed";
inline constexpr char kMessagesChanged[] = "ostrel-messages-changed";
inline constexpr char kOfflineEditsChanged[] = "ostrel-offline-edits-changed";
inline constexpr char kOpenLink[] = "ostrel-open-link";                        // to `main`
inline constexpr char kOvernightChanged[] = "ostrel-overnight-changed";
inline constexpr char kPermissionProgress[] = "ostrel-permission-progress";    // to `main`
inline constexpr char kQuickAsk[] = "ostrel-quick-ask";                        // to `main`
inline constexpr char kQuickAskCancel[] = "ostrel-quick-ask-cancel";           // to `main`
inline constexpr char kQuickAskFocus[] = "ostrel-quick-ask-focus";
inline constexpr char kQuickAskStatus[] = "ostrel-quick-ask-status";           // to `quick-ask`
inline constexpr char kSharedWebLoad[] = "ostrel-shared-web-load";             // to `main`
inline constexpr char kSharedWebSession[] = "ostrel-shared-web-session";       // to `main`
inline constexpr char kTelegramHelperChanged[] = "ostrel-telegram-helper-changed";
inline constexpr char kUpdate[] = "ostrel-update";                             // to `main`
inline constexpr char kWhatsAppHelperChanged[] = "ostrel-whatsapp-helper-changed";
inline constexpr char kInstagramScanStatus[] = "instagram-scan-status";
inline constexpr char kLinearConnectionChanged[] = "linear-connection-changed";  // payload: the owner
inline constexpr char kAiStreamChunk[] = "ai-stream-chunk";
inline constexpr char kAiStreamDone[] = "ai-stream-done";
inline constexpr char kAgentToolCall[] = "agent-tool-call";
inline constexpr char kAgentToolResult[] = "agent-tool-result";

}  // namespace ostrel::app::events
