// The home view's Calendar and Events: visible ranges, the records of a day,
// the whole-history event sync loop and the queued edit of an event. Pure
// except `syncAllEvents`, which takes the call it repeats.

import { addDays, parseDay, weekdayIndex } from "@/components/records/page_clock";
import { failureReason } from "@/lib/errors";

export type CalendarMode = "month" | "week";

export interface CalendarRecord {
  id: string;
  title: string;
  event_date: string;
  event_time?: string | null;
  end_date?: string | null;
  end_time?: string | null;
  location?: string | null;
  description?: string | null;
  category?: string | null;
  timezone?: string | null;
  is_recurring?: boolean;
  recurrence_rule?: string | null;
}

// Month: 42 days from the Monday on or before the 1st; week: 7 from the
// Monday on or before the anchor.
export function visibleRange(anchor: string, mode: CalendarMode): { from: string; to: string; days: string[] } {
  const start = mode === "month" ? `${anchor.slice(0, 7)}-01` : anchor;
  const first = addDays(start, -weekdayIndex(start));
  const count = mode === "month" ? 42 : 7;
  const days = Array.from({ length: count }, (_, i) => addDays(first, i));
  return { from: days[0], to: days[count - 1], days };
}

export function moveAnchor(anchor: string, mode: CalendarMode, step: -1 | 1): string {
  if (mode === "week") return addDays(anchor, 7 * step);
  const p = parseDay(anchor)!;
  const month = p.m - 1 + step;
  const y = p.y + Math.floor(month / 12);
  const m = ((month % 12) + 12) % 12;
  return `${String(y).padStart(4, "0")}-${String(m + 1).padStart(2, "0")}-01`;
}

export function recordsOfDay(records: readonly CalendarRecord[], day: string): CalendarRecord[] {
  return records
    .filter((r) => {
      const start = (r.event_date ?? "").slice(0, 10);
      const end = (r.end_date ?? "").slice(0, 10) || start;
      return start !== "" && start <= day && end >= day;
    })
    .sort((a, b) => {
      const ta = a.event_time ?? "";
      const tb = b.event_time ?? "";
      if (!ta !== !tb) return ta ? 1 : -1;
      return ta.localeCompare(tb) || (a.title ?? "").localeCompare(b.title ?? "");
    });
}

// Upcoming events of the life context shown as records while no synced copy exists.
export function summaryRecords(events: unknown): CalendarRecord[] {
  if (!Array.isArray(events)) return [];
  const out: CalendarRecord[] = [];
  events.forEach((value, index) => {
    if (!value || typeof value !== "object") return;
    const e = value as Record<string, unknown>;
    const date = typeof e.date === "string" ? e.date : typeof e.event_date === "string" ? e.event_date : "";
    if (!parseDay(date)) return;
    const time = typeof e.time === "string" ? e.time : typeof e.event_time === "string" ? e.event_time : null;
    out.push({
      id: typeof e.id === "string" ? e.id : `summary-${index}`,
      title: typeof e.title === "string" ? e.title : "Event",
      event_date: date.slice(0, 10),
      event_time: time,
      location: typeof e.location === "string" ? e.location : null,
    });
  });
  return out;
}

export interface EventSyncState {
  fetchedAt?: number | null;
  total?: number;
  scan?: boolean;
  progress?: number;
}

export const kMaxSyncCalls = 200;
export const EventSyncTexts = {
  paused: "Sync paused after its batch limit. Choose Sync all events to resume. Your saved list is preserved.",
  failedWith: (error: string) => `Events could not sync: ${error}. Your saved list is preserved.`,
  failed: "Events could not sync. Your saved list is preserved.",
} as const;

// The Calendar page's refresh failure, naming the reason when the back end gave one.
export function calendarRefreshFailure(error: unknown): string {
  const reason = failureReason(error);
  return reason
    ? `Calendar could not refresh: ${reason}. Your saved events are still available.`
    : "Calendar could not refresh. Your saved events are still available.";
}

// Calls the sync while it reports a scan, at most 200 times.
export async function syncAllEvents(
  call: () => Promise<EventSyncState>,
  onState?: (state: EventSyncState) => void,
): Promise<{ state: EventSyncState | null; finished: boolean; error: string | null }> {
  let state: EventSyncState | null = null;
  for (let calls = 0; calls < kMaxSyncCalls; calls++) {
    try {
      state = await call();
    } catch (error) {
      const reason = failureReason(error);
      return { state, finished: false, error: reason ? EventSyncTexts.failedWith(reason) : EventSyncTexts.failed };
    }
    onState?.(state);
    if (!state?.scan) return { state, finished: true, error: null };
  }
  return { state, finished: false, error: EventSyncTexts.paused };
}

export interface EventForm {
  title: string;
  event_date: string;
  event_time: string;
  location: string;
  description: string;
}

export function formFromRecord(record: CalendarRecord): EventForm {
  return {
    title: record.title ?? "",
    event_date: (record.event_date ?? "").slice(0, 10),
    event_time: (record.event_time ?? "").slice(0, 5),
    location: record.location ?? "",
    description: record.description ?? "",
  };
}

// The queued change of an edited event: changed fields, their values before
// editing as base, and the date before editing as `anchor_date`.
export function eventChange(before: EventForm, after: EventForm): { changes: Record<string, string | null>; base: Record<string, string | null> } | null {
  const changes: Record<string, string | null> = {};
  const base: Record<string, string | null> = {};
  for (const field of ["title", "event_date", "event_time", "location", "description"] as const) {
    const next = field === "title" ? after[field] : after[field];
    if (next === before[field]) continue;
    changes[field] = next === "" && field !== "title" ? null : next;
    base[field] = before[field] === "" ? null : before[field];
  }
  if (Object.keys(changes).length === 0) return null;
  base.anchor_date = before.event_date;
  return { changes, base };
}

export function canSaveEvent(before: EventForm, after: EventForm): boolean {
  return after.title.trim() !== "" && after.event_date !== "" && eventChange(before, after) !== null;
}
