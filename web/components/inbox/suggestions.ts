// The proactive "For you" suggestions: ideas from the life context, the two
// newest replies owed, and the dismissals kept on this computer. Pure except the
// token, which is the SHA-256 of the key by the page's crypto.

import { topReplySuggestions, type ReplyItem, type ReplySuggestion } from "@/components/replies/replies_owed";
import { addDays, validZone, zonedDay, zonedMinutes } from "@/components/records/page_clock";

export type SuggestionSection = "calendar" | "relationships" | "goals";

export interface Suggestion {
  key: string;
  section: SuggestionSection;
  title: string;
  reason: string;
  action: string;
  question: string;
}

const cut = (text: string) => text.trim().slice(0, 180);
const kDayMs = 86_400_000;
const kTime = /^([01]\d|2[0-3]):([0-5]\d)(?::[0-5]\d)?$/;

function stamp(value: unknown): number | null {
  if (typeof value === "number" && Number.isFinite(value)) return value > 1e12 ? value : value * 1000;
  if (typeof value === "string") {
    const ms = Date.parse(value);
    return Number.isNaN(ms) ? null : ms;
  }
  return null;
}

function fresh(ms: number | null, nowMs: number): boolean {
  return ms !== null && ms >= nowMs - kDayMs && ms <= nowMs + 60_000;
}

interface UpcomingEvent {
  id: string;
  title: string;
  date: string;
  time: string | null;
  location: string | null;
}

function upcoming(context: Record<string, unknown>, today: string, nowMinutes: number): UpcomingEvent[] {
  const list = Array.isArray(context.upcoming_events) ? context.upcoming_events : [];
  const last = addDays(today, 2);
  const out: UpcomingEvent[] = [];
  for (const value of list) {
    if (!value || typeof value !== "object") continue;
    const e = value as Record<string, unknown>;
    const id = typeof e.id === "string" || typeof e.id === "number" ? String(e.id) : "";
    const title = typeof e.title === "string" ? e.title.trim() : "";
    const date = typeof e.date === "string" ? e.date.slice(0, 10) : typeof e.event_date === "string" ? e.event_date.slice(0, 10) : "";
    if (!id || !title || !/^\d{4}-\d{2}-\d{2}$/.test(date) || date < today || date > last) continue;
    const rawTime = typeof e.time === "string" ? e.time : typeof e.event_time === "string" ? e.event_time : "";
    const timeMatch = kTime.exec(rawTime);
    const time = timeMatch ? `${timeMatch[1]}:${timeMatch[2]}` : null;
    if (date === today && time && Number(timeMatch![1]) * 60 + Number(timeMatch![2]) < nowMinutes) continue;
    out.push({ id, title, date, time, location: typeof e.location === "string" && e.location.trim() ? e.location.trim() : null });
  }
  return out.sort((a, b) => a.date.localeCompare(b.date) || (a.time ?? "").localeCompare(b.time ?? "") || a.id.localeCompare(b.id));
}

export interface ContextInputs {
  context: Record<string, unknown> | null;
  snapshotAtMs: number | null;
  sections: readonly string[];
  nowMs: number;
}

