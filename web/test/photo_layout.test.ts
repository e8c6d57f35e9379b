import { describe, expect, it } from "vitest";
import {
  kIndexFirst,
  librarySearch,
  cameraMissingText,
  cameraName,
  cameraSettings,
  coordinatesLabel,
  needsPreview,
  readDetails,
  stepIndex,
  viewerTier,
  durationLabel,
  filterLoaded,
  justifiedRows,
  mergeItems,
  missingPreviewText,
  needsSharpening,
  pixelRatio,
  proposeMoment,
  searchRange,
  sizeTarget,
  tierFor,
  tileTier,
  typeLine,
  type PhotoItem,
} from "@/components/photos/photo_layout";

const photo = (id: string, extra: Partial<PhotoItem> = {}): PhotoItem => ({ id, kind: "photo", width: 4, height: 3, ...extra });

describe("justified rows", () => {
  it("puts four 4:3 photos in the first row of 1000 px and the fifth alone at the target height", () => {
    const items = [1, 2, 3, 4, 5].map((n) => photo(`p${n}`));
    const { tiles } = justifiedRows(items, 1000, 240);
    const first = tiles.filter((t) => t.top === 0);
    expect(first).toHaveLength(4);
    expect(first[0].height).toBeCloseTo(997 / (16 / 3), 5); // about 187 px
    expect(first[3].left + first[3].width).toBeCloseTo(1000, 5);
    expect(tiles[4].height).toBe(240);
    expect(tiles[4].top).toBeCloseTo(first[0].height + 1, 5);
  });

  it.each([
    { name: "no gap up to 150 px", target: 150, gap: 0 },
    { name: "one pixel above 150 px", target: 151, gap: 1 },
  ])("$name", ({ target, gap }) => {
    const { tiles } = justifiedRows([photo("a", { width: 1, height: 1 }), photo("b", { width: 1, height: 1 })], 1000, target);
    expect(tiles[1].left - (tiles[0].left + tiles[0].width)).toBeCloseTo(gap, 5);
  });

  it("treats unknown sizes and fill mode as squares", () => {
    const { tiles } = justifiedRows([photo("a", { width: 0, height: 0 }), photo("b", { width: 16, height: 9 })], 1000, 100, true);
    expect(tiles.every((t) => t.width === t.height)).toBe(true);
    expect(tiles[0].height).toBe(100);
  });
});

describe("size tiers", () => {
  it.each([
    { need: 300, tiers: [640, 1024], tier: 640 },
    { need: 641, tiers: [640, 1024], tier: 1024 },
    { need: 5000, tiers: [640, 1024], tier: 1024 },
    { need: 1281, tiers: [1280, 2048], tier: 2048 },
  ])("need $need → $tier", ({ need, tiers, tier }) => expect(tierFor(need, tiers)).toBe(tier));

  it.each([
    { ratio: undefined, used: 1 },
    { ratio: 0, used: 1 },
    { ratio: 2, used: 2 },
    { ratio: 6, used: 4 },
  ])("pixel ratio $ratio is used as $used", ({ ratio, used }) => expect(pixelRatio(ratio)).toBe(used));

  it("sizes a fill-mode tile by the picture's longer side", () => {
    const wide = photo("w", { width: 2, height: 1 });
    expect(tileTier(240, 240, wide, false, 2)).toBe(640);
    expect(tileTier(240, 240, wide, true, 2)).toBe(1024);
  });

  it.each([
    { name: "missing", item: photo("a"), tier: 640, needs: true },
    { name: "marked low resolution", item: photo("a", { thumbnail: "x", previewPixels: 1024, previewStatus: "low_resolution" }), tier: 640, needs: true },
    { name: "below the tier", item: photo("a", { thumbnail: "x", previewPixels: 640, width: 4000, height: 3000 }), tier: 1024, needs: true },
    { name: "capped by its own size", item: photo("a", { thumbnail: "x", previewPixels: 800, width: 800, height: 600 }), tier: 1024, needs: false },
    { name: "sharp enough", item: photo("a", { thumbnail: "x", previewPixels: 640, previewStatus: "ready" }), tier: 640, needs: false },
  ])("sharpening: $name", ({ item, tier, needs }) => expect(needsSharpening(item, tier)).toBe(needs));

  it("sends a target only when it is not the default", () => {
    expect(sizeTarget(640, false)).toEqual({});
    expect(sizeTarget(1024, false)).toEqual({ target: 1024 });
    expect(sizeTarget(1280, true)).toEqual({});
    expect(sizeTarget(2048, true)).toEqual({ target: 2048 });
  });
});

