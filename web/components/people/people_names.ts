// How people are named and recognised across the conversation views: the
// display name of a conversation peer, the resolution of a peer against the
// saved contacts matched for its communication key, the checks of Instagram
// names and ids, and the reading of a contact the account just created.

import { kWhatsAppUserSuffix } from "@/components/replies/replies_owed";

export interface ContactMatch {
  id?: string | null;
  name?: string | null;
  basis?: string | null;
  profile_image_url?: string | null;
}

export type MatchMap = Record<string, ContactMatch[]>;

export interface InstagramLinkItem {
  instagramId: string;
  personId?: string | null;
  name?: string | null;
  available?: boolean;
}

const kWhatsAppPhoneHandle = new RegExp(`^\\d+${kWhatsAppUserSuffix.replace(/\./g, "\\.")}$`);
const kHiddenNumberHandle = /@lid$/;

function isWhatsAppHandle(text: string): boolean {
  return kWhatsAppPhoneHandle.test(text) || kHiddenNumberHandle.test(text);
}

// The label of a peer that has no usable name of its own.
export function accountLabel(peer: string): string {
  const text = peer.trim();
  if (kWhatsAppPhoneHandle.test(text)) return `+${text.slice(0, -kWhatsAppUserSuffix.length)}`;
  if (kHiddenNumberHandle.test(text)) return "WhatsApp account (no phone number shared)";
  if (text.startsWith("signal:")) return "Signal account (no phone number shared)";
  if (text.startsWith("telegram:user:")) return "Telegram account";
  return peer;
}

// A name is used when it says more than the peer itself.
export function peerDisplayName(peer: string, name?: string | null): string {
  const given = typeof name === "string" ? name.trim() : "";
  if (given && given !== peer && given !== peer.trim() && !isWhatsAppHandle(given)) return given;
  return accountLabel(peer);
}

export type ContactStatus = "linked" | "contact" | "mac" | "multiple" | "none";

export interface ResolvedContact {
  name: string | null;
  picture: string | null;
  linked: boolean;
  matches: number;
}

// The saved contact a conversation belongs to: a name and picture only when
// exactly one contact matches its key.
export function resolveMatches(key: string | null, matches: MatchMap | null | undefined): ResolvedContact {
  const list = key && matches ? (matches[key] ?? []) : [];
  if (list.length === 1) {
    const one = list[0];
    const name = typeof one.name === "string" && one.name.trim() ? one.name.trim() : null;
    return {
      name,
      picture: typeof one.profile_image_url === "string" ? one.profile_image_url : null,
      linked: one.basis === "explicit_link",
      matches: 1,
    };
  }
  return { name: null, picture: null, linked: false, matches: list.length };
}

export const CONTACT_STATUS_TEXT: Record<ContactStatus, string> = {
  linked: "Linked Ostrel contact",
  contact: "Ostrel contact",
  mac: "Name from this computer",
  multiple: "Multiple contact matches",
  none: "Not matched to a Ostrel contact",
};

export function contactStatus(resolved: ResolvedContact, macName = false): ContactStatus {
  if (resolved.matches === 1) return resolved.linked ? "linked" : "contact";
  if (resolved.matches > 1) return "multiple";
  return macName ? "mac" : "none";
}

const kUsername = /^[A-Za-z0-9._]{1,30}$/;
const kInstagramId = /^\d{1,80}$/;

export function validInstagramUsername(name: unknown): name is string {
  return typeof name === "string" && kUsername.test(name);
}

export function validInstagramId(id: unknown): id is string {
  return typeof id === "string" && kInstagramId.test(id);
}

const kPersonId = /^[0-9a-fA-F-]{36}$/;

interface ActionResult {
  isError?: unknown;
  structuredContent?: unknown;
  content?: unknown;
}

function resultBody(result: ActionResult): Record<string, unknown> {
  if (result.structuredContent && typeof result.structuredContent === "object") {
    return result.structuredContent as Record<string, unknown>;
  }
  const content = Array.isArray(result.content) ? result.content : [];
  const first = content[0] as { type?: unknown; text?: unknown } | undefined;
  if (first && typeof first.text === "string") {
    try {
      const parsed = JSON.parse(first.text);
      if (parsed && typeof parsed === "object") return parsed as Record<string, unknown>;
    } catch {
      return {};
    }
  }
  return {};
}

// The id of the contact an executed create action made, or null when the
// account has not confirmed it.
export function confirmedPersonId(result: unknown): string | null {
  if (!result || typeof result !== "object") return null;
  const action = result as ActionResult;
  if (action.isError === true) return null;
  const body = resultBody(action);
  if (body.verified === false) return null;
  const person = body.person as { id?: unknown } | undefined;
  const id = person && typeof person.id === "string" ? person.id : body.person_id;
  return typeof id === "string" && kPersonId.test(id) ? id : null;
}
