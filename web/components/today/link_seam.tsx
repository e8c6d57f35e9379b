"use client";

// Where the home views meet the shared contact-link dialog: a sender is
// linked through this one slot, so the views never depend on how the dialog
// is built.

import type { ComponentType } from "react";
import { invoke } from "@/lib/bridge";
import { PeerContactLinkDialog, savePeerLink, type PeerSource } from "@/components/people/peer_link_dialog";

export interface LinkedContact {
  id: string;
  name: string;
}

export interface LinkDialogProps {
  owner: string;
  source: "messages" | "whatsapp" | "signal" | "telegram";
  peer: string;
  name: string;
  open: boolean;
  initialSearch?: string;
  onOpenChange(open: boolean): void;
  onChanged(person: LinkedContact | null): void;
}

// The shared peer link dialog, opened by the view's own button.
function SharedLinkDialog(props: LinkDialogProps) {
  if (!props.open) return null;
  return (
    <PeerContactLinkDialog
      owner={props.owner}
      source={props.source}
      peer={props.peer}
      name={props.name}
      open={props.open}
      onOpenChange={props.onOpenChange}
      hideTrigger
      initialSearch={props.initialSearch}
      onChanged={props.onChanged}
    />
  );
}

export const linkSlot: { Dialog: ComponentType<LinkDialogProps> } = { Dialog: SharedLinkDialog };

// Saves the link of a sender to a contact, as the link routine does.
export async function linkSender(owner: string, source: string, peer: string, personId: string): Promise<unknown> {
  return savePeerLink(owner, source as PeerSource, peer, personId);
}

export interface AddHandleAnswer {
  status?: string;
  field?: string;
  value?: string;
  current?: string;
}

// After a link, the sender's handle goes onto the contact; the answer says
// what the owner should read.
export async function addHandleText(
  owner: string,
  person: LinkedContact,
  source: string,
  peer: string,
  replace: boolean,
): Promise<{ text: string; confirm?: { field: string; value: string; current: string } }> {
  const app = source === "whatsapp" ? "WhatsApp" : source === "messages" ? "iMessage" : source;
  try {
    const answer = await invoke<AddHandleAnswer | null>("contact_add_handle", { expectedOwner: owner, personId: person.id, source, peer, replace });
    const field = answer?.field === "email" ? "email" : "phone number";
    if (answer?.status === "added") return { text: `Linked to ${person.name} and added ${answer.value ?? peer} as their ${field}.` };
    if (answer?.status === "confirm_replace") {
      return { text: "", confirm: { field: answer.field === "email" ? "email" : "phone", value: answer.value ?? peer, current: answer.current ?? "" } };
    }
    if (answer?.status === "not_saved") {
      return { text: `Linked to ${person.name}. The ${app} account is saved on the contact; Ostrel could not add it to their ${field} field.` };
    }
  } catch {
    // The link itself is saved either way.
  }
  return { text: `Linked to ${person.name}.` };
}