describe("tile and info texts", () => {
  it.each([
    ["icloud_only", "Not on this computer"],
    ["low_resolution", "Sharp preview unavailable locally"],
    ["image_error", "Photos could not provide a preview · Try refreshing"],
    ["encoding_failed", "Preview could not be prepared · Try refreshing"],
    ["timeout", "Preview unavailable locally"],
    [null, "Preview unavailable locally"],
  ])("missing preview %s", (status, text) => expect(missingPreviewText(status)).toBe(text));

  it.each([
    [0, "0:00"],
    [9.4, "0:09"],
    [61, "1:01"],
    [3600, "60:00"],
  ])("duration %s s reads %s", (seconds, text) => expect(durationLabel(seconds)).toBe(text));

  it.each([
    { name: "video", item: { id: "v", kind: "video", duration: 12.4 } as PhotoItem, traits: [], line: "Video · 12 seconds" },
    { name: "screenshot", item: photo("s", { isScreenshot: true }), traits: ["Screenshot"], line: "Screenshot" },
    { name: "photo with traits", item: photo("p", { favorite: true }), traits: ["HDR", "Live Photo"], line: "Photo · HDR · Live Photo · Favorite" },
  ])("type line of a $name", ({ item, traits, line }) => expect(typeLine(item, traits)).toBe(line));
});

describe("loaded photos", () => {
  const items = [
    photo("a", { filename: "Beach.jpg", favorite: true }),
    { id: "b", kind: "video", filename: "clip.mov" } as PhotoItem,
    photo("c", { filename: "shot.png", isScreenshot: true }),
  ];
  it.each([
    { filter: "all", search: "", ids: ["a", "b", "c"] },
    { filter: "favorites", search: "", ids: ["a"] },
    { filter: "videos", search: "", ids: ["b"] },
    { filter: "screenshots", search: "", ids: ["c"] },
    { filter: "all", search: "BEACH", ids: ["a"] },
    { filter: "all", search: "video", ids: ["b"] },
    { filter: "photos", search: "clip", ids: [] },
  ] as const)("$filter and “$search”", ({ filter, search, ids }) =>
    expect(filterLoaded(items, filter, search, "en-US").map((i) => i.id)).toEqual(ids),
  );

  it("merges a page keeping the sharper thumbnail", () => {
    const shown = [photo("a", { thumbnail: "big", previewPixels: 1024 }), photo("b")];
    const merged = mergeItems(shown, [photo("a", { thumbnail: "small", previewPixels: 320, favorite: true }), photo("c")]);
    expect(merged.map((i) => i.id)).toEqual(["a", "b", "c"]);
    expect(merged[0].thumbnail).toBe("big");
    expect(merged[0].favorite).toBe(true);
  });
});

describe("search dates", () => {
  it("refuses an end before the start and takes a single day", () => {
    expect(searchRange("2024-05-05", "2024-05-04")).toEqual({ error: "Choose an end date on or after the start date." });
    const day = searchRange("2024-05-05", "2024-05-05");
    expect("from" in day && day.to! - day.from!).toBe(86_400_000);
  });
  it("labels open ranges", () => {
    expect(searchRange("2024-05-05", "", "en-US")).toMatchObject({ label: "Since May 5, 2024" });
    expect(searchRange("", "2024-05-05", "en-US")).toMatchObject({ label: "Until May 5, 2024" });
    expect(searchRange("", "")).toEqual({ label: "" });
  });
});

describe("moment proposal", () => {
  const may = (day: number, hour = 12) => new Date(2024, 4, day, hour).getTime();
  it.each([
    {
      name: "one day at a known place",
      items: [photo("a", { createdAt: may(3) }), photo("b", { createdAt: may(3, 18) })],
      context: { placeNames: new Map([["a", "Lisbon"], ["b", "Lisbon"]]) },
      title: "Lisbon · May 3, 2024",
      basis: "2 items · May 3, 2024 · Lisbon",
    },
    {
      name: "an album's title first",
      items: [photo("a", { createdAt: may(3) }), photo("b", { createdAt: may(5) })],
      context: { album: { title: "Trip", kind: "album" } },
      title: "Trip",
      basis: "2 items · May 3, 2024 – May 5, 2024 · album “Trip”",
    },
    {
      name: "a smart album is no title",
      items: [photo("a", { createdAt: may(3) })],
      context: { album: { title: "Recents", kind: "smart" } },
      title: "Photos from May 3, 2024",
      basis: "1 item · May 3, 2024",
    },
    {
      name: "coordinates when no name is known",
      items: [photo("a", { createdAt: may(3), location: { latitude: 48.85661, longitude: 2.35222 } })],
      context: {},
      title: "48.85661, 2.35222 · May 3, 2024",
      basis: "1 item · May 3, 2024 · 48.85661, 2.35222",
    },
  ])("$name", ({ items, context, title, basis }) => {
    const proposal = proposeMoment(items, { ...context, locale: "en-US" });
    expect(proposal.title).toBe(title);
    expect(proposal.basis).toBe(basis);
    expect(proposal.date).toBe("2024-05-03");
  });
});

