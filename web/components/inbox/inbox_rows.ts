// The Inbox's conversation list: rows from each app, their contacts, the
// groups of one contact, filters and search, and how a handle is shown.
// Pure; times are seconds.

import { communicationKey, kWhatsAppUserSuffix, type ReplyItem, isSnoozed } from "@/components/replies/replies_owed";
import { foldName } from "@/components/records/page_clock";
import { instagramContact, type InstagramMatcherData } from "@/components/people/contact_matches";
import { validInstagramUsername } from "@/components/people/people_names";

export type InboxApp = "messages" | "whatsapp" | "signal" | "telegram" | "instagram";
export const INBOX_APPS: readonly InboxApp[] = ["messages", "whatsapp", "instagram", "signal", "telegram"];
export const APP_NAMES: Record<InboxApp, string> = {
  messages: "iMessage",
  whatsapp: "WhatsApp",
  instagram: "Instagram",
  signal: "Signal",
  telegram: "Telegram",
};

export interface RawRow {
  app: InboxApp;
  peer: string;
  handles?: string[];
  sharedName?: string;
  contactName?: string;
  username?: string;
  lastAt?: number;
  preview?: string;
  lastFromMe?: boolean;
  unread?: number;
  service?: string;
  checkedAt?: number;
  lastInboundAt?: number;
  lastOutboundAt?: number;
  received?: number;
  sent?: number;
  pendingMatch?: unknown;
  personId?: string; // a contact chosen by the app's own matcher (Instagram, Telegram)
  contactPhoto?: string;
}

export interface ContactMatch {
  id: string;
  name: string;
  photo?: string;
}

export interface ConversationRow {
  key: string;
  app: InboxApp;
  peer: string;
  handles: string[];
  handle: string;
  sharedName?: string;
  name: string;
  lastAt: number;
  preview?: string;
  lastFromMe?: boolean;
  unread: number;
  reply?: ReplyItem;
  personId?: string;
  photo?: string;
  service?: string;
  username?: string;
  pendingMatch?: unknown;
  waitingSince?: number;
  checkedAt?: number;
}

export interface ConversationGroup {
  key: string;
  name: string;
  lastAt: number;
  personId?: string;
  photo?: string;
  members: ConversationRow[];
  apps: InboxApp[];
  unread: number;
  reply?: ReplyItem;
  waitingSince?: number;
  checkedAt?: number;
}

const kControls = /[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]/gu;

const isDeviceId = (handle: string) => handle.endsWith("@lid") || handle.startsWith("signal:") || handle.startsWith("telegram:");

// A handle as the Inbox shows it.
export function displayHandle(raw: string): string {
  let text = raw.replace(kControls, "").trim();
  if (/^\d+@s\.whatsapp\.net$/.test(text)) text = `+${text.slice(0, -kWhatsAppUserSuffix.length)}`;
  if (text.startsWith("telegram:user:") || text.startsWith("signal:") || /@lid$/.test(text)) return "Unknown number";
  if (text.includes("@")) return text;
  const digits = text.replace(/[\s()[\].-]/g, "");
  const match = /^\+(\d{7,15})$/.exec(digits);
  if (!match) return text;
  const n = match[1];
  if (n.length === 11 && n.startsWith("1")) return `+1 (${n.slice(1, 4)}) ${n.slice(4, 7)}-${n.slice(7)}`;
  if (n.length === 10 && n.startsWith("65")) return `+65 ${n.slice(2, 6)} ${n.slice(6)}`;
  if (n.length === 12 && n.startsWith("447")) return `+44 ${n.slice(2, 6)} ${n.slice(6)}`;
  return text;
}

// The key a row is matched to contacts by; none for Instagram and group chats.
export function rowKey(row: Pick<RawRow, "app" | "peer" | "handles">): string | null {
  if (row.app === "instagram") return null;
  for (const handle of [row.peer, ...(row.handles ?? [])]) {
    if (!handle || handle.endsWith("@g.us")) continue;
    const key = communicationKey(handle);
    if (key) return key;
  }
  return null;
}

function replyFor(replies: readonly ReplyItem[], app: string, peer: string): ReplyItem | undefined {
  return replies.find((r) => r.source === app && r.peer === peer);
}

function waitingSince(raw: RawRow, lastAt: number, reply: ReplyItem | undefined, nowMs: number): number | undefined {
  if (reply && isSnoozed(reply, nowMs)) return undefined;
  if (raw.lastFromMe === true) return undefined;
  if (raw.lastFromMe === false) return lastAt || undefined;
  const inbound = raw.lastInboundAt ?? 0;
  const outbound = raw.lastOutboundAt ?? 0;
  if (inbound || outbound) return inbound > outbound ? inbound : undefined;
  if ((raw.received ?? 0) > 0 && !(raw.sent ?? 0)) return lastAt || undefined;
  if ((raw.sent ?? 0) > 0 && !(raw.received ?? 0)) return undefined;
  return reply?.receivedAt;
}

