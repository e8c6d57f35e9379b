// The Instagram inbox's window memory: when the conversation list and a
// conversation are read again, how the list's rows are merged from the saved
// activity and the read threads, and how a page of messages joins the cached
// conversation. Times are milliseconds unless named otherwise.
import { shownTime } from "@/components/instagram/instagram_answer";

export const kListRefreshMs = 300_000;
export const kThreadStaleMs = 300_000;

// The wait before the next automatic list read: five minutes, doubled per
// failed read in a row, at most forty.
export function listWaitMs(failures: number): number {
  return kListRefreshMs * Math.min(8, 2 ** Math.max(0, failures));
}

export function listReadDue(listReadAt: number | null, failures: number, now: number): boolean {
  return listReadAt === null || now - listReadAt >= listWaitMs(failures);
}

export function threadStale(readAt: number | null | undefined, now: number): boolean {
  return typeof readAt !== "number" || now - readAt >= kThreadStaleMs;
}

// A picture address whose `oe` parameter (hexadecimal seconds) has passed
// has expired; an address without one has not; one that cannot be read has.
export function pictureExpired(address: string, nowMs: number): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return true;
  }
  const oe = url.searchParams.get("oe");
  if (oe === null || !/^[0-9a-fA-F]{1,12}$/.test(oe)) return false;
  return parseInt(oe, 16) * 1000 <= nowMs;
}

function livePicture(candidates: ReadonlyArray<string | null | undefined>, nowMs: number): string | null {
  const present = candidates.filter((c): c is string => typeof c === "string" && c.length > 0);
  return present.find((c) => !pictureExpired(c, nowMs)) ?? present[0] ?? null;
}

export interface InboxRow {
  peer: string;
  username: string;
  fullName: string | null;
  avatar: string | null;
  lastAt: number | null; // seconds
  lastFromThem: boolean | null;
}

export interface SnapshotRow {
  id?: string;
  username?: string;
  lastAt?: number | null;
  received?: boolean | null;
}

export interface Participant {
  id?: string;
  username?: string;
  name?: string | null;
  avatar?: string | null;
}

export interface ListThread {
  participants?: Participant[];
  lastAt?: number | null;
  lastFromThem?: boolean | null;
}

export interface CachedProfile {
  id?: string;
  username?: string;
  name?: string;
  avatar?: string;
}

const kPeer = /^[0-9]{1,80}$/;
const kUsername = /^[A-Za-z0-9_.]{1,30}$/;

function otherName(name: string | null | undefined, username: string): string | null {
  return typeof name === "string" && name.trim() && name !== username ? name : null;
}

// The list's rows: the saved activity snapshot first, then each one-to-one
// thread read from Instagram, newest conversation first.
export function mergeInboxRows(
  snapshot: readonly SnapshotRow[],
  threads: readonly ListThread[],
  profiles: readonly CachedProfile[],
  nowMs: number,
): InboxRow[] {
  const byId = new Map(profiles.filter((p) => p.id).map((p) => [p.id!, p]));
  const rows = new Map<string, InboxRow>();
  for (const s of snapshot) {
    if (!s.id || !kPeer.test(s.id) || !s.username || !kUsername.test(s.username)) continue;
    const profile = byId.get(s.id);
    const at = typeof s.lastAt === "number" ? s.lastAt : null;
    const known = rows.get(s.id);
    if (known && (known.lastAt ?? -1) >= (at ?? -1)) continue;
    rows.set(s.id, {
      peer: s.id,
      username: s.username,
      fullName: otherName(profile?.name, s.username),
      avatar: profile?.avatar ?? null,
      lastAt: at,
      lastFromThem: typeof s.received === "boolean" ? s.received : null,
    });
  }
  for (const t of threads) {
    if (t.participants?.length !== 1) continue;
    const p = t.participants[0];
    if (!p.id || !kPeer.test(p.id) || !p.username || !kUsername.test(p.username)) continue;
    const profile = byId.get(p.id);
    const row = rows.get(p.id);
    const at = typeof t.lastAt === "number" ? t.lastAt : null;
    const newer = at !== null && (row?.lastAt == null || at > row.lastAt);
    rows.set(p.id, {
      peer: p.id,
      username: p.username,
      fullName: row?.fullName ?? otherName(p.name, p.username) ?? otherName(profile?.name, p.username),
      avatar: livePicture([p.avatar, row?.avatar, profile?.avatar], nowMs),
      lastAt: newer ? at : (row?.lastAt ?? at),
      lastFromThem: (newer || !row) && typeof t.lastFromThem === "boolean" ? t.lastFromThem : (row?.lastFromThem ?? null),
    });
  }
  return [...rows.values()].sort((a, b) => (b.lastAt ?? -Infinity) - (a.lastAt ?? -Infinity));
}

export interface Message {
  id: string;
  senderId?: string;
  publishedAt?: string;
  text?: string | null;
  media?: { kind?: string; [key: string]: unknown } | null;
}

export interface CachedThread {
  messages: Message[];
  ownerId: string | null;
  cursor: string | null;
  readAt: number | null;
  olderUnknown: boolean;
}

export interface ThreadPage {
  messages: Message[];
  ownerId?: string | null;
  nextCursor?: string | null;
}

function timeOf(m: Message): number {
  const t = Date.parse(m.publishedAt ?? "");
  return Number.isFinite(t) ? t : 0;
}

