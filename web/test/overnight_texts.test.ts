import { describe, expect, it } from "vitest";
import {
  digestSyncText,
  modelOptions,
  overnightReasonText,
  overnightTimeText,
  parseOvernightTime,
  runLines,
  runningText,
  scheduleText,
  type OvernightStatus,
} from "@/components/overnight/overnight_texts";

describe("overnight texts", () => {
  it.each([
    ["on_battery", "Not plugged in"],
    ["thread_cap", "More messages wait for the next run"],
    ["read", "Read"],
    ["some_new_code", "some new code"],
    ["toString", "toString"],
  ])("reason %s", (code, text) => {
    expect(overnightReasonText(code)).toBe(text);
  });

  it.each([
    [2, 5, "02:05"],
    [23, 59, "23:59"],
    [0, 0, "00:00"],
  ])("time %i:%i", (hour, minute, text) => {
    expect(overnightTimeText(hour, minute)).toBe(text);
  });

  it.each([
    ["03:30", { hour: 3, minute: 30 }],
    ["3:7", { hour: 3, minute: 7 }],
    ["", null],
    ["3:xx", null],
    ["3.5:10", null],
  ])("time field %j", (value, parsed) => {
    expect(parseOvernightTime(value)).toEqual(parsed);
  });

  it.each<[Partial<OvernightStatus>, string]>([
    [{ settings: { enabled: false } as OvernightStatus["settings"] }, "Off. Nothing runs in the background."],
    [{ settings: { enabled: true } as OvernightStatus["settings"], next: "2026-12-20T02:00", scheduled: true }, "Next run 2026-12-20 at 02:00"],
    [{ settings: { enabled: true } as OvernightStatus["settings"], next: "2026-12-20T02:00", scheduled: false }, "Next run 2026-12-20 at 02:00 · not scheduled yet"],
  ])("schedule %j", (status, text) => {
    expect(scheduleText({ owner: "o", ...status })).toBe(text);
  });

  it.each([
    ["pending", " Latest digest: waiting to sync."],
    ["synced", " Latest digest: synced."],
    ["off", ""],
    [undefined, ""],
    ["needs_grant", " Latest digest: needs Ostrel write access. Turn on “Update Ostrel contacts” in Local app access."],
  ])("digest sync %s", (state, text) => {
    expect(digestSyncText(state)).toBe(text);
  });

  it("offers automatic, the server's models and a saved model that is not running", () => {
    expect(modelOptions(["qwen3:8b", "llama3.1"], ["llama3.1"], "gemma:2b").map((o) => o.label)).toEqual([
      "Automatic (qwen3:8b, then llama3.1)",
      "llama3.1",
      "gemma:2b (not running)",
    ]);
    expect(modelOptions([], [], "").map((o) => o.label)).toEqual(["Automatic (best installed)"]);
  });

  it.each([
    [undefined, "Working…"],
    [{ stage: "triage" }, "Working · triage…"],
    [{ stage: "reading", source: "whatsapp" }, "Working · reading whatsapp…"],
  ])("running %j", (progress, text) => {
    expect(runningText(progress)).toBe(text);
  });

  it("writes a run's history lines without the read entries, each distinct once", () => {
    const lines = runLines(
      {
        id: "r1",
        startedAt: 100,
        trigger: "manual",
        state: "skipped",
        reason: "on_battery",
        stats: { messages: 4, cards: 0, threads: 2 },
        log: [
          { source: "messages", code: "read" },
          { source: "whatsapp", code: "access_off" },
          { source: "messages", code: "thread_cap" },
          { source: "whatsapp", code: "access_off" },
        ],
      },
      (seconds) => `t${seconds}`,
    );
    expect(lines).toEqual({
      when: "t100",
      trigger: "Run now",
      state: "skipped · Not plugged in",
      stats: "messages 4 · threads 2",
      log: "WhatsApp: Access is Off · iMessage: More messages wait for the next run",
    });
    expect(runLines({ id: "r2", startedAt: 1, trigger: "schedule", state: "completed" }, String).trigger).toBe("Scheduled");
  });
});
