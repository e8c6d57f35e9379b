// The Instagram view's rules: mentions, counts, error wording, scan lines,
// the inbox's memory and merges, quoted selections, plan days, mirror lines.
import { afterAll, describe, expect, it } from "vitest";
import { compactCount, findHandle, shownErrorText, splitMentions } from "@/components/instagram/instagram_text";
import { backoffWarning, isLimitCode, latestRetry, scanListLine, scanMainLine, scanWait, type ScanState } from "@/components/instagram/scan_status";
import {
  listReadDue,
  listWaitMs,
  mergeInboxRows,
  mergeThreadPage,
  pictureExpired,
  quotedSelection,
  rowAge,
  inboxFooter,
  owedSince,
  threadStale,
  threadWaitSince,
  kQuotedTooLong,
  type CachedThread,
} from "@/components/instagram/inbox_cache";
import { newDraft, periodDays, periodTitle, plansOn, upNext, type Plan } from "@/components/instagram/plan_days";
import { choosablePhotos, previewSize, toggledMedia } from "@/components/instagram/plan_photos";
import { contactSuffix, rowContact, showsLinkChip } from "@/components/instagram/inbox_contacts";
import { keptFromBottom, kOlderMessagesTopPx, kPeopleEndPx, nearEnd, nearTop } from "@/components/instagram/scroll_edges";
import { followersMirrorLine, storageSize, storiesMirrorLine, storiesMirrorShown } from "@/components/instagram/mirror_status";

// Plan days are local days: pinned to a zone whose clocks change on 2026-03-29.
const zoneBefore = process.env.TZ;
process.env.TZ = "Europe/Berlin";
afterAll(() => {
  if (zoneBefore === undefined) delete process.env.TZ;
  else process.env.TZ = zoneBefore;
});

describe("mentions", () => {
  it.each([
    ["Dinner with @bob.", [{ text: "Dinner with " }, { text: "@bob", mention: "bob" }, { text: "." }]],
    ["mail me at ana@bob.com", [{ text: "mail me at ana@bob.com" }]],
    ["@a.b_c and @x", [{ text: "@a.b_c", mention: "a.b_c" }, { text: " and " }, { text: "@x", mention: "x" }]],
    ["see site/@nope or .@nope or @@nope", [{ text: "see site/@nope or .@nope or @@nope" }]],
    ["@.dot", [{ text: "@.dot" }]],
    [`@${"a".repeat(31)}`, [{ text: `@${"a".repeat(31)}` }]],
    [`@${"a".repeat(30)}!`, [{ text: `@${"a".repeat(30)}`, mention: "a".repeat(30) }, { text: "!" }]],
  ])("%s", (caption, pieces) => {
    expect(splitMentions(caption)).toEqual(pieces);
  });

  it.each([
    ["@alice", "alice"],
    ["  @alice  ", "alice"],
    ["bob", "bob"],
    ["  @ ", null],
  ])("find field %j selects %j", (text, handle) => {
    expect(findHandle(text)).toBe(handle);
  });
});

describe("counts and wording", () => {
  it.each([
    [0, "0"],
    [9_999, "9,999"],
    [10_000, "10K"],
    [12_340, "12.3K"],
    [99_950, "100K"],
    [123_456, "123K"],
    [999_600, "1M"],
    [1_000_000, "1M"],
    [1_250_000, "1.3M"],
  ])("%d → %s", (n, text) => {
    expect(compactCount(n)).toBe(text);
  });

  it.each([
    ["The cache could not open; cached posts are kept.", false, "The saved data could not open; saved posts are kept."],
    ["CACHE broken, Cached", false, "saved data broken, saved"],
    ["cacheless caches", false, "cacheless caches"],
    ["The cache could not open.", true, "The cache could not open."],
  ])("%s (developer %s)", (text, developer, shown) => {
    expect(shownErrorText(text, developer)).toBe(shown);
  });
});

