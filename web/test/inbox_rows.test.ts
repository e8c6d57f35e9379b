import { describe, expect, it } from "vitest";
import { buildRows, displayHandle, filterCounts, groupRows, mergeTelegram, snapshotRows, visibleGroups, whatsappRows, imessageRows, withInstagramContacts } from "@/components/inbox/inbox_rows";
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

describe("Instagram rows", () => {
  // The activity snapshot names each partner by user name alone, as the back end writes it.
  const snapshot = {
    checkedAt: 500,
    rows: [
      { peer: "5", name: "ana.b", lastAt: 300, received: 1, sent: 0, lastInboundAt: 300 },
      { peer: "6", name: "ben", lastAt: 200, received: 0, sent: 1, lastOutboundAt: 200 },
      { peer: "7", name: "cy", lastAt: 100, received: 1, sent: 0 },
      { peer: "8", name: "not a name!", lastAt: 90 },
    ],
  };
  const data = {
    matches: { ben: [{ id: "p-ben", name: "Ben Okafor", profile_image_url: "https://img/ben.jpg" }], cy: [{ id: "p1", name: "Cy" }, { id: "p2", name: "Cy Two" }] },
    links: [{ instagramId: "5", personId: "p-ana", name: "Ana Berg", available: true }],
  };

  it("take the user name as handle and name, never the account id", () => {
    const rows = buildRows({ raw: snapshotRows("instagram", snapshot), matches: {}, replies: [], nowMs: now });
    expect(rows.map((r) => [r.peer, r.username, r.handle, r.name])).toEqual([
      ["5", "ana.b", "@ana.b", "@ana.b"],
      ["6", "ben", "@ben", "@ben"],
      ["7", "cy", "@cy", "@cy"],
      ["8", undefined, "8", "8"],
    ]);
    expect(rows[0]).toMatchObject({ handles: ["5"], waitingSince: 300, checkedAt: 500 });
    expect(rows[1].waitingSince).toBeUndefined();
    expect(visibleGroups(rows, "all", "555").length).toBe(0);
    expect(visibleGroups(rows, "all", "@ben").map((g) => g.name)).toEqual(["@ben"]);
  });

  it.each([
    ["a linked contact", "5", { personId: "p-ana", name: "Ana Berg" }],
    ["the one contact with the user name, with its picture", "6", { personId: "p-ben", name: "Ben Okafor", photo: "https://img/ben.jpg" }],
    ["no contact when several carry the name", "7", { name: "@cy" }],
  ])("get %s from the Instagram matcher", (_, peer, expected) => {
    const raw = withInstagramContacts(snapshotRows("instagram", snapshot), data);
    const row = buildRows({ raw, matches: {}, replies: [], nowMs: now }).find((r) => r.peer === peer)!;
    expect(row).toMatchObject(expected);
    if (!("personId" in expected)) expect(row.personId).toBeUndefined();
  });

  it("join a matched contact's other apps in one group", () => {
    const raw = [...withInstagramContacts(snapshotRows("instagram", snapshot), data), ...imessageRows([{ peer: "+14155550123", last: 400 }])];
    const groups = groupRows(buildRows({ raw, matches: { "phone:+14155550123": [{ id: "p-ben", name: "Ben Okafor" }] }, replies: [], nowMs: now }));
    expect(groups.find((g) => g.personId === "p-ben")?.apps).toEqual(["messages", "instagram"]);
  });
});

describe("opening a conversation in its own app", () => {
  it.each([
    ["messages", false],
    ["whatsapp", false],
    ["instagram", true],
    ["telegram", false],
    ["signal", false],
  ] as const)("%s offers Open in its app: %s", (app, offered) => {
    expect(opensInOwnApp(app)).toBe(offered);
  });
});
