import { describe, expect, it } from "vitest";
import {
  autoReplyEligibility,
  boundedChange,
  clockToMinutes,
  countdownText,
  currentAutoReply,
  explanation,
  kNotContact,
  kNotIMessage,
  kShortCode,
  limitsLine,
  localClock,
  minutesToClock,
  missionForThread,
  statusFor,
  tickChanged,
  tickerActive,
  type AutoReplyStatus,
} from "@/components/auto_reply/auto_reply_rules";

const status = (extra: Partial<AutoReplyStatus> = {}): AutoReplyStatus => ({ owner: "o", items: [], ...extra });

describe("who auto-reply may answer", () => {
  it.each([
    ["whatsapp", "p1", "+15551234567", kNotIMessage],
    ["messages", undefined, "+15551234567", kNotContact],
    ["messages", "p1", "+15551234567", null],
    ["messages", "p1", "15551234567", null],
    ["messages", "p1", "12345", kShortCode],
    ["messages", "p1", "+12345", kShortCode],
    ["messages", "p1", "1234567890123456", kShortCode],
    ["messages", "p1", "urn:biz:123456789", kShortCode],
    ["messages", "p1", "ann@example.com", null],
    ["messages", "p1", "no-reply@example.com", kShortCode],
    ["messages", "p1", "Do.Not_Reply@shop.com", kShortCode],
    ["messages", "p1", "SUPPORT@shop.com", kShortCode],
    ["messages", "p1", "@example.com", kShortCode],
  ])("%s %s %s", (source, personId, peer, reason) => {
    expect(autoReplyEligibility(source, personId, peer)).toBe(reason);
  });
});

describe("countdown and clocks", () => {
  it("counts down in minutes and seconds below an hour, and names the time from an hour", () => {
    expect(countdownText(1_075, 1_000)).toBe("in 1:15");
    expect(countdownText(1_000.4, 1_000)).toBe("Sending soon");
    expect(countdownText(900, 1_000)).toBe("Sending soon");
    expect(countdownText(1_000 + 3_599, 1_000)).toBe("in 59:59");
    expect(countdownText(1_000 + 7_200, 1_000)).toBe(`at ${localClock(8_200)}`);
  });

  it.each([
    ["7:05", 425],
    ["07:05", 425],
    ["23:59", 1_439],
    ["0:00", 0],
    ["7:5", null],
    ["24:00", null],
    ["12:60", null],
    ["123:00", null],
    ["", null],
  ])("reads %s as %s", (text, minutes) => {
    expect(clockToMinutes(text)).toBe(minutes);
  });

  it("writes minutes as a clock, wrapping within a day", () => {
    expect(minutesToClock(425)).toBe("07:05");
    expect(minutesToClock(1_440 + 60)).toBe("01:00");
    expect(minutesToClock(-60)).toBe("23:00");
  });

  it.each([
    ["15", 10, 15],
    ["14.6", 10, 15],
    ["10", 10, null],
    ["0", 10, null],
    ["61", 10, null],
    ["", 10, null],
    ["abc", 10, null],
  ])("a countdown field of %s over %s saves %s", (text, current, saved) => {
    expect(boundedChange(text, current, 1, 60)).toBe(saved);
  });
});

describe("the status", () => {
  it("is taken only for the owner and with an items array", () => {
    expect(statusFor({ owner: "o", items: [] }, "o")).not.toBeNull();
    expect(statusFor({ owner: "x", items: [] }, "o")).toBeNull();
    expect(statusFor({ owner: "o", items: {} }, "o")).toBeNull();
    expect(statusFor(null, "o")).toBeNull();
  });

  it("picks a conversation's waiting record first, else its newest", () => {
    const items = [
      { id: "a", threadId: "t", state: "sent", updatedAt: 30 },
      { id: "b", threadId: "t", state: "held", updatedAt: 10 },
      { id: "c", threadId: "u", state: "held", updatedAt: 50 },
    ];
    expect(currentAutoReply(status({ items }), "t")?.id).toBe("b");
    expect(currentAutoReply(status({ items: items.slice(0, 1).concat({ id: "d", threadId: "t", state: "cancelled", updatedAt: 40 }) }), "t")?.id).toBe("d");
    expect(currentAutoReply(status({ items }), "none")).toBeNull();
  });

  it("picks a conversation's active mission before a newer done one", () => {
    const missions = [
      { id: "done", threadId: "t", state: "done", updatedAt: 90 },
      { id: "active", threadId: "t", state: "active", updatedAt: 10 },
      { id: "old", threadId: "t", state: "done", updatedAt: 5 },
    ];
    expect(missionForThread(status({ missions }), "t")?.id).toBe("active");
    expect(missionForThread(status({ missions: [missions[0], missions[2]] }), "t")?.id).toBe("done");
  });

  it("keeps the tick loop on for auto-reply, an active mission or a shadow trial", () => {
    expect(tickerActive(null)).toBe(false);
    expect(tickerActive(status({ settings: { enabled: false } }))).toBe(false);
    expect(tickerActive(status({ settings: { enabled: true } }))).toBe(true);
    expect(tickerActive(status({ missions: [{ id: "m", threadId: "t", state: "done" }] }))).toBe(false);
    expect(tickerActive(status({ missions: [{ id: "m", threadId: "t", state: "active" }] }))).toBe(true);
    expect(tickerActive(status({ settings: { enabled: false }, shadow: { people: [{ threadId: "t", personId: "p", peer: "+1", enabled: true }] } }))).toBe(true);
  });

  it("announces a tick only when it changed something for this owner", () => {
    expect(tickChanged({ owner: "o", sent: 1 }, "o")).toBe(true);
    expect(tickChanged({ owner: "o", shadowed: true }, "o")).toBe(true);
    expect(tickChanged({ owner: "o", sent: 0, held: false, needsYou: [], resolved: null }, "o")).toBe(false);
    expect(tickChanged({ owner: "x", sent: 1 }, "o")).toBe(false);
    expect(tickChanged(null, "o")).toBe(false);
  });

  it("says minute for a one-minute countdown and names the limits", () => {
    expect(explanation(1)).toContain("holds it for 1 minute with");
    expect(explanation(5)).toContain("holds it for 5 minutes with");
    expect(limitsLine(status({ settings: { dailyCap: 10, quietStart: 1_380, quietEnd: 480 } }))).toBe(
      "At most 10 a day, 3 per person, one per message. Quiet hours 23:00–08:00 wait.",
    );
  });
});