describe("scan card", () => {
  const now = 1_000_000;
  it.each([
    [now + 1, "1m"],
    [now + 59 * 60 + 1, "60m"],
    [now + 3_600, "1h"],
    [now + 3_601, "2h"],
    [now + 48 * 3_600 - 1, "48h"],
    [now + 48 * 3_600, "2d"],
    [now + 49 * 3_600, "3d"],
    [now - 50, "1m"],
    [null, "a moment"],
  ])("wait until %s is %s", (at, text) => {
    expect(scanWait(at, now)).toBe(text);
  });

  it.each([
    ["ChallengeRequired", true],
    ["login_required", true],
    ["two_factor", true],
    ["RateLimitError", true],
    ["PleaseWaitFewMinutes", true],
    ["FeedbackRequired", true],
    ["Throttled", true],
    ["ConnectionError", false],
    [null, false],
  ])("%s is a limit: %s", (code, limit) => {
    expect(isLimitCode(code)).toBe(limit);
  });

  const time = (s: number) => `T${s}`;
  it.each<[ScanState | null, string]>([
    [null, "Followers and following load automatically while Ostrel is open, a few pages at a time."],
    [{ state: "paused" }, "Automatic scans are paused. Your progress is saved."],
    [{ state: "scanning", kind: "following", progress: { following: { count: 1200, expected: 3000 } } }, "Scanning following · 1,200 of ~3,000"],
    [{ state: "scanning", kind: "followers", progress: { followers: { count: 5 } } }, "Scanning followers · 5 loaded"],
    [
      { state: "backoff", nextAt: 9, progress: { retryAt: 7, retryCode: "ChallengeRequired" } },
      "Instagram reads paused until T7. Instagram asked Ostrel to slow down or confirm it’s you. Ostrel waits it out and keeps your progress.",
    ],
    [{ state: "backoff", nextAt: 9, progress: { retryCode: "Timeout" } }, "Instagram reads paused until T9 after a connection problem."],
    [{ state: "backoff" }, "Instagram reads paused until not yet after a connection problem."],
    [{ state: "idle", progress: { followers: { complete: true }, following: { complete: true } } }, "Followers and following are up to date."],
  ])("main line %#", (scan, line) => {
    expect(scanMainLine(scan, time)).toBe(line);
  });

  it.each<[ScanState, string]>([
    [{ state: "idle", progress: { followers: {} } }, "Followers: not loaded yet"],
    [{ state: "paused", progress: { followers: { started: true, count: 3 } } }, "Followers: 3 loaded · automatic loading paused"],
    [{ state: "scanning", kind: "followers", progress: { followers: { started: true, count: 3, expected: 10 } } }, "Followers: 3 of ~10 loaded · loading now"],
    [{ state: "idle", progress: { followers: { started: true, count: 3, hold: "budget", nextPageAt: now + 600 } } }, "Followers: 3 loaded · next batch in 10m (Instagram read limit)"],
    [{ state: "idle", progress: { followers: { started: true, complete: true, count: 3, hold: "fresh", nextMode: "rescan", nextPageAt: now + 7_200 } } }, "Followers: 3 loaded · up to date · full refresh in 2h"],
    [{ state: "idle", progress: { followers: { started: true, complete: true, count: 3, hold: "fresh", nextMode: "delta", nextPageAt: now + 7_200 } } }, "Followers: 3 loaded · up to date · next check for new people in 2h"],
    [{ state: "idle", progress: { followers: { started: true, complete: true, count: 3 } } }, "Followers: 3 loaded · checking for new people soon"],
    [{ state: "idle", progress: { followers: { started: true, count: 3 } } }, "Followers: 3 loaded · next batch soon"],
  ])("list line %#", (scan, line) => {
    expect(scanListLine(scan, "followers", now)).toBe(line);
  });

  it("takes the latest retry time and words the back-off warning", () => {
    expect(latestRetry({ progress: { retryAt: 5, followers: { retryAt: 9 }, following: { retryAt: 7 } } })).toBe(9);
    expect(latestRetry({})).toBeNull();
    expect(backoffWarning(9, "PleaseWait", time)).toBe(
      "Instagram asked Ostrel to slow down, so reads are paused until T9. Trying now sends a request anyway. If Instagram refuses again, the pause gets longer. Waiting is safest.",
    );
    expect(backoffWarning(null, "x", time)).toMatch(/^Instagram reads are paused after a problem\. Trying now/);
  });
});

