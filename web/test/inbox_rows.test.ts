import { describe, expect, it } from "vitest";
import { buildRows, displayHandle, filterCounts, groupRows, mergeTelegram, snapshotRows, visibleGroups, whatsappRows, imessageRows } from "@/components/inbox/inbox_rows";
import { opensInOwnApp } from "@/components/inbox/conversations";

const now = 1_800_000_000_000;

describe("displaying a handle", () => {
  it.each([
    ["+14155550123", "+1 (415) 555-0123"],
    ["+1 (415) 555.0123", "+1 (415) 555-0123"],
    ["14155550123@s.whatsapp.net", "+1 (415) 555-0123"],
    ["+6591234567", "+65 9123 4567"],
    ["+447700900123", "+44 7700 900123"],
    ["+123456", "+123456"],
    ["+4930123456", "+4930123456"],
    ["12345@lid", "Unknown number"],
    ["telegram:user:42", "Unknown number"],
    ["dana@example.com", "dana@example.com"],
    ["+1\u202e4155550123", "+1 (415) 555-0123"],
  ])("%s → %s", (raw, shown) => expect(displayHandle(raw)).toBe(shown));
});

describe("conversation rows and groups", () => {
  const raw = [
    ...imessageRows([{ peer: "+14155550123", last: 100, preview: "hi", lastFromMe: false, unread: 1 }]),
    ...whatsappRows([
      { peer: "14155550123@s.whatsapp.net", number: "14155550123", name: "Dana", lastAt: 200, lastFromMe: true },
      { peer: "98765@lid", number: "123456", profileName: "Lid person", lastAt: 50 },
    ]),
  ];
  const matches = { "phone:+14155550123": [{ id: "p1", name: "Dana Reyes" }] };

  it("puts one contact on iMessage and WhatsApp into one group named and timed by the newest", () => {
    const rows = buildRows({ raw, matches, replies: [], nowMs: now });
    const groups = groupRows(rows);
    expect(groups[0]).toMatchObject({ key: "person:p1", name: "Dana Reyes", lastAt: 200, apps: ["whatsapp", "messages"], unread: 1, waitingSince: 100 });
    expect(groups[0].members.map((m) => m.app)).toEqual(["whatsapp", "messages"]);
    expect(rows.find((r) => r.peer === "98765@lid")).toMatchObject({ handle: "+123456", name: "Lid person" });
  });

  it("finds 555 in a number but never in a linked-device id", () => {
    const rows = buildRows({
      raw: [
        ...whatsappRows([{ peer: "5550001@lid", number: "", name: "Device", lastAt: 1 }]),
        ...imessageRows([{ peer: "+14155550123", last: 2 }]),
      ],
      matches: {},
      replies: [],
      nowMs: now,
    });
    expect(visibleGroups(rows, "all", "555").map((g) => g.members[0].peer)).toEqual(["+14155550123"]);
    expect(visibleGroups(rows, "all", "devi").map((g) => g.name)).toEqual(["Device"]);
  });

  it("counts and filters, and a snoozed reply waits for nobody", () => {
    const replies = [{ threadId: "t", source: "messages", peer: "+14155550123", receivedAt: 90, snoozeUntil: now / 1000 + 60 }];
    const rows = buildRows({ raw, matches, replies, nowMs: now });
    expect(rows.find((r) => r.app === "messages")?.waitingSince).toBeUndefined();
    expect(filterCounts(rows)).toMatchObject({ all: 2, needs_reply: 0, messages: 1, whatsapp: 2 });
    expect(visibleGroups(rows, "whatsapp", "").map((g) => g.apps)).toEqual([["whatsapp"], ["whatsapp"]]);
  });

  it("takes only Telegram users from the live chats, with valid phones and names", () => {
    const merged = mergeTelegram(
      [{ app: "telegram", peer: "telegram:user:7", lastAt: 1 }],
      [
        { peer: "telegram:chat:9", name: "Group", lastAt: 5 },
        { peer: "telegram:user:7", phone: "+4915112345678", username: "Bad Name", name: "Kai", lastAt: 9, match: { status: "matched", people: [{ id: "p4", name: "Kai M" }] } },
      ],
    );
    expect(merged).toHaveLength(1);
    expect(merged[0]).toMatchObject({ handles: ["+4915112345678"], sharedName: "Kai", lastAt: 9, personId: "p4" });
    expect(merged[0].username).toBeUndefined();
    // A live match decides; without one, the Telegram id key does.
    const matches = { "telegram:user:7": [{ id: "p9", name: "Kai by id" }] };
    expect(buildRows({ raw: merged, matches, replies: [], nowMs: now })[0].personId).toBe("p4");
    const suggested = mergeTelegram([], [{ peer: "telegram:user:7", phone: "+4915112345678", match: { status: "suggested", people: [{ id: "p4", name: "K" }] } }]);
    expect(buildRows({ raw: suggested, matches, replies: [], nowMs: now })[0].personId).toBeUndefined();
    const unmatched = mergeTelegram([], [{ peer: "telegram:user:7", phone: "+4915112345678" }]);
    expect(buildRows({ raw: unmatched, matches, replies: [], nowMs: now })[0].personId).toBe("p9");
  });
});

describe("waits in saved snapshots", () => {
  it("takes the last inbound and outbound times, so a chat both sides wrote in is marked by who wrote last", () => {
    const day = 86_400;
    const now = 1_800_000_000;
    const cases = [
      { name: "they wrote last, a day ago", row: { sent: 4, received: 6, lastInboundAt: now - day, lastOutboundAt: now - 2 * day }, waiting: now - day },
      { name: "the owner answered", row: { sent: 4, received: 6, lastInboundAt: now - 2 * day, lastOutboundAt: now - day }, waiting: undefined },
      { name: "only received", row: { received: 2 }, waiting: now - day },
    ];
    for (const c of cases) {
      const snapshot = { checkedAt: now, rows: [{ peer: "telegram:user:42", name: "Ada", lastAt: now - day, ...c.row }] };
      const rows = buildRows({ raw: snapshotRows("telegram", snapshot), matches: {}, replies: [], nowMs: now * 1000 });
      expect(rows[0].waitingSince, c.name).toBe(c.waiting);
    }
  });
});

describe("opening a conversation in its own app", () => {
  it.each([
    ["messages", true],
    ["whatsapp", true],
    ["instagram", true],
    ["telegram", false],
    ["signal", false],
  ] as const)("%s offers Open in its app: %s", (app, offered) => {
    expect(opensInOwnApp(app)).toBe(offered);
  });
});