describe("rows in view", () => {
  it("keeps only the rows near the visible part and refuses a page that does not advance", async () => {
    const { tilesInView, pageAdvances } = await import("@/components/photos/photo_layout");
    const items = Array.from({ length: 40 }, (_, n) => photo(`p${n}`));
    const layout = justifiedRows(items, 1000, 240);
    const shown = tilesInView(layout, 0, 400, 0);
    expect(shown.length).toBeGreaterThan(0);
    expect(shown.every((t) => t.top <= 400)).toBe(true);
    expect(shown.length).toBeLessThan(layout.tiles.length);
    expect(pageAdvances(16, 16)).toBe(false);
    expect(pageAdvances(16, 32)).toBe(true);
    expect(pageAdvances(16, null)).toBe(true);
  });
});

describe("viewer and Info panel", () => {
  it.each([
    { index: 0, step: -1, count: 3, next: 0 },
    { index: 1, step: 1, count: 3, next: 2 },
    { index: 2, step: 1, count: 3, next: 2 },
    { index: 0, step: 1, count: 0, next: 0 },
  ] as const)("moving $step from $index of $count lands on $next", ({ index, step, count, next }) =>
    expect(stepIndex(index, step, count)).toBe(next));

  it("sizes the viewer preview by the window and asks only below the item's own size", () => {
    expect(viewerTier(1200, 800, 1)).toBe(1280);
    expect(viewerTier(1200, 800, 2)).toBe(2048);
    expect(viewerTier(3000, 2000, 9)).toBe(2048);
    expect(needsPreview(photo("p", { width: 4000, height: 3000 }), 640, 1280)).toBe(true);
    expect(needsPreview(photo("p", { width: 600, height: 400 }), 600, 1280)).toBe(false);
    expect(needsPreview(photo("p", { width: 0, height: 0 }), 1280, 1280)).toBe(false);
  });

  it.each([
    { camera: { make: "Apple", model: "iPhone 15" }, name: "Apple iPhone 15", settings: "" },
    { camera: { make: "Canon", model: "Canon EOS R5" }, name: "Canon EOS R5", settings: "" },
    {
      camera: { make: "Sony", model: "A7", aperture: 1.8, exposure: 0.004, iso: 200, focalLength: 24, focalLength35: 35 },
      name: "Sony A7",
      settings: "ƒ/1.8 · 1/250s · ISO 200 · 24.0 mm (35 mm equiv.)",
    },
    { camera: { model: "X100", exposure: 2 }, name: "X100", settings: "2.0s" },
  ])("camera $name", ({ camera, name, settings }) => {
    expect(cameraName(camera)).toBe(name);
    expect(cameraSettings(camera)).toBe(settings);
  });

  it.each([
    { status: "not_local", unavailable: false, text: "Original is not on this computer. Camera details appear once it is." },
    { status: "not_photo", unavailable: false, text: "Not recorded for videos" },
    { status: null, unavailable: true, text: "Details unavailable. Close and reopen Info to retry." },
    { status: null, unavailable: false, text: "No camera details recorded" },
  ])("camera row for $status (unavailable $unavailable)", ({ status, unavailable, text }) =>
    expect(cameraMissingText(status, unavailable)).toBe(text));

  it("writes coordinates with five decimals and refuses malformed details", () => {
    expect(coordinatesLabel({ latitude: 52.1, longitude: -0.123456 })).toBe("52.10000, -0.12346");
    expect(readDetails(null)).toBeNull();
    expect(readDetails([1])).toBeNull();
    expect(readDetails({ albums: "x" })).toBeNull();
    expect(readDetails({ albums: [], traits: ["HDR"] })).toEqual({ albums: [], traits: ["HDR"] });
  });
});

describe("library search", () => {
  const may5 = new Date(2024, 4, 5).getTime();
  const may6 = new Date(2024, 4, 6).getTime();
  it.each([
    { name: "a text before indexing", text: "beach", from: "", to: "", state: { indexed: false, analysed: false }, want: { error: kIndexFirst } },
    { name: "dates alone without an index", text: "", from: "2024-05-05", to: "2024-05-05", state: { indexed: false, analysed: false }, want: { kind: "query", filter: { from: may5, to: may6 } } },
    { name: "a reversed range", text: "beach", from: "2024-05-05", to: "2024-05-04", state: { indexed: true, analysed: true }, want: { error: "Choose an end date on or after the start date." } },
    { name: "a text over the saved index", text: " beach ", from: "", to: "", state: { indexed: true, analysed: false }, want: { kind: "catalog", filter: { text: "beach" }, label: "“beach”" } },
    { name: "a text by meaning with the grid filter", text: "beach", from: "2024-05-05", to: "", state: { indexed: true, analysed: true, gridFilter: "videos" }, want: { kind: "meaning", text: "beach", filter: { from: may5, kind: "video" } } },
  ])("$name", ({ text, from, to, state, want }) => {
    const found = librarySearch(text, from, to, { gridFilter: "all", ...state } as Parameters<typeof librarySearch>[3], "en-US");
    expect(found).toMatchObject(want);
  });

  it("has nothing to search without a text or dates", () => {
    expect(librarySearch("  ", "", "", { indexed: true, analysed: true, gridFilter: "all" })).toBeNull();
  });
});