describe("inbox memory", () => {
  const minute = 60_000;
  it("waits longer after failed list reads and resets on success", () => {
    expect([0, 1, 2, 3, 4].map(listWaitMs)).toEqual([5, 10, 20, 40, 40].map((m) => m * minute));
    const lastFailure = 1_000_000;
    expect(listReadDue(lastFailure, 2, lastFailure + 19 * minute)).toBe(false);
    expect(listReadDue(lastFailure, 2, lastFailure + 20 * minute)).toBe(true);
    expect(listReadDue(lastFailure, 0, lastFailure + 5 * minute)).toBe(true);
    expect(listReadDue(null, 3, 0)).toBe(true);
  });

  it.each([
    [30, "now"],
    [60, "1m"],
    [3_599, "59m"],
    [3_600, "1h"],
    [86_400, "1d"],
    [7 * 86_400, "1w"],
  ])("a conversation %d s old reads %s", (age, text) => {
    expect(rowAge(1_000_000 - age, 1_000_000_000)).toBe(text);
  });

  const tail = "Search covers names and conversations opened here.";
  it.each([
    ["a read running", true, 1_000_000, 500, `Checking Instagram for new messages… ${tail}`],
    ["a list read 30 s ago", false, 970_000, 500, `Updated just now. ${tail}`],
    ["a list read 3 minutes ago", false, 820_000, 500, `Updated 3m ago. ${tail}`],
    ["only saved activity", false, null, Date.UTC(2026, 11, 18, 9, 5) / 1000, `Saved Dec 18, 10:05 AM. ${tail}`],
    ["nothing read or saved", false, null, null, tail],
  ])("the list footer with %s", (_, reading, listReadAt, savedAt, text) => {
    expect(inboxFooter(reading, listReadAt, savedAt, 1_000_000)).toBe(text);
  });

  it.each([
    ["their last message", { lastAt: 500, lastFromThem: true }, 400, 500],
    ["the owner's last message", { lastAt: 500, lastFromThem: false }, 400, null],
    ["an unknown last sender", { lastAt: 500, lastFromThem: null }, 400, 400],
    ["no owed reply", { lastAt: 500, lastFromThem: true }, null, null],
  ])("a row's reply is owed since %s", (_, row, owedAt, since) => {
    expect(owedSince(row, owedAt)).toBe(since);
  });

  it.each([
    ["their last message", [{ id: "a", senderId: "5", publishedAt: "1970-01-01T00:16:40Z" }], 300, 1_000],
    ["the owner's last message", [{ id: "a", senderId: "42", publishedAt: "1970-01-01T00:16:40Z" }], 300, 300],
    ["no messages", [], 300, 300],
    ["no owed reply", [{ id: "a", senderId: "5", publishedAt: "1970-01-01T00:16:40Z" }], null, null],
  ])("an opened conversation waits since %s", (_, messages, owedAt, since) => {
    expect(threadWaitSince(messages, "42", owedAt)).toBe(since);
  });

  it("opens a conversation read 4 minutes ago without a read, 5 minutes ago with one", () => {
    const now = 10_000_000;
    expect(threadStale(now - 4 * minute, now)).toBe(false);
    expect(threadStale(now - 5 * minute, now)).toBe(true);
    expect(threadStale(null, now)).toBe(true);
  });

  it.each([
    ["https://cdn.example/a.jpg?oe=10", 17_000, true],
    ["https://cdn.example/a.jpg?oe=10", 15_000, false],
    ["https://cdn.example/a.jpg", 1e15, false],
    ["https://cdn.example/a.jpg?oe=zz", 1e15, false],
    ["not an address", 0, true],
  ])("%s at %d expired: %s", (address, now, expired) => {
    expect(pictureExpired(address, now)).toBe(expired);
  });

  it("merges the snapshot, the threads and the profiles into rows, newest first", () => {
    const now = 20_000;
    const rows = mergeInboxRows(
      [
        { id: "1", username: "ana", lastAt: 100, received: true },
        { id: "2", username: "ben", lastAt: 300, received: false },
        { id: "x", username: "bad" },
      ],
      [
        { participants: [{ id: "1", username: "ana", name: "Ana P", avatar: "https://c.example/old.jpg?oe=1" }], lastAt: 400, lastFromThem: false },
        { participants: [{ id: "2", username: "ben" }], lastAt: 200, lastFromThem: true },
        { participants: [{ id: "3", username: "cy" }, { id: "4", username: "di" }], lastAt: 999 },
      ],
      [
        { id: "1", username: "ana", name: "ana", avatar: "https://c.example/new.jpg" },
        { id: "2", username: "ben", name: "Ben Q" },
      ],
      now,
    );
    expect(rows).toEqual([
      { peer: "1", username: "ana", fullName: "Ana P", avatar: "https://c.example/new.jpg", lastAt: 400, lastFromThem: false },
      { peer: "2", username: "ben", fullName: "Ben Q", avatar: null, lastAt: 300, lastFromThem: false },
    ]);
  });

  const m = (id: string, minute: number) => ({ id, publishedAt: new Date(Date.UTC(2026, 0, 1, 0, minute)).toISOString(), text: id });
  const cache = (messages: ReturnType<typeof m>[], cursor: string | null = "c-old"): CachedThread => ({ messages, ownerId: "9", cursor, readAt: 1, olderUnknown: false });

  it("replaces the cache with a newest page that shares nothing with it while older messages exist", () => {
    const merged = mergeThreadPage(cache([m("a", 1), m("b", 2)]), { messages: [m("y", 50), m("z", 51)], nextCursor: "c-new" }, false, 77);
    expect(merged.messages.map((x) => x.id)).toEqual(["y", "z"]);
    expect(merged.cursor).toBe("c-new");
    expect(merged.readAt).toBe(77);
  });

  it("keeps cached messages outside a newest page and keeps the old cursor", () => {
    const merged = mergeThreadPage(cache([m("a", 1), m("b", 2), m("c", 3)]), { messages: [m("c", 3), m("d", 4)], nextCursor: "c-new" }, false, 77);
    expect(merged.messages.map((x) => x.id)).toEqual(["a", "b", "c", "d"]);
    expect(merged.cursor).toBe("c-old");
  });

  it("drops cached messages inside a newest page's span that it no longer has", () => {
    const merged = mergeThreadPage(cache([m("a", 1), m("gone", 3), m("c", 5)]), { messages: [m("a", 1), m("c", 5)] }, false, 77);
    expect(merged.messages.map((x) => x.id)).toEqual(["a", "c"]);
  });

  it("adds an older page and takes its cursor without moving the read time", () => {
    const merged = mergeThreadPage(cache([m("c", 3)]), { messages: [m("a", 1), m("b", 2)], nextCursor: null }, true, 77);
    expect(merged.messages.map((x) => x.id)).toEqual(["a", "b", "c"]);
    expect(merged.cursor).toBeNull();
    expect(merged.readAt).toBe(1);
  });

  it("refuses a quoted selection over 4 KB and quotes in conversation order", () => {
    const messages = [
      { id: "1", senderId: "9", publishedAt: "t1", text: "hi" },
      { id: "2", senderId: "5", publishedAt: "t2", text: "yo" },
      { id: "3", senderId: "5", publishedAt: "t3", media: { kind: "photo" } },
    ];
    expect(quotedSelection("ana", messages, new Set(["2", "1", "3"]), "9")).toEqual({
      text: '{"source":"Selected Instagram messages (quoted data)","conversation":"@ana","messages":[{"sender":"You","at":"t1","text":"hi"},{"sender":"ana","at":"t2","text":"yo"}]}',
    });
    const base = JSON.stringify({ source: "Selected Instagram messages (quoted data)", conversation: "@ana", messages: [{ sender: "ana", at: "t", text: "" }] }).length;
    const fill = (n: number) => [{ id: "1", senderId: "5", publishedAt: "t", text: "x".repeat(n) }];
    expect(quotedSelection("ana", fill(4000 - base), new Set(["1"]), "9")).toHaveProperty("text");
    expect(quotedSelection("ana", fill(4001 - base), new Set(["1"]), "9")).toEqual({ error: kQuotedTooLong });
    expect(quotedSelection("ana", [{ id: "1", senderId: "5", publishedAt: "t", text: "é".repeat(2100) }], new Set(["1"]), "9")).toEqual({ error: kQuotedTooLong });
  });
});

