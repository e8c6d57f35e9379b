"use client";

// The readers the Inbox opens a conversation in: the Messages conversation
// view for iMessage, the local conversation panel for WhatsApp, the
// Instagram conversation, and the iMessage revision watch that reloads the
// iMessage rows.

import { invoke } from "@/lib/bridge";
import { communicationKey } from "@/components/replies/replies_owed";
import { effectiveAccessMode, readPermissionSettings } from "@/components/permissions/permission_settings";
import { MessagesConversation } from "@/components/readers/messages_conversation";
import { useRevisionPoll } from "@/components/readers/reader_kit";
import { LocalConversationPanel } from "@/components/recent/local_conversation_panel";
import { conversationSlot, type OpenedConversationProps } from "@/components/inbox/conversation_seam";
import { InstagramConversation } from "@/components/instagram/conversation";

function OpenedConversation(props: OpenedConversationProps) {
  if (props.app === "instagram" && props.username) {
    return (
      <div className="os-conversation-pane">
        {props.tabs}
        <InstagramConversation
          owner={props.owner}
          peer={props.peer}
          username={props.username}
          name={props.name}
          reply={props.reply}
          settings={props.settings}
          known={props.instagramKnown ?? null}
          onBack={props.onBack}
        />
      </div>
    );
  }
  if (props.app === "whatsapp") {
    return (
      <div className="os-conversation-pane os-conversation-fills">
        {props.tabs}
        <LocalConversationPanel
          owner={props.owner}
          source="whatsapp"
          peer={props.peer}
          name={props.name}
          mode={effectiveAccessMode(readPermissionSettings(), "whatsapp")}
          onClose={props.onBack}
          fill
        />
      </div>
    );
  }
  const key = communicationKey(props.peer);
  return (
    <MessagesConversation
      owner={props.owner}
      peer={props.peer}
      chat={null}
      who={{
        key,
        name: props.name !== props.peer ? props.name : null,
        picture: props.photo ?? null,
        linked: Boolean(props.personId),
        matches: props.personId ? 1 : 0,
        displayName: props.name,
        macName: false,
      }}
      picture={props.appPhoto ?? undefined}
      replyItem={props.reply}
      settings={props.settings}
      focusedId={null}
      waitingStart={props.waitingSince}
      tabs={props.tabs}
      onBack={props.onBack}
    />
  );
}

function useIMessageRevision(active: boolean, owner: string | null, onChange: () => void): void {
  useRevisionPoll(
    active && Boolean(owner),
    async () => {
      const answer = await invoke<{ owner?: unknown; revision?: unknown } | null>("imessage_local_revision", { expectedOwner: owner });
      return typeof answer?.revision === "string" ? answer.revision : null;
    },
    onChange,
  );
}

conversationSlot.View = OpenedConversation;
conversationSlot.useRevision = useIMessageRevision;
