// The Inbox's "Ostrel" feed: items built from the account's feed answer, the
// update notice, the overnight digest and the pending replies, and the
// addresses a card may open. Pure; times are seconds.

import type { ServiceAddress } from "@/lib/service";
import { rowTime } from "@/components/readers/reader_kit";
import { readyCards, type DigestCard, type OvernightDigest } from "@/components/overnight/digest";
import { groupReplies, type ReplyItem } from "@/components/replies/replies_owed";
import type { UpdateNotice } from "@/components/update/update_notice_store";

export interface FeedNotification {
  id: string;
  title: string;
  body?: string;
  createdAt?: string | number;
  read?: boolean;
  needsAction?: boolean;
  actionUrl?: string;
  actionLabel?: string;
}

export interface QuestionSource {
  type?: string;
  label?: string;
  date?: string;
  snippet?: string;
  highlight?: { start: number; end: number };
  href?: string;
  linkLabel?: string;
}

export interface FeedQuestion {
  id: string;
  question: string;
  source?: QuestionSource | null;
}

export interface FeedApproval {
  id: string;
  title: string;
  detail?: string;
  origin?: string;
  risk?: string;
  createdAt?: string | number;
}

export interface FeedAnswer {
  owner: string;
  status: string;
  notifications: FeedNotification[];
  questions: FeedQuestion[];
  approvals: { pending: number; items: FeedApproval[] };
  sources: Record<string, boolean>;
}

export function asFeedAnswer(value: unknown): FeedAnswer | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.owner !== "string") return null;
  const list = <T,>(x: unknown): T[] => (Array.isArray(x) ? (x.filter((e) => e && typeof e === "object") as T[]) : []);
  const approvals = (v.approvals && typeof v.approvals === "object" ? v.approvals : {}) as Record<string, unknown>;
  return {
    owner: v.owner,
    status: typeof v.status === "string" ? v.status : "ok",
    notifications: list<FeedNotification>(v.notifications),
    questions: list<FeedQuestion>(v.questions),
    approvals: { pending: typeof approvals.pending === "number" ? approvals.pending : 0, items: list<FeedApproval>(approvals.items) },
    sources: v.sources && typeof v.sources === "object" ? (v.sources as Record<string, boolean>) : {},
  };
}

export type FeedItem =
  | { kind: "update"; key: string; at: number; action: true; notice: UpdateNotice }
  | { kind: "question"; key: string; at: number; action: true; question: FeedQuestion }
  | { kind: "approval"; key: string; at: number; action: true; approval: FeedApproval }
  | { kind: "overnight"; key: string; at: number; action: true; card: DigestCard; day: string }
  | { kind: "replies"; key: string; at: number; action: false; people: number; names: string[]; more: number }
  | { kind: "notification"; key: string; at: number; action: boolean; notification: FeedNotification };

export function seconds(value: unknown): number {
  if (typeof value === "number" && Number.isFinite(value)) return value > 1e12 ? value / 1000 : value;
  if (typeof value === "string") {
    const ms = Date.parse(value);
    return Number.isNaN(ms) ? 0 : ms / 1000;
  }
  return 0;
}

export interface FeedInputs {
  feed: FeedAnswer | null;
  update: UpdateNotice | null;
  digest: OvernightDigest | null;
  replies: readonly ReplyItem[];
  nowMs: number;
}

export function feedItems({ feed, update, digest, replies, nowMs }: FeedInputs): { needsYou: FeedItem[]; updates: FeedItem[]; actionCount: number } {
  const first: FeedItem[] = [];
  const rest: FeedItem[] = [];
  if (update && update.downloaded && !update.error) first.push({ kind: "update", key: `update:${update.version}`, at: 0, action: true, notice: update });
  if (feed?.status === "ok") {
    for (const question of feed.questions) first.push({ kind: "question", key: `question:${question.id}`, at: 0, action: true, question });
  }
  for (const approval of feed?.approvals.items ?? []) {
    first.push({ kind: "approval", key: `approval:${approval.id}`, at: seconds(approval.createdAt), action: true, approval });
  }
  if (digest) {
    for (const card of readyCards(digest, nowMs / 1000)) {
      if (card.kind === "birthday") continue;
      first.push({ kind: "overnight", key: `overnight:${digest.day}:${card.id}`, at: digest.createdAt, action: true, card, day: digest.day });
    }
  }
  const groups = groupReplies(replies, nowMs);
  if (groups.length > 0) {
    const newest = Math.max(...groups.flatMap((g) => g.items.map((i) => i.receivedAt)));
    const names = groups.slice(0, 3).map((g) => g.name || "Someone");
    rest.push({ kind: "replies", key: "replies", at: newest, action: false, people: groups.length, names, more: Math.max(0, groups.length - 3) });
  }
  for (const notification of feed?.notifications ?? []) {
    rest.push({ kind: "notification", key: `notification:${notification.id}`, at: seconds(notification.createdAt), action: notification.needsAction === true, notification });
  }
  rest.sort((a, b) => b.at - a.at);
  const all = [...first, ...rest];
  const needsYou = all.filter((item) => item.action && item.kind !== "notification");
  const updates = all.filter((item) => !(item.action && item.kind !== "notification"));
  return { needsYou, updates, actionCount: all.filter((item) => item.action).length };
}

// A service-relative path a card may open on the service's web host; none
// while the service's address is unknown.
export function servicePath(href: unknown, service: ServiceAddress | null): URL | null {
  if (!service) return null;
  if (typeof href !== "string" || !href.startsWith("/") || href.startsWith("//") || /[\s\\]/.test(href)) return null;
  try {
    const url = new URL(href, service.origin);
    return url.origin === service.origin.origin ? url : null;
  } catch {
    return null;
  }
}

// Where a notification's action leads: a service path, an http(s) address
// for the home view's opener, or nowhere.
export function notificationTarget(
  actionUrl: unknown,
  service: ServiceAddress | null,
): { kind: "service" | "outside"; url: string } | null {
  const path = servicePath(actionUrl, service);
  if (path) return { kind: "service", url: path.href };
  if (typeof actionUrl !== "string") return null;
  try {
    const url = new URL(actionUrl);
    if (url.protocol === "http:" || url.protocol === "https:") return { kind: "outside", url: url.href };
  } catch {
    // Not an address.
  }
  return null;
}

// The conversation time of the readers ("04:53" today, "Yesterday", a weekday
// within six days, else the day and month), so that a time reads the same in
// the Inbox as on the source pages; empty without a time.
export function conversationTime(at: number, nowMs: number): string {
  return at ? rowTime(at, nowMs) : "";
}
