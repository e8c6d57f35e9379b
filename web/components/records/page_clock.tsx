"use client";

// The one clock of the home view's record pages. Views read the time through
// it so that tests set the day and the hour instead of waiting for them.

import { createContext, useContext, useEffect, useState, type ReactNode } from "react";

export interface PageClock {
  now(): number; // milliseconds
}

export const systemClock: PageClock = { now: () => Date.now() };

const ClockContext = createContext<PageClock>(systemClock);

export function PageClockProvider({ clock, children }: { clock: PageClock; children: ReactNode }) {
  return <ClockContext.Provider value={clock}>{children}</ClockContext.Provider>;
}

export function usePageClock(): PageClock {
  return useContext(ClockContext);
}

// The current time, refreshed every `everyMs` and on window focus.
export function useTicking(everyMs: number): number {
  const clock = usePageClock();
  const [now, setNow] = useState(() => clock.now());
  useEffect(() => {
    const tick = () => setNow(clock.now());
    const timer = window.setInterval(tick, everyMs);
    window.addEventListener("focus", tick);
    document.addEventListener("visibilitychange", tick);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", tick);
      document.removeEventListener("visibilitychange", tick);
    };
  }, [clock, everyMs]);
  return now;
}

// The calendar day of a time in the system's zone, as `YYYY-MM-DD`.
export function localDay(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

// The calendar day of a time in an IANA zone; the system's when the zone is unknown.
export function zonedDay(ms: number, zone: string | null | undefined): string {
  if (zone) {
    try {
      const parts = new Intl.DateTimeFormat("en-CA", { timeZone: zone, year: "numeric", month: "2-digit", day: "2-digit" }).formatToParts(new Date(ms));
      const get = (type: string) => parts.find((p) => p.type === type)?.value ?? "";
      return `${get("year")}-${get("month")}-${get("day")}`;
    } catch {
      // An unknown zone falls back to the system's.
    }
  }
  return localDay(ms);
}

export function zonedMinutes(ms: number, zone: string | null | undefined): number {
  if (zone) {
    try {
      const parts = new Intl.DateTimeFormat("en-GB", { timeZone: zone, hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).formatToParts(new Date(ms));
      const get = (type: string) => Number(parts.find((p) => p.type === type)?.value ?? "0");
      return get("hour") * 60 + get("minute");
    } catch {
      // fall through
    }
  }
  const d = new Date(ms);
  return d.getHours() * 60 + d.getMinutes();
}

export function validZone(zone: unknown): zone is string {
  if (typeof zone !== "string" || !zone) return false;
  try {
    new Intl.DateTimeFormat("en", { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

export function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

// Days are handled as `YYYY-MM-DD` texts; arithmetic runs on UTC dates so that
// no zone's daylight change moves a day.
export function parseDay(text: unknown): { y: number; m: number; d: number } | null {
  if (typeof text !== "string") return null;
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  if (!match) return null;
  const y = Number(match[1]);
  const m = Number(match[2]);
  const d = Number(match[3]);
  const date = new Date(Date.UTC(y, m - 1, d));
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== m - 1 || date.getUTCDate() !== d) return null;
  return { y, m, d };
}

export function addDays(day: string, n: number): string {
  const p = parseDay(day);
  if (!p) return day;
  const date = new Date(Date.UTC(p.y, p.m - 1, p.d + n));
  return `${String(date.getUTCFullYear()).padStart(4, "0")}-${pad2(date.getUTCMonth() + 1)}-${pad2(date.getUTCDate())}`;
}

export function daysBetween(from: string, to: string): number {
  const a = parseDay(from);
  const b = parseDay(to);
  if (!a || !b) return NaN;
  return Math.round((Date.UTC(b.y, b.m - 1, b.d) - Date.UTC(a.y, a.m - 1, a.d)) / 86_400_000);
}

// Monday = 0 … Sunday = 6.
export function weekdayIndex(day: string): number {
  const p = parseDay(day);
  if (!p) return 0;
  return (new Date(Date.UTC(p.y, p.m - 1, p.d)).getUTCDay() + 6) % 7;
}

// A day written for people, taken at noon UTC so no zone shifts it; in
// `locale` when given ("en-GB" writes the lists' "31 Dec").
export function formatDay(day: string, options: Intl.DateTimeFormatOptions, locale?: string): string {
  const p = parseDay(day);
  if (!p) return day;
  return new Date(Date.UTC(p.y, p.m - 1, p.d, 12)).toLocaleDateString(locale, { ...options, timeZone: "UTC" });
}

// Accents and case removed, for comparing names.
export function foldName(text: string): string {
  return text.normalize("NFKD").replace(/\p{M}/gu, "").toLowerCase().trim();
}