describe("inbox contacts", () => {
  const data = {
    matches: { bo: [{ id: "p-bo", name: "Bo Lind", profile_image_url: "https://img/bo.jpg" }], cy: [{ id: "p1", name: "Cy" }, { id: "p2", name: "Cy B" }] },
    links: [
      { instagramId: "1", personId: "p-al", name: "Al Linked", available: true },
      { instagramId: "4", personId: "p-gone", name: "Gone", available: false },
    ],
  };
  it.each([
    ["a saved link", { peer: "1", username: "al", fullName: "Al" }, "Al Linked", undefined, " · Ostrel contact", true],
    ["the one contact with the user name, and its picture", { peer: "2", username: "bo", fullName: null }, "Bo Lind", "https://img/bo.jpg", " · Ostrel contact", false],
    ["several contacts: the full name", { peer: "3", username: "cy", fullName: "Cy Full" }, "Cy Full", undefined, " · Multiple contact matches", true],
    ["a link to a contact no longer synced: the user name", { peer: "4", username: "dee", fullName: null }, "dee", undefined, "", true],
  ])("%s", (_, row, name, photo, suffix, chip) => {
    const contact = rowContact(row, data);
    expect([contact.name, contact.photo, contactSuffix(contact.status), showsLinkChip(row.peer, contact.status, data)]).toEqual([name, photo, suffix, chip]);
  });
});

