// The rules every conversation reader shares: which pictures are accepted,
// initials, row and day times, grouping under separators, search folding and
// number queries, the debounced message search, the revision poll, the
// pinning of a message list to its bottom, and what a reader hands the
// conversation it opens. Times are Unix seconds; the page clock is passed in.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { ResolvedContact } from "@/components/people/people_names";

export interface ReaderTimings {
  pollMs: number;
  pollFailedMs: number;
  searchDelayMs: number;
}

export const kReaderTimings: ReaderTimings = { pollMs: 2_000, pollFailedMs: 10_000, searchDelayMs: 350 };

export type ThemeName = "whatsapp" | "messages" | "instagram";

export interface ReaderTheme {
  name: ThemeName;
  listWidth: number;
  accent: string;
  stickySeparators: boolean;
}

export const THEMES: Record<ThemeName, ReaderTheme> = {
  whatsapp: { name: "whatsapp", listWidth: 340, accent: "#FF6FA8", stickySeparators: true },
  messages: { name: "messages", listWidth: 320, accent: "#0A84FF", stickySeparators: false },
  instagram: { name: "instagram", listWidth: 360, accent: "#0095F6", stickySeparators: false },
};

const kImageData = /^data:image\/(jpeg|png|webp);base64,[A-Za-z0-9+/]*={0,2}$/;
const kMaxImageChars = 1_500_000;

// A picture from a command, or null.
export function imageData(value: unknown): string | null {
  return typeof value === "string" && value.length < kMaxImageChars && kImageData.test(value) ? value : null;
}

export function initialsOf(name: string): string {
  const words = name.trim().replace(/^\+/, "").split(/\s+/).filter(Boolean);
  const initials = words
    .slice(0, 2)
    .map((word) => Array.from(word)[0] ?? "")
    .join("")
    .toUpperCase();
  if (!initials) return "?";
  return /^\d/.test(initials) ? "#" : initials;
}

// Initials of the contact avatar: letters only, from the first two words that have one.
export function letterInitials(name: string): string {
  const out: string[] = [];
  for (const word of name.trim().split(/\s+/)) {
    const letter = Array.from(word).find((ch) => /\p{L}/u.test(ch));
    if (letter) out.push(letter.toUpperCase());
    if (out.length === 2) break;
  }
  return out.join("");
}

export function acceptedWebPicture(address: unknown): string | null {
  if (typeof address !== "string" || address.length > 8192) return null;
  try {
    const url = new URL(address);
    if (url.protocol !== "https:" || url.username || url.password) return null;
    return address;
  } catch {
    return null;
  }
}

export function acceptedLocalPicture(value: unknown): string | null {
  return typeof value === "string" && value.length <= 400_000 && /^data:image\/jpeg;base64,[A-Za-z0-9+/]*={0,2}$/.test(value) ? value : null;
}

function startOfDay(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

function dayDistance(at: Date, now: Date): number {
  return Math.round((startOfDay(now) - startOfDay(at)) / 86_400_000);
}

export function clockTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit", hour12: false });
}

export function rowTime(seconds: number, nowMs: number): string {
  const at = new Date(seconds * 1000);
  const now = new Date(nowMs);
  const days = dayDistance(at, now);
  if (days <= 0) return clockTime(seconds);
  if (days === 1) return "Yesterday";
  if (days < 6) return at.toLocaleDateString("en-US", { weekday: "long" });
  const options: Intl.DateTimeFormatOptions = { day: "numeric", month: "short" };
  if (at.getFullYear() !== now.getFullYear()) options.year = "numeric";
  return at.toLocaleDateString("en-GB", options);
}

// An event's time in a history or log, in the lists' form with its clock
// time: "14:41" today, else "Yesterday 14:41", "Wednesday 14:41",
// "2 Dec 14:41".
export function rowDateTime(seconds: number, nowMs: number): string {
  const day = rowTime(seconds, nowMs);
  const clock = clockTime(seconds);
  return day === clock ? clock : `${day} ${clock}`;
}

export function dayLabel(seconds: number, nowMs: number): string {
  const at = new Date(seconds * 1000);
  const now = new Date(nowMs);
  const days = dayDistance(at, now);
  if (days === 0) return "Today";
  if (days === 1) return "Yesterday";
  const options: Intl.DateTimeFormatOptions = { weekday: "long", day: "numeric", month: "long" };
  if (at.getFullYear() !== now.getFullYear()) options.year = "numeric";
  return at.toLocaleDateString("en-GB", options);
}