export function contextSuggestions({ context, snapshotAtMs, sections, nowMs }: ContextInputs): Suggestion[] {
  if (!context || !fresh(snapshotAtMs, nowMs) || !fresh(stamp(context.built_at), nowMs)) return [];
  const location = context.location as { timezone?: unknown } | undefined;
  const zone = location?.timezone;
  if (!validZone(zone)) return [];
  const bySection: Suggestion[][] = [];
  if (sections.includes("calendar")) {
    const today = zonedDay(nowMs, zone);
    const events = upcoming(context, today, zonedMinutes(nowMs, zone));
    const list: Suggestion[] = [];
    const clash = events.find((e) => e.time && events.some((o) => o !== e && o.date === e.date && o.time === e.time));
    if (clash) {
      const same = events.filter((o) => o.date === clash.date && o.time === clash.time);
      const titles = Array.from(new Set(same.map((o) => o.title))).slice(0, 3);
      const names = titles.length === 1 ? `Separate plans named ${titles[0]}` : titles.join(" and ");
      list.push({
        key: `calendar:clash:${clash.date}:${clash.time}`,
        section: "calendar",
        title: cut("Check plans at the same time"),
        reason: cut(`Calendar · ${clash.date} at ${clash.time} · ${names} have the same recorded start.`),
        action: "Review my schedule",
        question: `My calendar records ${titles.map((t) => JSON.stringify(t)).join(" and ")} on ${clash.date} at ${clash.time}. Help me check whether these plans actually conflict using my selected Calendar context. Do not assume their duration, timezone, or that either should be cancelled. Suggest options; do not reschedule anything without my review.`,
      });
    }
    for (const e of events.slice(0, 3)) {
      const day = e.date === today ? "Today" : e.date === addDays(today, 1) ? "Tomorrow" : e.date;
      list.push({
        key: `calendar:${e.id}`,
        section: "calendar",
        title: cut(`Prepare for ${e.title}`),
        reason: cut(`Calendar · ${day}${e.time ? ` at ${e.time}` : ""}${e.location ? ` · ${e.location}` : ""}`),
        action: "Help me prepare",
        question: `Help me prepare for ${JSON.stringify(e.title)} on ${e.date}${e.time ? ` at ${e.time}` : ""}. Check my selected calendar context, suggest practical preparation, and ask about anything you do not know.`,
      });
    }
    bySection.push(list);
  }
  if (sections.includes("relationships")) {
    const people = (Array.isArray(context.inner_circle) ? context.inner_circle : [])
      .filter((p): p is Record<string, unknown> => Boolean(p) && typeof p === "object")
      .map((p) => ({ id: String(p.id ?? ""), name: typeof p.name === "string" ? p.name.trim() : "", days: p.last_interaction_days }))
      .filter((p): p is { id: string; name: string; days: number } => p.id !== "" && p.name !== "" && typeof p.days === "number" && p.days >= 30)
      .sort((a, b) => b.days - a.days || a.id.localeCompare(b.id))
      .slice(0, 2);
    bySection.push(
      people.map((p) => ({
        key: `relationships:${p.id}`,
        section: "relationships" as const,
        title: cut(`Reconnect with ${p.name}`),
        reason: cut(`People · Last recorded interaction ${p.days} days ago. You may have spoken since.`),
        action: "Plan a check-in",
        question: `Help me plan a thoughtful check-in with ${JSON.stringify(p.name)} using my selected People context. The last recorded interaction was ${p.days} days ago; that does not establish that we have not spoken since. Suggest an approach or draft for me to review; do not send anything.`,
      })),
    );
  }
  if (sections.includes("goals")) {
    const goals = (Array.isArray(context.active_goals) ? context.active_goals : [])
      .filter((g): g is Record<string, unknown> => Boolean(g) && typeof g === "object")
      .map((g) => ({ id: String(g.id ?? ""), title: (typeof g.title === "string" && g.title.trim()) || (typeof g.name === "string" && g.name.trim()) || "", pct: g.progress_pct }))
      .filter((g) => g.title && !(typeof g.pct === "number" && g.pct >= 100))
      .sort((a, b) => a.id.localeCompare(b.id))
      .slice(0, 2);
    bySection.push(
      goals.map((g) => ({
        key: `goals:${g.id}`,
        section: "goals" as const,
        title: cut(`Move ${g.title} forward`),
        reason: cut(
          typeof g.pct === "number" && Number.isFinite(g.pct)
            ? `Goals · Recorded progress ${Math.round(g.pct)}%. Choose one manageable next step.`
            : "Goals · An active goal in Ostrel. Choose one manageable next step.",
        ),
        action: "Find a next step",
        question: `Suggest one realistic next step for my active goal ${JSON.stringify(g.title)}, based on my selected Goals context. Do not assume progress or a deadline that is not recorded. Help me choose a manageable action.`,
      })),
    );
  }
  const ordered = [...bySection.map((list) => list[0]).filter(Boolean), ...bySection.flatMap((list) => list.slice(1))];
  const seen = new Set<string>();
  return ordered.filter((s) => (seen.has(s.key) ? false : (seen.add(s.key), true)));
}

export function replySuggestions(items: readonly ReplyItem[], nowMs: number): ReplySuggestion[] {
  return topReplySuggestions(items, nowMs);
}

export async function dismissalToken(key: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(key));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

export const dismissedSuggestionsKey = (owner: string) => `ostrel.suggestions.dismissed.${owner}`;
export const collapsedSuggestionsKey = (owner: string) => `ostrel.suggestions.collapsed.${owner}`;
export const kDismissMs = 604_800_000;

// The stored dismissals that still count: well-formed tokens whose expiry lies
// within the next seven days.
export function liveDismissals(stored: unknown, nowMs: number): Record<string, number> {
  const out: Record<string, number> = {};
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return out;
  for (const [token, expiry] of Object.entries(stored as Record<string, unknown>)) {
    if (!/^[0-9a-f]{64}$/.test(token) || typeof expiry !== "number") continue;
    if (expiry > nowMs && expiry <= nowMs + kDismissMs) out[token] = expiry;
  }
  return out;
}

export function addDismissal(stored: unknown, token: string, nowMs: number): Record<string, number> {
  const live = liveDismissals(stored, nowMs);
  live[token] = nowMs + kDismissMs;
  const entries = Object.entries(live).sort((a, b) => b[1] - a[1]).slice(0, 100);
  return Object.fromEntries(entries);
}