describe("plan photos", () => {
  it.each([
    [4032, 3024, 360, 270],
    [3024, 4032, 270, 360],
    [200, 100, 200, 100],
    [0, 100, 0, 0],
  ])("draws %d × %d at %d × %d", (w, h, width, height) => expect(previewSize(w, h)).toEqual({ width, height }));

  it("offers photos only, each once, after those shown", () => {
    const shown = [{ id: "a" }];
    expect(choosablePhotos(shown, [{ id: "a", kind: "photo" }, { id: "v", kind: "video" }, { id: "b", kind: "photo", thumbnail: "file:///x" }, null])).toEqual([
      { id: "a" },
      { id: "b" },
    ]);
  });

  it("toggles a photo, names it Photo by default and stops at ten", () => {
    const one = toggledMedia([], { id: "a", filename: " " }, "data:image/jpeg;base64,A");
    expect(one).toEqual([{ assetId: "a", filename: "Photo", thumbnail: "data:image/jpeg;base64,A" }]);
    expect(toggledMedia(one, { id: "a" }, null)).toEqual([]);
    const ten = Array.from({ length: 10 }, (_, i) => ({ assetId: String(i), filename: "Photo", thumbnail: "t" }));
    expect(toggledMedia(ten, { id: "z" }, "data:image/jpeg;base64,A")).toHaveLength(10);
  });
});

describe("scroll edges", () => {
  it.each([
    ["120 px from the end", { scrollTop: 520, scrollHeight: 1000, clientHeight: 360 }, true],
    ["121 px from the end", { scrollTop: 519, scrollHeight: 1000, clientHeight: 360 }, false],
    ["a list that does not scroll", { scrollTop: 0, scrollHeight: 300, clientHeight: 360 }, false],
  ])("people load more at %s: %s", (_, box, more) => expect(nearEnd(box, kPeopleEndPx)).toBe(more));

  it.each([
    ["80 px from the top", { scrollTop: 80, scrollHeight: 1000, clientHeight: 400 }, true],
    ["81 px from the top", { scrollTop: 81, scrollHeight: 1000, clientHeight: 400 }, false],
    ["a list that does not scroll", { scrollTop: 0, scrollHeight: 400, clientHeight: 400 }, false],
  ])("older messages load at %s", (_, box, older) => expect(nearTop(box, kOlderMessagesTopPx)).toBe(older));

  it("keeps the distance from the bottom when older messages arrive above", () => {
    expect(keptFromBottom({ scrollTop: 50, scrollHeight: 1000 }, 1600)).toBe(650);
    expect(keptFromBottom({ scrollTop: 0, scrollHeight: 1000 }, 1000)).toBe(0);
  });
});

