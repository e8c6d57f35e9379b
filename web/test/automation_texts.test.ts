import { describe, expect, it } from "vitest";
import {
  canStartMission,
  isManaged,
  meetingEvent,
  noSlotsText,
  runStateText,
  shadowEntry,
  shadowSummary,
  voiceAverageText,
} from "@/components/automations/automation_rules";
import { attemptStateText, countsFor, digestFor, digestStateText, entryTopics, faceCounts, helpedLine } from "@/components/helped/helped_rules";
import { anySaved, conversationArgs, voiceChip } from "@/components/practice/practice_rules";
import type { AutoReplyStatus } from "@/components/auto_reply/auto_reply_rules";

const status = (extra: Partial<AutoReplyStatus>): AutoReplyStatus => ({ owner: "o", items: [], ...extra });

describe("shadow trials", () => {
  it.each([
    [{ state: "claimed" }, "Checking · nothing will be sent"],
    [{ state: "complete", decision: "would_send" }, "Would enter a countdown · not sent"],
    [{ state: "complete", decision: "needs_you" }, "Would need your review · not sent"],
    [{ state: "stale" }, "Expired after context or consent changed · not sent"],
    [{ state: "error" }, "Check failed or interrupted · not sent"],
  ])("run %j reads %s", (run, text) => {
    expect(runStateText({ id: "r", ...run })).toBe(text);
  });

  it("summarises the ratings with one decimal and singular words", () => {
    expect(voiceAverageText(3.26)).toBe("3.3 / 5");
    expect(voiceAverageText(null)).toBe("not rated");
    expect(shadowSummary(status({ shadow: { reviewed: 1, wrongDrafts: 0, voiceAverage: 3.26, voiceRated: 1 } }))).toBe(
      "Past 31 days: 1 draft rated · 0 flagged wrong · voice 3.3 / 5 (1 voice rating). These are ratings of unsent drafts, not verified send outcomes.",
    );
    expect(shadowSummary(status({}))).toContain("0 drafts rated · 0 flagged wrong · voice not rated (0 voice ratings)");
  });

  it("finds the trial of the same thread, person and peer, and managed conversations", () => {
    const s = status({
      shadow: { people: [{ threadId: "t", personId: "p", peer: "+1", enabled: true }] },
      managedThreads: ["face-thread"],
      missions: [{ id: "m", threadId: "mission-thread", state: "active" }, { id: "d", threadId: "done-thread", state: "done" }],
    });
    expect(shadowEntry(s, "t", "p", "+1")?.enabled).toBe(true);
    expect(shadowEntry(s, "t", "p", "+2")).toBeNull();
    expect([isManaged(s, "face-thread"), isManaged(s, "mission-thread"), isManaged(s, "done-thread")]).toEqual([true, true, false]);
  });
});

describe("missions", () => {
  const mission = { id: "m", threadId: "t", state: "done", outcome: "b", offers: [{ id: "a", label: "Mon" }, { id: "b", label: "Tue 10:00", start: "2026-03-10T10:00:00", end: "2026-03-10T10:30:00" }] };

  it("puts an accepted meeting on the calendar from its start and end", () => {
    expect(meetingEvent(mission, "Ann")).toEqual({ title: "Meeting with Ann", event_date: "2026-03-10", event_time: "10:00", end_time: "10:30" });
    expect(meetingEvent({ ...mission, outcome: "a" }, "Ann")).toBeNull();
    expect(meetingEvent({ ...mission, outcome: null }, "Ann")).toBeNull();
  });

  it("starts only with a slot for a meeting or a chosen, listed event for an invitation", () => {
    expect(canStartMission("meeting", { slots: [{ id: "s", label: "x" }] }, "")).toBe(true);
    expect(canStartMission("meeting", { slots: [] }, "")).toBe(false);
    expect(canStartMission("invite", { events: [] }, "")).toBe(false);
    expect(canStartMission("invite", { events: [{ id: "e", label: "Party" }] }, "e")).toBe(true);
    expect(canStartMission("invite", { events: [{ id: "e", label: "Party" }] }, "")).toBe(false);
    expect(canStartMission("meeting", null, "")).toBe(false);
  });

  it.each([
    [{ availabilityReason: "Calendar is syncing." }, "Calendar is syncing."],
    [{ saved: true }, "No free slots in that window. Try more days."],
    [{ saved: false }, "Sign in to Ostrel so it can read your calendar."],
  ])("without slots %j says %s", (options, text) => {
    expect(noSlotsText(options)).toBe(text);
  });
});

describe("digest and counts", () => {
  it("accepts answers only for the owner with their lists", () => {
    expect(digestFor({ owner: "o", faces: [] }, "o")).not.toBeNull();
    expect(digestFor({ owner: "o" }, "o")).toBeNull();
    expect(digestFor({ owner: "x", faces: [] }, "o")).toBeNull();
    expect(countsFor({ owner: "o", entries: [] }, "o")).not.toBeNull();
    expect(countsFor({ owner: "o", entries: null }, "o")).toBeNull();
  });

  it("names states, with a fallback for the unknown", () => {
    expect(digestStateText("reopened")).toBe("Reopened by you");
    expect(digestStateText("later")).toBe("Review the conversation");
    expect(attemptStateText("attempted")).toBe("Outcome unknown");
    expect(attemptStateText("handed_off")).toBe("Composer opened · sending unverified");
    expect(attemptStateText("new")).toBe("Check the conversation");
  });

  it("writes the counting lines", () => {
    expect(helpedLine("Your clone", 1, 0)).toBe("Your clone helped with 1 conversation · 0 wrapped up");
    expect(helpedLine("Ostrel", 2, 1)).toBe("Ostrel helped with 2 conversations · 1 wrapped up");
    expect(faceCounts({ face: "work", helped: 2, review: 1 })).toBe("2 helped · 0 wrapped up · 1 to review · 0 need you");
    expect(faceCounts({ face: "work", expired: 1, unconfirmed: 2 })).toBe("0 helped · 0 wrapped up · 0 to review · 0 need you · 1 need refreshing · 2 unconfirmed");
    expect(entryTopics({ threadId: "t", peer: "p", state: "x", topics: ["hours", " ", "price"] })).toBe("hours · price");
    expect(entryTopics({ threadId: "t", peer: "p", state: "x" })).toBe("Reviewed conversation");
  });
});

describe("practice", () => {
  it("shows a voice chip with the count and, when known, the score", () => {
    expect(voiceChip("Friends", { count: 3, score: 71.6 })).toBe("Friends: 3 replies · 72% match");
    expect(voiceChip("Work", { count: 1, score: null })).toBe("Work: 1 reply");
    expect(voiceChip("Family", undefined)).toBe("Family: not yet");
    expect(anySaved({ work: { count: 0 } })).toBe(false);
    expect(anySaved({ new: { count: 2 } })).toBe(true);
  });

  it("sends only who wrote each message and its text", () => {
    expect(conversationArgs([{ mine: true, text: "hi", ostrel: "hey", score: 50 }])).toEqual([{ mine: true, text: "hi" }]);
  });
});
