// The clone digest and the conversation counts as the views read them: the
// answers they accept and the texts of their states and lines. Pure.

export interface DigestEntry {
  threadId: string;
  peer: string;
  topics?: string[];
  state: string;
  unconfirmed?: boolean;
}

export interface DigestFace {
  face: string;
  helped?: number;
  wrappedUp?: number;
  review?: number;
  needsYou?: number;
  expired?: number;
  unconfirmed?: number;
  entries?: DigestEntry[];
  entriesLimited?: boolean;
}

export interface CloneDigest {
  owner: string;
  helped?: number;
  wrappedUp?: number;
  historyIncomplete?: boolean;
  faces: DigestFace[];
}

export interface CountEntry {
  messageId: string;
  peer: string;
  source: string;
  at?: number;
  state: string;
  reported?: boolean;
}

export interface ConversationCounts {
  owner: string;
  helped?: number;
  wrappedUp?: number;
  wrongSendReports?: number;
  unconfirmed?: number;
  handoffs?: number;
  historyIncomplete?: boolean;
  entriesLimited?: boolean;
  entries: CountEntry[];
}

export type PeriodDays = 1 | 7;
export const PERIODS: ReadonlyArray<readonly [PeriodDays, string]> = [
  [1, "Today"],
  [7, "Past 7 days"],
];

export function digestFor(answer: unknown, owner: string): CloneDigest | null {
  const digest = answer as CloneDigest | null;
  return digest && typeof digest === "object" && digest.owner === owner && Array.isArray(digest.faces) ? digest : null;
}

export function countsFor(answer: unknown, owner: string): ConversationCounts | null {
  const counts = answer as ConversationCounts | null;
  return counts && typeof counts === "object" && counts.owner === owner && Array.isArray(counts.entries) ? counts : null;
}

const DIGEST_STATES: Record<string, string> = {
  review: "Draft awaits your review",
  needs_you: "Needs a personal answer",
  submitted: "Submitted · delivery unverified",
  unconfirmed: "Send outcome unconfirmed · check Messages on your phone",
  not_sent: "Not sent",
  handoff: "Handed off · sending unverified",
  wrapped: "Marked wrapped up by you",
  reopened: "Reopened by you",
  expired: "Draft expired · write a fresh reply",
};

export const digestStateText = (state: string) => DIGEST_STATES[state] ?? "Review the conversation";
export const digestStateWarns = (state: string) => state === "needs_you" || state === "unconfirmed";

const ATTEMPT_STATES: Record<string, string> = {
  submitted: "Submitted · delivery unverified",
  attempted: "Outcome unknown",
  unknown: "Outcome unknown",
  handed_off: "Composer opened · sending unverified",
};

export const attemptStateText = (state: string) => ATTEMPT_STATES[state] ?? "Check the conversation";

export const faceLabel = (face: string) => (face ? face[0].toUpperCase() + face.slice(1) : face);

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

// "<who> helped with <n> conversations · <m> wrapped up".
export function helpedLine(who: string, helped = 0, wrappedUp = 0): string {
  return `${who} helped with ${plural(helped, "conversation", "conversations")} · ${wrappedUp} wrapped up`;
}

export function faceCounts(face: DigestFace): string {
  let line = `${face.helped ?? 0} helped · ${face.wrappedUp ?? 0} wrapped up · ${face.review ?? 0} to review · ${face.needsYou ?? 0} need you`;
  if (face.expired) line += ` · ${face.expired} need refreshing`;
  if (face.unconfirmed) line += ` · ${face.unconfirmed} unconfirmed`;
  return line;
}

export function entryTopics(entry: DigestEntry): string {
  const topics = (entry.topics ?? []).filter((topic) => typeof topic === "string" && topic.trim() !== "");
  return topics.length > 0 ? topics.join(" · ") : "Reviewed conversation";
}

export function attemptLine(entry: CountEntry): string {
  const app = entry.source === "whatsapp" ? "WhatsApp" : "Messages";
  const when = typeof entry.at === "number" ? new Date(entry.at * 1000).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" }) : "";
  return `${app} · ${when} · ${attemptStateText(entry.state)}`;
}
