"use client";

// Refreshes the full calendar copy before meeting times may be offered: up to
// 200 rounds of event sync while the control is shown, until a complete and
// fresh snapshot is reported.

import { useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";

export interface CalendarRefreshLimits {
  rounds: number;
  freshSeconds: number;
  futureSeconds: number;
}

export const kCalendarRefreshLimits: CalendarRefreshLimits = { rounds: 200, freshSeconds: 900, futureSeconds: 60 };

interface SyncAnswer {
  owner?: unknown;
  scan?: unknown;
  fetchedAt?: unknown;
  snapshotAt?: unknown;
  progress?: unknown;
}

// Whether an answer reports a complete, fresh calendar copy.
export function calendarComplete(answer: SyncAnswer, nowSeconds: number, limits = kCalendarRefreshLimits): boolean {
  if (answer.scan !== false || answer.fetchedAt === null || answer.fetchedAt === undefined) return false;
  const at = answer.snapshotAt;
  if (typeof at !== "number" || !(at > 0)) return false;
  return at - nowSeconds <= limits.futureSeconds && nowSeconds - at <= limits.freshSeconds;
}

export const CalendarRefreshTexts = {
  running: "Refreshing your full Ostrel calendar…",
  done: "Calendar refreshed. Meeting options are checked from this complete snapshot.",
  incomplete:
    "The full refresh is still incomplete. Refresh again to resume; meeting options stay unavailable until coverage is complete.",
  failed: "Your full calendar could not be refreshed. Try again. Previous meeting options are not a fresh availability check.",
} as const;

export function CalendarRefreshControl({
  owner,
  onComplete,
  now = () => Date.now() / 1000,
  limits = kCalendarRefreshLimits,
}: {
  owner: string;
  onComplete?(): void;
  now?: () => number;
  limits?: CalendarRefreshLimits;
}) {
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const run = async () => {
    if (running) return;
    setRunning(true);
    setError("");
    setStatus(CalendarRefreshTexts.running);
    try {
      for (let round = 0; round < limits.rounds && shown.current; round += 1) {
        const answer = await invoke<SyncAnswer | null>("sync_desktop_events", { expectedOwner: owner });
        if (!shown.current) return;
        if (!answer || answer.owner !== owner) throw new Error("");
        if (calendarComplete(answer, now(), limits)) {
          setStatus(CalendarRefreshTexts.done);
          onComplete?.();
          return;
        }
        const read = typeof answer.progress === "number" ? answer.progress : 0;
        setStatus(`Refreshing your full Ostrel calendar · ${read.toLocaleString("en-US")} events read…`);
      }
      if (shown.current) setError(CalendarRefreshTexts.incomplete);
    } catch {
      if (shown.current) setError(CalendarRefreshTexts.failed);
    } finally {
      if (shown.current) setRunning(false);
    }
  };

  return (
    <section role="group" aria-label="Calendar for meeting options">
      <p className="os-muted">
        Meeting options require your full Ostrel calendar refreshed within 15 minutes, including earlier recurring events. Unsupported timing
        waits for your review. Event details stay out of Work drafts.
      </p>
      <Button variant="outline" size="sm" disabled={running} onClick={() => void run()}>
        {running ? "Refreshing calendar…" : "Refresh calendar for meeting options"}
      </Button>
      {error ? <p role="alert">{error}</p> : status && <p role="status">{status}</p>}
    </section>
  );
}