export interface MessageGroup<M> {
  label: string;
  messages: M[];
}

export type SeparatorRule = "day" | "time";

function sameDay(a: number, b: number): boolean {
  return startOfDay(new Date(a * 1000)) === startOfDay(new Date(b * 1000));
}

// Cuts messages (oldest first) into groups under labels. A message whose
// time the copy lost (`at` null) keeps its place without a label of its own,
// and the next message with a time starts a labelled group again.
export function groupMessages<M extends { at: number | null }>(messages: readonly M[], rule: SeparatorRule, nowMs: number): MessageGroup<M>[] {
  const groups: MessageGroup<M>[] = [];
  let previous: M | null = null;
  for (const message of messages) {
    let label: string | null = null;
    const at = message.at;
    const before = previous?.at ?? null;
    if (at === null) {
      if (previous !== null && before !== null) label = "";
    } else if (rule === "day") {
      const mine = dayLabel(at, nowMs);
      if (before === null || dayLabel(before, nowMs) !== mine) label = mine;
    } else if (before === null || !sameDay(before, at) || at - before >= 3600) {
      label = `${dayLabel(at, nowMs)} ${clockTime(at)}`;
    }
    if (label !== null || groups.length === 0) groups.push({ label: label ?? "", messages: [] });
    groups[groups.length - 1].messages.push(message);
    previous = message;
  }
  return groups;
}

