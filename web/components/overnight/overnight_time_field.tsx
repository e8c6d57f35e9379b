"use client";

// The Overnight time field. A time is typed one key at a time, and every key
// changes the field's value (a typed "2" reads 02:00 until the next digit
// makes it 22:00), so the field saves only once the person pauses or leaves
// it, never on each change. It stays usable while a save runs: one save runs
// at a time, and a time typed meanwhile is saved after it, so the newest time
// is the one kept.

import { useEffect, useRef, useState } from "react";
import { parseOvernightTime } from "@/components/overnight/overnight_texts";

// How long the field waits after the last key before it saves.
export const kTimeSavePauseMs = 1000;

export interface OvernightTimeFieldProps {
  // The saved time, "HH:MM".
  value: string;
  // Saves a time; reports its own failures and always settles.
  save: (time: { hour: number; minute: number }) => Promise<void>;
}

export function OvernightTimeField({ value, save }: OvernightTimeFieldProps) {
  const field = useRef<HTMLInputElement>(null);
  // What the person typed and has not seen saved yet; none shows the saved time.
  const [draft, setDraft] = useState<string | null>(null);
  const draftRef = useRef<string | null>(null);
  const pause = useRef<ReturnType<typeof setTimeout> | null>(null);
  const saving = useRef(false);
  const waiting = useRef<string | null>(null); // typed while a save ran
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

  const send = async (text: string) => {
    if (saving.current) {
      waiting.current = text;
      return;
    }
    const parsed = parseOvernightTime(text);
    if (!parsed) return;
    saving.current = true;
    try {
      await saveRef.current(parsed);
    } finally {
      saving.current = false;
    }
    if (!mounted.current) return;
    const next = waiting.current;
    waiting.current = null;
    if (next !== null && next !== text) {
      void send(next);
      return;
    }
    // Once left, the field shows the saved time again (after a failure too);
    // while the person is in it, what they typed stays as they typed it.
    if (!focused() && draftRef.current === text) putDraft(null);
  };

  const commit = () => {
    if (pause.current) {
      clearTimeout(pause.current);
      pause.current = null;
    }
    const text = draftRef.current;
    if (text === null) return;
    if (saving.current) {
      waiting.current = text;
      return;
    }
    if (parseOvernightTime(text) && text !== valueRef.current) {
      void send(text);
      return;
    }
    // Nothing to save (the saved time, or one half typed): once left, the
    // field shows the saved time.
    if (!focused()) putDraft(null);
  };

  return (
    <input
      ref={field}
      type="time"
      className="os-overnight-time"
      aria-label="Overnight time"
      value={draft ?? value}
      onChange={(event) => {
        putDraft(event.target.value);
        if (pause.current) clearTimeout(pause.current);
        pause.current = setTimeout(commit, kTimeSavePauseMs);
      }}
      onBlur={() => {
        // Focus moving between the hour and the minute stays inside the field.
        setTimeout(() => {
          if (mounted.current && !focused()) commit();
        }, 0);
      }}
    />
  );
}
