"use client";

// The Overnight time field: a text box that reads the keys as a person means
// them. Two digits make the hour and the field moves to the minutes by
// itself ("2250" is 22:50 however long the pauses between the keys); a Tab,
// Right or ":" right after the hour only says "now the minutes" and stays in
// the field. A time is saved once, when its minutes are typed or the person
// leaves the field or presses Enter, never per key or per pause; only Up and
// Down, which step the time, save once the presses pause. Pasted text reads
// as HH:MM or HHMM. The field stays usable while a save runs: one save runs
// at a time, and a time typed meanwhile is saved after it, so the newest time
// is the one kept.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";

// How long the field waits after the last Up or Down before it saves.
export const kTimeSavePauseMs = 1000;

export interface OvernightTimeFieldProps {
  // The saved time, "HH:MM".
  value: string;
  // Saves a time; reports its own failures and always settles.
  save: (time: { hour: number; minute: number }) => Promise<void>;
}

interface Time {
  hour: number;
  minute: number;
}

// The digits typed since the field was entered: the hour's, then the
// minutes'. `afterHour` marks the moment the field moved on to the minutes
// by itself, when a Tab, Right or ":" only confirms the move.
interface Entry {
  hour: string;
  minute: string;
  part: "hour" | "minute" | "done";
  afterHour: boolean;
}

const two = (value: number) => String(value).padStart(2, "0");
const timeText = (time: Time) => `${two(time.hour)}:${two(time.minute)}`;

// A whole time as a person writes it: "22:50", "2250", "7:05", "705".
export function readTypedTime(text: string): Time | null {
  const match = /^(\d{1,2}):?(\d{2})$/.exec(text.trim());
  if (!match) return null;
  const time = { hour: Number(match[1]), minute: Number(match[2]) };
  return time.hour <= 23 && time.minute <= 59 ? time : null;
}

function entryText(entry: Entry): string {
  if (entry.part === "hour") return entry.hour;
  return `${entry.hour}:${entry.minute}`;
}

// What a left or confirmed entry means: the hour typed so far, and the
// minutes typed so far (none is :00).
function entryTime(entry: Entry): Time | null {
  if (entry.hour === "") return null;
  return { hour: Number(entry.hour), minute: entry.minute === "" ? 0 : Number(entry.minute) };
}

// The entry after one more digit, or null when the digit cannot be part of a
// time there (a 5 after a 2 in the hour).
function withDigit(entry: Entry, digit: string): Entry | null {
  if (entry.part === "hour") {
    const hour = entry.hour + digit;
    if (Number(hour) > 23) return null;
    // A digit no second one could follow ends the hour at once: "7" is 07.
    if (hour.length === 2 || Number(hour) * 10 > 23) return { hour: two(Number(hour)), minute: "", part: "minute", afterHour: true };
    return { ...entry, hour };
  }
  const minute = entry.minute + digit;
  if (minute.length === 2) return { ...entry, minute, part: "done", afterHour: false };
  if (Number(digit) > 5) return { ...entry, minute: two(Number(digit)), part: "done", afterHour: false };
  return { ...entry, minute, afterHour: false };
}

