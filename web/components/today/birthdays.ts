// Birthday items of the coming week from three sources: the contacts' birth
// dates, birthday events of the life context, and the birthday cards of the
// latest overnight digest. Pure; the day is passed in as `YYYY-MM-DD` of the
// system's zone.

import { addDays, daysBetween, foldName, parseDay, pad2 } from "@/components/records/page_clock";
import { readyCards, type OvernightDigest } from "@/components/overnight/digest";

export interface BirthdayContact {
  id: string;
  name: string;
  birthday?: string | null;
  precision?: string | null;
  photo?: string | null;
  relationship?: string | null;
}

export interface BirthdayItem {
  key: string;
  who: string;
  personId?: string;
  name: string;
  photo?: string;
  relationship?: string;
  date: string;
  days: number;
  age?: number;
  source: "contact" | "calendar";
  title?: string;
  card?: { day: string; id: string };
}

export const kBirthdayWindowDays = 7;

function isLeap(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

// The month and day of a stored birth date (`YYYY-MM-DD`, `--MM-DD` or `MM-DD`).
function birthParts(text: string): { year: number | null; month: number; day: number } | null {
  const match = /^(?:(\d{4})|-{1,2}|0000)?-?(\d{2})-(\d{2})$/.exec(text.trim());
  if (!match) return null;
  const month = Number(match[2]);
  const day = Number(match[3]);
  if (month < 1 || month > 12 || day < 1) return null;
  const longest = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
  if (day > longest) return null;
  const year = match[1] ? Number(match[1]) : null;
  if (year !== null && year > 0 && month === 2 && day === 29 && !isLeap(year)) return null;
  return { year: year && year > 0 ? year : null, month, day };
}

// The next occurrence on or after `today`; 29 February falls on 28 February
// in years that are not leap years.
export function nextOccurrence(month: number, day: number, today: string): string {
  const t = parseDay(today)!;
  for (const year of [t.y, t.y + 1]) {
    const d = month === 2 && day === 29 && !isLeap(year) ? 28 : day;
    const text = `${year}-${pad2(month)}-${pad2(d)}`;
    if (text >= today) return text;
  }
  return `${t.y + 1}-${pad2(month)}-${pad2(day)}`;
}

export function contactItems(people: readonly BirthdayContact[], today: string): BirthdayItem[] {
  const out: BirthdayItem[] = [];
  for (const person of people) {
    if (!person || typeof person.id !== "string" || typeof person.birthday !== "string") continue;
    if (person.precision !== "full" && person.precision !== "month_day") continue;
    const parts = birthParts(person.birthday);
    if (!parts) continue;
    const date = nextOccurrence(parts.month, parts.day, today);
    const days = daysBetween(today, date);
    if (days < 0 || days >= kBirthdayWindowDays) continue;
    let age: number | undefined;
    if (person.precision === "full" && parts.year !== null) {
      const turning = Number(date.slice(0, 4)) - parts.year;
      if (turning >= 1 && turning <= 130) age = turning;
    }
    out.push({
      key: `person:${person.id}:${date}`,
      who: `person:${person.id}`,
      personId: person.id,
      name: person.name,
      ...(person.photo ? { photo: person.photo } : {}),
      ...(person.relationship ? { relationship: person.relationship } : {}),
      date,
      days,
      ...(age !== undefined ? { age } : {}),
      source: "contact",
    });
  }
  return out;
}

const kBirthdayTitle = /\b(birthday|bday|b-day)\b/i;
const kEmoji = /[\u{1F300}-\u{1FAFF}\u{2600}-\u{27BF}]/gu;
const kFiller = /\b(happy|birthday|bday|b-day|party|celebration|drinks|dinner|lunch|brunch|cake|bbq)\b/giu;

// The person a birthday title is about: the title without emoji, party words,
// possessives and punctuation; the whole title when nothing is left.
export function birthdayName(title: string): string {
  const name = title
    .replace(kEmoji, " ")
    .replace(kFiller, " ")
    .replace(/['’]s\b/gu, " ")
    .replace(/[-–—:|()!.,]/gu, " ")
    .replace(/\s+/gu, " ")
    .trim();
  return name || title.trim();
}

export interface CalendarBirthday {
  title: string;
  date: string;
  card?: { day: string; id: string };
}

// Birthday events of the life context within the week.
export function calendarBirthdays(events: unknown, today: string): CalendarBirthday[] {
  if (!Array.isArray(events)) return [];
  const out: CalendarBirthday[] = [];
  for (const event of events) {
    if (!event || typeof event !== "object") continue;
    const e = event as Record<string, unknown>;
    const title = typeof e.title === "string" ? e.title : "";
    const date = typeof e.date === "string" ? e.date : typeof e.event_date === "string" ? e.event_date : "";
    if (!title || !kBirthdayTitle.test(title) || !parseDay(date)) continue;
    out.push({ title, date: date.slice(0, 10) });
  }
  return out;
}

const kCardTitle = /^Birthday (today|tomorrow|on (\d{4}-\d{2}-\d{2})): (.+)$/;

// Birthday cards of a fresh digest, dated from the digest's own day.
export function digestBirthdays(digest: OvernightDigest | null, nowSeconds: number): CalendarBirthday[] {
  const out: CalendarBirthday[] = [];
  if (!digest) return out;
  for (const card of readyCards(digest, nowSeconds)) {
    if (card.kind !== "birthday" || typeof card.title !== "string") continue;
    const match = kCardTitle.exec(card.title);
    if (!match || !parseDay(digest.day)) continue;
    const date = match[1] === "today" ? digest.day : match[1] === "tomorrow" ? addDays(digest.day, 1) : match[2];
    if (!parseDay(date)) continue;
    out.push({ title: match[3], date, card: { day: digest.day, id: card.id } });
  }
  return out;
}

function firstWord(name: string): string {
  return foldName(name).split(/\s+/u)[0] ?? "";
}

export function sameBirthdayName(a: string, b: string): boolean {
  const fa = foldName(a);
  const fb = foldName(b);
  if (!fa || !fb) return false;
  return fa === fb || firstWord(a) === firstWord(b);
}

export interface BirthdayInputs {
  today: string;
  nowSeconds: number;
  people: readonly BirthdayContact[];
  events: unknown;
  digest: OvernightDigest | null;
  dismissed: readonly string[];
}

export function birthdayItems(inputs: BirthdayInputs): BirthdayItem[] {
  const { today } = inputs;
  const items = contactItems(inputs.people, today);
  const extra = [...calendarBirthdays(inputs.events, today), ...digestBirthdays(inputs.digest, inputs.nowSeconds)];
  for (const entry of extra) {
    const days = daysBetween(today, entry.date);
    if (!(days >= 0 && days < kBirthdayWindowDays)) continue;
    const name = birthdayName(entry.title);
    const contact = items.find((item) => item.source === "contact" && item.date === entry.date && sameBirthdayName(item.name, name));
    if (contact) {
      if (entry.card && !contact.card) contact.card = entry.card;
      continue;
    }
    const normal = foldName(name);
    const same = items.find((item) => item.source === "calendar" && item.date === entry.date && item.who === `calendar:${normal}`);
    if (same) {
      if (entry.card && !same.card) same.card = entry.card;
      continue;
    }
    items.push({
      key: `calendar:${normal}:${entry.date}`,
      who: `calendar:${normal}`,
      name,
      date: entry.date,
      days,
      source: "calendar",
      title: entry.title,
      ...(entry.card ? { card: entry.card } : {}),
    });
  }
  const gone = new Set(inputs.dismissed);
  return items
    .filter((item) => !gone.has(dismissalEntry(item)))
    .sort((a, b) => a.days - b.days || a.name.localeCompare(b.name));
}

export function dismissalEntry(item: Pick<BirthdayItem, "who" | "date">): string {
  return `${item.who}:${item.date.slice(0, 4)}`;
}

export const dismissedKey = (owner: string) => `ostrel.birthdays.dismissed.${owner}`;

// Adds a dismissal, keeping entries of the previous year or later, no
// repeats, the last 500.
export function addDismissal(list: readonly unknown[], item: Pick<BirthdayItem, "who" | "date">, currentYear: number): string[] {
  const entry = dismissalEntry(item);
  const kept = list.filter((value): value is string => {
    if (typeof value !== "string" || value === entry) return false;
    const year = Number(value.slice(value.lastIndexOf(":") + 1));
    return Number.isInteger(year) && year >= currentYear - 1;
  });
  kept.push(entry);
  return kept.slice(-500);
}

export function dayLabel(days: number): string {
  return days === 0 ? "Today" : days === 1 ? "Tomorrow" : `In ${days} days`;
}
