import { rowDateTime } from "@/components/readers/reader_kit";
// What the auto-reply views decide without the back end: the shape of the
// status, who may be answered automatically, the countdown and clock texts,
// the labels of record states, and whether the tick loop has work. Every
// function here is pure; times are Unix seconds unless named otherwise.

export interface AutoReplyRecord {
  id: string;
  threadId?: string;
  personId?: string;
  name?: string;
  text?: string;
  state: string;
  dueAt?: number;
  sentAt?: number;
  updatedAt?: number;
  reason?: string;
}

export interface AutoReplySettings {
  enabled?: boolean;
  delayMinutes?: number;
  dailyCap?: number;
  quietStart?: number;
  quietEnd?: number;
  signature?: boolean;
}

export interface ShadowPerson {
  threadId: string;
  personId: string;
  peer: string;
  name?: string;
  enabled?: boolean;
}

export interface ShadowRun {
  id: string;
  name?: string;
  peer?: string;
  at?: number;
  state: string;
  decision?: string;
  text?: string;
  reason?: string;
  wrong?: boolean | null;
  voice?: number | null;
}

export interface ShadowStatus {
  people?: ShadowPerson[];
  reviewed?: number;
  wrongDrafts?: number;
  voiceAverage?: number | null;
  voiceRated?: number;
  runs?: ShadowRun[];
}

export interface MissionOffer {
  id: string;
  label: string;
  start?: string;
  end?: string;
}

export interface Mission {
  id: string;
  threadId: string;
  state: string;
  updatedAt?: number;
  goal?: string;
  offers?: MissionOffer[];
  opened?: boolean;
  outcome?: string | null;
}

export interface AutoReplyStatus {
  owner: string;
  items: AutoReplyRecord[];
  settings?: AutoReplySettings;
  personCap?: number;
  canSend?: boolean;
  canRead?: boolean;
  paused?: boolean;
  sent24h?: number;
  people?: Array<{ personId: string; name?: string }>;
  shadow?: ShadowStatus;
  missions?: Mission[];
  managedThreads?: string[];
  turns?: Array<{ threadId: string; needsOwnerOutAt?: number | null }>;
}

export const kSignature = "— sent by Ostrel";
export const kDefaultPersonCap = 3;
export const kMaxLogRows = 50;
export const kMaxEditLength = 2_200;

export const STATE_LABELS: Record<string, string> = {
  held: "Waiting to send",
  sending: "Sending…",
  sent: "Sent",
  cancelled: "Cancelled",
  superseded: "Replaced by a new draft",
  needs_you: "Needs you",
  failed: "Not sent",
  unknown: "Outcome unknown",
};

export const stateLabel = (state: string) => STATE_LABELS[state] ?? state;

export const isWaiting = (record: AutoReplyRecord) => record.state === "held" || record.state === "sending";

// A status answer the views may use: for `owner` and with an items array.
export function statusFor(answer: unknown, owner: string): AutoReplyStatus | null {
  if (!answer || typeof answer !== "object") return null;
  const status = answer as AutoReplyStatus;
  return status.owner === owner && Array.isArray(status.items) ? status : null;
}

export const kNotIMessage = "Auto-reply works with iMessage only for now. WhatsApp and Instagram stay draft-only.";
export const kNotContact = "Auto-reply is only for people in your Ostrel contacts.";
export const kShortCode = "Auto-reply is not available for short codes, businesses or automated senders.";

const kAutomatedMailboxes: ReadonlySet<string> = new Set([
  "noreply",
  "donotreply",
  "notifications",
  "notification",
  "alerts",
  "info",
  "support",
]);

// Null when the conversation may be answered automatically, else the reason.
export function autoReplyEligibility(source: string, personId: string | null | undefined, peer: string): string | null {
  if (source !== "messages") return kNotIMessage;
  if (!personId) return kNotContact;
  const at = peer.indexOf("@");
  if (at >= 0) {
    const mailbox = peer.slice(0, at).toLowerCase().replace(/[-_.]/g, "");
    return mailbox === "" || kAutomatedMailboxes.has(mailbox) ? kShortCode : null;
  }
  if (peer.startsWith("urn:")) return kShortCode;
  return /^\d{8,15}$/.test(peer.replace(/^\+/, "")) ? null : kShortCode;
}

const newest = <T extends { updatedAt?: number }>(a: T, b: T) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0);

