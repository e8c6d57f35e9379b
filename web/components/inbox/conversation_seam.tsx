"use client";

// Where the Inbox meets the readers: the view of an opened iMessage,
// WhatsApp or Instagram conversation and the iMessage revision watch come through this
// slot, so the list never depends on how a reader is built.

import type { ComponentType, ReactNode } from "react";
import type { ReplyItem, ReplySettings } from "@/components/replies/replies_owed";
import type { InstagramMatcherData } from "@/components/people/contact_matches";

export interface OpenedConversationProps {
  owner: string;
  app: "messages" | "whatsapp" | "instagram";
  peer: string;
  // The Instagram user name of the peer and what the list's Instagram
  // matcher knows (Instagram rows only).
  username?: string;
  instagramKnown?: InstagramMatcherData | null;
  name: string;
  personId?: string;
  photo?: string;
  // The app's own picture of the peer from the avatar store, when it has one.
  appPhoto?: string | null;
  service?: string;
  reply: ReplyItem | null;
  settings: ReplySettings | null;
  waitingSince?: number;
  tabs: ReactNode;
  onBack(): void;
}

export const conversationSlot: {
  View: ComponentType<OpenedConversationProps> | null;
  // Calls `onChange` when the iMessage revision changes (and on focus).
  useRevision(active: boolean, owner: string | null, onChange: () => void): void;
} = {
  View: null,
  useRevision: () => undefined,
};