export interface BuildInputs {
  raw: readonly RawRow[];
  matches: Record<string, ContactMatch[]>;
  replies: readonly ReplyItem[];
  nowMs: number;
}

export function buildRows({ raw, matches, replies, nowMs }: BuildInputs): ConversationRow[] {
  const byKey = new Map<string, ConversationRow>();
  for (const r of raw) {
    if (!r || typeof r.peer !== "string" || !r.peer) continue;
    const handles = Array.from(new Set([r.peer, ...(r.handles ?? [])].filter((h) => typeof h === "string" && h)));
    // An Instagram peer is an account id, never shown: the user name is its handle.
    const plain = r.app === "instagram" ? undefined : handles.find((h) => !isDeviceId(h));
    const handle = plain ? displayHandle(plain) : r.username ? `@${r.username}` : displayHandle(handles[0]);
    let contact: ContactMatch | undefined;
    const liveStatus = r.app === "telegram" && r.pendingMatch && typeof r.pendingMatch === "object" ? (r.pendingMatch as { status?: unknown }).status : undefined;
    if (r.app === "instagram" || (r.app === "telegram" && liveStatus !== undefined && liveStatus !== "none")) {
      contact = r.personId ? { id: r.personId, name: r.contactName ?? "", ...(r.contactPhoto ? { photo: r.contactPhoto } : {}) } : undefined;
    } else {
      const key = rowKey(r);
      const people = key ? matches[key] : undefined;
      if (people && people.length === 1) contact = people[0];
    }
    const candidates = [contact?.name, r.contactName, r.sharedName ?? (r.username ? `@${r.username}` : undefined)];
    let name = handle;
    for (const candidate of candidates) {
      const clean = (candidate ?? "").replace(kControls, "").trim();
      if (clean && clean !== handle) {
        name = clean.slice(0, 120);
        break;
      }
    }
    const reply = replyFor(replies, r.app, r.peer);
    const lastAt = Math.max(r.lastAt ?? 0, reply?.receivedAt ?? 0);
    const row: ConversationRow = {
      key: `${r.app}:${r.peer}`,
      app: r.app,
      peer: r.peer,
      handles,
      handle,
      ...(r.sharedName ? { sharedName: r.sharedName } : {}),
      name,
      lastAt,
      ...(r.preview !== undefined ? { preview: r.preview } : {}),
      ...(r.lastFromMe !== undefined ? { lastFromMe: r.lastFromMe } : {}),
      unread: typeof r.unread === "number" && r.unread > 0 ? r.unread : 0,
      ...(reply ? { reply } : {}),
      ...(contact ? { personId: contact.id, ...(contact.photo ? { photo: contact.photo } : {}) } : {}),
      ...(r.service ? { service: r.service } : {}),
      ...(r.username ? { username: r.username } : {}),
      ...(r.pendingMatch !== undefined ? { pendingMatch: r.pendingMatch } : {}),
      ...(r.checkedAt !== undefined ? { checkedAt: r.checkedAt } : {}),
    };
    const since = waitingSince(r, lastAt, reply, nowMs);
    if (since !== undefined) row.waitingSince = since;
    const before = byKey.get(row.key);
    if (!before || before.lastAt < row.lastAt) byKey.set(row.key, row);
  }
  return Array.from(byKey.values()).sort((a, b) => b.lastAt - a.lastAt || a.name.localeCompare(b.name));
}

const APP_ORDER: Record<InboxApp, number> = { messages: 0, whatsapp: 1, instagram: 2, signal: 3, telegram: 4 };

