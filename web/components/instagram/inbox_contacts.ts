// The contact of each row of the Instagram inbox, as the Instagram matcher
// finds it: the name a row shows (the contact's, else the full name, else
// the user name), the contact's picture for a row matched by user name, and
// the status the conversation's header speaks of.

import { instagramContact, instagramStatus, type InstagramMatchStatus, type InstagramMatcherData } from "@/components/people/contact_matches";
import type { InboxRow } from "@/components/instagram/inbox_cache";

export interface RowContact {
  name: string;
  contactName?: string;
  photo?: string;
  status: InstagramMatchStatus;
}

export function rowContact(row: Pick<InboxRow, "peer" | "username" | "fullName">, data: InstagramMatcherData | null): RowContact {
  const partner = { peer: row.peer, name: row.username };
  const status = instagramStatus(partner, data);
  const contact = instagramContact(partner, data);
  const name = contact?.name ?? row.fullName ?? row.username;
  return {
    name,
    ...(contact ? { contactName: contact.name } : {}),
    ...(contact && !contact.linked && contact.photo ? { photo: contact.photo } : {}),
    status,
  };
}

export function inboxRowContacts(rows: readonly InboxRow[], data: InstagramMatcherData | null): Map<string, RowContact> {
  return new Map(rows.map((row) => [row.peer, rowContact(row, data)]));
}

// The header's words after "@name": a matched contact, or several.
export function contactSuffix(status: InstagramMatchStatus): string {
  if (status.status === "matched") return " · Ostrel contact";
  if (status.status === "multiple") return " · Multiple contact matches";
  return "";
}

// The header's link chip shows unless the contact was found by user name
// alone, without a saved link.
export function showsLinkChip(peer: string, status: InstagramMatchStatus, data: InstagramMatcherData | null): boolean {
  if (status.status !== "matched") return true;
  return Boolean(data?.links.some((item) => item.instagramId === peer));
}
