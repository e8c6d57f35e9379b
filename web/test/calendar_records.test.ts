import { describe, expect, it, vi } from "vitest";
import {
  calendarRefreshFailure,
  eventChange,
  formFromRecord,
  moveAnchor,
  recordsOfDay,
  syncAllEvents,
  visibleRange,
  EventSyncTexts,
} from "@/components/records/calendar_records";
import { inEachZone } from "./zones";

inEachZone("calendar ranges", () => {
  it.each([
    ["2026-12-18", "month", "2026-11-30", "2027-01-10"],
    ["2026-02-10", "month", "2026-01-26", "2026-03-08"],
    ["2026-06-01", "month", "2026-06-01", "2026-07-12"],
    ["2026-12-20", "week", "2026-12-14", "2026-12-20"],
    ["2026-12-21", "week", "2026-12-21", "2026-12-27"],
  ] as const)("%s in %s mode runs %s to %s", (anchor, mode, from, to) => {
    const range = visibleRange(anchor, mode);
    expect([range.from, range.to]).toEqual([from, to]);
    expect(range.days).toHaveLength(mode === "month" ? 42 : 7);
  });

  it("moves by a month across the year and by a week", () => {
    expect(moveAnchor("2026-12-18", "month", 1)).toBe("2027-01-01");
    expect(moveAnchor("2026-01-31", "month", -1)).toBe("2025-12-01");
    expect(moveAnchor("2026-12-30", "week", 1)).toBe("2027-01-06");
  });

  it("puts a record on every day it spans, timeless first", () => {
    const records = [
      { id: "1", title: "B", event_date: "2026-12-18", event_time: "09:00" },
      { id: "2", title: "Trip", event_date: "2026-12-17", end_date: "2026-12-19" },
      { id: "3", title: "A", event_date: "2026-12-18", event_time: "09:00" },
    ];
    expect(recordsOfDay(records, "2026-12-18").map((r) => r.id)).toEqual(["2", "3", "1"]);
    expect(recordsOfDay(records, "2026-12-20")).toEqual([]);
  });
});

inEachZone("event sync", () => {
  it("stops after 200 calls that still scan, keeping the list", async () => {
    const call = vi.fn(async () => ({ scan: true, progress: 5 }));
    const out = await syncAllEvents(call);
    expect(call).toHaveBeenCalledTimes(200);
    expect(out).toMatchObject({ finished: false, error: EventSyncTexts.paused });
  });

  it("finishes when the scan ends", async () => {
    let n = 0;
    expect(await syncAllEvents(async () => ({ scan: ++n < 3, total: 9 }))).toMatchObject({ finished: true, state: { total: 9 } });
  });

  it.each([
    [
      "Ostrel read failed (HTTP 404). Your saved data is preserved.",
      "Events could not sync: Ostrel could not read your data. Your saved list is preserved.",
      "Calendar could not refresh: Ostrel could not read your data. Your saved events are still available.",
    ],
    [
      "Ostrel access needs reconnecting (HTTP 401). Your saved data is preserved.",
      "Events could not sync: Ostrel access needs reconnecting. Your saved list is preserved.",
      "Calendar could not refresh: Ostrel access needs reconnecting. Your saved events are still available.",
    ],
    [
      "HTTP 500",
      "Events could not sync: the Ostrel service is temporarily unavailable. Your saved list is preserved.",
      "Calendar could not refresh: the Ostrel service is temporarily unavailable. Your saved events are still available.",
    ],
    [
      "Ostrel read timed out. Retry to resume your saved progress.",
      "Events could not sync: Ostrel read timed out. Retry to resume your saved progress. Your saved list is preserved.",
      "Calendar could not refresh: Ostrel read timed out. Retry to resume your saved progress. Your saved events are still available.",
    ],
    [
      "  ",
      "Events could not sync. Your saved list is preserved.",
      "Calendar could not refresh. Your saved events are still available.",
    ],
  ])("a failure %j reads as one sentence with its reason", async (raw, events, calendar) => {
    const failed = await syncAllEvents(async () => {
      throw new Error(raw);
    });
    expect(failed.error).toBe(events);
    expect(calendarRefreshFailure(new Error(raw))).toBe(calendar);
    expect(events).not.toMatch(/\.\.|HTTP \d/);
  });

  it("queues only the changed time, with the previous time and the anchor date as base", () => {
    const before = formFromRecord({ id: "e", title: "Run", event_date: "2026-12-18T00:00:00", event_time: "07:30:00" });
    expect(eventChange(before, { ...before, event_time: "08:00" })).toEqual({
      changes: { event_time: "08:00" },
      base: { event_time: "07:30", anchor_date: "2026-12-18" },
    });
    expect(eventChange(before, before)).toBeNull();
  });
});