// The conversation's waiting record, else its most recently updated one.
export function currentAutoReply(status: AutoReplyStatus | null, threadId: string): AutoReplyRecord | null {
  const records = (status?.items ?? []).filter((record) => record.threadId === threadId);
  return records.find(isWaiting) ?? records.sort(newest)[0] ?? null;
}

// The conversation's mission: active ones first, then the newest.
export function missionForThread(status: AutoReplyStatus | null, threadId: string): Mission | null {
  const missions = (status?.missions ?? []).filter((mission) => mission.threadId === threadId);
  missions.sort((a, b) => Number(b.state === "active") - Number(a.state === "active") || newest(a, b));
  return missions[0] ?? null;
}

const two = (n: number) => String(n).padStart(2, "0");

export function localClock(seconds: number): string {
  const date = new Date(seconds * 1000);
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}

export function countdownText(dueAt: number, now: number): string {
  const left = Math.max(0, Math.round(dueAt - now));
  if (left === 0) return "Sending soon";
  if (left >= 3_600) return `at ${localClock(dueAt)}`;
  return `in ${Math.floor(left / 60)}:${two(left % 60)}`;
}

const kDayMinutes = 1_440;

export function minutesToClock(minutes: number): string {
  const within = ((Math.round(minutes) % kDayMinutes) + kDayMinutes) % kDayMinutes;
  return `${two(Math.floor(within / 60))}:${two(within % 60)}`;
}

const kClock = /^(\d{1,2}):(\d{2})$/;

export function clockToMinutes(text: string): number | null {
  const match = kClock.exec(text.trim());
  if (!match) return null;
  const hour = Number(match[1]);
  const minute = Number(match[2]);
  return hour < 24 && minute < 60 ? hour * 60 + minute : null;
}

// The value to save for a whole-number field on blur, or null to save nothing.
export function boundedChange(text: string, current: number | undefined, low: number, high: number): number | null {
  if (text.trim() === "") return null;
  const value = Math.round(Number(text));
  if (!Number.isFinite(value) || value < low || value > high || value === current) return null;
  return value;
}

// The tick loop runs while anything may act: auto-reply on, an active
// mission, or a shadow trial on.
export function tickerActive(status: AutoReplyStatus | null): boolean {
  if (!status) return false;
  if (status.settings?.enabled === true) return true;
  if ((status.missions ?? []).some((mission) => mission.state === "active")) return true;
  return (status.shadow?.people ?? []).some((person) => person.enabled === true);
}

export interface TickAnswer {
  owner?: unknown;
  sent?: unknown;
  held?: unknown;
  needsYou?: unknown;
  resolved?: unknown;
  shadowed?: unknown;
}

// True when a tick's answer changed something the views show.
export function tickChanged(answer: TickAnswer | null, owner: string): boolean {
  if (!answer || answer.owner !== owner) return false;
  return [answer.sent, answer.held, answer.needsYou, answer.resolved, answer.shadowed].some(
    (value) => value !== undefined && value !== null && value !== false && value !== 0 && !(Array.isArray(value) && value.length === 0),
  );
}

// What auto-reply does; where iMessages cannot be sent (`canSend` false, as
// on Linux) it says that the held draft is never sent.
export function explanation(delayMinutes: number, canSend = true): string {
  const held =
    "For people you turn on one by one: when they have waited over an hour, Ostrel drafts a reply in your style and holds it for " +
    `${delayMinutes} ${delayMinutes === 1 ? "minute" : "minutes"} with a notification, so you can review, edit or cancel.`;
  if (!canSend) {
    return (
      `${held} Sending iMessages is not available on Linux, so Ostrel only drafts here and nothing is sent as you. WhatsApp and ` +
      "Instagram stay draft-only. Each draft sends up to 20 messages from that conversation to your assistant."
    );
  }
  return (
    `${held} Then it sends through iMessage as you. WhatsApp and Instagram stay draft-only. Each draft sends up to 20 messages from ` +
    "that conversation to your assistant; sending happens only on this computer."
  );
}

export function limitsLine(status: AutoReplyStatus): string {
  const settings = status.settings ?? {};
  return (
    `At most ${settings.dailyCap ?? 0} a day, ${status.personCap ?? kDefaultPersonCap} per person, one per message. Quiet hours ` +
    `${minutesToClock(settings.quietStart ?? 0)}–${minutesToClock(settings.quietEnd ?? 0)} wait.`
  );
}

// A log row's time, in the lists' form with the clock time.
export function logWhen(seconds: number | undefined, nowMs = Date.now()): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return "";
  return rowDateTime(seconds, nowMs);
}
