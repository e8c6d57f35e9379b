import { describe, expect, it } from "vitest";
import {
  albumMeta,
  catalogLine,
  dateRangeLine,
  shouldAutoLoad,
  gridHeading,
  indexButtonText,
  indexStep,
  placeDates,
  placeLabel,
  placesToName,
  sidebarChoice,
} from "@/components/photos/photo_library";
import { sharpenCandidates, sharperItem } from "@/components/photos/photo_sharpen";

describe("Photos sidebar", () => {
  it.each([
    ["library", true, { kind: "library" }, "all"],
    ["favorites", true, { kind: "query", filter: { favorites: true }, label: "Favorites" }, "all"],
    ["videos", true, { kind: "query", filter: { kind: "video" }, label: "Videos" }, "all"],
    ["screenshots", true, { kind: "query", filter: { screenshots: true }, label: "Screenshots" }, "all"],
    ["favorites", false, null, "favorites"],
    ["library", false, null, "all"],
  ] as const)("%s while connected %s", (entry, connected, scope, gridFilter) => {
    expect(sidebarChoice(entry, connected)).toEqual({ scope, gridFilter });
  });

  it.each([
    ["albums", { kind: "library" }, "all", "Albums"],
    [null, { kind: "query", filter: { album: "a" }, label: "Trip" }, "all", "Trip"],
    [null, { kind: "library" }, "videos", "Videos"],
    [null, { kind: "library" }, "photos", "Photos"],
  ] as const)("heads the grid for %s", (organize, scope, filter, heading) => {
    expect(gridHeading(organize, scope, filter)).toBe(heading);
  });
});

describe("Organize texts", () => {
  it.each([
    [{ id: "a", title: "Trip", kind: "shared", count: 1200 }, "Shared · 1,200"],
    [{ id: "a", title: "Recents", kind: "smart", count: 3 }, "Photos · 3"],
    [{ id: "a", title: "Mine", count: 2 }, "2"],
  ])("album %j", (album, meta) => expect(albumMeta(album)).toBe(meta));

  const may = (day: number) => new Date(2024, 4, day, 12).getTime();
  it.each([
    [{ cell: "c", name: "Paris", latitude: 48.86, longitude: 2.35 }, "Paris", "Dates unavailable"],
    [{ cell: "c", latitude: -33.8688, longitude: 151.2093, from: may(1), to: may(1) }, "Near -33.87, 151.21", "May 1, 2024"],
    [{ cell: "c", latitude: 0, longitude: 0, from: may(1), to: may(4) }, "Near 0.00, 0.00", "May 1, 2024 – May 4, 2024"],
  ])("place %j", (place, label, dates) => {
    expect(placeLabel(place)).toBe(label);
    expect(placeDates(place, "en-US")).toBe(dates);
  });

  it("names at most 12 unnamed places that have an item", () => {
    const places = Array.from({ length: 15 }, (_, i) => ({ cell: `c${i}`, latitude: 0, longitude: 0, assetId: i === 0 ? undefined : `a${i}`, name: i === 1 ? "Home" : null }));
    expect(placesToName(places).map((p) => p.cell)).toEqual(Array.from({ length: 12 }, (_, i) => `c${i + 2}`));
  });
});

describe("library index", () => {
  it.each([
    [{ processed: 40, total: 1000, complete: false }, "indexing", "40 of 1,000 metadata records saved · Indexing library…"],
    [{ processed: 40, total: 1000, complete: false }, "paused", "40 of 1,000 metadata records saved · Partial library index"],
    [{ processed: 1000, total: 1000, complete: true }, "idle", "1,000 of 1,000 metadata records saved · Library snapshot indexed"],
  ] as const)("line of %j while %s", (catalog, state, line) => expect(catalogLine(catalog, state)).toBe(line));

  it.each([
    ["idle", false, "Index library"],
    ["idle", true, "Update library index"],
    ["paused", false, "Resume indexing"],
    ["indexing", true, "Pause indexing"],
  ] as const)("button while %s (complete %s)", (state, complete, text) => expect(indexButtonText(state, complete)).toBe(text));

  const catalog = { processed: 1, total: 2 };
  it.each([
    ["a next page", 0, { catalog, nextOffset: 200, scan: "s1" }, { catalog, next: { offset: 200, scan: "s1" } }],
    ["the last page", 200, { catalog, nextOffset: null }, { catalog, next: null }],
    ["a page that does not advance", 200, { catalog, nextOffset: 200, scan: "s1" }, { stopped: true }],
    ["a page without a catalog", 0, { nextOffset: 200 }, { stopped: true }],
    ["a failure", 0, null, { stopped: true }],
  ])("steps on %s", (_name, offset, answer, step) => expect(indexStep(offset, answer)).toEqual(step));
});

describe("sharpening candidates", () => {
  const item = (id: string, extra: Record<string, unknown> = {}) => ({ id, kind: "photo" as const, width: 4000, height: 3000, thumbnail: "t", previewPixels: 1024, previewStatus: "ready", ...extra });
  const tile = (it: ReturnType<typeof item>, width = 320, height = 240) => ({ item: it, left: 0, top: 0, width, height });

  it("takes tiles that need a sharper thumbnail or show exactly 640 pixels, once per tier, at most 24", () => {
    const tiles = [
      tile(item("sharp")),
      tile(item("default", { previewPixels: 640 })),
      tile(item("missing", { thumbnail: null, previewPixels: 0 })),
      tile(item("big-tile", { previewPixels: 700 }), 800, 600),
      tile(item("small-own", { width: 300, height: 200, previewPixels: 300 })),
    ];
    expect(sharpenCandidates(tiles, false, 1, new Set()).map((c) => c.key)).toEqual(["default:640", "missing:640", "big-tile:1024"]);
    expect(sharpenCandidates(tiles, false, 1, new Set(["default:640"])).map((c) => c.key)).toEqual(["missing:640", "big-tile:1024"]);
    const many = Array.from({ length: 30 }, (_, i) => tile(item(`m${i}`, { thumbnail: null })));
    expect(sharpenCandidates(many, false, 1, new Set())).toHaveLength(24);
  });

  it("keeps the sharper thumbnail", () => {
    const it = item("a", { previewPixels: 640 });
    expect(sharperItem(it, { thumbnail: "b", previewPixels: 512 })).toBe(it);
    expect(sharperItem(it, { thumbnail: "b", previewPixels: 1024, previewStatus: "ready" })).toMatchObject({ thumbnail: "b", previewPixels: 1024 });
    expect(sharperItem(it, null)).toBe(it);
  });
});

describe("grid frame", () => {
  const at = (day: number) => ({ createdAt: new Date(2024, 4, day, 12).getTime() });
  it.each([
    [[at(3)], [at(1), at(9)], "May 3, 2024"],
    [[], [at(1), at(9)], "May 1, 2024 – May 9, 2024"],
    [[{ createdAt: null }], [], "Your photo library"],
  ])("dates of %j among %j", (onScreen, shown, line) => expect(dateRangeLine(onScreen, shown, "en-US")).toBe(line));

  const base = { more: true, blocked: false, stopped: false, contentHeight: 2000, scrollTop: 0, viewport: 700 };
  it.each([
    ["far from the end", base, false],
    ["within 500 pixels", { ...base, scrollTop: 800 }, true],
    ["at the end without more", { ...base, scrollTop: 1300, more: false }, false],
    ["while something runs", { ...base, scrollTop: 1300, blocked: true }, false],
    ["after a failure", { ...base, scrollTop: 1300, stopped: true }, false],
  ])("loads by itself %s", (_name, state, load) => expect(shouldAutoLoad(state)).toBe(load));
});
