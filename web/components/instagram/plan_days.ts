// The post plans' calendar: the days a week or month shows (starting on
// Monday), new drafts dated 18:00 local time, and the period titles. All
// arithmetic is in the system's local zone.

export interface PlanMedia {
  assetId: string;
  filename: string;
  thumbnail: string;
}

export interface Plan {
  id: string;
  version: number;
  kind: "post" | "story";
  caption: string;
  scheduledAt: number | null;
  archived: boolean;
  media: PlanMedia[];
  cover?: string | null;
  mediaCount?: number;
}

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

export function dayKey(d: Date): string {
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

// Local midnight of a YYYY-MM-DD day.
export function dayStart(key: string): Date {
  const [y, m, d] = key.split("-").map(Number);
  return new Date(y, m - 1, d);
}

function mondayOnOrBefore(d: Date): Date {
  const day = new Date(d.getFullYear(), d.getMonth(), d.getDate());
  const back = (day.getDay() + 6) % 7;
  day.setDate(day.getDate() - back);
  return day;
}

// The days shown: seven from the Monday of the week, or 42 from the Monday on
// or before the first of the month.
export function periodDays(shown: Date, view: "week" | "month"): string[] {
  const first = view === "week" ? mondayOnOrBefore(shown) : mondayOnOrBefore(new Date(shown.getFullYear(), shown.getMonth(), 1));
  const days: string[] = [];
  for (let i = 0; i < (view === "week" ? 7 : 42); i += 1) {
    days.push(dayKey(new Date(first.getFullYear(), first.getMonth(), first.getDate() + i)));
  }
  return days;
}

export function movePeriod(shown: Date, view: "week" | "month", step: 1 | -1): Date {
  return view === "week"
    ? new Date(shown.getFullYear(), shown.getMonth(), shown.getDate() + 7 * step)
    : new Date(shown.getFullYear(), shown.getMonth() + step, 1);
}

export function periodTitle(shown: Date, view: "week" | "month"): string {
  if (view === "month") return shown.toLocaleDateString("en-US", { month: "long", year: "numeric" });
  const days = periodDays(shown, "week");
  const a = dayStart(days[0]);
  const b = dayStart(days[6]);
  const short = (d: Date) => d.toLocaleDateString("en-US", { month: "short", day: "numeric" });
  return `${short(a)} – ${short(b)}, ${b.getFullYear()}`;
}

// A fresh draft: a post without caption or media, dated 18:00 local on the
// chosen day or undated.
export function newDraft(day: string | null, id: string): Plan {
  let scheduledAt: number | null = null;
  if (day) {
    const d = dayStart(day);
    d.setHours(18, 0, 0, 0);
    scheduledAt = d.getTime();
  }
  return { id, version: 0, kind: "post", caption: "", scheduledAt, archived: false, media: [] };
}

// A plan's time as the value of a local date-time field, and back.
export function localInputValue(ms: number | null): string {
  if (ms === null) return "";
  const d = new Date(ms);
  return `${dayKey(d)}T${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

export function fromLocalInput(value: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(value);
  if (!m) return null;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5])).getTime();
}

// Plans dated on a day, earliest first.
export function plansOn(plans: readonly Plan[], day: string): Plan[] {
  return plans
    .filter((p) => !p.archived && p.scheduledAt !== null && dayKey(new Date(p.scheduledAt)) === day)
    .sort((a, b) => (a.scheduledAt ?? 0) - (b.scheduledAt ?? 0));
}

// The next five dated, unarchived plans from now on.
export function upNext(plans: readonly Plan[], now: number): Plan[] {
  return plans
    .filter((p) => !p.archived && p.scheduledAt !== null && p.scheduledAt >= now)
    .sort((a, b) => (a.scheduledAt ?? 0) - (b.scheduledAt ?? 0))
    .slice(0, 5);
}
