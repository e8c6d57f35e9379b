// The rules of Recently in touch: source titles, the saved import job and
// its automatic retry, and what a row of a snapshot says.

import { rowTime } from "@/components/readers/reader_kit";
import { lastUnansweredInboundAt, type ReplyItem } from "@/components/replies/replies_owed";
import { contactStatus, CONTACT_STATUS_TEXT, type ResolvedContact } from "@/components/people/people_names";

export type RecentSource = "messages" | "whatsapp" | "signal" | "telegram";
export const RECENT_SOURCES: readonly RecentSource[] = ["messages", "whatsapp", "signal", "telegram"];

export const SOURCE_TITLES: Record<RecentSource, string> = {
  messages: "iMessage & SMS",
  whatsapp: "WhatsApp",
  signal: "Signal",
  telegram: "Telegram",
};

export interface RecentRow {
  peer: string;
  name?: string | null;
  lastAt: number;
  sent?: number;
  received?: number;
  lastFromMe?: boolean;
  lastInboundAt?: number;
  lastOutboundAt?: number;
}

export interface Snapshot {
  owner?: string;
  rows: RecentRow[];
  checkedAt?: number;
  partial?: boolean;
  coverage?: string | null;
}

export type JobState = "collecting" | "pending" | "failed" | "completed";

export interface IngestionJob {
  id: string;
  state: JobState | string;
  attempts?: number;
  retryAt?: number;
}

export const kMaxAutomaticAttempts = 8;
export const kMinRetryMs = 250;
export const kMaxRetryMs = 60_000;

export function isRetryable(job: IngestionJob | null): boolean {
  return job !== null && (job.state === "pending" || job.state === "failed");
}

// Milliseconds until the automatic retry, or null when none runs.
export function automaticRetryDelay(job: IngestionJob | null, stopped: boolean, busy: boolean, off: boolean, nowMs: number): number | null {
  if (!job || !isRetryable(job) || stopped || busy || off) return null;
  if ((job.attempts ?? 0) >= kMaxAutomaticAttempts) return null;
  const at = typeof job.retryAt === "number" && Number.isFinite(job.retryAt) ? job.retryAt * 1000 : nowMs;
  return Math.min(kMaxRetryMs, Math.max(kMinRetryMs, at - nowMs));
}

export function snapshotOf(value: unknown): Snapshot | null {
  if (!value || typeof value !== "object") return null;
  const rows = (value as { rows?: unknown }).rows;
  if (!Array.isArray(rows)) return null;
  return {
    ...(value as Snapshot),
    rows: rows.filter((row): row is RecentRow => !!row && typeof row === "object" && typeof (row as RecentRow).peer === "string"),
  };
}

export function jobOf(value: unknown): IngestionJob | null {
  if (!value || typeof value !== "object") return null;
  const job = value as IngestionJob;
  return typeof job.id === "string" && typeof job.state === "string" ? job : null;
}

export function rowStatusText(resolved: ResolvedContact): string {
  return CONTACT_STATUS_TEXT[contactStatus(resolved)];
}

// Whether a row offers the contact-link button.
export function rowOffersLink(key: string | null, resolved: ResolvedContact): boolean {
  return key !== null && (resolved.matches !== 1 || resolved.linked);
}

export function rowWaitingSince(row: RecentRow, owed: ReplyItem | null): number | null {
  return owed ? lastUnansweredInboundAt(row, owed.receivedAt) : null;
}

// A read's or a row's time as conversations show it ("04:53" today,
// "Yesterday", a weekday, else the day and month); empty without one.
export function timeText(seconds: number | undefined, nowMs = Date.now()): string {
  return typeof seconds === "number" && seconds > 0 ? rowTime(seconds, nowMs) : "";
}