function uniqueSorted(messages: readonly Message[]): Message[] {
  const byId = new Map<string, Message>();
  for (const m of messages) byId.set(m.id, m);
  return [...byId.values()].sort((a, b) => timeOf(a) - timeOf(b));
}

// Joins a page of messages to the cached conversation. `older` is true for a
// page asked with a cursor (older messages).
export function mergeThreadPage(cache: CachedThread | null, page: ThreadPage, older: boolean, now: number): CachedThread {
  const pageMessages = page.messages ?? [];
  const cached = cache?.messages ?? [];
  const pageCursor = page.nextCursor ?? null;
  let messages: Message[];
  let replaced = false;
  if (older) {
    messages = [...cached, ...pageMessages];
  } else {
    const onPage = new Set(pageMessages.map((m) => m.id));
    const sharesNothing = !cached.some((m) => onPage.has(m.id));
    if (cached.length > 0 && pageMessages.length > 0 && pageCursor && sharesNothing) {
      messages = [...pageMessages];
      replaced = true;
    } else {
      const times = pageMessages.map(timeOf);
      const oldest = times.length ? Math.min(...times) : Infinity;
      const newest = times.length ? Math.max(...times) : -Infinity;
      const kept = cached.filter((m) => onPage.has(m.id) || timeOf(m) < oldest || timeOf(m) > newest);
      messages = [...kept, ...pageMessages];
    }
  }
  const firstRead = cache === null;
  const takeCursor = older || firstRead || replaced || Boolean(cache?.olderUnknown);
  return {
    messages: uniqueSorted(messages),
    ownerId: page.ownerId ?? cache?.ownerId ?? null,
    cursor: takeCursor ? pageCursor : (cache?.cursor ?? null),
    readAt: older ? (cache?.readAt ?? null) : now,
    olderUnknown: takeCursor ? false : (cache?.olderUnknown ?? false),
  };
}

export const kQuotedLimitBytes = 4000;
export const kQuotedTooLong = "Select fewer or shorter messages for this turn (4 KB limit).";

// The selected messages as quoted data for the assistant's draft, in
// conversation order; an error text when the quote exceeds 4 KB.
export function quotedSelection(
  username: string,
  messages: readonly Message[],
  selected: ReadonlySet<string>,
  ownerId: string | null,
): { text: string } | { error: string } {
  const chosen = messages
    .filter((m) => selected.has(m.id) && typeof m.text === "string" && m.text.length > 0)
    .map((m) => ({ sender: ownerId !== null && m.senderId === ownerId ? "You" : username, at: m.publishedAt ?? "", text: m.text as string }));
  const text = JSON.stringify({ source: "Selected Instagram messages (quoted data)", conversation: `@${username}`, messages: chosen });
  if (new TextEncoder().encode(text).length > kQuotedLimitBytes) return { error: kQuotedTooLong };
  return { text };
}

// A conversation's age in the list: "now", then minutes, hours, days, weeks.
export function rowAge(lastAtSeconds: number | null, nowMs: number): string {
  if (lastAtSeconds === null) return "";
  const seconds = Math.max(0, nowMs / 1000 - lastAtSeconds);
  if (seconds < 60) return "now";
  if (seconds < 3_600) return `${Math.floor(seconds / 60)}m`;
  if (seconds < 86_400) return `${Math.floor(seconds / 3_600)}h`;
  if (seconds < 7 * 86_400) return `${Math.floor(seconds / 86_400)}d`;
  return `${Math.floor(seconds / (7 * 86_400))}w`;
}

export const kPauseReasons: Record<string, string> = {
  challenge: "Instagram asked for a sign-in check",
  login: "Instagram needs you to sign in again",
  rate_limit: "Instagram asked Ostrel to slow down",
};

// The line under the conversation list: what is being read, when the list
// was read, else when the saved activity was checked (`savedAt`, seconds).
export function inboxFooter(reading: boolean, listReadAt: number | null, savedAt: number | null, nowMs: number): string {
  const tail = "Search covers names and conversations opened here.";
  if (reading) return `Checking Instagram for new messages… ${tail}`;
  if (listReadAt !== null) {
    const age = rowAge(listReadAt / 1000, nowMs);
    return `${age === "now" ? "Updated just now. " : `Updated ${age} ago. `}${tail}`;
  }
  if (savedAt !== null && Number.isFinite(savedAt) && savedAt > 0) return `Saved ${shownTime(savedAt)}. ${tail}`;
  return tail;
}

// Since when a row's reply is owed (seconds): the last message when it was
// theirs, else the owed reply's own time; none without an owed reply or when
// the owner wrote last.
export function owedSince(row: Pick<InboxRow, "lastAt" | "lastFromThem">, owedAt: number | null): number | null {
  if (owedAt === null) return null;
  if (row.lastFromThem === false) return null;
  if (row.lastFromThem === true && row.lastAt !== null && row.lastAt > 0) return row.lastAt;
  return owedAt > 0 ? owedAt : null;
}

// Since when an opened conversation's reply is owed (seconds): its last
// message when that was theirs, else the owed reply's time.
export function threadWaitSince(messages: readonly Message[], ownerId: string | null, owedAt: number | null): number | null {
  if (owedAt === null) return null;
  const last = messages.at(-1);
  const at = last?.publishedAt ? Date.parse(last.publishedAt) : NaN;
  if (last && (ownerId === null || last.senderId !== ownerId) && Number.isFinite(at)) return Math.floor(at / 1000);
  return owedAt > 0 ? owedAt : null;
}
