// The texts and decisions of shadow trials and missions that need no back
// end: the trial's entry for a conversation, whether a conversation is run
// by another workflow, the run state texts, the 31-day summary, and the
// calendar entry of a done mission.

import type { AutoReplyStatus, Mission, MissionOffer, ShadowPerson, ShadowRun } from "@/components/auto_reply/auto_reply_rules";

export function shadowEntry(status: AutoReplyStatus | null, threadId: string, personId: string, peer: string): ShadowPerson | null {
  return (status?.shadow?.people ?? []).find((person) => person.threadId === threadId && person.personId === personId && person.peer === peer) ?? null;
}

export function isManaged(status: AutoReplyStatus | null, threadId: string): boolean {
  if (!status) return false;
  if ((status.managedThreads ?? []).includes(threadId)) return true;
  return (status.missions ?? []).some((mission) => mission.threadId === threadId && mission.state === "active");
}

export function runStateText(run: ShadowRun): string {
  switch (run.state) {
    case "claimed":
      return "Checking · nothing will be sent";
    case "complete":
      return run.decision === "would_send" ? "Would enter a countdown · not sent" : "Would need your review · not sent";
    case "stale":
      return "Expired after context or consent changed · not sent";
    default:
      return "Check failed or interrupted · not sent";
  }
}

export function voiceAverageText(average: number | null | undefined): string {
  return typeof average === "number" && Number.isFinite(average) ? `${average.toFixed(1)} / 5` : "not rated";
}

export function shadowSummary(status: AutoReplyStatus): string {
  const shadow = status.shadow ?? {};
  const reviewed = shadow.reviewed ?? 0;
  const rated = shadow.voiceRated ?? 0;
  return (
    `Past 31 days: ${reviewed} ${reviewed === 1 ? "draft" : "drafts"} rated · ${shadow.wrongDrafts ?? 0} flagged wrong · voice ` +
    `${voiceAverageText(shadow.voiceAverage)} (${rated} ${rated === 1 ? "voice rating" : "voice ratings"}). These are ratings of unsent ` +
    "drafts, not verified send outcomes."
  );
}

export function acceptedOffer(mission: Mission): MissionOffer | null {
  return (mission.offers ?? []).find((offer) => offer.id === mission.outcome) ?? null;
}

// The `log_event` arguments that put a done mission's meeting on the calendar,
// or null when the accepted offer has no start and end.
export function meetingEvent(mission: Mission, name: string): Record<string, string> | null {
  const offer = acceptedOffer(mission);
  if (!offer?.start || !offer.end) return null;
  return {
    title: `Meeting with ${name}`,
    event_date: offer.start.slice(0, 10),
    event_time: offer.start.slice(11, 16),
    end_time: offer.end.slice(11, 16),
  };
}

export const kMeetingLengths: readonly number[] = [15, 30, 45, 60, 90];
export const kMeetingWindows: readonly number[] = [3, 7, 14];

export interface MissionOptions {
  owner?: string;
  slots?: Array<{ id: string; label: string }>;
  events?: Array<{ id: string; label: string }>;
  availabilityReason?: string | null;
  saved?: boolean;
}

export function noSlotsText(options: MissionOptions): string {
  if (options.availabilityReason) return options.availabilityReason;
  return options.saved ? "No free slots in that window. Try more days." : "Sign in to Ostrel so it can read your calendar.";
}

export function canStartMission(kind: "meeting" | "invite", options: MissionOptions | null, eventId: string): boolean {
  if (!options) return false;
  if (kind === "meeting") return (options.slots ?? []).length > 0;
  return eventId !== "" && (options.events ?? []).some((event) => event.id === eventId);
}