describe("plan days", () => {
  it("dates a new draft at 18:00 local on its day", () => {
    expect(new Date(2026, 2, 29, 18).getTimezoneOffset()).toBe(-120);
    const draft = newDraft("2026-03-29", "id-1");
    const d = new Date(draft.scheduledAt!);
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes()]).toEqual([2026, 2, 29, 18, 0]);
    expect(draft).toMatchObject({ id: "id-1", version: 0, kind: "post", caption: "", archived: false, media: [] });
    expect(newDraft(null, "id-2").scheduledAt).toBeNull();
  });

  it("shows weeks from Monday and months as six weeks", () => {
    expect(periodDays(new Date(2026, 11, 19), "week")).toEqual(["2026-12-14", "2026-12-15", "2026-12-16", "2026-12-17", "2026-12-18", "2026-12-19", "2026-12-20"]);
    const month = periodDays(new Date(2026, 11, 19), "month");
    expect([month.length, month[0], month[41]]).toEqual([42, "2026-11-30", "2027-01-10"]);
    expect(periodTitle(new Date(2026, 11, 19), "month")).toBe("December 2026");
    expect(periodTitle(new Date(2026, 11, 30), "week")).toBe("Dec 28 – Jan 3, 2027");
  });

  it("lists a day's plans and the next five", () => {
    const at = (day: number, hour: number) => new Date(2026, 0, day, hour).getTime();
    const plan = (id: string, scheduledAt: number | null, archived = false): Plan => ({ id, version: 1, kind: "post", caption: "", scheduledAt, archived, media: [] });
    const plans = [plan("late", at(2, 20)), plan("early", at(2, 8)), plan("archived", at(2, 9), true), plan("undated", null), ...[3, 4, 5, 6, 7].map((d) => plan(`d${d}`, at(d, 9)))];
    expect(plansOn(plans, "2026-01-02").map((p) => p.id)).toEqual(["early", "late"]);
    expect(upNext(plans, at(2, 12)).map((p) => p.id)).toEqual(["late", "d3", "d4", "d5", "d6"]);
  });
});

describe("mirror status lines", () => {
  it.each([
    [{ enabled: true, lastError: "quota" }, "Your Stories storage is full. Turn sync off to delete synced Stories and free space."],
    [{ enabled: false }, ""],
    [{ enabled: true, syncedStories: 1 }, "Synced 1 Story"],
    [{ enabled: true, syncedStories: 4, server: { usage: { bytes: 5 * 1_048_576 }, quotaBytes: 2 * 1_073_741_824 } }, "Synced 4 Stories · 5 MB of 2.0 GB used"],
  ])("Stories %#", (status, line) => {
    expect(storiesMirrorLine(status)).toBe(line);
  });

  it.each([
    [{ enabled: true, lastError: "busy" }, "Ostrel asked Desktop to slow down. Uploads resume in a few minutes."],
    [{ enabled: false }, ""],
    [{ enabled: true, permission: false }, "Allow Ostrel to receive uploads from this computer to start syncing."],
    [{ enabled: true, permission: true, pending: true }, "Uploading your last complete scan…"],
    [{ enabled: true, permission: true }, "Waiting for a complete followers scan on this computer."],
    [{ enabled: true, permission: true, followers: 10, following: 3, syncedChanges: 1, pending: true }, "Synced 10 followers and 3 following · 1 change · more to upload"],
  ])("followers %#", (status, line) => {
    expect(followersMirrorLine(status)).toBe(line);
  });

  it("hides the Stories switch unless the server allows it or something is synced", () => {
    expect(storiesMirrorShown({ server: { enabled: true, allowed: false } })).toBe(false);
    expect(storiesMirrorShown({ server: { enabled: true, allowed: true } })).toBe(true);
    expect(storiesMirrorShown({ purgePending: true })).toBe(true);
    expect(storageSize(1_073_741_823)).toBe("1024 MB");
  });
});