export function OvernightTimeField({ value, save }: OvernightTimeFieldProps) {
  const field = useRef<HTMLInputElement>(null);
  // What the field shows while the person is at it; none shows the saved time.
  const [draft, setDraft] = useState<string | null>(null);
  const draftRef = useRef<string | null>(null);
  const entry = useRef<Entry | null>(null);
  const pause = useRef<ReturnType<typeof setTimeout> | null>(null);
  const saving = useRef(false);
  const waiting = useRef<Time | null>(null); // meant while a save ran
  const saveRef = useRef(save);
  saveRef.current = save;
  const valueRef = useRef(value);
  valueRef.current = value;
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (pause.current) clearTimeout(pause.current);
    };
  }, []);

  const focused = () => field.current !== null && document.activeElement === field.current;

  const putDraft = (next: string | null) => {
    draftRef.current = next;
    setDraft(next);
  };

  const stopPause = () => {
    if (pause.current) clearTimeout(pause.current);
    pause.current = null;
  };

  const send = async (time: Time) => {
    if (saving.current) {
      waiting.current = time;
      return;
    }
    saving.current = true;
    try {
      await saveRef.current(time);
    } finally {
      saving.current = false;
    }
    if (!mounted.current) return;
    const next = waiting.current;
    waiting.current = null;
    if (next !== null && timeText(next) !== timeText(time)) {
      void send(next);
      return;
    }
    // Once left, the field shows the saved time again (after a failure too);
    // while the person is in it, what they typed stays as they typed it.
    if (!focused() && draftRef.current === timeText(time)) putDraft(null);
  };

  // Saves the time the person meant, once; shows it whole while they stay.
  const mean = (time: Time | null) => {
    stopPause();
    entry.current = null;
    if (time === null) {
      if (!focused()) putDraft(null);
      return;
    }
    const text = timeText(time);
    putDraft(focused() ? text : text === valueRef.current ? null : text);
    if (saving.current) {
      waiting.current = time;
      return;
    }
    if (text !== valueRef.current) void send(time);
    else if (!focused()) putDraft(null);
  };

  // Leaving or Enter: what is typed so far is what the person meant.
  const commit = () => {
    const typed = entry.current;
    if (typed !== null) {
      mean(entryTime(typed));
      return;
    }
    const text = draftRef.current;
    mean(text === null ? null : readTypedTime(text));
  };

  const shown = (): Time => readTypedTime(draftRef.current ?? "") ?? readTypedTime(valueRef.current) ?? { hour: 0, minute: 0 };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const key = event.key;
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const typed = entry.current;
    if (/^\d$/.test(key)) {
      event.preventDefault();
      // A digit held down is one digit, not a run of them.
      if (event.repeat) return;
      stopPause();
      const from = typed === null || typed.part === "done" ? { hour: "", minute: "", part: "hour" as const, afterHour: false } : typed;
      const next = withDigit(from, key);
      if (next === null) return;
      if (next.part === "done") {
        mean(entryTime(next));
        return;
      }
      entry.current = next;
      putDraft(entryText(next));
      return;
    }
    if (key === "Tab" || key === "ArrowRight" || key === ":") {
      if (typed !== null && typed.part === "hour" && typed.hour !== "") {
        event.preventDefault();
        entry.current = { hour: two(Number(typed.hour)), minute: "", part: "minute", afterHour: false };
        putDraft(entryText(entry.current));
      } else if (typed !== null && typed.afterHour) {
        event.preventDefault();
        entry.current = { ...typed, afterHour: false };
      } else if (key === ":") {
        event.preventDefault();
      }
      return;
    }
    if (key === "Backspace") {
      event.preventDefault();
      if (typed === null) return;
      const next: Entry =
        typed.part === "hour" || (typed.minute === "" && typed.part === "minute")
          ? { hour: typed.hour.slice(0, -1), minute: "", part: "hour", afterHour: false }
          : { ...typed, minute: typed.minute.slice(0, -1), part: "minute", afterHour: false };
      entry.current = next;
      putDraft(entryText(next));
      return;
    }
    if (key === "Enter") {
      event.preventDefault();
      commit();
      return;
    }
    if (key === "Escape") {
      event.preventDefault();
      stopPause();
      entry.current = null;
      putDraft(null);
      return;
    }
    if (key === "ArrowUp" || key === "ArrowDown") {
      event.preventDefault();
      const by = key === "ArrowDown" ? -1 : 1;
      const time = shown();
      const inMinutes = typed !== null && typed.part !== "hour";
      const next = inMinutes
        ? { hour: time.hour, minute: (time.minute + by + 60) % 60 }
        : { hour: (time.hour + by + 24) % 24, minute: time.minute };
      entry.current = null;
      putDraft(timeText(next));
      stopPause();
      pause.current = setTimeout(commit, kTimeSavePauseMs);
      return;
    }
    // Any other character is not part of a time.
    if (key.length === 1) event.preventDefault();
  };

  return (
    <input
      ref={field}
      type="text"
      inputMode="numeric"
      autoComplete="off"
      spellCheck={false}
      maxLength={5}
      className="os-overnight-time"
      aria-label="Overnight time"
      placeholder="HH:MM"
      value={draft ?? value}
      onFocus={(event) => {
        // A click into the field starts a new time; what is there stays
        // shown until the first digit.
        entry.current = null;
        event.target.select();
      }}
      onKeyDown={onKeyDown}
      onChange={(event) => {
        // Pasted or dropped text: read whole when it is left or confirmed.
        stopPause();
        entry.current = null;
        putDraft(event.target.value);
      }}
      onBlur={() => {
        if (mounted.current) commit();
      }}
    />
  );
}
