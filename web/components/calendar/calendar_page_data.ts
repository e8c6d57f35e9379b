// The local calendar page's rules: categories and their colours, events as
// the grid draws them, the dialog's form and the fields a save sends. Pure.

export interface LocalEvent {
  id: number;
  title: string;
  description?: string | null;
  location?: string | null;
  start_time?: string | null;
  end_time?: string | null;
  all_day?: boolean;
  category?: string | null;
  priority?: string | null;
  is_goal?: boolean;
  recurrence?: string | null;
  reminder_minutes?: number | null;
}

export const CATEGORIES = [
  { name: "Work", rgb: "59, 130, 246" },
  { name: "Personal", rgb: "16, 185, 129" },
  { name: "Meeting", rgb: "245, 158, 11" },
  { name: "Focus Time", rgb: "139, 92, 246" },
  { name: "Health", rgb: "239, 68, 68" },
  { name: "Social", rgb: "236, 72, 153" },
] as const;

export function categoryColour(category: string | null | undefined): string {
  return (CATEGORIES.find((c) => c.name === category) ?? CATEGORIES[0]).rgb;
}

export interface GridEvent {
  id: string;
  title: string;
  start?: string;
  end?: string;
  allDay: boolean;
  backgroundColor: string;
  borderColor: string;
  textColor?: string;
  classNames: string[];
}

export function gridEvent(event: LocalEvent): GridEvent {
  const goal = event.is_goal === true;
  const rgb = goal ? CATEGORIES[0].rgb : categoryColour(event.category);
  return {
    id: String(event.id),
    title: event.title,
    ...(event.start_time ? { start: event.start_time.slice(0, 16) } : {}),
    ...(event.end_time ? { end: event.end_time.slice(0, 16) } : {}),
    allDay: event.all_day === true,
    backgroundColor: `rgba(${rgb}, ${goal ? 0.2 : 0.5})`,
    borderColor: `rgb(${rgb})`,
    ...(goal ? { textColor: "#ffffff" } : {}),
    classNames: goal ? ["os-calendar-goal"] : [],
  };
}

export interface EventForm {
  id: number | null;
  title: string;
  description: string;
  location: string;
  start: string; // YYYY-MM-DDTHH:MM
  end: string;
  allDay: boolean;
  category: string;
  isGoal: boolean;
  priority: string;
  recurrence: string | null;
  reminderMinutes: number | null;
}

const pad = (n: number) => String(n).padStart(2, "0");

// A local date-time text of the page's zone.
export function localDateTime(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

export function newForm(start: Date): EventForm {
  return {
    id: null,
    title: "",
    description: "",
    location: "",
    start: localDateTime(start),
    end: localDateTime(new Date(start.getTime() + 3_600_000)),
    allDay: false,
    category: "Work",
    isGoal: false,
    priority: "medium",
    recurrence: null,
    reminderMinutes: null,
  };
}

export function formFromEvent(event: LocalEvent): EventForm {
  return {
    id: event.id,
    title: event.title ?? "",
    description: event.description ?? "",
    location: event.location ?? "",
    start: (event.start_time ?? "").slice(0, 16),
    end: (event.end_time ?? "").slice(0, 16),
    allDay: event.all_day === true,
    category: event.category ?? "Work",
    isGoal: event.is_goal === true,
    priority: event.priority ?? "medium",
    recurrence: event.recurrence ? event.recurrence : null,
    reminderMinutes: typeof event.reminder_minutes === "number" ? event.reminder_minutes : null,
  };
}

export function saveFields(form: EventForm): Record<string, unknown> {
  return {
    ...(form.id !== null ? { id: form.id } : {}),
    title: form.title.trim(),
    description: form.description.trim() ? form.description : null,
    location: form.location.trim() ? form.location : null,
    startTime: form.start,
    endTime: form.end,
    allDay: form.allDay,
    category: form.category,
    priority: form.priority,
    isGoal: form.isGoal,
    recurrence: form.recurrence,
    reminderMinutes: form.reminderMinutes,
  };
}

// The fields of a dragged or resized event: everything stored, with the new
// start and end (the end defaults to the start).
export function moveFields(event: LocalEvent, start: Date, end: Date | null): Record<string, unknown> {
  const form = formFromEvent(event);
  const startText = localDateTime(start);
  return saveFields({ ...form, start: startText, end: end ? localDateTime(end) : startText });
}

// The Daily Briefing counts events that start in the current month.
export function briefing(events: readonly LocalEvent[], now: Date): { month: number; high: number } {
  const month = `${now.getFullYear()}-${pad(now.getMonth() + 1)}`;
  return {
    month: events.filter((e) => (e.start_time ?? "").startsWith(month)).length,
    high: events.filter((e) => e.priority === "high").length,
  };
}
