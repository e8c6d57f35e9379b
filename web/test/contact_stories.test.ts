import { describe, expect, it } from "vitest";
import { storyAuthors } from "@/components/today/contact_stories";

describe("contacts' Stories", () => {
  const now = Date.UTC(2026, 11, 18, 12);
  const later = new Date(now + 3600_000).toISOString();
  const earlier = new Date(now - 60_000).toISOString();
  const updates = [
    { id: "1", kind: "story", author: "dana", publishedAt: "2026-12-18T11:00:00Z", expiresAt: later },
    { id: "2", kind: "story", author: "dana", publishedAt: "2026-12-18T10:00:00Z", expiresAt: later },
    { id: "3", kind: "story", author: "sam", expiresAt: later },
    { id: "4", kind: "story", author: "old", expiresAt: earlier },
    { id: "5", kind: "post", author: "kim" },
    { id: "6", kind: "story", author: "two", expiresAt: later },
  ];
  it("keeps authors linked explicitly or matched by exactly one contact, Stories oldest first", () => {
    const authors = storyAuthors(
      updates,
      [{ id: "77", username: "sam" }],
      [{ instagramId: "77", available: true, personId: "p2", name: "Sam Lee" }],
      { dana: [{ id: "p1", name: "Dana" }], two: [{ id: "a", name: "A" }, { id: "b", name: "B" }], old: [{ id: "o", name: "Old" }] },
      now,
    );
    expect(authors.map((a) => [a.name, a.stories.map((s) => s.id)])).toEqual([
      ["Dana", ["2", "1"]],
      ["Sam Lee", ["3"]],
    ]);
  });
});
