// Who waits for the owner's reply: the list the back end keeps, grouped by
// person, filtered and searched, with the texts and tones of waiting times,
// the two "Reply to" suggestions of Today and the keys of handles. Every
// function here is pure; `now` is passed in (milliseconds for the snooze
// test and the groups, seconds nowhere else unless named).

export type ReplySource = "messages" | "whatsapp" | "instagram";

export interface ReplySettings {
  autoDraft?: boolean;
  draftSync?: boolean;
  dailyNudge?: boolean;
}

export interface ReplyItem {
  threadId: string;
  source: string;
  peer: string;
  receivedAt: number;
  personId?: string;
  name?: string;
  contactName?: string;
  sharedName?: string;
  label?: string;
  key?: string;
  draft?: string;
  draftOrigin?: unknown;
  summary?: string;
  snoozeUntil?: number;
  cloud?: string;
}

export interface RepliesOwed {
  owner: string;
  items: ReplyItem[];
  settings?: ReplySettings;
}

export type NameSource = "ostrel" | "contacts" | "shared" | "app" | "handle";

export interface ReplyGroup {
  key: string;
  name: string;
  nameSource: NameSource;
  known: boolean;
  personId?: string;
  items: ReplyItem[];
  since: number;
  sources: string[];
  local: boolean;
}

export const SOURCE_LABELS: Record<string, string> = {
  messages: "iMessage",
  whatsapp: "WhatsApp",
  instagram: "Instagram",
};

export const SNOOZE_CHOICES = [
  { label: "1 day", seconds: 86_400 },
  { label: "1 week", seconds: 604_800 },
] as const;

const kMaxAgeSeconds = 2_592_000;
export const kWhatsAppUserSuffix = "@s.whatsapp.net";
export const kWhatsAppGroupSuffix = "@g.us";

const NAME_RANK: Record<NameSource, number> = { ostrel: 0, contacts: 1, shared: 2, app: 3, handle: 4 };

