import { describe, expect, it } from "vitest";
import { asFeedAnswer, feedItems, notificationTarget, servicePath } from "@/components/inbox/feed_items";
import { addDismissal, contextSuggestions, dismissalToken, liveDismissals } from "@/components/inbox/suggestions";
import { inEachZone } from "./zones";

const now = Date.UTC(2026, 11, 18, 9, 0);

describe("feed items", () => {
  it("orders what needs the owner first and leaves a 49-hour digest out", () => {
    const feed = asFeedAnswer({
      owner: "o",
      status: "ok",
      questions: [{ id: "q", question: "Which Dana?" }],
      approvals: { items: [{ id: "a", title: "Approve", createdAt: 5 }] },
      notifications: [
        { id: "n1", title: "Old", createdAt: 10 },
        { id: "n2", title: "New", createdAt: 20, needsAction: true },
      ],
    });
    const digest = (hours: number) => ({
      day: "2026-12-16",
      createdAt: now / 1000 - hours * 3600,
      cards: [
        { id: "c", kind: "chat", title: "Prep", state: "ready" },
        { id: "b", kind: "birthday", title: "Birthday today: A", state: "ready" },
      ],
    });
    const fresh = feedItems({ feed, update: null, digest: digest(2), replies: [{ threadId: "t", source: "messages", peer: "+1", receivedAt: now / 1000 - 60 }], nowMs: now });
    expect(fresh.needsYou.map((i) => i.key)).toEqual(["question:q", "approval:a", "overnight:2026-12-16:c"]);
    expect(fresh.updates.map((i) => i.key)).toEqual(["replies", "notification:n2", "notification:n1"]);
    expect(fresh.actionCount).toBe(4);
    const stale = feedItems({ feed, update: null, digest: digest(49), replies: [], nowMs: now });
    expect(stale.needsYou.map((i) => i.kind)).toEqual(["question", "approval"]);
  });

  const service = { origin: new URL("http://localhost:41234"), host: "localhost", launched: false };
  it.each([
    ["/questions/1", "service"],
    ["//evil.example/x", null],
    ["/a b", null],
    ["/a\\b", null],
    ["https://example.org/x", "outside"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
  ])("opens %s as %s", (url, kind) => {
    expect(notificationTarget(url, service)?.kind ?? null).toBe(kind);
    if (kind !== "service") expect(servicePath(url, service)).toBeNull();
  });

  it("opens a service path on the service the back end named, and none while it is unknown", () => {
    expect(servicePath("/questions/1", service)?.href).toBe("http://localhost:41234/questions/1");
    expect(notificationTarget("/questions/1", service)).toEqual({ kind: "service", url: "http://localhost:41234/questions/1" });
    expect(servicePath("/questions/1", null)).toBeNull();
    expect(notificationTarget("/questions/1", null)).toBeNull();
    expect(notificationTarget("https://example.org/x", null)).toEqual({ kind: "outside", url: "https://example.org/x" });
  });
});

inEachZone("suggestions", () => {
  const context = {
    built_at: new Date(now - 3600_000).toISOString(),
    location: { timezone: "America/New_York" },
    upcoming_events: [
      { id: "1", title: "Standup", date: "2026-12-18", time: "10:00" },
      { id: "2", title: "Dentist", date: "2026-12-18", time: "10:00" },
      { id: "3", title: "Standup", date: "2026-12-18", time: "10:00" },
      { id: "4", title: "Past", date: "2026-12-18", time: "03:00" },
      { id: "5", title: "Later", date: "2026-12-21" },
    ],
    inner_circle: [
      { id: "p1", name: "Bo", last_interaction_days: 40 },
      { id: "p2", name: "Cy", last_interaction_days: 90 },
      { id: "p3", name: "Di", last_interaction_days: 10 },
    ],
    active_goals: [{ id: "g1", title: "Run", progress_pct: 40 }, { id: "g2", title: "Done", progress_pct: 100 }],
  };

  it("makes one clash for three plans at a minute, then each section's first", () => {
    const list = contextSuggestions({ context, snapshotAtMs: now - 1000, sections: ["calendar", "relationships", "goals"], nowMs: now });
    expect(list.map((s) => s.key)).toEqual([
      "calendar:clash:2026-12-18:10:00",
      "relationships:p2",
      "goals:g1",
      "calendar:1",
      "calendar:2",
      "calendar:3",
      "relationships:p1",
    ]);
    expect(list[0].reason).toBe("Calendar · 2026-12-18 at 10:00 · Standup and Dentist have the same recorded start.");
    expect(contextSuggestions({ context, snapshotAtMs: now - 2 * 86_400_000, sections: ["goals"], nowMs: now })).toEqual([]);
    expect(contextSuggestions({ context: { ...context, location: { timezone: "Mars/Base" } }, snapshotAtMs: now, sections: ["goals"], nowMs: now })).toEqual([]);
  });

  it("dismisses by the SHA-256 of the key for seven days", async () => {
    const token = await dismissalToken("calendar:1");
    expect(token).toMatch(/^[0-9a-f]{64}$/);
    expect(token).toBe(await dismissalToken("calendar:1"));
    const stored = addDismissal({ bad: now + 1, ["f".repeat(64)]: now + 8 * 86_400_000 }, token, now);
    expect(Object.keys(stored)).toEqual([token]);
    expect(liveDismissals(stored, now + 604_800_000)).toEqual({});
  });
});
