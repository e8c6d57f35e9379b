import { describe, expect, it } from "vitest";
import { addDismissal, birthdayItems, birthdayName, dayLabel, nextOccurrence } from "@/components/today/birthdays";
import { digestFresh, digestLines, readyCards, type OvernightDigest } from "@/components/overnight/digest";
import { inEachZone } from "./zones";

const base = { nowSeconds: 0, events: [], digest: null, dismissed: [] as string[] };

inEachZone("birthday items", () => {
  it.each([
    ["non-leap year: 29 February on the 28th", "2027-02-25", "2027-02-28", 3, 27],
    ["leap year keeps the 29th", "2028-02-25", "2028-02-29", 4, 28],
    ["today", "2027-02-28", "2027-02-28", 0, 27],
  ])("%s", (_, today, date, days, age) => {
    const items = birthdayItems({ ...base, today, people: [{ id: "p1", name: "Lea", birthday: "2000-02-29", precision: "full" }] });
    expect(items).toMatchObject([{ date, days, age, who: "person:p1", source: "contact" }]);
  });

  it("wraps to next year and leaves out what lies beyond the week", () => {
    expect(nextOccurrence(1, 2, "2026-12-30")).toBe("2027-01-02");
    const items = birthdayItems({
      ...base,
      today: "2026-12-30",
      people: [
        { id: "a", name: "A", birthday: "1990-01-02", precision: "full" },
        { id: "b", name: "B", birthday: "1990-01-06", precision: "full" },
        { id: "c", name: "C", birthday: "1990-12-31", precision: "year" },
        { id: "d", name: "D", birthday: "--12-31", precision: "month_day" },
      ],
    });
    expect(items.map((i) => [i.name, i.days, i.age])).toEqual([
      ["D", 1, undefined],
      ["A", 3, 37],
    ]);
  });

  it("merges a birthday dinner into the contact's birthday on that day, passing its card on", () => {
    const digest: OvernightDigest = {
      day: "2026-12-18",
      createdAt: 1000,
      cards: [{ id: "c1", kind: "birthday", title: "Birthday tomorrow: Dana Reyes", state: "ready" }],
    };
    const items = birthdayItems({
      today: "2026-12-18",
      nowSeconds: 2000,
      people: [{ id: "p9", name: "Dana Reyes", birthday: "1991-12-19", precision: "full" }],
      events: [
        { title: "🎂 Dana’s birthday dinner!", date: "2026-12-19" },
        { title: "Happy b-day Sam (party)", date: "2026-12-20" },
      ],
      digest,
      dismissed: [],
    });
    expect(items.map((i) => [i.name, i.source, i.days])).toEqual([
      ["Dana Reyes", "contact", 1],
      ["Sam", "calendar", 2],
    ]);
    expect(items[0].card).toEqual({ day: "2026-12-18", id: "c1" });
  });

  it.each([
    ["Emma's Birthday BBQ", "Emma"],
    ["Birthday", "Birthday"],
    ["José — bday | drinks", "José"],
  ])("names the person of %s", (title, name) => expect(birthdayName(title)).toBe(name));

  it("dismisses for this year only, keeps the last 500 recent entries", () => {
    const item = { who: "person:p1", date: "2026-12-19" };
    const list = addDismissal(["person:x:2024", "person:y:2025", "person:p1:2026"], item, 2026);
    expect(list).toEqual(["person:y:2025", "person:p1:2026"]);
    const people = [{ id: "p1", name: "Lea", birthday: "1990-12-19", precision: "full" }];
    expect(birthdayItems({ ...base, today: "2026-12-18", people, dismissed: list })).toEqual([]);
    expect(birthdayItems({ ...base, today: "2027-12-18", people, dismissed: list })).toHaveLength(1);
    expect(addDismissal(Array.from({ length: 600 }, (_, i) => `person:${i}:2026`), item, 2026)).toHaveLength(500);
    expect([0, 1, 4].map(dayLabel)).toEqual(["Today", "Tomorrow", "In 4 days"]);
  });
});

inEachZone("overnight digest", () => {
  const digest: OvernightDigest = { day: "2026-12-16", createdAt: 0, cards: [{ id: "a", kind: "chat", title: "Ask", state: "ready" }] };
  it.each([
    [47 * 3600, true],
    [48 * 3600, false],
    [49 * 3600, false],
  ])("a digest %i seconds old is shown: %s", (age, shown) => {
    expect(digestFresh(digest, age)).toBe(shown);
    expect(readyCards(digest, age)).toHaveLength(shown ? 1 : 0);
  });

  it("reduces the Markdown to the lines Today draws", () => {
    const lines = digestLines(
      ["# Digest", "", "## Ready actions", "1. **Reply**", "## People", "- **Dana** wrote", "_quiet night_", "Nothing is sent automatically.", "Plain"].join("\n"),
    );
    expect(lines).toEqual([
      { kind: "heading", text: "People" },
      { kind: "bullet", text: "• Dana wrote" },
      { kind: "note", text: "quiet night" },
      { kind: "text", text: "Plain" },
    ]);
  });
});