function trimmed(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

function hasReceivedAt(item: ReplyItem): boolean {
  return typeof item.receivedAt === "number" && Number.isFinite(item.receivedAt);
}

const kPhoneLike = /^\+?[\d\s().-]+$/;
const kEmailLike = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function itemDisplayName(item: ReplyItem): { name: string; source: NameSource } {
  const name = trimmed(item.name);
  if (name) return { name, source: "ostrel" };
  const contact = trimmed(item.contactName);
  if (contact) return { name: contact, source: "contacts" };
  const shared = trimmed(item.sharedName);
  if (shared) return { name: shared, source: "shared" };
  const label = trimmed(item.label);
  if (label && !kPhoneLike.test(label) && !kEmailLike.test(label)) return { name: label, source: "app" };
  const handle = label || trimmed(item.peer);
  return { name: handle ? formatHandle(handle) : "Someone", source: "handle" };
}

export function isSnoozed(item: ReplyItem, nowMs: number): boolean {
  return typeof item.snoozeUntil === "number" && item.snoozeUntil * 1000 > nowMs;
}

function current(item: ReplyItem, nowMs: number): boolean {
  return hasReceivedAt(item) && !isSnoozed(item, nowMs) && nowMs / 1000 - item.receivedAt <= kMaxAgeSeconds;
}

export function groupReplies(items: readonly ReplyItem[], nowMs: number): ReplyGroup[] {
  const groups = new Map<string, ReplyGroup>();
  for (const item of items) {
    if (!current(item, nowMs)) continue;
    const key = item.personId ? `person:${item.personId}` : `thread:${item.threadId}`;
    const named = itemDisplayName(item);
    const group = groups.get(key);
    if (!group) {
      groups.set(key, {
        key,
        name: named.name,
        nameSource: named.source,
        known: Boolean(item.personId) || trimmed(item.contactName) !== "",
        ...(item.personId ? { personId: item.personId } : {}),
        items: [item],
        since: item.receivedAt,
        sources: [item.source],
        local: item.cloud === "local",
      });
      continue;
    }
    if (NAME_RANK[named.source] < NAME_RANK[group.nameSource]) {
      group.name = named.name;
      group.nameSource = named.source;
    }
    if (item.personId || trimmed(item.contactName)) group.known = true;
    if (!group.personId && item.personId) group.personId = item.personId;
    group.items.push(item);
    group.since = Math.min(group.since, item.receivedAt);
    if (!group.sources.includes(item.source)) group.sources.push(item.source);
  }
  const out = Array.from(groups.values());
  for (const group of out) group.items.sort((a, b) => a.receivedAt - b.receivedAt);
  return out.sort((a, b) => a.since - b.since || a.name.localeCompare(b.name));
}

export function splitKnown(groups: readonly ReplyGroup[]): { known: ReplyGroup[]; unknown: ReplyGroup[] } {
  return { known: groups.filter((g) => g.known), unknown: groups.filter((g) => !g.known) };
}

export function matchesReplyFilter(group: ReplyGroup, filter: string): boolean {
  switch (filter) {
    case "all":
      return true;
    case "known":
      return group.known;
    case "unknown":
      return !group.known;
    case "draft":
      return group.items.some((item) => trimmed(item.draft) !== "");
    default:
      return group.sources.includes(filter);
  }
}

const kKeyPrefix = /^(phone:|email:|instagram:)/;
const kDigitQuery = /^[\d\s()+.-]+$/;
const digitsOf = (text: unknown) => (typeof text === "string" ? text.replace(/\D/g, "") : "");

export function searchReplies(groups: readonly ReplyGroup[], query: string, filter: string): ReplyGroup[] {
  const q = query.trim().toLowerCase();
  const digits = kDigitQuery.test(q) ? digitsOf(q) : "";
  return groups.filter((group) => {
    if (!matchesReplyFilter(group, filter)) return false;
    if (!q) return true;
    const texts = [group.name, ...group.sources.map((s) => SOURCE_LABELS[s] ?? s)];
    for (const item of group.items) {
      texts.push(item.name ?? "", item.contactName ?? "", item.sharedName ?? "", item.label ?? "", item.peer ?? "");
      if (typeof item.key === "string") texts.push(item.key.replace(kKeyPrefix, ""));
    }
    if (texts.some((text) => typeof text === "string" && text.toLowerCase().includes(q))) return true;
    if (digits.length < 3) return false;
    return group.items.some((item) => [item.peer, item.label, item.key].some((t) => digitsOf(t).includes(digits)));
  });
}

export type WaitTone = "neutral" | "warning" | "overdue";

// `receivedAt` and `nowSeconds` are Unix seconds.
export function waitingBadge(receivedAt: number, nowSeconds: number): { text: string; tone: WaitTone; label: string } {
  const age = Math.max(60, nowSeconds - receivedAt);
  const m = Math.round(age / 60);
  const text = m < 60 ? `${m}m` : m < 1_440 ? `${Math.round(m / 60)}h` : `${Math.floor(m / 1_440)}d`;
  const tone: WaitTone = age >= 1_209_600 ? "overdue" : age >= 172_800 ? "warning" : "neutral";
  return { text, tone, label: `Waiting ${waitingText(receivedAt, nowSeconds)}` };
}

const counted = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function waitingText(t: number, nowSeconds: number): string {
  const minutes = Math.max(1, Math.round((nowSeconds - t) / 60));
  if (minutes < 60) return counted(minutes, "minute");
  const hours = Math.round(minutes / 60);
  if (hours < 24) return counted(hours, "hour");
  return counted(Math.floor(hours / 24), "day");
}

export function durationText(since: number, nowSeconds: number, words: boolean): string {
  const n = Math.max(0, Math.floor((nowSeconds - since) / 60));
  if (n === 0) return words ? "less than a minute" : "<1m";
  const parts: Array<[number, string, string]> = [
    [Math.floor(n / 1440), "d", "day"],
    [Math.floor(n / 60) % 24, "h", "hour"],
    [n % 60, "m", "minute"],
  ];
  return parts
    .filter(([value]) => value > 0)
    .map(([value, short, word]) => (words ? counted(value, word) : `${value}${short}`))
    .join(" ");
}

export function formatHandle(handle: string): string {
  let text = handle.trim();
  const whatsapp = text.endsWith(kWhatsAppUserSuffix);
  if (whatsapp) text = text.slice(0, -kWhatsAppUserSuffix.length);
  if (text.includes("@")) return text;
  const digits = text.replace(/\D/g, "");
  if (digits.length < 7 || digits.length > 15) return text;
  if (digits.length === 11 && digits.startsWith("1")) {
    return `+1 (${digits.slice(1, 4)}) ${digits.slice(4, 7)}-${digits.slice(7)}`;
  }
  if (!text.startsWith("+") && !whatsapp) return text;
  const codeLength = /^[17]/.test(digits) ? 1 : /^2[^07]/.test(digits) ? 3 : 2;
  const rest = digits.slice(codeLength).match(/.{1,4}/g) ?? [];
  return `+${digits.slice(0, codeLength)} ${rest.join(" ")}`;
}

export interface ReplySuggestion {
  key: string;
  title: string;
  reason: string;
  item: ReplyItem;
}

export function topReplySuggestions(items: readonly ReplyItem[], nowMs: number): ReplySuggestion[] {
  const now = nowMs / 1000;
  return items
    .filter((item) => current(item, nowMs))
    .sort((a, b) => b.receivedAt - a.receivedAt)
    .slice(0, 2)
    .map((item) => {
      const name = itemDisplayName(item).name.slice(0, 80) || "a contact";
      const minutes = Math.max(0, Math.round((now - item.receivedAt) / 60));
      const hours = Math.round(minutes / 60);
      const age = minutes < 60 ? `${Math.max(1, minutes)} min ago` : hours < 24 ? `${hours} h ago` : `${Math.round(hours / 24)} d ago`;
      const label = SOURCE_LABELS[item.source] ?? item.source;
      const draft = trimmed(item.draft) ? " · draft ready" : "";
      return {
        key: `reply:${item.threadId}:${item.receivedAt}`,
        title: `Reply to ${name}`,
        reason: `${label} · received ${age} · detected on your computer${draft}`,
        item,
      };
    });
}

const kUuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
// The characters the back end counts as white space when it trims a handle.
const kWhite = /[\s\u0085]/u;

// The key the back end files a handle under; the two must agree, or no
// contact ever matches a conversation.
export function communicationKey(handle: string): string | null {
  const text = handle.trim();
  let value = text;
  if (text.length >= kWhatsAppUserSuffix.length && text.endsWith(kWhatsAppUserSuffix)) {
    value = `+${text.slice(0, -kWhatsAppUserSuffix.length)}`;
  }
  if (!value.includes("@lid") && !value.includes(kWhatsAppGroupSuffix)) {
    const at = value.indexOf("@");
    if (at < 0) {
      const phone = value.replace(/[\t\n\r ().-]/g, "");
      if (/^\+[1-9]\d{6,14}$/.test(phone)) return `phone:${phone}`;
    } else if (at > 0) {
      const domain = value.slice(at + 1);
      if (domain.includes(".") && !domain.includes("@") && !kWhite.test(value)) return `email:${value.toLowerCase()}`;
    }
  }
  if (!text || text.length > 320 || /[\u0000-\u0020\u007f-\u009f]/.test(text) || kWhite.test(text)) return null;
  if (text.endsWith("@lid")) return /^[A-Za-z0-9]+@lid$/.test(text) ? `whatsapp-lid:${text.toLowerCase()}` : null;
  if (text.startsWith("signal:")) {
    const rest = text.slice("signal:".length);
    return kUuid.test(rest) ? `signal:${rest.toLowerCase()}` : null;
  }
  if (/^telegram:user:\d{1,20}$/.test(text)) return text;
  return null;
}

export interface ConversationSummary {
  lastFromMe?: boolean;
  lastAt?: number;
  lastInboundAt?: number;
  lastOutboundAt?: number;
  received?: number;
  sent?: number;
}

const validTime = (t: unknown): t is number => typeof t === "number" && Number.isFinite(t) && t > 0;

export function lastUnansweredInboundAt(summary: ConversationSummary, fallback: number | null): number | null {
  const lastAt = validTime(summary.lastAt) ? summary.lastAt : null;
  if (summary.lastFromMe === true) return null;
  if (summary.lastFromMe === false) return lastAt;
  const inbound = validTime(summary.lastInboundAt) ? summary.lastInboundAt : null;
  const outbound = validTime(summary.lastOutboundAt) ? summary.lastOutboundAt : null;
  if (inbound !== null || outbound !== null) return inbound !== null && (outbound === null || inbound > outbound) ? inbound : null;
  const received = summary.received ?? 0;
  const sent = summary.sent ?? 0;
  if (received > 0 && sent === 0) return lastAt;
  if (sent > 0 && received === 0) return null;
  return fallback;
}