export function foldText(text: string): string {
  return text.normalize("NFKD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

export function digitsOf(text: string | null | undefined): string {
  return (text ?? "").replace(/\D/g, "");
}

// The digits of a query that is a number, or null.
export function numberQuery(query: string): string | null {
  const digits = digitsOf(query);
  if (digits.length < 3) return null;
  return query.replace(/[\s()+.\-]/g, "") === digits ? digits : null;
}

// Whether a chat passes the list filter: a folded text contains the folded
// query, or a number query is within the digits of a number.
export function chatMatches(query: string, texts: readonly (string | null | undefined)[], numbers: readonly (string | null | undefined)[]): boolean {
  const trimmed = query.trim();
  if (!trimmed) return true;
  const folded = foldText(trimmed);
  if (texts.some((text) => typeof text === "string" && foldText(text).includes(folded))) return true;
  const digits = numberQuery(trimmed);
  return digits !== null && numbers.some((number) => digitsOf(number).includes(digits));
}

export type SearchState<T> =
  | { kind: "none" }
  | { kind: "searching" }
  | { kind: "answer"; value: T }
  | { kind: "error"; text: string };

const kSearchUnavailable = "Search is unavailable right now.";

// Runs `search` 350 ms after the last change of a query of two or more
// characters; an answer shows only while the input still asks for it.
export function useDebouncedSearch<T>(
  input: string,
  enabled: boolean,
  search: (query: string) => Promise<T>,
  delayMs = kReaderTimings.searchDelayMs,
): SearchState<T> {
  const query = input.trim();
  const active = enabled && query.length >= 2;
  const [kept, setKept] = useState<{ query: string; state: SearchState<T> } | null>(null);
  const latest = useRef(search);
  latest.current = search;
  useEffect(() => {
    if (!active) return;
    let gone = false;
    const timer = setTimeout(() => {
      latest.current(query).then(
        (value) => {
          if (!gone) setKept({ query, state: { kind: "answer", value } });
        },
        (error: unknown) => {
          if (gone) return;
          const text = error instanceof Error && error.message.trim() ? error.message : typeof error === "string" && error.trim() ? error : kSearchUnavailable;
          setKept({ query, state: { kind: "error", text } });
        },
      );
    }, delayMs);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [active, query, delayMs]);
  if (!active) return { kind: "none" };
  if (kept && kept.query === query) return kept.state;
  return { kind: "searching" };
}

// Polls a revision while `active` and the document is visible: 2 s after an
// answer, 10 s after a failure. The first answer after the poll starts and
// the first after focus or visibility returns always count as a change.
export function useRevisionPoll(
  active: boolean,
  read: () => Promise<string | null>,
  onChange: () => void,
  timings: ReaderTimings = kReaderTimings,
): void {
  const readRef = useRef(read);
  readRef.current = read;
  const changeRef = useRef(onChange);
  changeRef.current = onChange;
  useEffect(() => {
    if (!active) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let generation = 0;
    let last: string | null = null;
    let forceNext = true;
    const schedule = (ms: number, mine: number) => {
      clearTimeout(timer);
      timer = setTimeout(() => tick(mine), ms);
    };
    const tick = (mine: number) => {
      if (mine !== generation || document.visibilityState === "hidden") return;
      readRef.current().then(
        (revision) => {
          if (mine !== generation) return;
          const changed = forceNext || revision !== last;
          forceNext = false;
          last = revision;
          if (changed) changeRef.current();
          schedule(timings.pollMs, mine);
        },
        () => {
          if (mine === generation) schedule(timings.pollFailedMs, mine);
        },
      );
    };
    const restart = () => {
      generation += 1;
      forceNext = true;
      clearTimeout(timer);
      if (document.visibilityState === "hidden") return;
      const mine = generation;
      // An answer still on its way belongs to the old generation; ask anew at once.
      tick(mine);
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") {
        generation += 1;
        clearTimeout(timer);
      } else restart();
    };
    window.addEventListener("focus", restart);
    document.addEventListener("visibilitychange", onVisibility);
    restart();
    return () => {
      generation += 1;
      clearTimeout(timer);
      window.removeEventListener("focus", restart);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [active, timings.pollMs, timings.pollFailedMs]);
}

// Keeps a message list at its bottom while pinned; a focused message is
// centred once instead.
export function useScrollPinning(ready: boolean, focusedId: string | null, lastKey: string | number | null) {
  const list = useRef<HTMLDivElement | null>(null);
  const pinned = useRef(true);
  const toBottom = useCallback(() => {
    const element = list.current;
    if (element && pinned.current) element.scrollTop = element.scrollHeight;
  }, []);
  useLayoutEffect(() => {
    if (!ready) return;
    const element = list.current;
    if (!element) return;
    const focused = focusedId ? element.querySelector<HTMLElement>(`[data-message-id="${CSS.escape(focusedId)}"]`) : null;
    if (focused) {
      pinned.current = false;
      focused.scrollIntoView?.({ block: "center" });
    } else {
      pinned.current = true;
      toBottom();
    }
  }, [ready, focusedId, toBottom]);
  useLayoutEffect(() => {
    toBottom();
  }, [lastKey, toBottom]);
  useEffect(() => {
    const element = list.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => toBottom());
    observer.observe(element);
    return () => observer.disconnect();
  }, [ready, toBottom]);
  const onScroll = useCallback(() => {
    const element = list.current;
    if (element) pinned.current = element.scrollHeight - element.scrollTop - element.clientHeight <= 48;
  }, []);
  return { list, onScroll, onMediaLoad: toBottom };
}

// The distance of a list's view from its bottom, and putting it back there
// after older messages were put in front.
export function distanceFromBottom(element: HTMLElement): number {
  return element.scrollHeight - element.scrollTop;
}

export function restoreFromBottom(element: HTMLElement, distance: number): void {
  element.scrollTop = Math.max(0, element.scrollHeight - distance);
}

// A chat a list can show: a handle and a time at least.
export function isListedChat<T extends { peer: string; lastAt: number }>(value: T | null | undefined): value is T {
  return !!value && typeof value.peer === "string" && typeof value.lastAt === "number" && Number.isFinite(value.lastAt);
}

// What a reader hands the conversation it opens: the chat of its list and
// who the person is.

// A Messages chat of the list.
export interface MessagesChat {
  peer: string;
  lastAt: number;
  preview?: string | null;
  lastFromMe?: boolean;
  unread?: number;
  service?: string | null;
  contactName?: string | null;
  sharedName?: string | null;
}

// Who a Messages peer is, as the reader's `resolvePeer` finds it.
export interface ResolvedPeer extends ResolvedContact {
  key: string | null;
  displayName: string;
  macName: boolean;
}

// A WhatsApp chat of the list.
export interface WhatsAppChat {
  peer: string;
  number?: string | null;
  name?: string | null;
  profileName?: string | null;
  about?: string | null;
  lastAt: number;
  preview?: string | null;
  lastFromMe?: boolean;
  unread?: number;
  hasAvatar?: boolean;
}

// Who a WhatsApp chat's person is, as the reader's `resolveChat` finds it.
export interface WhatsAppWho extends ResolvedContact {
  key: string | null;
  displayName: string;
}

// The control a WhatsApp conversation shows to link its person to a contact.
export type LinkControl = (input: { source: "whatsapp"; peer: string; name: string; number: string }) => ReactNode;
