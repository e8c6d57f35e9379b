import { describe, expect, it } from "vitest";
import {
  communicationKey,
  formatHandle,
  groupReplies,
  lastUnansweredInboundAt,
  searchReplies,
  topReplySuggestions,
  waitingBadge,
  type ReplyItem,
} from "@/components/replies/replies_owed";
import { AutoDraftRunner } from "@/components/replies/replies_watch";
import { fakeBridge, deferred } from "./fake_bridge";

const NOW = 1_800_000_000; // seconds
const DAY = 86_400;
const item = (over: Partial<ReplyItem>): ReplyItem => ({ threadId: "t1", source: "messages", peer: "+15550100000", receivedAt: NOW - 3600, ...over });

describe("grouping replies owed", () => {
  it("hides a snoozed item until its snooze ends, then shows it on the next grouping", () => {
    const snoozed = item({ snoozeUntil: NOW + 60 });
    expect(groupReplies([snoozed], NOW * 1000)).toEqual([]);
    expect(topReplySuggestions([snoozed], NOW * 1000)).toEqual([]);
    expect(groupReplies([snoozed], (NOW + 61) * 1000)).toHaveLength(1);
  });

  it("keeps an item exactly 30 days old and drops one of 31 days", () => {
    const groups = groupReplies(
      [item({ threadId: "a", receivedAt: NOW - 30 * DAY }), item({ threadId: "b", receivedAt: NOW - 31 * DAY })],
      NOW * 1000,
    );
    expect(groups.map((g) => g.key)).toEqual(["thread:a"]);
  });

  it("makes one group of one person's two sources, with the earlier time and the contact name", () => {
    const groups = groupReplies(
      [
        item({ threadId: "wa", source: "whatsapp", personId: "p1", label: "+1 555 010 0000", receivedAt: NOW - 100 }),
        item({ threadId: "im", source: "messages", personId: "p1", contactName: "Ada Lovelace", receivedAt: NOW - 500 }),
        item({ threadId: "x", receivedAt: NOW - 50, label: "Bob" }),
      ],
      NOW * 1000,
    );
    expect(groups[0]).toMatchObject({
      key: "person:p1",
      name: "Ada Lovelace",
      nameSource: "contacts",
      known: true,
      since: NOW - 500,
      sources: ["whatsapp", "messages"],
    });
    expect(groups[0].items.map((i) => i.threadId)).toEqual(["im", "wa"]);
    expect(groups[1]).toMatchObject({ key: "thread:x", name: "Bob", known: false });
  });

  it("finds a group by digits written with blanks", () => {
    const groups = groupReplies([item({ peer: "+15550100000" })], NOW * 1000);
    expect(searchReplies(groups, "555 010", "all")).toHaveLength(1);
    expect(searchReplies(groups, "555 999", "all")).toHaveLength(0);
    expect(searchReplies(groups, "imessage", "whatsapp")).toHaveLength(0);
  });
});

describe("waiting times and handles", () => {
  it.each([
    [30, "1m", "neutral"],
    [2 * DAY, "2d", "warning"],
    [14 * DAY, "14d", "overdue"],
    [90 * 60, "2h", "neutral"],
  ])("waiting %i seconds shows %s, %s", (age, text, tone) => {
    expect(waitingBadge(NOW - age, NOW)).toMatchObject({ text, tone });
  });

  it.each([
    ["15550100000", "+1 (555) 010-0000"],
    ["+15550100000", "+1 (555) 010-0000"],
    ["5550100000", "5550100000"],
    ["447911123456@s.whatsapp.net", "+44 7911 1234 56"],
    ["ada@example.com", "ada@example.com"],
  ])("formats %s as %s", (handle, shown) => {
    expect(formatHandle(handle)).toBe(shown);
  });

  it.each([
    ["  +1 (555) 010-0000  ", "phone:+15550100000"],
    ["+44 20 7946.0018", "phone:+442079460018"],
    ["+0 555 0100", null],
    ["(555) 010-0000", null],
    ["0044 20 7946 0018", null],
    ["+1234567", "phone:+1234567"],
    ["+123456", null],
    ["+1 555 010 0000 x12", null],
    ["15550100000@s.whatsapp.net", "phone:+15550100000"],
    ["15550100000:3@s.whatsapp.net", null],
    ["12036302@g.us", null],
    ["Ada@Example.COM", "email:ada@example.com"],
    ["ABC123@lid", "whatsapp-lid:abc123@lid"],
    ["signal:1B4E28BA-2FA1-11D2-883F-0016D3CCA427", "signal:1b4e28ba-2fa1-11d2-883f-0016d3cca427"],
    ["telegram:user:0042", "telegram:user:0042"],
    ["somebody", null],
  ])("keys %s as %s", (handle, key) => {
    expect(communicationKey(handle)).toBe(key);
  });

  it.each([
    [{ lastFromMe: true, lastAt: 5 }, null],
    [{ lastFromMe: false, lastAt: 5 }, 5],
    [{ lastInboundAt: 9, lastOutboundAt: 7 }, 9],
    [{ lastInboundAt: 7, lastOutboundAt: 9 }, null],
    [{ received: 2, sent: 0, lastAt: 4 }, 4],
    [{ received: 0, sent: 2, lastAt: 4 }, null],
    [{}, 77],
  ])("last unanswered inbound of %j is %s", (summary, expected) => {
    expect(lastUnansweredInboundAt(summary, 77)).toBe(expected);
  });
});

describe("automatic drafts", () => {
  it("writes three drafts one after another and retries one already being written", async () => {
    const list = {
      owner: "o",
      settings: { autoDraft: true },
      items: ["a", "b", "c", "d", "e"].map((id) => item({ threadId: id, peer: id })),
    };
    let drafted = 0;
    const runner = new AutoDraftRunner(() => (drafted += 1));
    const first = deferred();
    let calls = 0;
    fakeBridge.handle("draft_reply_suggestion", (args) => {
      calls += 1;
      if (calls === 1) return first.promise;
      if (args.peer === "b" && calls === 2) throw new Error("A draft is already being written");
      return { saved: true };
    });
    const running = runner.onList("o", list, NOW * 1000);
    await runner.onList("o", list, NOW * 1000); // busy: nothing starts
    expect(fakeBridge.callsOf("draft_reply_suggestion")).toHaveLength(1);
    first.resolve({ saved: true });
    await running;
    await runner.onList("o", list, NOW * 1000); // b: already being written
    for (let i = 0; i < 5; i += 1) await runner.onList("o", list, NOW * 1000);
    const peers = fakeBridge.callsOf("draft_reply_suggestion").map((a) => a.peer);
    expect(peers).toEqual(["a", "b", "b", "c"]);
    expect(drafted).toBe(3);
    expect(fakeBridge.callsOf("draft_reply_suggestion")[0]).toMatchObject({ expectedOwner: "o", background: true, runtimeId: "claude" });
  });

  it("drafts nothing while automatic drafts are off", async () => {
    const runner = new AutoDraftRunner(() => undefined);
    await runner.onList("o", { owner: "o", settings: { autoDraft: false }, items: [item({})] }, NOW * 1000);
    expect(fakeBridge.callsOf("draft_reply_suggestion")).toHaveLength(0);
  });
});