export function groupRows(rows: readonly ConversationRow[]): ConversationGroup[] {
  const groups = new Map<string, ConversationRow[]>();
  for (const row of rows) {
    const key = row.personId ? `person:${row.personId}` : row.key;
    const list = groups.get(key);
    if (list) list.push(row);
    else groups.set(key, [row]);
  }
  const out: ConversationGroup[] = [];
  for (const [key, members] of groups) {
    members.sort((a, b) => b.lastAt - a.lastAt || APP_ORDER[a.app] - APP_ORDER[b.app]);
    const newest = members[0];
    const waiting = members.find((m) => m.waitingSince !== undefined);
    const apps: InboxApp[] = [];
    for (const m of members) if (!apps.includes(m.app)) apps.push(m.app);
    out.push({
      key,
      name: newest.name,
      lastAt: newest.lastAt,
      ...(newest.personId ? { personId: newest.personId } : {}),
      ...(members.find((m) => m.photo)?.photo ? { photo: members.find((m) => m.photo)!.photo } : {}),
      members,
      apps,
      unread: members.reduce((sum, m) => sum + m.unread, 0),
      ...(members.find((m) => m.reply)?.reply ? { reply: members.find((m) => m.reply)!.reply } : {}),
      ...(waiting ? { waitingSince: waiting.waitingSince, ...(waiting.checkedAt !== undefined ? { checkedAt: waiting.checkedAt } : {}) } : {}),
    });
  }
  return out.sort((a, b) => b.lastAt - a.lastAt || a.name.localeCompare(b.name));
}

export type InboxFilter = "all" | "needs_reply" | InboxApp | "ostrel";

// The digits of a handle for number search; device ids have none.
function handleDigits(handle: string): string | null {
  if (isDeviceId(handle)) return null;
  const text = handle.endsWith(kWhatsAppUserSuffix) ? handle.slice(0, -kWhatsAppUserSuffix.length) : handle;
  if (text.includes("@")) return null;
  return text.replace(/\D/g, "");
}

const kNumberQuery = /^[\d\s()+.-]+$/;

export function rowMatches(row: ConversationRow, query: string): boolean {
  const q = foldName(query);
  if (!q) return true;
  const texts = [row.name, row.sharedName ?? "", row.username ? `@${row.username}` : ""];
  if (texts.some((t) => t && foldName(t).includes(q))) return true;
  const digits = query.replace(/\D/g, "");
  if (row.app !== "instagram" && kNumberQuery.test(query.trim()) && digits.length >= 3) {
    return row.handles.some((h) => handleDigits(h)?.includes(digits) ?? false);
  }
  return false;
}

// Filters the rows, then groups what remains.
export function visibleGroups(rows: readonly ConversationRow[], filter: InboxFilter, query: string): ConversationGroup[] {
  let kept = rows.filter((row) => rowMatches(row, query));
  if (filter !== "all" && filter !== "needs_reply" && filter !== "ostrel") kept = kept.filter((row) => row.app === filter);
  const groups = groupRows(kept);
  return filter === "needs_reply" ? groups.filter((g) => g.waitingSince !== undefined) : groups;
}

export function filterCounts(rows: readonly ConversationRow[]): Record<string, number> {
  const groups = groupRows(rows);
  const counts: Record<string, number> = { all: groups.length, needs_reply: groups.filter((g) => g.waitingSince !== undefined).length };
  for (const app of INBOX_APPS) counts[app] = rows.filter((r) => r.app === app).length;
  return counts;
}

// Raw rows of the local Messages and WhatsApp chats.
export function imessageRows(chats: unknown): RawRow[] {
  if (!Array.isArray(chats)) return [];
  return chats
    .filter((c): c is Record<string, unknown> => Boolean(c) && typeof c === "object" && typeof (c as { peer?: unknown }).peer === "string")
    .map((c) => ({
      app: "messages" as const,
      peer: c.peer as string,
      ...(typeof c.contactName === "string" ? { contactName: c.contactName } : {}),
      ...(typeof c.sharedName === "string" ? { sharedName: c.sharedName } : {}),
      // The back end names the chat's time `last`.
      lastAt: typeof c.last === "number" ? c.last : 0,
      ...(typeof c.preview === "string" ? { preview: c.preview } : {}),
      ...(typeof c.lastFromMe === "boolean" ? { lastFromMe: c.lastFromMe } : {}),
      unread: typeof c.unread === "number" ? c.unread : 0,
      ...(typeof c.service === "string" ? { service: c.service } : {}),
    }));
}

export function whatsappRows(chats: unknown): RawRow[] {
  if (!Array.isArray(chats)) return [];
  const out: RawRow[] = [];
  for (const value of chats) {
    if (!value || typeof value !== "object") continue;
    const c = value as Record<string, unknown>;
    if (typeof c.peer !== "string") continue;
    const number = typeof c.number === "string" && c.number.trim() ? (c.number.trim().startsWith("+") ? c.number.trim() : `+${c.number.trim()}`) : null;
    const shared = typeof c.name === "string" && c.name.trim() ? c.name : typeof c.profileName === "string" ? c.profileName : undefined;
    out.push({
      app: "whatsapp",
      peer: c.peer,
      handles: number ? [number] : [],
      ...(shared ? { sharedName: shared } : {}),
      lastAt: typeof c.lastAt === "number" ? c.lastAt : 0,
      ...(typeof c.preview === "string" ? { preview: c.preview } : {}),
      ...(typeof c.lastFromMe === "boolean" ? { lastFromMe: c.lastFromMe } : {}),
      unread: typeof c.unread === "number" ? c.unread : 0,
    });
  }
  return out;
}

