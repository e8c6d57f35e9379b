"use client";

// What a record view tells the chat about what the owner is looking at: its
// view, the chosen day and the visible records, in the limits the chat's
// page context allows.

import { useCallback, useEffect } from "react";
import { dispatchPageEvent } from "@/lib/events";
import type { CalendarRecord } from "@/components/records/calendar_records";

export const kPageDetailEvent = "ostrel:page-context";

export function visibleRecords(records: readonly CalendarRecord[]) {
  return records.slice(0, 10).map((r) => ({
    id: String(r.id).slice(0, 100),
    title: (r.title ?? "").slice(0, 300),
    date: (r.event_date ?? "").slice(0, 10),
    time: (r.event_time ?? "").slice(0, 30),
  }));
}

// Publishes `detail` while the view shows it, and withdraws it when the view goes.
export function usePageDetail(detail: Record<string, unknown> | null, key: string): void {
  useEffect(() => {
    dispatchPageEvent(kPageDetailEvent, detail);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  useEffect(() => () => dispatchPageEvent(kPageDetailEvent, null), []);
}

// A callback for a view that reports its detail itself on every change; the
// detail is withdrawn when the caller goes.
export function usePageDetailReport(): (detail: object | null) => void {
  useEffect(() => () => dispatchPageEvent(kPageDetailEvent, null), []);
  return useCallback((detail: object | null) => dispatchPageEvent(kPageDetailEvent, detail), []);
}