// Rows of a saved snapshot (Signal, Telegram, Instagram).
export function snapshotRows(app: InboxApp, snapshot: unknown): RawRow[] {
  if (!snapshot || typeof snapshot !== "object") return [];
  const s = snapshot as { rows?: unknown; checkedAt?: unknown };
  if (!Array.isArray(s.rows)) return [];
  const checkedAt = typeof s.checkedAt === "number" ? s.checkedAt : undefined;
  const out: RawRow[] = [];
  for (const value of s.rows) {
    if (!value || typeof value !== "object") continue;
    const r = value as Record<string, unknown>;
    if (typeof r.peer !== "string") continue;
    // Instagram's activity names each partner by user name alone.
    const instagram = app === "instagram";
    const username = instagram
      ? [r.username, r.name].find(validInstagramUsername)
      : typeof r.username === "string"
        ? r.username
        : undefined;
    out.push({
      app,
      peer: r.peer,
      handles: !instagram && Array.isArray(r.handles) ? r.handles.filter((h): h is string => typeof h === "string") : [],
      ...(!instagram && typeof r.name === "string" ? { sharedName: r.name } : {}),
      ...(username ? { username } : {}),
      lastAt: typeof r.lastAt === "number" ? r.lastAt : 0,
      ...(typeof r.preview === "string" ? { preview: r.preview } : {}),
      ...(typeof r.lastFromMe === "boolean" ? { lastFromMe: r.lastFromMe } : {}),
      ...(typeof r.received === "number" ? { received: r.received } : {}),
      ...(typeof r.sent === "number" ? { sent: r.sent } : {}),
      ...(typeof r.lastInboundAt === "number" ? { lastInboundAt: r.lastInboundAt } : {}),
      ...(typeof r.lastOutboundAt === "number" ? { lastOutboundAt: r.lastOutboundAt } : {}),
      ...(checkedAt !== undefined ? { checkedAt } : {}),
    });
  }
  return out;
}

// Instagram rows with the contact the Instagram matcher found for them.
export function withInstagramContacts(rows: readonly RawRow[], data: InstagramMatcherData | null): RawRow[] {
  return rows.map((row) => {
    if (row.app !== "instagram" || !row.username) return row;
    const contact = instagramContact({ peer: row.peer, name: row.username }, data);
    if (!contact) return row;
    return { ...row, personId: contact.id, contactName: contact.name, ...(contact.photo ? { contactPhoto: contact.photo } : {}) };
  });
}

const kTelegramPeer = /^telegram:user:[0-9]{1,20}$/;

// Telegram's live chats merged over its snapshot by peer; group ids are ignored.
export function mergeTelegram(snapshot: RawRow[], live: unknown): RawRow[] {
  const rows = new Map<string, RawRow>();
  for (const row of snapshot) if (kTelegramPeer.test(row.peer)) rows.set(row.peer, row);
  if (!Array.isArray(live)) return Array.from(rows.values());
  for (const value of live) {
    if (!value || typeof value !== "object") continue;
    const c = value as Record<string, unknown>;
    if (typeof c.peer !== "string" || !kTelegramPeer.test(c.peer)) continue;
    const before = rows.get(c.peer) ?? { app: "telegram" as const, peer: c.peer, handles: [] };
    const phone = typeof c.phone === "string" && /^\+[1-9][0-9]{6,14}$/.test(c.phone) ? c.phone : null;
    const username = typeof c.username === "string" && /^[a-z][a-z0-9_]{3,31}$/.test(c.username) ? c.username : undefined;
    const match = c.match as { status?: unknown; people?: unknown } | undefined;
    const people = Array.isArray(match?.people) ? (match!.people as ContactMatch[]) : [];
    rows.set(c.peer, {
      ...before,
      handles: Array.from(new Set([...(before.handles ?? []), ...(phone ? [phone] : [])])),
      ...(username ? { username } : {}),
      ...(typeof c.name === "string" && c.name ? { sharedName: c.name } : {}),
      ...(typeof c.lastAt === "number" ? { lastAt: c.lastAt } : {}),
      ...(match !== undefined ? { pendingMatch: match } : {}),
      ...(match?.status === "matched" && people.length === 1 ? { personId: people[0].id, contactName: people[0].name } : {}),
    });
  }
  return Array.from(rows.values());
}

// The apps' names joined with commas and a final "and".
export function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}
